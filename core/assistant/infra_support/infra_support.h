// core.assistant.infra_support — how far Qov's support of each outside service goes: "proven" for a service Qov has
// run end to end on a real account, "beta" for one it supports but has not yet run that way.
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::infra_support {

// Service id -> support level. A service that is not listed is "beta".
const qov::Json& LEVELS();

// The support level of the service `name`.
std::string level(const std::string& name);

// What to tell the user in the chat about the service `provider`: empty for a proven service, a short warning for
// any other.
std::string chat_note(const std::string& provider);

sdk::Module module();

}  // namespace core::assistant::infra_support
