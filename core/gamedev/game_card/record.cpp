// Answers and the design record: reading one answer, deciding every part of a card, storing design.json, the design
// line of the build turns and the chat's "design the game" test.
#include <algorithm>
#include <sys/stat.h>

#include <cerrno>

#include "core/gamedev/game_card/game_card.h"
#include "core/gamedev/game_card/internal.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/project_files/project_files.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/os_error.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::game_card {

namespace ld = core::gamedev::level_plan_cards;
using detail::field;
using detail::truthy;

// The alternatives match only as whole words, because of the \b on each side. asks_for_design
// compiles this pattern case-insensitively and searches the folded message, so a match anywhere in
// a message counts as asking for the design.
const char* const _ASK = "\\b(design the game|game design|let'?s design|oyunu tasarla\\w*|oyun tasarim\\w*)\\b";

namespace {

// These are the only modes _answer returns besides the empty mode. Any other mode becomes "own"
// when the answer carries text, and the empty mode when it carries none.
const std::vector<std::string> kModes = {"own", "example", "qov", "keep", "change"};

// A value that is not a string (a number, null or an object) gives the empty text; it is not
// converted.
std::string stripped_text(const Json& v) { return v.is_string() ? py::strip(v.get<std::string>()) : ""; }

}  // namespace

// Lower-case synonyms mapped onto the modes in kModes. The table is parsed on the first call and
// then kept. For example, " Skip " is stripped and lowered to "skip", which becomes "qov".
const Json& _MODE_ALIAS() {
  static const Json table = Json::parse(
      R"({"custom":"own","user":"own","write":"own","mine":"own","text":"own","edit":"change","default":"qov",)"
      R"("auto":"qov","skip":"qov","decide":"qov"})");
  return table;
}

// Reads one answer into a (mode, text) pair. A plain string counts as the user's own text: "  big
// sword " gives ("own", "big sword"), and a blank string gives two empty strings. An object takes
// its text from a non-null "text", else from "value", else from "answer". It takes its mode from a
// truthy "mode", else from "choice". Any other JSON value gives two empty strings.
std::pair<std::string, std::string> _answer(const Json& answer) {
  if (answer.is_string()) {
    const std::string text = py::strip(answer.get<std::string>());
    return text.empty() ? std::make_pair(std::string(), std::string()) : std::make_pair(std::string("own"), text);
  }
  if (!answer.is_object()) return {"", ""};
  const Json* raw = nullptr;
  // A null "text" falls through to "value". A "value" that is present but not a string still wins
  // over "answer", and it yields empty text.
  if (auto it = answer.find("text"); it != answer.end() && !it->is_null()) {
    raw = &*it;
  } else if (auto value = answer.find("value"); value != answer.end()) {
    raw = &*value;
  } else if (auto other = answer.find("answer"); other != answer.end()) {
    raw = &*other;
  }
  const std::string text = raw ? stripped_text(*raw) : "";
  const Json& given = truthy(answer, "mode") ? answer["mode"] : field(answer, "choice");
  std::string mode = given.is_string() ? py::lower(py::strip(given.get<std::string>())) : "";
  if (_MODE_ALIAS().contains(mode)) mode = _MODE_ALIAS()[mode].get<std::string>();
  // Neither a missing mode nor an unknown one survives this step. {"text":"red"} gives ("own",
  // "red"), and {"mode":"whatever"} with no text gives ("", "").
  if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end()) mode = text.empty() ? "" : "own";
  return {mode, text};
}

