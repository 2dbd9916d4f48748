/*
 * Plans a game's levels from an idea, and reviews any list of levels against an embedded table of
 * mechanics and the block scripts on disk. load validates the table once into Tables.
 * blocks_provided reads the head of each .gd file in BLOCKS_DIR for its header and maps mechanic
 * ids to file names. propose picks mechanics from the idea's words, lays out one level for each
 * step of count, and passes the plan to evaluate. evaluate marks each mechanic FULL or PARTIAL,
 * collects advice and estimates minutes. asks_for_levels tells a planning request apart from a
 * request to build.
 */
#include "core/gamedev/level_plan_cards/level_plan_cards.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/data_table.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view level_plan_cards_json();  // data/level_plan_cards.json, embedded at build time
}

namespace core::gamedev::level_plan_cards {

namespace stdfs = std::filesystem;

using py::raise_os_error;

// Matches a request to plan levels, in English or in accent-free Turkish, since the prompt is
// folded first. Up to 40 characters without a sentence end may stand between the verb and "level".
const char* const _ASK =
    "\\b(plan|design|lay out|propose|suggest)\\b[^.?!]{0,40}\\blevels?\\b|\\blevel (plan|design)\\b|"
    "\\bbolumleri? (planla|tasarla|oner)\\w*|\\bbolum (plani|tasarimi)\\b";
// Verbs of doing the work itself. Any one of them in a prompt means it is not a request to plan.
const char* const _WORK =
    "\\b(build|make|create|implement|code|write|fix|polish|run|play|test|draw|add|kur|yap|olustur|duzelt)\\b";

namespace {

// The block header: only the marker, `provides=` and the run of ids count.
constexpr const char* kHeader = "@qov-block:\\s*provides=([\\w,]+)";
// read_head reads at most four bytes per character, which is 1600 bytes here, before the decoded
// text is cut back to 400 characters.
constexpr size_t kHeaderWindow = 400;  // characters of a block searched for its header

// The only kinds a mechanic row may have; load rejects any other.
const std::set<std::string> kKinds = {"move", "feature", "enemy", "pickup", "goal"};

struct Tables {
  Json mechanics;
  std::vector<std::string> base, support, finale, settings;
  Json titles;
};

// Returns the list's texts, and fails at the first entry that is not a MECHANICS id, pointing at
// that entry's position.
std::vector<std::string> ids_of(const sdk::DataNode& node, const Json& mechanics) {
  std::vector<std::string> out = node.texts(true);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!mechanics.contains(out[i])) node.at(i).fail("names no mechanic: " + py::repr_str(out[i]));
  }
  return out;
}

Tables load(std::string_view json) {
  const sdk::DataTable table("level_plan_cards", json);
  const sdk::DataNode root = table.root();
  root.only_keys(std::vector<std::string>{"MECHANICS", "BASE", "_SUPPORT", "_FINALE", "_TITLES", "SETTINGS"});
  Tables t;
  const sdk::DataNode mechanics = root.at("MECHANICS").object();
  // The table must hold exactly 26 mechanics.
  mechanics.expect_size(26);
  for (const auto& [id, row] : mechanics.entries()) {
    row.only_keys(std::vector<std::string>{"label", "kind", "blurb", "needs", "words"});
    row.at("label").text();
    row.at("blurb").text();
    if (!kKinds.count(row.at("kind").text())) row.at("kind").fail("is no kind of mechanic");
    if (auto words = row.find("words")) {
      for (const auto& w : words->texts(true)) {
        // Words must be lower-case ASCII because themes looks for them in text that _fold has
        // lower-cased and stripped of accents.
        if (py::lower(w) != w || !py::isascii(w)) words->fail("holds a word that is not lower-case ASCII");
      }
    }
  }
  t.mechanics = mechanics.json();
  // needs are checked in a second pass, once every id is known, so a mechanic may need one that is
  // listed after it.
  for (const auto& [id, row] : mechanics.entries()) {
    if (auto needs = row.find("needs")) ids_of(*needs, t.mechanics);
  }
  t.base = ids_of(root.at("BASE"), t.mechanics);
  t.support = ids_of(root.at("_SUPPORT"), t.mechanics);
  t.finale = ids_of(root.at("_FINALE"), t.mechanics);
  t.settings = root.at("SETTINGS").texts(true);
  const sdk::DataNode titles = root.at("_TITLES").object();
  for (const auto& [id, title] : titles.entries()) {
    if (!t.mechanics.contains(id)) title.fail("is the title of no mechanic");
    title.text();
  }
  t.titles = titles.json();
  return t;
}

