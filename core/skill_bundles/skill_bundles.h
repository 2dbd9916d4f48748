// core.skill_bundles — curated knowledge packs (a takeaway, a reference template, tools to reach for) that attach
// to an agent when the task's project type, framework and the agent's role match, and the "[Skill Packs]" block
// the runtime context carries for them.
//
// The packs are a fixed table in code: people curate them, so they ship with the program. Everything here is pure
// and safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
template <class T>
class Record;
struct Module;
}  // namespace sdk

namespace core::skill_bundles {

using qov::Json;

// One pack. Two packs are equal when every field is.
struct SkillPack {
  std::string id;         // stable, lower case with underscores; never shown in the block
  std::string name;       // the pack's heading
  std::string one_liner;  // shown after "TL;DR: "
  std::vector<std::string> project_types;  // empty: any project type
  std::vector<std::string> frameworks;     // empty: any framework
  std::vector<std::string> roles;          // empty: any agent role
  std::vector<std::string> suggested_tools;
  std::string template_snippet;
  std::string template_filename;

  bool operator==(const SkillPack&) const = default;
};
const sdk::Record<SkillPack>& record_of(const SkillPack*);
void to_json(Json& j, const SkillPack& p);
void from_json(const Json& j, SkillPack& p);

// The six packs, in ranking tie-break order.
const std::vector<SkillPack>& PACKS();

// How many of the pack's three constraint lists are non-empty (0 to 3).
int specificity(const SkillPack& pack);

// An empty constraint matches anything; otherwise `target` must be one of `values` exactly.
bool _matches(const std::vector<std::string>& values, const std::optional<std::string>& target);

// The packs matching all three, most specific first (table order among equals), at most `limit` of them; a
// negative limit drops that many from the end, as a slice does.
std::vector<SkillPack> active_packs_for(const std::optional<std::string>& project_type,
                                        const std::optional<std::string>& framework,
                                        const std::optional<std::string>& agent_role, int64_t limit = 4);

// The "[Skill Packs]" block for `packs` in their order ("" for none), cut on a line boundary past `max_chars`
// characters and marked "\n... (truncated)".
std::string format_packs_for_prompt(const std::vector<SkillPack>& packs, int64_t max_chars = 2400);

sdk::Module module();

}  // namespace core::skill_bundles
