#include "core/supervisor/functions.h"

namespace core::supervisor {

std::vector<sdk::FunctionDef> swift_functions() { return {}; }

}  // namespace core::supervisor
