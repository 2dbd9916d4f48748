// core.design_inspiration — reference products, layout recipes and platform principles that design-minded agents
// are shown before they work. A fixed, curated table: no model call and no network.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::design_inspiration {

using qov::Json;

// The `n` references that fit best (project type first, then words shared with the task, then table order), each
// {"name", "why", "platforms"}.
Json top_for_role(const std::string& role, const std::optional<std::string>& project_type,
                  const std::string& task_description, int64_t n = 3);
// The `n` layout recipes for the role, each {"name", "steps"}.
Json recipes_for_role(const std::string& role, int64_t n = 2);
// The platform principles an architect or creative director keeps in mind, as a list of lines.
Json platform_principles();
// The block for the prompt: "## Design Inspiration" with the references, then the recipes and the principles
// when given; empty when all three are empty.
std::string format_for_prompt(const Json& inspirations, const Json& recipes = nullptr, const Json& principles = nullptr);

sdk::Module module();

}  // namespace core::design_inspiration
