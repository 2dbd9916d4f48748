/*
 * Builds the tools section of an agent's prompt from the agent tools table, unless the role reads
 * as one that only reviews. The role is lowercased and searched for each word of kReadOnlyRoles as
 * a substring, and any hit gives empty text. Otherwise every entry of TOOLS() becomes one line
 * with its command, plus a purpose when kPurposes names that tool. module() exposes the function
 * under "core.tool_dispatch".
 */
#include "core/tool_dispatch/tool_dispatch.h"

#include <array>
#include <string_view>

#include "core/assistant/agent_tools/agent_tools.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::tool_dispatch {

namespace {

struct Purpose {
  std::string_view tool;
  std::string_view text;
};
// Only adds the parenthesised purpose: a tool that TOOLS() lists but this table does not still
// gets its line, just without a purpose.
constexpr std::array<Purpose, 4> kPurposes = {{{"qov_image", "pictures, icons and illustrations"},
                                               {"qov_animate", "animations and motion assets"},
                                               {"qov_backend", "a database and its tables"},
                                               {"qov_payments", "payments and subscriptions"}}};

constexpr std::array<std::string_view, 6> kReadOnlyRoles = {"reviewer", "qa", "tester", "analyst", "auditor",
                                                            "critic"};

}  // namespace

std::string generate_tool_prompt_section(const std::string& agent_role) {
  const std::string role = py::lower(agent_role);
  for (auto r : kReadOnlyRoles) {
    // A substring match, so "Senior QA Engineer" lowers to "senior qa engineer", contains "qa" and
    // gets no section at all.
    if (role.find(r) != std::string::npos) return {};
  }
  std::string out = "## Qov Tools\nRun these from the project folder when your task needs them:";
  for (const auto& [name, cmd] : core::assistant::agent_tools::TOOLS().items()) {
    std::string_view purpose;
    for (const auto& p : kPurposes) {
      if (p.tool == name) purpose = p.text;
    }
    out += "\n- `" + name + "`";
    if (!purpose.empty()) out += " (" + std::string(purpose) + ")";
    // get<std::string>() throws nlohmann's type_error if a TOOLS() value is not text.
    out += ": `" + cmd.get<std::string>() + "`";
  }
  return out;
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tool_dispatch",
          {def("generate_tool_prompt_section", &generate_tool_prompt_section, arg("agent_role"))},
          nullptr,
          nullptr};
}

}  // namespace core::tool_dispatch
