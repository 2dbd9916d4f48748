// The design card of other kinds of game (shooters, racing, puzzle, strategy, survival, horror, open world, 3D):
// the kind of game, the places a sentence names, and the card written from the sentence alone.
#include <algorithm>
#include <cmath>

#include "core/gamedev/game_card/game_card.h"
#include "core/gamedev/game_card/internal.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::gamedev::game_card {

using detail::aspect;
using detail::canon_text;
using detail::clamp;
using detail::truthy;

// Searched in folded text by `generic_kind`. A match sends the game to the platformer card unless
// the game is also 3D.
const char* const _PLATFORM =
    "\\b(platformer|platforming|platform game|side[ -]scroll\\w*|jump ?n ?run|metroidvania)\\b";
// The play description for kinds without an entry in `_HERO()` (survival, horror, open_world, 3d).
// When the sentence mentions jumping, its first ". " becomes ", jump. ", giving "...a simple
// attack or tool, jump. Health drops...".
const char* const _HERO_DEFAULT =
    "Move, look around, run, crouch, interact with things, and a simple attack or tool. Health drops when hit; "
    "checkpoints between areas.";

namespace {

// Any match marks the game as 3D in `generic_kind`, even when no kind word was found.
const char* const k3d = "\\b(3d|first[ -]person|third[ -]person)\\b";
// An English or folded Turkish jump word; it decides whether the hero description gains a jump.
const char* const kJump = "\\b(jump\\w*|zipla\\w*)\\b";

// One pattern per kind, built on first use and kept in the order `_KINDS().items()` yields. Each
// kind's words are joined into one alternation inside word boundaries, so "race" matches "a race
// game" but not "embrace". When a sentence fits two kinds, such as "first-person shooter" (fps and
// shooter), the earlier row wins.
const std::vector<std::pair<std::string, py::re::Pattern>>& kind_patterns() {
  static const std::vector<std::pair<std::string, py::re::Pattern>> rows = [] {
    std::vector<std::pair<std::string, py::re::Pattern>> out;
    for (const auto& [kind, words] : _KINDS().items()) {
      std::vector<std::string> alts = words.get<std::vector<std::string>>();
      out.emplace_back(kind, py::re::compile("\\b(?:" + py::join("|", alts) + ")\\b"));
    }
    return out;
  }();
  return rows;
}

// Any value that is not a string, such as a null boss from `givens`, reads as "".
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// "Goes": a phrase ending in s or "infected" stays, a y becomes ies, anything else gains an s.
std::string plural(const std::string& phrase) {
  if (py::endswith(phrase, "s") || py::endswith(phrase, "infected")) return phrase;
  // The y rule applies to the whole phrase's end, so "mercenary" becomes "mercenaries".
  if (py::endswith(phrase, "y")) return phrase.substr(0, phrase.size() - 1) + "ies";
  return phrase + "s";
}

// Upper-cases only the first character and keeps the rest, so "ashen woods" becomes "Ashen woods";
// an empty string stays empty.
std::string upper_first(const std::string& s) { return py::upper(py::cut(s, 1)) + py::slice(s, 1); }

}  // namespace

// Entries are regex fragments matched against folded text, which is why the Turkish words are
// written without diacritics. The word "realistic" also counts as 3D.
const Json& _KINDS() {
  static const Json table = Json::parse(R"({
    "fps": ["fps", "first[ -]person shooter", "first[ -]person", "birinci sahis"],
    "tps": ["tps", "third[ -]person shooter", "third[ -]person", "over the shoulder", "ucuncu sahis"],
    "racing": ["racing", "racer", "race", "kart", "yaris\\w*"],
    "puzzle": ["puzzle", "sokoban", "bulmaca"],
    "strategy": ["strategy", "rts", "tower defen[cs]e", "strateji"],
    "shooter": ["shooter", "shooting", "nisanci"],
    "survival": ["survival", "hayatta kalma"],
    "horror": ["horror", "korku"],
    "open_world": ["open[ -]world", "acik dunya"],
    "3d": ["3d", "3 d", "three[ -]dimensional", "realistic"]
  })");
  return table;
}

// Kinds without an entry here call their units "Area"; racing units are tracks, whose structure
// question leaves out parts.
const Json& _UNIT() {
  static const Json table = Json::parse(
      R"({"fps":"Sector","tps":"Sector","shooter":"Sector","racing":"Track","puzzle":"Level","strategy":"Mission"})");
  return table;
}

