// The edit card of a game that exists, applying its answers, and the change turn that carries them out.
#include <algorithm>
#include <chrono>
#include <set>

#include "core/gamedev/game_card/game_card.h"
#include "core/gamedev/game_card/internal.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::gamedev::game_card {

namespace ld = core::gamedev::level_plan_cards;
using detail::aspect;
using detail::field;
using detail::label;
using detail::truthy;

// Decides whether a user's prompt asks to change an existing game, builds the edit card that lists
// the game's recorded hero, boss and enemies, its levels and any proposed new levels, and turns
// the user's answers into an updated design record, level list and work prompt. edit_propose reads
// the design, levels and canon, and finalize_edit calls it again with the same inputs so each
// answer is matched to the same item ids. finalize_edit sorts the items into replaced parts,
// reworked levels and new builds, and work_prompt turns those three lists into instruction lines.
// _next_mechanics picks, for each new level, the mechanics used so far plus one unused one.
// asks_for_design_change is the entry check and runs the _EDIT, _ADD_N and kAddLevel patterns over
// the folded prompt.
const char* const _EDIT =
    "\\b(add|another|new|extra)\\b[^.?!]{0,20}\\blevels?\\b|"
    "\\b(change|rework|redesign|edit|modify|update)\\b[^.?!]{0,25}\\b(level|boss|hero|enemies)\\b|"
    "\\byeni bolum\\w*|\\bbolum\\w* ekle\\w*|\\bbolum\\w*[^.?!]{0,15}\\b(degistir|duzenle|guncelle)\\w*";

namespace {

// Compiled without the ignore-case flag, unlike the other two patterns, so it matches the text
// only as _fold returns it; it is consulted only when no level count was found.
const char* const kAddLevel = "\\b(add|another|new|extra)\\b[^.?!]{0,20}\\blevels?\\b|yeni bolum|bolum\\w* ekle";

// Null is rejected too, so every caller needs a real list, even an empty one.
void check_levels(const Json& levels) {
  if (!levels.is_array()) sdk::raise_argument_type("levels", "list", levels);
}

// The ids a level's `mechanics` lists (none when missing, null or empty).
std::vector<std::string> mechanics_of(const Json& level) {
  std::vector<std::string> out;
  const Json& list = field(level, "mechanics");
  if (!list.is_array()) return out;
  for (const auto& id : list) out.push_back(id.get<std::string>());
  return out;
}

// Duplicates across levels collapse, and iteration gives the ids in sorted order, not in level
// order.
std::set<std::string> used_by(const Json& levels) {
  std::set<std::string> used;
  for (const auto& level : levels) {
    for (auto& id : mechanics_of(level)) used.insert(std::move(id));
  }
  return used;
}

// fromtimestamp gives local time, so the text has the form year-month-day hour:minute with no
// seconds or zone.
std::string local_minute(const sdk::ModuleContext& ctx) {
  const double seconds = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
  return py::fromtimestamp(seconds).strftime("%Y-%m-%d %H:%M");
}

}  // namespace

// Built once on first use. Group 2 holds the count after an add verb, and group 3 the count before
// new/more/yeni; for example, "add 2 levels" fills group 2 with "2".
const std::string& _ADD_N() {
  static const std::string pattern = [] {
    std::vector<std::string> words;
    for (const auto& [w, v] : _NUM().items()) words.push_back(w);
    const std::string joined = py::join("|", words);
    return "\\b(add|ekle)\\w*\\s+(\\d{1,2}|" + joined + ")\\b|\\b(\\d{1,2}|" + joined + ")\\s+(new|more|yeni)\\b";
  }();
  return pattern;
}