const Tables& tables() {
  static const Tables t = load(qov::data::level_plan_cards_json());
  return t;
}

// at throws for an id that is not in the table. The callers pass ids taken from MECHANICS or
// already checked against it.
const Json& row_of(const std::string& id) { return tables().mechanics.at(id); }

// A missing key gives an empty list. For the table's rows, load has already checked that a present
// key holds texts.
std::vector<std::string> list_field(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return {};
  return it->get<std::vector<std::string>>();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The whole file when it is shorter; else enough bytes for the first `chars` characters (at most four bytes each).
std::string read_head(const stdfs::path& path, size_t chars) {
  // O_CLOEXEC keeps the descriptor out of any child process that is started while it is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_os_error(errno, path);
  std::string out;
  const size_t limit = chars * 4;
  char buf[4096];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      // A read that a signal interrupted is retried.
      if (errno == EINTR) continue;
      // errno is saved first, because close may overwrite it before the error is raised.
      const int err = errno;
      ::close(fd);
      raise_os_error(err, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// int() of a level's `n`: a number cut to its whole part, a text spelling a whole number (blanks around it).
int64_t int_of(const Json& v) {
  // Follows int(): true gives 1, an integral number is taken as it is, and a float is cut toward
  // zero. For example, 2.9 gives 2 and -2.9 gives -2.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d != d) throw py::ValueError("cannot convert float NaN to integer");
    // Floats at or beyond ±9.2e18 are refused, staying below the int64_t limit of about 9.22e18.
    if (d >= 9.2e18 || d <= -9.2e18) throw py::OverflowError("cannot convert float to a 64-bit integer");
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    const std::string raw = v.get<std::string>();
    const std::string s = py::strip(raw);
    auto bad = [&] { return py::ValueError("invalid literal for int() with base 10: " + py::repr_str(raw)); };
    // One leading sign is allowed. An underscore is skipped only between two digits, so "1_000"
    // gives 1000 while "_1", "1_" and "1__0" raise ValueError.
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    std::string digits;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c >= '0' && c <= '9') {
        digits += c;
      } else if (c == '_' && !digits.empty() && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
        continue;
      } else {
        throw bad();
      }
    }
    if (digits.empty()) throw bad();
    // errno is cleared first, so an ERANGE can only have come from this strtoll.
    errno = 0;
    const long long n = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) throw py::OverflowError("int too large: " + py::repr_str(raw));
    // The digits are parsed without their sign, and the sign is applied afterwards.
    return s[0] == '-' ? -n : n;
  }
  throw py::TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      sdk::py_type_name(v) + "'");
}

// A mechanic is FULL only when a block file provides its id under a non-empty name. block holds
// that file name, and is empty otherwise.
Json badge_row(const std::string& id, const Json& provides, bool fresh) {
  const Json& row = row_of(id);
  auto block = provides.find(id);
  const bool full = block != provides.end() && !block->get_ref<const std::string&>().empty();
  Json out = Json::object();
  out["id"] = id;
  out["label"] = row["label"];
  out["kind"] = row["kind"];
  out["blurb"] = row["blurb"];
  out["status"] = full ? FULL : PARTIAL;
  out["block"] = full ? *block : Json("");
  out["new"] = fresh;
  return out;
}

}  // namespace

// null becomes an empty text; every other value goes through py::str.
std::string text_form(const Json& value) {
  if (value.is_null()) return "";
  return py::str(value);
}

const Json& MECHANICS() { return tables().mechanics; }
const std::vector<std::string>& BASE() { return tables().base; }
const std::vector<std::string>& _SUPPORT() { return tables().support; }
const std::vector<std::string>& _FINALE() { return tables().finale; }
const Json& _TITLES() { return tables().titles; }

// A non-empty QOV_BLOCKS_DIR comes first. Otherwise the folder is share/qov/gamedev/blocks beside
// the program's parent folder, so /usr/local/bin/qov gives /usr/local/share/qov/gamedev/blocks.
// When the program's path is unknown, a relative share/... is used.
stdfs::path BLOCKS_DIR() {
  if (const char* env = std::getenv("QOV_BLOCKS_DIR"); env != nullptr && *env != '\0') return env;
  const stdfs::path program = qov::fs::own_program();
  const stdfs::path share = program.empty() ? stdfs::path("share") : program.parent_path().parent_path() / "share";
  return share / "qov" / "gamedev" / "blocks";
}

