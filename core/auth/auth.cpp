#include "core/auth/auth.h"

namespace core::auth {

std::optional<User> get_current_user(const Session& db) {
  std::optional<User> user = db.current_user();
  if (user && user->id.empty()) return std::nullopt;  // an empty record is nobody
  return user;
}

}  // namespace core::auth
