// core.assistant.deploy_targets — the places Qov can put a product online. Each target id maps to four fields:
// the place's label, why one would pick it, the helper program Qov publishes with ("" for none) and the names of
// the credentials it needs. "none" keeps the product on this computer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::deploy_targets {

// Target id -> [label, why, tool, credential names], in the order a card offers them; "none" first.
const qov::Json& TARGETS();

// A publish that waits for the user's OK: what goes where, and the call to make once it is live (a registered
// function, {"module", "function", "keywords"?}, called with the deploy's result as `dep`).
struct PendingPublish {
  std::string approval_id;
  std::string deploy;
  std::string root;
  std::string name;
  std::string what;
  qov::Json after;
};

// The publish card of `root` going to `deploy` under `name`: {"approval_id", "kind", "target", "human_summary",
// "summary", "details"}. The request and `after` wait under the card's approval id; nothing is deployed here.
// ValueError for "none" or a target that is not one of TARGETS.
qov::Json propose_publish(const std::string& deploy, const std::string& root, const std::string& name,
                          const std::string& what = "site", const qov::Json& after = nullptr);
// The waiting publish of that approval, taken out of the waiting list; nothing when none waits under it.
std::optional<PendingPublish> _take_publish(const std::string& approval_id);

sdk::Module module();

}  // namespace core::assistant::deploy_targets
