// core.recipes — the prompt-template store: named prompt texts that the server's modules give to agents and models.
// The texts live in data/recipes.json (one recipe per key, a text or a list of lines joined with line breaks) and
// are embedded at build time. A recipe names the values it takes as {{name}}; rendering fills each with the text
// given for it and leaves every other brace alone, so recipes may hold code and JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::recipes {

// The names of the recipes, in file order.
std::vector<std::string> names();

// Reads `json` as data/recipes.json and checks it (sdk::DataError naming the bad recipe).
void check_data(std::string_view json);

// The recipe's text, unchanged; KeyError for a name the store lacks.
std::string get(const std::string& name);

// The recipe's text with every {{value}} replaced by the text `values` gives for it. KeyError for a name the store
// lacks or a value the recipe takes that `values` lacks; TypeError for a value that is not a text.
std::string render(const std::string& name, const qov::Json& values);

// As render, for a recipe's text already in hand (one read of the store, then filled): `name` names it in errors.
std::string fill(const std::string& name, const std::string& text, const qov::Json& values);

// The value names a recipe takes, in the order they first stand in its text.
std::vector<std::string> fields(const std::string& name);

sdk::Module module();

}  // namespace core::recipes
