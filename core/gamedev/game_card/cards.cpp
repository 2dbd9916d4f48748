// The design card of a new game: the dispatch between the three cards, the platformer card and the action-RPG card.
#include <algorithm>
#include <map>
#include <set>

#include "core/gamedev/game_card/game_card.h"
#include "core/gamedev/game_card/internal.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::game_card {

namespace ld = core::gamedev::level_plan_cards;
using detail::aspect;
using detail::canon_text;
using detail::clamp;
using detail::label;
using detail::truthy;

namespace detail {

// Null stands for "no canon"; any other non-record raises the argument TypeError.
void check_canon(const Json& canon) {
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
}

// Any value is turned into text through ld::text_form; a non-record canon or a missing key gives
// "".
std::string canon_text(const Json& canon, const std::string& key) {
  if (!canon.is_object()) return "";
  auto it = canon.find(key);
  return it == canon.end() ? "" : ld::text_form(*it);
}

const Json& field(const Json& record, const std::string& key) {
  // A static null is returned by reference, so callers can hold a const reference without a
  // dangling temporary.
  static const Json null_value;
  if (!record.is_object()) return null_value;
  auto it = record.find(key);
  return it == record.end() ? null_value : *it;
}

const Json& required(const Json& record, const std::string& key) {
  // Behaves like indexing a dict: TypeError for a non-record, KeyError with the key's repr when
  // the key is absent.
  if (!record.is_object()) throw py::TypeError("'" + sdk::py_type_name(record) + "' object is not subscriptable");
  auto it = record.find(key);
  if (it == record.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

// Truth follows Python's rules through sdk::py_truth, so 0, "", [] and a missing key all count as
// false.
bool truthy(const Json& record, const std::string& key) { return sdk::py_truth(field(record, key)); }

// Example: clamp(10, 1, 8) is 8 and clamp(0, 1, 8) is 1; with low above high the result is low.
int64_t clamp(int64_t value, int64_t low, int64_t high) { return std::max(low, std::min(high, value)); }

Json aspect(const std::string& id, const std::string& title, const std::string& question, const std::string& example) {
  Json a = Json::object();
  a["id"] = id;
  a["title"] = title;
  a["question"] = question;
  a["example"] = example;
  return a;
}

Json new_card(const std::string& sentence, const std::optional<std::string>& genre, const Json& givens,
              int64_t levels, int64_t stages, bool boss, Json aspects) {
  Json card = Json::object();
  card["sentence"] = sentence;
  // genre is written only when given: the platformer card leaves it out and the action-RPG card
  // writes "action_rpg".
  if (genre) card["genre"] = *genre;
  card["givens"] = givens;
  card["levels"] = levels;
  card["stages"] = stages;
  card["boss"] = boss;
  card["aspects"] = std::move(aspects);
  card["look_and_sound"] = "The look and the sound are chosen in their own cards next; skipped, Qov picks them.";
  return card;
}

int64_t number_of_id(const std::string& id) {
  // Takes the part after the first "_", so "level_3" gives 3; an id with no "_" raises IndexError,
  // as Python's list indexing would.
  const auto parts = py::split(id, "_");
  if (parts.size() < 2) throw py::IndexError("list index out of range");
  return py::int_(parts[1]);
}

// .at throws for an id that MECHANICS lacks.
std::string label(const std::string& id) { return ld::MECHANICS().at(id).at("label").get<std::string>(); }

std::string after_colon(const std::string& title) {
  // "Level 2: Ash Road" gives "Ash Road"; a title without ": " is kept whole.
  const auto pos = title.find(": ");
  return pos == std::string::npos ? title : title.substr(pos + 2);
}

}  // namespace detail

namespace {

const Json& mechanic(const std::string& id) { return ld::MECHANICS().at(id); }
bool known(const std::string& id) { return ld::MECHANICS().contains(id); }
std::string kind_of_mechanic(const std::string& id) {
  // An unknown id has kind "", so it is never counted as a move or an enemy.
  return known(id) ? mechanic(id).at("kind").get<std::string>() : "";
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  // A non-list gives an empty vector; a non-text item makes get throw.
  for (const auto& v : list) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

const Json& _BOSS_NAMES() {
  // Default boss names by theme; dark and shadow share one name.
  static const Json names = Json::parse(
      R"({"storm":"Storm Dragon","wind":"Gale Warden","fire":"Ember King","dark":"Hollow Shade",)"
      R"("shadow":"Hollow Shade","ice":"Frost Giant","water":"Deep Kraken","stone":"Stone Golem"})");
  return names;
}

namespace {

// The number and the word are joined by a space, with the word used as given.
std::string plural_count(int64_t n, const std::string& word) { return std::to_string(n) + " " + word; }

Json platformer_card(const std::string& sentence, const Json& canon, std::optional<int64_t> levels_arg,
                     std::optional<int64_t> stages_arg) {
  const Json g = givens(sentence);
  // A non-zero explicit count wins, then the sentence's levels, then 3, and the result is kept in
  // 1..8; e.g. levels_arg 12 gives 8, levels_arg 0 with no given count gives 3.
  const int64_t levels =
      clamp(levels_arg && *levels_arg != 0 ? *levels_arg : truthy(g, "levels") ? g["levels"].get<int64_t>() : 3, 1, 8);
  // Unlike levels, an explicit stages value is used even when it is 0, so 0 means no stages; the
  // range is 0..6.
  const int64_t stages =
      clamp(stages_arg ? *stages_arg : truthy(g, "stages") ? g["stages"].get<int64_t>() : 0, 0, 6);
  // The folded sentence plus the canon's core loop, tone and title is the text that theme and
  // setting are matched against.
  const std::string blob = _fold(sentence + " " +
                                 py::join(" ", {canon_text(canon, "core_loop"), canon_text(canon, "tone"),
                                                canon_text(canon, "title")}));
  // The level plan is built with the clamped count; its levels list drives the moves, the foes and
  // the per-level aspects below.
  const Json plan = ld::propose(sentence, canon, levels);
  const Json& planned = plan.at("levels");
  const std::string theme = _theme(blob);
  const std::string setting = _setting(blob);

  auto level_mechanics = [](const Json& level) { return texts(detail::field(level, "mechanics")); };
  // There is a boss when the sentence gives a non-empty boss text or any planned level lists the
  // boss mechanic.
  bool has_boss = g["boss"].is_string() && !g["boss"].get<std::string>().empty();
  for (const auto& level : planned) has_boss = has_boss || contains(level_mechanics(level), "boss");

  // The hero's moves and the level that unlocks each.
  std::vector<std::string> moves = {"run", "jump"};
  std::map<std::string, int64_t> unlock;
  // Moves are collected in level order; a move first seen in a level above 1 is noted as unlocked
  // there, while one from level 1 counts as known from the start.
  for (const auto& level : planned) {
    const int64_t n = level.at("n").get<int64_t>();
    for (const auto& id : level_mechanics(level)) {
      if (kind_of_mechanic(id) != "move" || contains(moves, id)) continue;
      moves.push_back(id);
      if (n > 1) unlock[id] = n;
    }
  }
  // Moves named in the sentence are appended with no unlock level, so they are listed with the
  // starting moves.
  for (const auto& id : texts(g["hero_moves"])) {
    if (!contains(moves, id)) moves.push_back(id);
  }
  // moves[0] and moves[1] are always run and jump; the unlocked moves follow in level order, then
  // the rest. E.g. a dash first planned in level 2 reads "; from level 2 also" plus its label.
  std::string hero = "The hero can " + py::lower(label(moves[0])) + ", " + py::lower(label(moves[1])) +
                     " (hold jump for a higher jump)";
  for (size_t i = 2; i < moves.size(); ++i) {
    if (unlock.count(moves[i])) {
      hero += "; from level " + std::to_string(unlock[moves[i]]) + " also " + py::lower(label(moves[i]));
    }
  }
  for (size_t i = 2; i < moves.size(); ++i) {
    if (!unlock.count(moves[i])) hero += "; " + py::lower(label(moves[i]));
  }
  hero += ". Three hits (or a fall) send them back to the last checkpoint.";

  Json aspects = Json::array();
  Json structure = aspect("structure", "How big is the game?", "How many levels, and do levels have stages?",
                          plural_count(levels, "levels") +
                              (stages != 0 ? ", " + plural_count(stages, "stages each") : "") +
                              " — each level brings one new idea; the last one is the finale.");
  structure["levels"] = levels;
  structure["stages"] = stages;
  // from_sentence marks an aspect whose value the sentence itself set rather than the default.
  structure["from_sentence"] = truthy(g, "levels");
  aspects.push_back(std::move(structure));

  Json hero_aspect = aspect("hero", "The hero", "What can the hero do?", hero);
  hero_aspect["from_sentence"] = !g["hero_moves"].empty();
  aspects.push_back(std::move(hero_aspect));

  std::string boss_name;
  if (has_boss) {
    const std::string given = g["boss"].is_string() ? g["boss"].get<std::string>() : "";
    // A given boss text wins unless it is the generic "a boss"; then the theme's name is used,
    // else "The Guardian".
    boss_name = !given.empty() && given != "a boss"
                    ? given
                    : (_BOSS_NAMES().contains(theme) ? _BOSS_NAMES()[theme].get<std::string>() : "The Guardian");
    // Themes without their own kit use "default"; kit0..kit2 and the level count as text fill the
    // game_default_boss recipe, with setting "world" shown as "open".
    const Json& kit = _BOSS_KIT().contains(theme) ? _BOSS_KIT()[theme] : _BOSS_KIT()["default"];
    Json values = Json::object();
    values["name"] = boss_name;
    values["n"] = std::to_string(levels);
    values["kit0"] = kit[0];
    values["kit1"] = kit[1];
    values["kit2"] = kit[2];
    values["setting"] = setting == "world" ? "open" : setting;
    Json boss = aspect("boss", "The boss: " + boss_name, "Who is the boss, and how does the fight go?",
                       recipes::render("game_default_boss", values));
    boss["name"] = boss_name;
    boss["from_sentence"] = !given.empty();
    aspects.push_back(std::move(boss));
  }

  std::set<std::string> foes;  // sorted by id in code-point order (UTF-8 bytes sort so)
  for (const auto& level : planned) {
    for (const auto& id : level_mechanics(level)) {
      // boss and chase are never listed as foes here.
      if (kind_of_mechanic(id) == "enemy" && id != "boss" && id != "chase") foes.insert(id);
    }
  }
  // Enemies named in the sentence join the planned ones; the set drops duplicates.
  for (const auto& id : texts(g["enemies"])) foes.insert(id);
  if (!foes.empty()) {
    std::vector<std::string> lines;
    for (const auto& id : foes) lines.push_back(label(id) + " — " + mechanic(id).at("blurb").get<std::string>());
    Json enemies = aspect("enemies", "Enemies", "Which enemies, and how do they behave?",
                          py::join("; ", lines) + ". Stomping on them defeats most of them.");
    enemies["from_sentence"] = !g["enemies"].empty();
    aspects.push_back(std::move(enemies));
  }

  // Tall settings end at "the top", the others at "the heart".
  const bool high = setting == "tower" || setting == "mountain" || setting == "sky" || setting == "castle";
  for (const auto& level : planned) {
    const int64_t n = level.at("n").get<int64_t>();
    const std::string title = level.at("title").get<std::string>();
    const bool last = n == levels;
    std::vector<std::string> fresh;
    // Level 1 never lists new mechanics; it always reads as the basics.
    if (n > 1) {
      for (const auto& id : texts(detail::field(level, "new"))) {
        if (known(id)) fresh.push_back(label(id));
      }
    }
    if (fresh.empty()) fresh.push_back(n == 1 ? "the basics: move, jump, collect" : "everything so far, harder");
    std::vector<std::string> danger;
    for (const auto& id : level_mechanics(level)) {
      if (kind_of_mechanic(id) == "enemy" && id != "boss") danger.push_back(py::lower(label(id)));
    }
    // Example: for 3 levels in a tower, level 1 is "the foot of the tower" and level 3 "the top of
    // the tower"; with setting "world" they read "the start" and "the end".
    const std::string part = n == 1 ? "the foot" : last ? (high ? "the top" : "the heart") : "the middle";
    const std::string place = setting != "world" ? part + " of the " + setting
                              : n == 1           ? "the start"
                              : last             ? "the end"
                                                 : "on the way";
    const std::string mood = last ? "tense, the big finish" : n == 1 ? "calm, welcoming" : "curious, a little harder";
    // Only the last level hosts the boss, and only when the card has one.
    const bool boss_here = last && has_boss;
    std::string example = "Where: " + title + ", " + place + ". Goal: " +
                          (boss_here ? "defeat " + boss_name : "reach the goal at the far end") +
                          ". New: " + py::join(", ", fresh) + ". Danger: " +
                          (danger.empty() ? "the gaps and the dark" : py::join(", ", danger)) +
                          (boss_here ? " and the boss" : "") + ". Mood: " + mood + ". Length: about " +
                          (last ? "3" : "2") + " minutes" +
                          (stages != 0 ? ", " + std::to_string(stages) + " stages that get harder" : "") + ".";
    const std::string ns = std::to_string(n);
    Json a = aspect("level_" + ns, "Level " + ns + ": " + title, "What happens in level " + ns + "?", example);
    a["mechanics"] = detail::field(level, "mechanics");
    a["from_sentence"] = false;
    aspects.push_back(std::move(a));
  }

  return detail::new_card(sentence, std::nullopt, g, levels, stages, has_boss, std::move(aspects));
}

// ---- The action-RPG card ----

const std::vector<std::string> kLinkingVerbs = {"the",    "a",     "an",    "waits",  "awaits", "stands",
                                                "lurks",  "sits",  "rules", "appears", "is",    "comes",
                                                "serves", "acts",  "rises", "sleeps", "hides",  "returns"};
const std::vector<std::string> kStopWords = {"at",  "in",  "on",  "and", "to",  "with",
                                             "of",  "who", "boss", "for", "before", "while"};

// The boss's name as the folded sentence gives it ("" when it names none).
std::string raw_boss_name(const std::string& f) {
  // Three tries in order: "X as the (final) boss", then "boss is/:/- X", then the last match of a
  // fight verb, in two verb groups. Example: "a knight who faces the ash wyrm" matches only the
  // first verb group and gives "ash wyrm", which _propose_arpg turns into "The Ash Wyrm".
  static const py::re::Pattern as_boss = py::re::compile(
      "(?:^|[,.;:]\\s*|\\b(?:and|then)\\s+)(?:the\\s+|a\\s+|an\\s+)?((?:[a-z'-]+\\s){0,2}[a-z'-]+)\\s+(?:\\w+\\s+){0,2}"
      "as\\s+(?:the\\s+|a\\s+)?(?:final\\s+)?boss\\b");
  static const py::re::Pattern boss_is =
      py::re::compile("\\bboss\\s*(?:is|:|-)\\s*(?:the\\s+|a\\s+|an\\s+)?((?:[a-z'-]+\\s?){1,3})");
  static const std::vector<py::re::Pattern> verbs = [] {
    std::vector<py::re::Pattern> out;
    for (const char* v : {"faces?|facing|defeats?|slays?|confronts?|against|battles?", "fights?|fighting|hunts?"}) {
      out.push_back(py::re::compile(std::string("\\b(?:") + v +
                                    ")\\s+(?!through\\b|past\\b|off\\b|their\\b|his\\b|her\\b)(?:the\\s+|a\\s+|an\\s+)?"
                                    "((?:[a-z'-]+\\s?){1,3})"));
    }
    return out;
  }();

  std::string raw;
  auto m = as_boss.search(f);
  if (!m) m = boss_is.search(f);
  if (m) {
    std::vector<std::string> kept;
    // Articles and linking verbs are removed wherever they appear in the captured words, and the
    // result is cut to 40 characters.
    for (const auto& w : py::split(m->group(1))) {
      if (!contains(kLinkingVerbs, w)) kept.push_back(w);
    }
    raw = py::strip(py::cut(py::join(" ", kept), 40));
  }
  // A verb group runs only while no name has been found; within a group the last match in the
  // sentence wins.
  for (const auto& verb : verbs) {
    if (!raw.empty()) break;
    const auto found = verb.finditer(f);
    if (found.empty()) continue;
    std::vector<std::string> kept;
    for (const auto& w : py::split(found.back().group(1))) {
      // A stop word ends the name: "fights the storm king at dawn" captures "storm king at" and
      // keeps "storm king".
      if (contains(kStopWords, w)) break;
      kept.push_back(w);
    }
    // At most three words are kept.
    if (kept.size() > 3) kept.resize(3);
    raw = py::strip(py::join(" ", kept));
  }
  return raw;
}

}  // namespace

const Json& _BOSS_KIT() {
  // Three boss moves per theme, read by index 0..2 in the platformer card; "default" serves every
  // other theme.
  static const Json kit = Json::parse(R"({
    "storm": ["calls lightning strikes on marked spots", "blows gusts that push you toward the edge",
              "dives across the arena"],
    "wind": ["blows gusts that push you toward the edge", "throws spinning leaves in an arc", "dives across the arena"],
    "fire": ["spits fireballs in a spread", "sets the floor alight in lanes", "slams down, sending a shockwave"],
    "dark": ["blinks out the light for a moment", "sends shadow hands up from the floor", "summons small shades"],
    "shadow": ["blinks out the light for a moment", "sends shadow hands up from the floor", "summons small shades"],
    "ice": ["drops icicles from the ceiling", "freezes a platform into a slide", "breathes a slow frost wave"],
    "water": ["raises the water for a few seconds", "shoots water jets in a line", "summons small fish that leap"],
    "stone": ["slams the ground, shaking loose rocks", "rolls across the arena", "raises stone pillars"],
    "default": ["charges across the arena", "slams the ground, sending a shockwave", "throws projectiles in an arc"]
  })");
  return kit;
}

Json _propose_arpg(const std::string& sentence, const Json& canon, std::optional<int64_t> regions,
                   std::optional<int64_t> rooms) {
  detail::check_canon(canon);
  const Json g = givens(sentence);
  // Regions default to 1, also for an explicit 0, and are kept in 1..3.
  const int64_t r = clamp(regions && *regions != 0 ? *regions : 1, 1, 3);
  int64_t n = 3;
  // Rooms: a non-zero explicit count, else the sentence's stages, else its levels, else 3, then
  // kept in 2..6; e.g. a sentence giving 5 levels and no stages gives 5 rooms.
  if (rooms && *rooms != 0) {
    n = *rooms;
  } else if (truthy(g, "stages")) {
    n = g["stages"].get<int64_t>();
  } else if (truthy(g, "levels")) {
    n = g["levels"].get<int64_t>();
  }
  n = clamp(n, 2, 6);

  // The setting here is matched on the sentence plus the canon's tone, title and setting, not on
  // the core loop as in the platformer card.
  const std::string place = _setting(_fold(sentence + " " +
                                           py::join(" ", {canon_text(canon, "tone"), canon_text(canon, "title"),
                                                          canon_text(canon, "setting")})));
  const std::string raw = raw_boss_name(_fold(sentence));
  const std::string given = g["boss"].is_string() ? g["boss"].get<std::string>() : "";
  // A name read from the sentence wins, title-cased after "The "; next a specific boss text from
  // the givens; else "The Guardian".
  const std::string boss_name = !raw.empty()                       ? "The " + py::title(raw)
                                : !given.empty() && given != "a boss" ? given
                                                                      : "The Guardian";

  Json aspects = Json::array();
  Json structure = aspect("structure", "How big is the game?", "How many regions, and how many rooms in each?",
                          std::to_string(r) + " region" + (r > 1 ? "s" : "") + " of " + std::to_string(n) +
                              " rooms — the doors open when a room is cleared; the last room is the boss arena.");
  // On this card the levels and stages fields hold regions and rooms.
  structure["levels"] = r;
  structure["stages"] = n;
  structure["from_sentence"] = truthy(g, "stages") || truthy(g, "levels");
  aspects.push_back(std::move(structure));

  Json hero = aspect("hero", "The hero", "How does the hero fight?", recipes::get("arpg_default_combat"));
  hero["from_sentence"] = false;
  aspects.push_back(std::move(hero));

  Json enemies =
      aspect("enemies", "Enemies", "Which creatures, and how do they fight?", recipes::get("arpg_default_enemies"));
  enemies["from_sentence"] = !g["enemies"].empty();
  aspects.push_back(std::move(enemies));

  Json boss = aspect("boss", "The boss: " + boss_name, "Who is the boss, and how does the fight go?",
                     recipes::render("arpg_default_boss", Json{{"boss", boss_name}}));
  boss["name"] = boss_name;
  boss["from_sentence"] = !given.empty();
  aspects.push_back(std::move(boss));

  Json loot = aspect("loot", "Loot", "What drops, and what is it for?", recipes::get("arpg_default_loot"));
  loot["from_sentence"] = false;
  aspects.push_back(std::move(loot));

  // One aspect per room, with the last always the boss arena. Example, place "forest" with 4
  // rooms: the edge, deeper, deeper, then the heart of the forest; foes go from brawlers and a
  // small pack to the boss alone.
  for (int64_t k = 1; k <= n; ++k) {
    const bool last = k == n;
    const std::string where = place != "world" ? (k == 1   ? "the edge of the " + place
                                                  : last   ? "the heart of the " + place
                                                           : "deeper in the " + place)
                              : last             ? "the heart of the world"
                              : k == 1           ? "the way in"
                                                 : "on the way";
    const std::string foes = last     ? "the boss alone"
                             : k == 1 ? "brawlers and a small pack"
                             : k == 2 ? "brawlers, casters and the armoured elite"
                                      : "a bit of everything";
    const std::string mood = last     ? "the big fight"
                             : k == 1 ? "calm, finding your feet"
                             : k == 2 ? "tense, more of them"
                             : k == 3 ? "dark, the air gets heavy"
                                      : "eerie, quiet before the end";
    const std::string ks = std::to_string(k);
    Json room = aspect("level_" + ks, "Room " + ks, "What happens in room " + ks + "?",
                       "Where: " + where + ". Foes: " + foes +
                           ". In the room: water to go around, stones and trees to walk behind" +
                           (k == 2 ? ", a ruined shrine" : "") + ". Mood: " + mood + ".");
    room["mechanics"] = Json::array();
    room["from_sentence"] = false;
    aspects.push_back(std::move(room));
  }

  // The action-RPG card always has a boss and genre "action_rpg".
  return detail::new_card(sentence, "action_rpg", g, r, n, true, std::move(aspects));
}

Json propose(const std::string& sentence, const Json& canon, std::optional<int64_t> levels,
             std::optional<int64_t> stages) {
  // The canon is checked before any dispatch test, so a bad canon fails whichever card would be
  // chosen.
  detail::check_canon(canon);
  // Order decides the card: action RPG first, then any generic kind, and the platformer card only
  // when neither matches.
  if (is_arpg(sentence, canon)) return _propose_arpg(sentence, canon, levels, stages);
  const std::string kind = generic_kind(sentence, canon);
  if (!kind.empty()) return _propose_generic(sentence, canon, kind, levels, stages);
  return platformer_card(sentence, canon, levels, stages);
}

}  // namespace core::gamedev::game_card