// Turns the proposed card and the answers, which are keyed by aspect id, into three parts: the
// design record, one plan entry per level aspect, and lines naming what Qov decided. An aspect
// with no usable answer is decided by Qov and takes the card's example text.
Json finalize(const std::string& sentence, const Json& canon, const Json& answers, int64_t levels, int64_t stages) {
  detail::check_canon(canon);
  if (!answers.is_object()) sdk::raise_argument_type("answers", "dict", answers);
  const Json card = propose(sentence, canon, levels, stages);
  Json record = Json::object();
  record["version"] = 1;
  record["sentence"] = sentence;
  record["levels"] = card.at("levels");
  record["stages"] = card.at("stages");
  record["aspects"] = Json::object();
  if (truthy(card, "genre")) record["genre"] = card["genre"];

  Json decisions = Json::array();
  for (const auto& a : card.at("aspects")) {
    const std::string id = a.at("id").get<std::string>();
    auto [mode, text] = _answer(field(answers, id));
    // Modes collapse to three outcomes. "change" counts as own. "keep", "qov", the empty mode and
    // an own answer without text all fall to qov. So both "example" and qov store the example
    // text, and they differ only in decided_by.
    if (mode == "change") mode = "own";
    if (mode != "own" && mode != "example") mode = "qov";
    if (mode == "own" && text.empty()) mode = "qov";
    const std::string decided = mode == "own" ? text : a.at("example").get<std::string>();
    const std::string by = mode == "own" ? "user" : mode == "example" ? "user (example)" : "qov";
    const std::string title = a.at("title").get<std::string>();
    record["aspects"][id] = Json{{"title", title}, {"text", decided}, {"decided_by", by}};
    // Only Qov's choices are reported, each text shortened by py::cut at 140.
    if (by == "qov") decisions.push_back(title + ": Qov decided — " + py::cut(decided, 140));
  }

  Json plan = Json::array();
  const int64_t count = card.at("levels").get<int64_t>();
  const bool boss = card.at("boss").get<bool>();
  // A card with no truthy genre is treated as a platformer. Only then does the last level get
  // "boss" appended, and only when the card's boss flag is set and the mechanics list lacks it.
  // With 5 levels, only level_5 qualifies.
  const bool platformer = !truthy(card, "genre");
  for (const auto& a : card.at("aspects")) {
    const std::string id = a.at("id").get<std::string>();
    if (!py::startswith(id, "level_")) continue;
    const int64_t n = detail::number_of_id(id);
    Json mechanics = truthy(a, "mechanics") ? a["mechanics"] : Json::array();
    if (boss && n == count && platformer && std::find(mechanics.begin(), mechanics.end(), "boss") == mechanics.end()) {
      mechanics.push_back("boss");
    }
    Json level = Json::object();
    level["n"] = n;
    level["title"] = detail::after_colon(a.at("title").get<std::string>());
    // Only the level whose number equals the level count is the finale; every other level gets the
    // empty role.
    level["role"] = n == count ? "finale" : "";
    level["mechanics"] = std::move(mechanics);
    // The brief is the text just stored in the record, so the plan and design.json always agree.
    level["brief"] = record["aspects"][id]["text"];
    level["stages"] = card.at("stages");
    plan.push_back(std::move(level));
  }
  Json out = Json::object();
  out["design"] = std::move(record);
  out["levels"] = std::move(plan);
  out["decisions"] = std::move(decisions);
  return out;
}

// Serialises the design with indent 1 and keeps non-ASCII characters as they are. The canon folder
// must already exist and be a directory, since nothing here creates it. Failures raise OSError
// naming design.json's path. An existing file keeps its permission bits; a new file gets 0644.
std::filesystem::path write(const std::filesystem::path& root, const Json& design) {
  if (!design.is_object()) sdk::raise_argument_type("design", "dict", design);
  const std::filesystem::path dir = project_files::canon_dir(root);
  const std::filesystem::path path = dir / "design.json";
  py::json::DumpOptions options;
  options.indent = 1;
  options.ensure_ascii = false;
  const std::string text = py::json::dumps(design, options);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) py::raise_os_error(errno, path);
  if (!S_ISDIR(st.st_mode)) py::raise_os_error(ENOTDIR, path);
  // Through a temporary sibling and a rename: a failed write leaves the old record whole.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (auto done = qov::fs::write_atomic(path, text, mode); !done.ok()) throw py::OSError(done.error().message());
  return path;
}

// Builds the one design line for build turns. It starts with a head giving the level count, plus
// "× N stages" when stages is truthy. Then come hero, boss and enemies in that order when they are
// present, then the level aspects by number. Every piece needs both a title and a text.
std::string brief_line(const Json& design) {
  if (!design.is_null() && !design.is_object()) sdk::raise_argument_type("design", "dict", design);
  // A design that py_truth counts as false, null included, gives an empty line.
  if (!sdk::py_truth(design)) return "";
  const Json& aspects = truthy(design, "aspects") ? design["aspects"] : Json::object();
  std::vector<std::string> pieces;
  std::string head =
      "Game design (.qov/canon/design.json — follow it; parts marked 'qov' were Qov's choice, the rest the user's): " +
      ld::text_form(field(design, "levels")) + " levels";
  if (truthy(design, "stages")) head += " × " + ld::text_form(design["stages"]) + " stages";
  pieces.push_back(head + ".");
  auto piece = [&](const Json& a) {
    return ld::text_form(detail::required(a, "title")) + ": " + ld::text_form(detail::required(a, "text"));
  };
  for (const char* id : {"hero", "boss", "enemies"}) {
    if (aspects.contains(id)) pieces.push_back(piece(aspects[id]));
  }
  std::vector<std::pair<int64_t, std::string>> levels;
  for (const auto& [id, a] : aspects.items()) {
    if (py::startswith(id, "level_")) levels.emplace_back(detail::number_of_id(id), id);
  }
  // Sorting by number puts level_10 after level_9; string order would put it after level_1. The
  // stable sort keeps items() order for equal numbers.
  std::stable_sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, id] : levels) pieces.push_back(piece(aspects[id]));
  return py::join(" ", pieces);
}

bool asks_for_design(const std::string& text) {
  static const py::re::Pattern ask = py::re::compile(_ASK, py::re::I);
  // The search runs on _fold's form of the text, not on the raw message.
  return ask.search(_fold(text)).has_value();
}

}  // namespace core::gamedev::game_card
