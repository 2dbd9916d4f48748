#pragma once

#include <vector>

#include "sdk/route.h"

namespace sdk {
struct ModuleContext;
}

namespace core::architect {

// GET /runtime/architect/status, POST /runtime/architect/suggest/{project_id},
// POST /runtime/architect/optimize-prompt.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::architect
