// core.gamedev.level_plan_cards — the level plan card of a 2D game: the mechanics a level may use (moves, level
// features, enemies, pickups, goals) with their support badges, the theme mechanics an idea talks about, a proposed
// plan of levels that each bring something new, and the review of any plan (badges, advice, production load).
//
// A mechanic's badge is `full` when a building block of the installation declares that it provides it, in a header
// line "## @qov-block: provides=<ids>" within the block's first 400 characters; else `partial`. The block folder is
// read afresh on every call: nothing is cached.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/function.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::level_plan_cards {

using qov::Json;

inline const std::string FULL = "full";
inline const std::string PARTIAL = "partial";

// The tables of data/level_plan_cards.json, read once.
// MECHANICS: id -> {label, kind, blurb[, needs][, words]}, 26 rows in catalog order.
const Json& MECHANICS();
// The six basics every plan starts from, and the four fillers that pad a plan after the theme mechanics.
const std::vector<std::string>& BASE();
const std::vector<std::string>& _SUPPORT();
// The finale mechanics (chase, boss) and the titles of the levels that introduce a mechanic.
const std::vector<std::string>& _FINALE();
const Json& _TITLES();

// The installation's building-block folder: $QOV_BLOCKS_DIR when set, else share/qov/gamedev/blocks beside the
// server program (found from its own real path, links resolved).
std::filesystem::path BLOCKS_DIR();

// " " + the text with ı and İ as i, NFKD-decomposed, combining marks dropped, lower-cased + " ".
std::string _fold(const std::string& s);

// Mechanic id -> file name of the first block (in code-point order of the paths) whose header provides it. A block
// that cannot be read fails the call (OSError); undecodable bytes are replaced.
Json blocks_provided();

// (FULL, block file name) when a block provides `mid`, else (PARTIAL, "").
std::pair<std::string, std::string> status(const std::string& mid);

// The theme mechanics the text names (by the rows' trigger words as substrings of the folded text), in the order
// of their first mention (ties by id).
std::vector<std::string> themes(const std::string& text);

// A PlanLevel {n, title, role, mechanics (repeats removed), new}.
Json _level(int64_t n, const std::string& title, const std::string& role, const std::vector<std::string>& mechanics,
            const std::vector<std::string>& fresh);

// A plan for the idea (and the canon's core_loop, tileset_plan, title and tone): level 1 teaches the basics, each
// later level brings one or two theme mechanics, the last one the finale; returned as evaluate() reviews it.
// `canon` is a record or null (TypeError naming it otherwise).
Json propose(const std::string& idea, const Json& canon = nullptr, int64_t count = 3);

// The review of any plan: {idea, levels (each with unknown, rows, badge, to_write, minutes), advice, minutes,
// catalog}. Never refuses a plan for its content; a level's `n` that is a text not spelling a whole number raises
// ValueError, a level that is not a record TypeError.
Json evaluate(const Json& levels, const std::string& idea = "");

// Whether a chat sentence asks for a level plan (and names no work verb).
bool asks_for_levels(const std::string& prompt);

// The two patterns of asks_for_levels (case-insensitive).
extern const char* const _ASK;
extern const char* const _WORK;

// Shared with the look card: the text form of a record's value (a text as it is, null as "", anything else as
// Python's str()).
std::string text_form(const Json& value);

sdk::Module module();

}  // namespace core::gamedev::level_plan_cards
