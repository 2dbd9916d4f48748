// core.assistant.deploy_targets — the places Qov can put a product online. Each target id maps to four fields:
// the place's label, why one would pick it, the helper program Qov publishes with ("" for none) and the names of
// the credentials it needs. "none" keeps the product on this computer.
#pragma once

#include "lib/json.h"

namespace sdk {
struct Module;
}

namespace core::assistant::deploy_targets {

// Target id -> [label, why, tool, credential names], in the order a card offers them; "none" first.
const qov::Json& TARGETS();

sdk::Module module();

}  // namespace core::assistant::deploy_targets
