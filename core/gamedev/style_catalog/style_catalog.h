// core.gamedev.style_catalog — reads a game's sentence for the kind of game it asks for: ranked genre guesses by
// word rules, in English and Turkish (folded to plain lower-case ASCII before matching).
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::style_catalog {

using qov::Json;

// The text as the genre words are written: ı as i, NFKD, every character outside ASCII dropped, lower-cased.
std::string fold(const std::string& s);

// Genre id -> the words that point to it; rows in the order that breaks ties.
const Json& GENRES();

// {"genre": [[id, hits], ...]}: every genre whose words stand in the sentence as whole words, the one with the most
// distinct words first (ties in table order); an empty list when no genre is recognised. "action_rpg" is the id of
// an action RPG.
Json read_scenario(const std::string& sentence);

sdk::Module module();

}  // namespace core::gamedev::style_catalog