// The pool holds unused theme ids from the canon text first, then unused catalogue mechanics of
// kind move, feature or enemy, minus boss, chase, level_loop and goal. For example, with used
// {jump, boss}, pool [dash, swim] and count 3, the result is [jump,dash], [jump,dash,swim],
// [jump,dash,swim,moving_platform]. A count of zero or less gives no lists.
std::vector<std::vector<std::string>> _next_mechanics(const Json& levels, const Json& canon, int64_t count) {
  check_levels(levels);
  detail::check_canon(canon);
  const std::set<std::string> used = used_by(levels);
  std::vector<std::string> theme_parts;
  for (const char* key : {"core_loop", "tone", "title", "tileset_plan"}) {
    theme_parts.push_back(detail::canon_text(canon, key));
  }
  std::vector<std::string> pool;
  for (const auto& id : ld::themes(py::join(" ", theme_parts))) {
    if (!used.count(id)) pool.push_back(id);
  }
  // Only the theme-picked prefix needs the duplicate search, because catalogue keys come from an
  // object and can't repeat among themselves.
  const size_t own = pool.size();
  for (const auto& [id, row] : ld::MECHANICS().items()) {
    const std::string kind = row.at("kind").get<std::string>();
    if (kind != "move" && kind != "feature" && kind != "enemy") continue;
    if (used.count(id) || std::find(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(own), id) !=
                              pool.begin() + static_cast<std::ptrdiff_t>(own)) {
      continue;
    }
    if (id == "boss" || id == "chase" || id == "level_loop" || id == "goal") continue;
    pool.push_back(id);
  }
  std::vector<std::string> past;
  for (const auto& id : used) {  // std::set orders UTF-8 texts by code point
    if (id != "boss" && id != "chase") past.push_back(id);
  }
  std::vector<std::vector<std::string>> out;
  for (int64_t i = 0; i < count; ++i) {
    // When the pool runs out, every further level gets moving_platform. Each pick is added to
    // past, so later levels carry all earlier picks.
    const std::string fresh = static_cast<size_t>(i) < pool.size() ? pool[static_cast<size_t>(i)] : "moving_platform";
    std::vector<std::string> list = past;
    list.push_back(fresh);
    out.push_back(std::move(list));
    past.push_back(fresh);
  }
  return out;
}

// Items come in a fixed order: recorded hero, boss and enemies aspects, then one item per existing
// level, then one per new level. Only new items have current set to false.
Json edit_propose(const Json& design, const Json& levels, const Json& canon, int64_t add) {
  if (!design.is_null() && !design.is_object()) sdk::raise_argument_type("design", "dict", design);
  check_levels(levels);
  detail::check_canon(canon);
  // A null or empty design acts as a record with no aspects.
  const Json record = sdk::py_truth(design) ? design : Json{{"aspects", Json::object()}};
  const Json aspects = truthy(record, "aspects") ? record["aspects"] : Json::object();

  Json items = Json::array();
  for (const char* id : {"hero", "boss", "enemies"}) {
    if (!aspects.contains(id)) continue;
    const Json& recorded = aspects[id];
    // The blank title and example are overwritten from the recorded aspect on the next lines.
    Json item = aspect(id, "", "Keep it, or change it?", "");
    item["title"] = detail::required(recorded, "title");
    item["example"] = detail::required(recorded, "text");
    item["current"] = true;
    items.push_back(std::move(item));
  }

  for (const auto& level : levels) {
    const std::string n = ld::text_form(detail::required(level, "n"));
    const std::string id = "level_" + n;
    const std::string title = ld::text_form(field(level, "title"));
    // Text precedence: the recorded level aspect, then the level's brief, then a line built from
    // known mechanics. For example, level 2 with no title and mechanics [jump, xyz] gives
    // "level_2: " plus jump's label, and the unknown xyz is dropped.
    std::string text = aspects.contains(id) ? ld::text_form(field(aspects[id], "text")) : "";
    if (text.empty()) text = ld::text_form(field(level, "brief"));
    if (text.empty()) {
      std::vector<std::string> labels;
      for (const auto& m : mechanics_of(level)) {
        if (ld::MECHANICS().contains(m)) labels.push_back(label(m));
      }
      // A title key that is present but empty still wins over the id.
      text = (level.contains("title") ? title : id) + ": " + py::join(", ", labels);
    }
    // rstrip drops trailing colons and spaces, so an untitled level reads "Level 3", not "Level 3:
    // ".
    Json item = aspect(id, py::rstrip("Level " + n + ": " + title, ": "), "Keep this level, or change it?", text);
    item["current"] = true;
    item["mechanics"] = field(level, "mechanics");
    items.push_back(std::move(item));
  }

  // Holds only the existing levels' mechanics, so picks from earlier new levels still count as
  // fresh for later ones.
  const std::set<std::string> used = used_by(levels);
  const int64_t existing = static_cast<int64_t>(levels.size());
  // A negative add is treated as zero.
  const auto lists = _next_mechanics(levels, canon, std::max<int64_t>(add, 0));
  Json fresh_ids = Json::array();
  for (size_t k = 0; k < lists.size(); ++k) {
    const std::vector<std::string>& list = lists[k];
    // Numbering continues from the count of levels, not from their n values: with 4 levels and add
    // 2, the new ids are level_5 and level_6.
    const std::string number = std::to_string(existing + static_cast<int64_t>(k) + 1);
    std::vector<std::string> fresh;
    for (const auto& m : list) {
      if (!used.count(m)) fresh.push_back(m);
    }
    // If every listed mechanic was already used, as when moving_platform is reused, the last one
    // stands alone.
    if (fresh.empty()) fresh.push_back(list.back());
    // With [jump,dash,swim] and used {jump}, fresh is [dash, swim], so the second new level takes
    // its title from dash.
    const std::string title = ld::_TITLES().contains(fresh[0]) ? ld::_TITLES()[fresh[0]].get<std::string>()
                                                               : "Level " + number;
    std::vector<std::string> labels, foes;
    for (const auto& m : fresh) labels.push_back(label(m));
    // Foes come from the whole list, not just the fresh ones; with none, the danger reads "the
    // gaps".
    for (const auto& m : list) {
      if (ld::MECHANICS().contains(m) && ld::MECHANICS()[m].at("kind") == "enemy") foes.push_back(py::lower(label(m)));
    }
    const std::string sentence =
        "Where: " + title + ", a new part of the world after level " + std::to_string(existing + static_cast<int64_t>(k)) +
        ". Goal: reach the goal at the far end. New: " + py::join(", ", labels) + ". Danger: " +
        (foes.empty() ? "the gaps" : py::join(", ", foes)) + ". Mood: fresh, a new challenge. Length: about 3 minutes.";
    const std::string id = "level_" + number;
    Json item = aspect(id, "Level " + number + ": " + title + " (new)", "What happens in the new level " + number + "?",
                       sentence);
    item["current"] = false;
    item["mechanics"] = list;
    items.push_back(std::move(item));
    fresh_ids.push_back(id);
  }

  Json card = Json::object();
  card["mode"] = "edit";
  card["sentence"] = field(record, "sentence").is_null() ? Json("") : record["sentence"];
  // The total counts existing levels plus the proposed ones.
  card["levels"] = existing + static_cast<int64_t>(lists.size());
  card["stages"] = field(record, "stages").is_null() ? Json(0) : record["stages"];
  card["boss"] = aspects.contains("boss");
  card["aspects"] = std::move(items);
  card["new"] = std::move(fresh_ids);
  card["look_and_sound"] = "The look and the sound can be changed in their own cards.";
  return card;
}