// Kinds whose description starts from "The player" (racing, puzzle, strategy) also get that title
// on their hero aspect.
const Json& _HERO() {
  static const Json table = Json::parse(R"({
    "fps": "Seen through the hero's own eyes: move, look and aim with the mouse, shoot, reload, sprint, crouch, use doors and switches. Health drops when hit and comes back with pickups; checkpoints between sectors.",
    "tps": "Seen over the hero's shoulder: move, aim, shoot, reload, sprint, take cover, use doors and switches. Health drops when hit and comes back with pickups; checkpoints between sectors.",
    "shooter": "Move, aim, shoot, reload, dodge. Health drops when hit and comes back with pickups; checkpoints between sectors.",
    "racing": "The car: accelerate, brake, steer, drift through corners, and a boost that fills with clean driving. A crash costs time, not the race.",
    "puzzle": "The player moves, picks up and places things, and can undo a move or restart the level; a hint shows after a while.",
    "strategy": "The player commands units: select, move, attack, gather resources and build. Losing every unit or the base ends the mission."
  })");
  return table;
}

// Six novelties per kind: level k takes entry k-1, capped at the sixth. The tps and shooter kinds
// borrow the fps row, and every other kind falls back to `_NEW_DEFAULT()`.
const Json& _NEW_TABLE() {
  static const Json table = Json::parse(R"({
    "fps": ["the basics: move, aim, shoot, reload", "tighter rooms and cover", "a tougher enemy type",
            "flanking routes, several ways in", "a holdout: waves to survive", "everything so far, harder"],
    "racing": ["the basics: steer, brake, boost", "sharper corners", "rivals who block", "a shortcut to find",
               "night or rain", "everything so far, faster"],
    "puzzle": ["the basic rule", "a second rule that changes the first", "a timer or a move limit",
               "two rules together", "a twist on everything", "the hardest combination"],
    "strategy": ["the basics: move, attack, gather", "a new unit type", "a defended base to take",
                 "two fronts at once", "limited resources", "everything so far, harder"]
  })");
  return table;
}

const std::vector<std::string>& _NEW_DEFAULT() {
  static const std::vector<std::string> list = {"the basics: move, look, interact", "a new kind of space",
                                                "a tougher threat",
                                                "several ways through",
                                                "a tense stretch to survive",
                                                "everything so far, harder"};
  return list;
}

// Regex fragments: `?` makes the plural optional. Each one is searched with one optional word in
// front, so "space zombie" is found whole.
const std::vector<std::string>& _FOES() {
  static const std::vector<std::string> list = {
      "aliens?",   "zombies?", "soldiers?", "robots?",  "drones?",  "monsters?",          "creatures?",
      "ghosts?",   "mutants?", "bandits?",  "cultists?", "guards?", "spiders?",           "demons?",
      "infected",  "raiders?", "mercenar(?:y|ies)", "terrorists?", "invaders?"};
  return list;
}

// Uses the cached patterns, so the text must already be folded to match the folded table words.
std::string _kind_of(const std::string& text) {
  for (const auto& [kind, pattern] : kind_patterns()) {
    if (pattern.search(text)) return kind;
  }
  return "";
}

std::string generic_kind(const std::string& sentence, const Json& canon) {
  // The dimension comes from the canon's own "dimension" and otherwise from its "cinema" record;
  // either may be missing.
  detail::check_canon(canon);
  const Json& cinema = detail::field(canon, "cinema");
  std::string dim;
  if (truthy(canon, "dimension")) {
    dim = canon_text(canon, "dimension");
  } else if (cinema.is_object() && truthy(cinema, "dimension")) {
    dim = canon_text(cinema, "dimension");
  }
  dim = py::lower(dim);
  std::vector<std::string> parts;
  // A missing or falsy key adds an empty piece, so the joined canon text stays in a fixed shape.
  for (const char* key : {"genre", "style", "camera", "title"}) {
    parts.push_back(truthy(canon, key) ? canon_text(canon, key) : "");
  }
  const std::string text = _fold(sentence + " " + py::join(" ", parts));
  std::string kind = _kind_of(text);
  static const py::re::Pattern three_d = py::re::compile(k3d);
  static const py::re::Pattern platform = py::re::compile(_PLATFORM);
  // The game counts as 3D when the canon says "3d", when the kind is itself 3D, or when a 3D word
  // appears anywhere. For example, "a 3d platformer" is 3D and so is not sent to the platformer
  // card.
  const bool is_3d = dim == "3d" || kind == "fps" || kind == "tps" || kind == "3d" || three_d.search(text);
  // Example: "a side-scrolling jungle adventure" finds no kind but matches the platform pattern
  // and is not 3D, so it returns "" for the platformer card.
  if (platform.search(text) && !is_3d) return "";
  // A 3D game with no kind word is still a generic card, of kind "3d".
  if (is_3d && kind.empty()) kind = "3d";
  return kind;
}