std::string _fold(const std::string& s) {
  // Dotless ı and dotted İ become plain i first. Then accents are stripped and the text is
  // lower-cased. The added spaces let a word stored with spaces around it match at the very start
  // or end.
  std::string t = py::replace(py::replace(s, "ı", "i"), "İ", "i");
  return " " + py::lower(py::strip_accents(t)) + " ";
}

Json blocks_provided() {
  const stdfs::path dir = BLOCKS_DIR();
  std::vector<stdfs::path> files;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) {
    // A missing blocks folder, or a path that is not a folder, means no blocks are installed. Any
    // other error raises.
    if (ec.value() == ENOENT || ec.value() == ENOTDIR) return Json::object();
    raise_os_error(ec.value(), dir);
  }
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!py::endswith(name, ".gd")) continue;
    std::error_code kind_ec;
    if (stdfs::is_directory(it->path(), kind_ec)) continue;  // a folder named x.gd holds no header
    files.push_back(it->path());
  }
  // An error left in ec by increment is raised here, after the entries listed so far.
  if (ec) raise_os_error(ec.value(), dir);
  // Files are read in a fixed order, so when two files claim the same id, the one that sorts first
  // keeps it.
  std::sort(files.begin(), files.end(), [](const stdfs::path& a, const stdfs::path& b) {
    return a.native() < b.native();  // UTF-8 bytes sort as their code points
  });
  static const py::re::Pattern header = py::re::compile(kHeader);
  Json out = Json::object();
  for (const auto& file : files) {
    const std::string text = py::cut(py::decode_utf8(read_head(file, kHeaderWindow), py::Errors::Replace),
                                     kHeaderWindow);
    auto m = header.search(text);
    if (!m) continue;
    for (const auto& piece : py::split(m->group(1), ",")) {
      const std::string id = py::strip(piece);
      // Empty pieces, such as the one after a trailing comma, are skipped.
      if (!id.empty() && !out.contains(id)) out[id] = file.filename().string();
    }
  }
  return out;
}

// Reads the blocks folder afresh on every call.
std::pair<std::string, std::string> status(const std::string& mid) {
  const Json provides = blocks_provided();
  auto it = provides.find(mid);
  if (it != provides.end() && !it->get_ref<const std::string&>().empty()) return {FULL, it->get<std::string>()};
  return {PARTIAL, ""};
}

std::vector<std::string> themes(const std::string& text) {
  const std::string t = _fold(text);
  std::vector<std::pair<size_t, std::string>> found;
  for (const auto& [id, row] : MECHANICS().items()) {
    size_t best = std::string::npos;
    // The earliest position of any of the mechanic's words sets its place. find returns npos for a
    // word that is absent, so min ignores it.
    for (const auto& w : list_field(row, "words")) best = std::min(best, t.find(w));
    if (best != std::string::npos) found.emplace_back(best, id);
  }
  std::sort(found.begin(), found.end());  // byte positions order as code-point positions do; ties by id
  std::vector<std::string> out;
  for (auto& [pos, id] : found) out.push_back(std::move(id));
  return out;
}

Json _level(int64_t n, const std::string& title, const std::string& role, const std::vector<std::string>& mechanics,
            const std::vector<std::string>& fresh) {
  // Repeats are dropped and first occurrences kept, so [a, b, a] becomes [a, b].
  std::vector<std::string> unique;
  for (const auto& m : mechanics) {
    if (!contains(unique, m)) unique.push_back(m);
  }
  Json out = Json::object();
  out["n"] = n;
  out["title"] = title;
  out["role"] = role;
  out["mechanics"] = unique;
  out["new"] = fresh;
  return out;
}