// Returns the updated design copy, the full level list, the change lists, and the prompt built
// from them.
Json finalize_edit(const sdk::ModuleContext& ctx, const Json& design, const Json& levels, const Json& canon,
                   const Json& answers, int64_t add) {
  if (!answers.is_object()) sdk::raise_argument_type("answers", "dict", answers);
  const Json card = edit_propose(design, levels, canon, add);
  // A copy through JSON text: the caller's record is never touched.
  Json record = py::json::loads(py::json::dumps(sdk::py_truth(design) ? design
                                                                      : Json{{"version", 1}, {"aspects", Json::object()}}));
  if (!record.contains("aspects")) record["aspects"] = Json::object();
  if (!record.contains("history")) record["history"] = Json::array();
  Json& recorded = record["aspects"];

  std::vector<std::string> replaced, rework, build;
  for (const auto& item : card.at("aspects")) {
    const std::string id = item.at("id").get<std::string>();
    // An item with no answer defaults to keep when current and to qov when new.
    auto [mode, text] = _answer(field(answers, id));
    const bool current = item.at("current").get<bool>();
    if (mode.empty()) mode = current ? "keep" : "qov";
    const Json& example = item.at("example");
    if (current) {
      // A current item counts as changed only when the answer is change or own, has text, and
      // differs from the example. The old example is then logged in history with the minute it
      // changed.
      if ((mode == "change" || mode == "own") && !text.empty() && Json(text) != example) {
        Json entry = Json::object();
        entry["at"] = local_minute(ctx);
        entry["part"] = id;
        entry["old"] = example;
        record["history"].push_back(std::move(entry));
        recorded[id] = Json{{"title", item.at("title")}, {"text", text}, {"decided_by", "user"}, {"changed", true}};
        replaced.push_back(id);
        if (py::startswith(id, "level_")) rework.push_back(id);
      } else if (!recorded.contains(id)) {
        recorded[id] = Json{{"title", item.at("title")}, {"text", example}, {"decided_by", "existing"}};
      }
      continue;
    }
    // Every new item is built, whatever its answer. The user's text wins only for own or change
    // with text, and " (new)" is taken out of the title.
    const bool own = (mode == "own" || mode == "change") && !text.empty();
    recorded[id] = Json{{"title", py::replace(item.at("title").get<std::string>(), " (new)", "")},
                        {"text", own ? Json(text) : example},
                        {"decided_by", own ? "user" : mode == "example" ? "user (example)" : "qov"},
                        {"new", true}};
    build.push_back(id);
  }

  // Each existing level keeps its fields, but its brief becomes the recorded text for its key, or
  // falls back to its own brief or "" when none is recorded.
  Json list = Json::array();
  for (const auto& level : levels) {
    const std::string key = "level_" + ld::text_form(detail::required(level, "n"));
    Json copy = level;
    const Json& own = field(field(recorded, key), "text");
    copy["brief"] = !own.is_null() ? own : level.contains("brief") ? level["brief"] : Json("");
    if (std::find(rework.begin(), rework.end(), key) != rework.end()) copy["changed"] = true;
    list.push_back(std::move(copy));
  }
  // New levels are appended in card order, so their numbers follow the existing ones.
  for (const auto& item : card.at("aspects")) {
    const std::string id = item.at("id").get<std::string>();
    if (std::find(build.begin(), build.end(), id) == build.end()) continue;
    Json entry = Json::object();
    entry["n"] = detail::number_of_id(id);
    entry["title"] = detail::after_colon(recorded[id].at("title").get<std::string>());
    entry["role"] = "";
    entry["mechanics"] = truthy(item, "mechanics") ? item["mechanics"] : Json::array();
    entry["brief"] = recorded[id].at("text");
    entry["new"] = true;
    list.push_back(std::move(entry));
  }
  // Total after appending: existing plus new levels.
  record["levels"] = list.size();

  // Replaced ids that aren't levels (hero, boss or enemies) become general part changes.
  std::vector<std::string> parts;
  for (const auto& id : replaced) {
    if (!py::startswith(id, "level_")) parts.push_back(id);
  }
  Json changes = Json::object();
  changes["rework"] = rework;
  changes["build"] = build;
  changes["parts"] = parts;
  // Built from the updated record, so it quotes the newly recorded texts.
  std::string prompt = work_prompt(record, rework, build, parts);
  Json result = Json::object();
  result["design"] = std::move(record);
  result["levels"] = std::move(list);
  result["changes"] = std::move(changes);
  result["prompt"] = std::move(prompt);
  return result;
}

