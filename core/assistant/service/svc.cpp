#include "core/assistant/service/svc.h"

namespace core::assistant::service {

std::shared_ptr<Svc> svc(const sdk::ModuleContext&) { return nullptr; }

}  // namespace core::assistant::service