Json propose(const std::string& idea, const Json& canon, int64_t count) {
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  std::vector<std::string> parts;
  // The theme text is the idea followed by these four canon fields, in this order; a missing field
  // adds an empty text.
  for (const char* key : {"core_loop", "tileset_plan", "title", "tone"}) {
    auto it = canon.is_object() ? canon.find(key) : canon.end();
    parts.push_back(canon.is_object() && it != canon.end() ? text_form(*it) : "");
  }
  const std::string theme_text = idea + " " + py::join(" ", parts);

  const Tables& t = tables();
  std::vector<std::string> own;
  std::string finale;
  for (const auto& m : themes(theme_text)) {
    // BASE mechanics always open level 1, so a theme naming one adds nothing. Only the first
    // finale mechanic found is kept.
    if (contains(t.base, m)) continue;
    if (contains(t.finale, m)) {
      if (finale.empty()) finale = m;
      continue;
    }
    const std::string kind = row_of(m)["kind"].get<std::string>();
    // Mechanics of kind goal are left out of the pool.
    if (kind == "feature" || kind == "move" || kind == "pickup" || kind == "enemy") own.push_back(m);
  }
  // When the idea names no finale mechanic, the last level uses chase.
  if (finale.empty()) finale = "chase";
  // The pool holds the idea's own mechanics in theme order, followed by the support mechanics it
  // did not already name.
  std::vector<std::string> pool = own;
  for (const auto& s : t.support) {
    if (!contains(own, s)) pool.push_back(s);
  }

  const std::string folded = _fold(theme_text);
  std::string setting;
  for (const auto& word : t.settings) {
    if (folded.find(word) != std::string::npos) {
      setting = word;
      break;
    }
  }
  // The first setting word found, in table order, names level 1. For example, a setting "forest"
  // gives "Forest Edge".
  const std::string first_title = setting.empty() ? "First Steps" : py::upper(py::cut(setting, 1)) +
                                                                        py::slice(setting, 1) + " Edge";
  Json plan = Json::array({_level(1, first_title, "learn the basics", t.base, t.base)});

  std::vector<std::string> carried = t.base;
  // A count of 1 or less gives level 1 only.
  for (int64_t n = 2; n <= count; ++n) {
    const bool last = n == count;
    std::vector<std::string> fresh;
    auto take_first = [&] {
      fresh.push_back(pool.front());
      pool.erase(pool.begin());
    };
    if (!pool.empty()) {
      take_first();
      // When light_shy_enemy is still in the pool, it is always taken together with
      // darkness_light.
      if (fresh.back() == "darkness_light") {
        auto shy = std::find(pool.begin(), pool.end(), "light_shy_enemy");
        if (shy != pool.end()) {
          pool.erase(shy);
          fresh.push_back("light_shy_enemy");
        }
      }
    }
    if (last) {
      fresh.push_back(finale);
    } else if (!pool.empty() && row_of(pool.front())["kind"] == "feature" && fresh.size() < 2) {
      take_first();
    }
    // carried keeps every mechanic introduced so far, so each level lists all the earlier ones;
    // _level drops the repeats.
    carried.insert(carried.end(), fresh.begin(), fresh.end());
    std::string title = "Level " + std::to_string(n);
    // The first new mechanic that has a title in _TITLES names the level. Otherwise the level
    // keeps "Level n".
    for (const auto& m : fresh) {
      if (t.titles.contains(m)) {
        title = t.titles[m].get<std::string>();
        break;
      }
    }
    plan.push_back(_level(n, title, last ? "finale — everything together" : "a new idea, then practise it", carried,
                          fresh));
  }
  // Returning through evaluate gives propose the same result shape as reviewing a hand-written
  // plan.
  return evaluate(plan, idea);
}

