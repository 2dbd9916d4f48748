// core.assistant.outward — what happens when the user answers a publish card: on OK the site is deployed with the
// target's own program (netlify, vercel, wrangler, found on PATH), the site's name passed as one argument and only
// the target's own credentials passed on; then the call the card kept photographs the live address.
#pragma once

#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::outward {

// The program and arguments that publish `root` as `name` on `deploy` (no shell).
std::vector<std::string> deploy_command(const std::string& deploy, const std::string& root, const std::string& name);
// The published address in a deploy program's output: the last http(s) address it printed; "" when none.
std::string published_address(const std::string& output);

// Answers the publish card `approval_id`: {"status": "denied"}, {"status": "deployed", "url", "files"} or
// {"status": "failed", "detail"}. KeyError when no publish waits under that id.
qov::Json decide(const std::string& approval_id, bool allow);

sdk::Module module();

}  // namespace core::assistant::outward
