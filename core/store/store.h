// core.store — the server's agent and skill store as the prompt builders see it.
//
// An agent record is a JSON object whose fields are read by name (`role`, `system_prompt`, `skill_ids`,
// `llm_model`); the skill registry maps a skill id to its record ({"name", "description", "tool_type", ...}),
// of which the readers use membership of an id and look-up by id. The registry is one process-wide value, replaced
// as a whole (an atomically swapped pointer), so readers never lock and always see a complete registry.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::store {

using qov::Json;

// Skill id -> skill record (kept as given: the readers take the fields they need).
using SkillRegistry = std::map<std::string, Json>;

// The current registry (empty until one is set).
std::shared_ptr<const SkillRegistry> skills();

// Replaces the registry. Every record must be a JSON object: py::TypeError naming the skill id otherwise, and the
// registry is left as it was.
void set_skills(SkillRegistry registry);

// The registry as JSON: {id: record} in id order.
Json skills_json();

}  // namespace core::store