std::pair<std::vector<std::string>, std::string> _places(const std::string& sentence) {
  // The first lead word (case-insensitive) captures everything up to the next ".", ";" or ":".
  static const py::re::Pattern through =
      py::re::compile("\\b(?:across|through|via|inside|in)\\s+((?:the\\s+)?[^.;:]+)", py::re::I);
  static const py::re::Pattern joints = py::re::compile(",|\\band\\b|\\bthen\\b");
  static const py::re::Pattern article = py::re::compile("^\\s*(?:the|a|an)\\s+", py::re::I);
  static const py::re::Pattern until = py::re::compile("\\s+(?:to|toward|towards|until|before|with|while)\\s+");
  static const py::re::Pattern dest_pattern =
      py::re::compile("\\b(?:to|toward|towards|reach(?:es|ing)?)\\s+(?:the\\s+)?((?:[A-Z][\\w'-]*\\s?){1,4})");
  std::vector<std::string> places;
  // Trace: "Fight through the Ashen Woods, the Dry River and the Citadel to reach the King." The
  // captured group splits at commas and "and". Leading articles are dropped and each piece is cut
  // at "to"/"with"/..., giving "Ashen Woods", "Dry River", "Citadel".
  if (auto m = through.search(sentence)) {
    for (const auto& raw : joints.split(m->group(1))) {
      std::string piece = py::strip(article.sub("", py::strip(raw), 1));
      piece = py::strip(until.split(piece, 1).at(0));
      // Pieces that are empty, longer than 40 characters or longer than four words are dropped,
      // which keeps runaway clauses out of level titles.
      if (!piece.empty() && py::len(piece) <= 40 && py::split(piece).size() <= 4) places.push_back(piece);
    }
  }
  if (places.size() > 6) places.resize(6);
  // The destination is case-sensitive and needs a capital word. In the trace above, "to reach"
  // fails because "reach" is lower case, and the later "reach the King" yields "King".
  auto d = dest_pattern.search(sentence);
  return {places, d ? py::strip(d->group(1)) : ""};
}

