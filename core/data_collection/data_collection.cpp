#include "core/data_collection/data_collection.h"

namespace core::data_collection {

bool _is_owner_user(const std::string& user_id, const core::auth::Session& db) {
  if (user_id.empty()) return false;
  return db.is_owner_account(user_id);
}

}  // namespace core::data_collection
