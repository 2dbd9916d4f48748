// core.assistant.agents_screen — the last touch on the Agents screen's rows before the app gets them.
#pragma once

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::agents_screen {

using qov::Json;

// Gives every row of `running` and `recent` (lists of run rows) whose `module_label` is missing or empty the label
// of its `module` in the module catalog, when the catalog knows that module. Changes the rows in place.
void dress(Json& running, Json& recent);

sdk::Module module();

}  // namespace core::assistant::agents_screen