Json _propose_generic(const std::string& sentence, const Json& canon, const std::string& kind,
                      std::optional<int64_t> levels_arg, std::optional<int64_t> stages_arg) {
  detail::check_canon(canon);
  const Json g = givens(sentence);
  const std::string t = _fold(sentence);
  // Levels come from a non-zero argument, else the sentence's count, else 3, clamped to 1..8; "12
  // levels" gives 8.
  const int64_t n =
      clamp(levels_arg && *levels_arg != 0 ? *levels_arg : truthy(g, "levels") ? g["levels"].get<int64_t>() : 3, 1, 8);
  // Unlike levels, a stages argument of 0 is kept and means no parts; the result is clamped to
  // 0..6.
  const int64_t st = clamp(stages_arg ? *stages_arg : truthy(g, "stages") ? g["stages"].get<int64_t>() : 0, 0, 6);
  const std::string unit = _UNIT().contains(kind) ? _UNIT()[kind].get<std::string>() : "Area";
  const std::string lunit = py::lower(unit);

  std::string hero = _HERO().contains(kind) ? _HERO()[kind].get<std::string>() : _HERO_DEFAULT;
  static const py::re::Pattern jump = py::re::compile(kJump);
  if (jump.search(t) && hero.find("jump") == std::string::npos) hero = py::replace(hero, ". ", ", jump. ", 1);

  std::vector<std::string> foes;
  // Each foe word adds at most its first match, in `_FOES()` order, so "robot" and "drones" give
  // "robots, drones" whatever order the sentence uses.
  for (const auto& w : _FOES()) {
    const py::re::Pattern p = py::re::compile("\\b((?:[a-z-]+\\s)?" + w + ")\\b");
    if (auto m = p.search(t)) foes.push_back(plural(py::strip(m->group(1))));
  }

  const std::string given = text_of(g["boss"]);
  // The placeholder "a boss" from `givens`, meaning an unnamed boss, becomes "The Boss"; a null
  // boss means the card has no boss aspect.
  const std::string boss = given.empty() ? "" : given == "a boss" ? "The Boss" : given;

  Json aspects = Json::array();
  // Example: n=3 and st=2 for an fps give "3 sectors, 2 parts each — each brings one new
  // challenge; the last one is the finale."
  Json structure = aspect("structure", "How big is the game?",
                          "How many " + lunit + "s" + (unit == "Track" ? "?" : ", and do they have parts?"),
                          std::to_string(n) + " " + lunit + "s" +
                              (st > 0 ? ", " + std::to_string(st) + " part" + (st > 1 ? "s" : "") + " each" : "") +
                              " — each brings one new challenge; the last one is the finale.");
  structure["levels"] = n;
  structure["stages"] = st;
  // True only when the sentence gave the count, not when the caller passed one.
  structure["from_sentence"] = truthy(g, "levels");
  aspects.push_back(std::move(structure));

  const bool player = kind == "racing" || kind == "strategy" || kind == "puzzle";
  Json play = aspect("hero", player ? "The player" : "The hero", "How does the player play?", hero);
  play["from_sentence"] = false;
  aspects.push_back(std::move(play));

  // Racing and puzzle cards have no enemies aspect; their dangers are written per level instead.
  if (kind != "racing" && kind != "puzzle") {
    const std::string who = foes.empty() ? "a few kinds of enemies" : py::join(", ", foes);
    Json enemies = aspect("enemies", "Enemies", "Who is against the player, and how do they act?",
                          upper_first(who) +
                              ": some rush in, some keep their distance and shoot or throw, a few are tougher and "
                              "need more hits. They react to noise and take cover when hurt.");
    enemies["from_sentence"] = !foes.empty();
    aspects.push_back(std::move(enemies));
  }

  if (!boss.empty()) {
    Json b = aspect("boss", "The boss: " + boss, "Who is the boss, and how does the fight go?",
                    boss + " waits in the last " + lunit +
                        ". Three attacks, each shown before it lands: a ranged volley, a charge or area blast, and "
                        "calling in helpers. Two phases; a weak spot opens after its big attack.");
    b["name"] = boss;
    b["from_sentence"] = true;
    aspects.push_back(std::move(b));
  }

  const auto [places, dest] = _places(sentence);
  const std::string setting = _setting(t);
  const std::vector<std::string> novelties =
      _NEW_TABLE().contains(kind)                          ? _NEW_TABLE()[kind].get<std::vector<std::string>>()
      : kind == "tps" || kind == "shooter"           ? _NEW_TABLE()["fps"].get<std::vector<std::string>>()
                                                     : _NEW_DEFAULT();
  const Json goals = Json{{"racing", "finish in the top three"},
                          {"puzzle", "solve it"},
                          {"strategy", "complete the mission objective"}};
  const int64_t p = static_cast<int64_t>(places.size());
  const int64_t d = dest.empty() ? 0 : 1;
  const std::string foe_list = foes.empty() ? "enemies" : py::join(", ", foes);
  // One aspect per level. The place is chosen in this order: the destination for the last level;
  // else one of the places, spread evenly; else a point in the setting; else a stage of the
  // journey.
  for (int64_t k = 1; k <= n; ++k) {
    const bool first = k == 1, last = k == n;
    std::string where;
    if (last && !dest.empty()) {
      where = dest;
    } else if (p > 0) {
      where = places[static_cast<size_t>(std::min((k - 1) * p / std::max<int64_t>(n - d, 1), p - 1))];
    } else if (setting != "world") {
      where = "the " + std::string(last ? "heart" : first ? "edge" : "middle") + " of the " + setting;
    } else {
      where = first ? "the start" : last ? "the end" : "on the way";
    }
    // When there are several levels, the last one is always the finale row; levels 6 and 7 of
    // eight reuse the sixth novelty.
    const std::string fresh =
        last && n > 1 ? "everything so far, harder" : novelties[static_cast<size_t>(std::min<int64_t>(k - 1, 5))];
    // A boss decides only the last level's goal; otherwise the kind's goal applies to every level,
    // and the generic goals apply to the others.
    const std::string goal = last && !boss.empty() ? "defeat " + boss
                             : goals.contains(kind) ? goals[kind].get<std::string>()
                             : last                 ? "reach the end"
                                                    : "reach the exit";
    const std::string danger = last && !boss.empty() ? "the boss and its helpers"
                               : kind == "racing"    ? "rival cars and tight corners"
                               : kind == "puzzle"    ? "the clock and wrong moves"
                                                     : foe_list + (first ? "" : " in numbers");
    const std::string mood = first ? "calm, finding your feet" : last ? "tense, the big finish" : "harder, more pressure";
    const std::string ks = std::to_string(k);
    Json area = aspect("level_" + ks, unit + " " + ks + ": " + upper_first(where),
                       "What happens in " + lunit + " " + ks + "?",
                       "Where: " + where + ". Goal: " + goal + ". New: " + fresh + ". Danger: " + danger +
                           ". Mood: " + mood + ". Length: about " + (last ? "3" : "2") + " minutes" +
                           (st > 0 ? ", " + std::to_string(st) + " part" + (st > 1 ? "s" : "") : "") + ".");
    // Generic cards carry no mechanic ids, unlike the platformer levels.
    area["mechanics"] = Json::array();
    area["from_sentence"] = false;
    aspects.push_back(std::move(area));
  }

  // The kind is stored as the card's genre, "3d" included.
  return detail::new_card(sentence, kind, g, n, st, !boss.empty(), std::move(aspects));
}

}  // namespace core::gamedev::game_card
