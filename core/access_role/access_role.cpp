/*
 * Keeps one process-wide role source behind a mutex. Setting swaps it in. Reading copies it under
 * the lock and calls it unlocked, so a slow or throwing source holds no lock.
 */
#include "core/access_role/access_role.h"

#include <mutex>

namespace core::access_role {

namespace {
std::mutex mu;
RoleSource& source() {
  static RoleSource s;
  return s;
}
}  // namespace

RoleSource set_role_source(RoleSource next) {
  std::lock_guard lock(mu);
  RoleSource previous = std::move(source());
  source() = std::move(next);
  return previous;
}

std::string current_role() {
  RoleSource s;
  {
    std::lock_guard lock(mu);
    s = source();
  }
  return s ? s() : std::string();
}

bool is_super_admin() { return current_role() == "super_admin"; }

}  // namespace core::access_role
