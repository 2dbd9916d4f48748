#include "core/supervisor/functions.h"

namespace core::supervisor {

std::vector<sdk::FunctionDef> web_functions() { return {}; }

std::vector<sdk::Route> routes(const sdk::ModuleContext&) { return {}; }

}  // namespace core::supervisor
