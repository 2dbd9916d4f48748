// core.gamedev.game_card — the design card of a game: it reads what the game's one sentence already settles (level
// and stage counts, a boss, hero moves, enemies), asks for the rest with an editable example per question, turns the
// answers into the design record `design.json` in the project's canon folder, and later shows the record again as an
// edit card for a game that exists (keep or change each part, add levels), applies that card and writes the chat
// turn that carries the change out.
//
// Three new-game cards share one shape: the platformer card (the default), the action-RPG card (regions and rooms,
// loot, the boss from the sentence) and the card of other kinds of game (shooters, racing, puzzle, strategy, 3D...).
// Every function is pure except `write`; the tables and patterns are built once and only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::gamedev::game_card {

using qov::Json;

// ---- Reading the game sentence ------------------------------------------------------------------------------------

// Number words, English then folded Turkish, word -> value in pattern order.
const Json& _NUM();
// One capturing group: one or two digits or a number word (no word boundary of its own).
const std::string& _N();
const std::vector<std::string>& _BOSS_WORDS();

// The integer a digit string or a number word stands for; 0 for anything else.
int64_t _n(const std::string& s);
// ı as i, NFKD, every character outside ASCII dropped, lower-cased.
std::string _fold(const std::string& s);
// {levels, stages, boss, hero_moves, enemies}: what the sentence says about the game's size, boss, moves and foes.
Json givens(const std::string& sentence);

// Theme word -> the boss's three attacks (storm ... stone, default).
const Json& _BOSS_KIT();
// Theme word -> the platformer boss's name when the sentence names none ("The Guardian" for any other theme).
const Json& _BOSS_NAMES();

// The first theme word (or its alias) of the list that the folded text holds, else "default".
std::string _theme(const std::string& text);
// The first place word of the list that the folded text holds, else "world".
std::string _setting(const std::string& text);
// Whether the game is an action RPG: the canon's genre decides when it names a kind; else the style catalog's first
// genre guess for the sentence. `canon` is a record or null.
bool is_arpg(const std::string& sentence, const Json& canon = nullptr);

// ---- The action-RPG card ------------------------------------------------------------------------------------------

Json _propose_arpg(const std::string& sentence, const Json& canon, std::optional<int64_t> regions,
                   std::optional<int64_t> rooms);

// ---- Cards of other kinds of game ---------------------------------------------------------------------------------

// Kind -> word patterns, tried in order.
const Json& _KINDS();
extern const char* const _PLATFORM;
const Json& _UNIT();
const Json& _HERO();
extern const char* const _HERO_DEFAULT;
// Kind -> its six novelties ("_NEW" through `qov-server call`; the bare name is the standard <new> header's guard).
const Json& _NEW_TABLE();
const std::vector<std::string>& _NEW_DEFAULT();
const std::vector<std::string>& _FOES();

// The first kind of _KINDS whose words stand in the folded text as whole words, else "".
std::string _kind_of(const std::string& text);
// The kind of a game that is neither an action RPG nor a 2D platformer; "" for the platformer card.
std::string generic_kind(const std::string& sentence, const Json& canon = nullptr);
// The places on the way (at most 6) and the capitalised destination ("" when none) a sentence names.
std::pair<std::vector<std::string>, std::string> _places(const std::string& sentence);
Json _propose_generic(const std::string& sentence, const Json& canon, const std::string& kind,
                      std::optional<int64_t> levels, std::optional<int64_t> stages);

// ---- The design card ----------------------------------------------------------------------------------------------

// The design card for a sentence (and the concept canon): the action-RPG card, the card of another kind, or the
// platformer card. `levels` and `stages` are sizes the caller already knows.
Json propose(const std::string& sentence, const Json& canon = nullptr, std::optional<int64_t> levels = std::nullopt,
             std::optional<int64_t> stages = std::nullopt);

// ---- Answers and the design record --------------------------------------------------------------------------------

const Json& _MODE_ALIAS();
// One answer in any shape as (mode, text); ("", "") when it holds nothing usable.
std::pair<std::string, std::string> _answer(const Json& answer);
// {design, levels, decisions}: the card built again, each aspect decided by the answer or by Qov (the example).
Json finalize(const std::string& sentence, const Json& canon, const Json& answers, int64_t levels, int64_t stages);
// Stores the record as <canon folder>/design.json (replaced whole through a temporary sibling); its path.
std::filesystem::path write(const std::filesystem::path& root, const Json& design);
// The design line every build turn of the agents is told; "" without a record.
std::string brief_line(const Json& design);
extern const char* const _ASK;
bool asks_for_design(const std::string& text);

// ---- The edit card ------------------------------------------------------------------------------------------------

// `count` mechanics lists for new levels: what the game uses (no boss, chase) plus one new mechanic each.
std::vector<std::vector<std::string>> _next_mechanics(const Json& levels, const Json& canon, int64_t count);
Json edit_propose(const Json& design, const Json& levels, const Json& canon = nullptr, int64_t add = 0);
// {design, levels, changes {rework, build, parts}, prompt}; history times come from the context's clock.
Json finalize_edit(const sdk::ModuleContext& ctx, const Json& design, const Json& levels, const Json& canon,
                   const Json& answers, int64_t add);

// ---- The change turn ----------------------------------------------------------------------------------------------

std::string work_prompt(const Json& design, const std::vector<std::string>& rework,
                        const std::vector<std::string>& build, const std::vector<std::string>& parts);
extern const char* const _EDIT;
const std::string& _ADD_N();
// (whether the message asks to change the game's design, how many new levels it asks for).
std::pair<bool, int64_t> asks_for_design_change(const std::string& prompt);

sdk::Module module();

}  // namespace core::gamedev::game_card
