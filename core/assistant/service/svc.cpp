#include "core/assistant/service/svc.h"

namespace core::assistant::service {


}  // namespace core::assistant::service
