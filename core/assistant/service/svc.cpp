#include "core/assistant/service/svc.h"

#include <atomic>

namespace core::assistant::service {

namespace {
std::atomic<std::shared_ptr<Svc>>& slot() {
  static std::atomic<std::shared_ptr<Svc>> s;
  return s;
}
}  // namespace

std::shared_ptr<Svc> host_svc() { return slot().load(); }
void set_host_svc(std::shared_ptr<Svc> svc) { slot().store(std::move(svc)); }

}  // namespace core::assistant::service