// Each id must be in the design's aspects with a title and text. Lines go in order: parts with
// lowercased titles, reworked levels, new levels, then a closing line. For level_5 the build line
// says "after level 4".
std::string work_prompt(const Json& design, const std::vector<std::string>& rework,
                        const std::vector<std::string>& build, const std::vector<std::string>& parts) {
  if (!design.is_object()) sdk::raise_argument_type("design", "dict", design);
  const Json aspects = truthy(design, "aspects") ? design["aspects"] : Json::object();
  auto title = [&](const std::string& id) {
    return ld::text_form(detail::required(detail::required(aspects, id), "title"));
  };
  auto text = [&](const std::string& id) {
    return ld::text_form(detail::required(detail::required(aspects, id), "text"));
  };
  std::vector<std::string> lines = {
      "Apply the game design changes (.qov/canon/design.json), keeping everything else as it is:"};
  for (const auto& id : parts) lines.push_back("- change " + py::lower(title(id)) + ": " + text(id));
  for (const auto& id : rework) lines.push_back("- rework " + title(id) + " to match its new brief: " + text(id));
  for (const auto& id : build) {
    lines.push_back("- build the new " + title(id) + " and connect it after level " +
                    std::to_string(detail::number_of_id(id) - 1) + ": " + text(id));
  }
  lines.push_back(
      "Keep the win screen after the last level; update the demo autopilot if it plays the game. Run the whole game "
      "and check it.");
  return py::join("\n", lines);
}

// Returns (false, 0) when no edit wording is found. Otherwise it returns true with the number of
// levels to add, which is 0 for an edit that adds none. For example, "make a new level" gives
// (true, 1), and "change the boss" gives (true, 0).
std::pair<bool, int64_t> asks_for_design_change(const std::string& prompt) {
  static const py::re::Pattern edit = py::re::compile(_EDIT, py::re::I);
  static const py::re::Pattern add_n = py::re::compile(_ADD_N(), py::re::I);
  static const py::re::Pattern add_level = py::re::compile(kAddLevel);
  const std::string t = _fold(prompt);
  if (!edit.search(t)) return {false, 0};
  int64_t count = 0;
  // Group 2 is set when the add-verb form matched; otherwise the count came before new/more/yeni
  // in group 3.
  if (auto m = add_n.search(t)) count = _n(m->matched(2) ? m->group(2) : m->group(3));
  if (count != 0) return {true, count};
  // A request for a level with no number given means one level.
  return {true, add_level.search(t) ? 1 : 0};
}

}  // namespace core::gamedev::game_card
