// core.gamedev.lane_cards — the role cards of a game studio team: four worker lanes (night scenes, day scenes,
// asset data, the design table) and the arbiter seat that judges their work. A card carries the role's preamble,
// reading list, permissions, evidence contract and recommended model floor (a warning, never a lock); the cards
// are handed out by name and rendered as Markdown documents.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::lane_cards {

using qov::Json;

// name -> RoleCard, in the order GECE, GUNDUZ, DATA, MASA, HAKEM (data/lane_cards.json, read once).
const Json& CARDS();
const std::vector<std::string>& WORKER_LANES();
const std::string& ARBITER_SEAT();

// The card whose name is `key` in upper case (full Unicode mapping, no trimming), or nothing. Cards are handed out
// as copies: a caller's change never reaches the shared table.
std::optional<Json> get_card(const std::string& key);

// The five cards: the worker lanes in order, then the arbiter seat.
Json all_cards();

// The card as a Markdown document ending in one line feed. TypeError for a card that is not a record, or whose
// preamble, evidence contract, floor warning or permission entries are not texts; KeyError naming a missing key.
std::string render_markdown(const Json& card);

sdk::Module module();

}  // namespace core::gamedev::lane_cards