Json evaluate(const Json& levels, const std::string& idea) {
  if (!levels.is_array()) sdk::raise_argument_type("levels", "list", levels);
  // The blocks are read once for the whole review, so every level sees the same statuses.
  const Json provides = blocks_provided();
  std::set<std::string> seen;
  Json reviewed = Json::array();
  Json advice = Json::array();
  int64_t total = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    const Json& level = levels[i];
    if (!level.is_object()) {
      throw py::TypeError("a level must be a dict, not " + sdk::py_type_name(level) + " (level " +
                          std::to_string(i + 1) + ")");
    }
    Json out = level;
    auto field = [&](const char* key) { return level.contains(key) ? level[key] : Json(nullptr); };
    const Json n_value = field("n");
    // A falsy n (missing, null, 0 or an empty text) falls back to the level's position. A truthy n
    // goes through int_of, which may raise.
    const int64_t n = sdk::py_truth(n_value) ? int_of(n_value) : static_cast<int64_t>(i + 1);
    const Json title = field("title");
    out["n"] = n;
    out["title"] = sdk::py_truth(title) ? title : Json("Level " + std::to_string(i + 1));

    const Json listed = field("mechanics");
    if (sdk::py_truth(listed) && !listed.is_array()) {
      throw py::TypeError("a level's mechanics must be a list, not " + sdk::py_type_name(listed));
    }
    std::vector<std::string> known, fresh;
    Json unknown = Json::array();
    // Entries that are not texts, and ids not in MECHANICS, are kept apart as unknown, in their
    // original form.
    for (const auto& m : sdk::py_truth(listed) ? listed : Json::array()) {
      if (m.is_string() && MECHANICS().contains(m.get<std::string>())) {
        known.push_back(m.get<std::string>());
      } else {
        unknown.push_back(m);
      }
    }
    // A mechanic is new when no earlier level listed it.
    for (const auto& m : known) {
      if (!seen.count(m)) fresh.push_back(m);
    }

    Json rows = Json::array();
    bool all_full = true;
    std::vector<std::string> to_write;
    int64_t new_rows = 0, new_partial = 0;
    for (const auto& m : known) {
      const bool is_new = contains(fresh, m);
      Json row = badge_row(m, provides, is_new);
      const bool partial = row["status"] == PARTIAL;
      all_full = all_full && !partial;
      if (is_new) {
        ++new_rows;
        if (partial) {
          ++new_partial;
          to_write.push_back(row["label"].get<std::string>());
        }
      }
      rows.push_back(std::move(row));
      // Each need that neither this level nor an earlier one meets adds one advice entry.
      for (const auto& need : list_field(row_of(m), "needs")) {
        if (seen.count(need) || contains(known, need)) continue;
        advice.push_back(Json{{"level", n},
                              {"kind", "needs"},
                              {"text", "Level " + std::to_string(n) + ": " + row_of(m)["label"].get<std::string>() +
                                           " needs " + py::lower(row_of(need)["label"].get<std::string>()) +
                                           " in this or an earlier level."}});
      }
    }
    // Level 1 is exempt. A later level that introduces three or more new mechanics gets spread
    // advice.
    if (n > 1 && fresh.size() >= 3) {
      advice.push_back(Json{{"level", n},
                            {"kind", "spread"},
                            {"text", "Level " + std::to_string(n) + " introduces " + std::to_string(fresh.size()) +
                                         " new things — players learn one at a time; consider moving some to the "
                                         "next level."}});
    }
    // The order advice is given only when chase is new in level 1 and there is more than one
    // level.
    if (contains(fresh, "chase") && n == 1 && levels.size() > 1) {
      advice.push_back(Json{{"level", 1}, {"kind", "order"}, {"text", "A chase usually works best as a finale."}});
    }
    // seen is updated only after this level's checks, so freshness compares the level with earlier
    // levels only.
    seen.insert(known.begin(), known.end());

    // Twelve minutes, plus 3 for each new mechanic and 6 more for each new one without a block.
    // For example, 2 new with 1 partial gives 6 + 6 + 12 = 24.
    const int64_t minutes = 3 * new_rows + 6 * new_partial + 12;
    total += minutes;
    out["mechanics"] = known;
    out["new"] = fresh;
    out["unknown"] = std::move(unknown);
    out["rows"] = std::move(rows);
    // The level is FULL only when every known mechanic has a block, so a level with no known
    // mechanics is FULL.
    out["badge"] = all_full ? FULL : PARTIAL;
    out["to_write"] = to_write;
    out["minutes"] = minutes;
    reviewed.push_back(std::move(out));
  }

  Json catalog = Json::object();
  // Here the status depends only on whether provides holds the id; the values it holds are file
  // names.
  for (const auto& [id, row] : MECHANICS().items()) {
    catalog[id] = Json{{"label", row["label"]},
                       {"kind", row["kind"]},
                       {"blurb", row["blurb"]},
                       {"status", provides.contains(id) ? FULL : PARTIAL}};
  }
  Json review = Json::object();
  review["idea"] = idea;
  review["levels"] = std::move(reviewed);
  review["advice"] = std::move(advice);
  review["minutes"] = total;
  review["catalog"] = std::move(catalog);
  return review;
}

// True when the folded prompt matches _ASK and contains no verb from _WORK, both compared without
// regard to case. For example, "plan the levels" passes, while "plan and build the levels" does
// not.
bool asks_for_levels(const std::string& prompt) {
  // The patterns are compiled once, on the first call, and reused afterwards.
  static const py::re::Pattern ask = py::re::compile(_ASK, py::re::I);
  static const py::re::Pattern work = py::re::compile(_WORK, py::re::I);
  const std::string t = _fold(prompt);
  return ask.search(t).has_value() && !work.search(t).has_value();
}

}  // namespace core::gamedev::level_plan_cards
