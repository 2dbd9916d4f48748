/*
 * Suggests, builds and installs a cinematography record, a lighting and camera look, for a game
 * project. Every look and camera rule comes from an embedded JSON table that load checks on first
 * use and tables keeps for the life of the process. propose ranks the looks against words from the
 * idea, canon and style, and config turns one look plus camera rules and overrides into a record.
 * apply then writes that record as cinema.json and, for a 2D record, copies the rig script and
 * registers it as an autoload in project.godot. targets, brief_line and asks_for_cinema only read
 * a record or a prompt.
 */
#include "core/gamedev/cinematography/cinematography.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/recipes/recipes.h"
#include "lib/fs.h"
#include "lib/py/shutil.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/data_table.h"
#include "sdk/registry.h"

namespace qov::data {
// Returns the JSON text that load parses; tables calls it once.
std::string_view cinematography_json();  // data/cinematography.json, embedded at build time
}

namespace core::gamedev::cinematography {

namespace stdfs = std::filesystem;
using py::raise_os_error;
using core::gamedev::level_plan_cards::text_form;

// asks_for_cinema matches this case-insensitively against a prompt already folded to ASCII, so the
// non-English alternatives must be spelled here without accents.
const char* const _ASK =
    "\\bcinematograph\\w*|\\bmake it (look )?cinematic\\b|\\bcinematic (look|feel|style)\\b|"
    "\\b(suggest|propose|pick|choose|give)\\b[^.?!]{0,30}\\b(look|lighting|mood|atmosphere)\\b|"
    "\\blighting and camera\\b|\\bsinematograf\\w*|\\b(isik|atmosfer)\\w* (oner|sec)\\w*";
// A prompt matching any of these verbs counts as a request for work rather than for a look, even
// when _ASK also matches.
const char* const _WORK = "\\b(build|implement|fix|polish|run|play|test|draw|kur|duzelt)\\b";

namespace {

// File name of the rig script: support looks for it in RIG_DIR, and apply copies it into
// addons/qov_cinema.
constexpr const char* kRig = "qov_cinema.gd";
// with_autoload writes exactly this line and registers_rig compares stripped lines against it, so
// both stay in step through this one constant.
constexpr const char* kAutoload = "QovCinema=\"*res://addons/qov_cinema/qov_cinema.gd\"";

// The four top-level sections of the data file, kept as JSON once load has checked them.
struct Tables {
  Json presets, cameras, dim_of_style, word;
};

// The pattern lists only lowercase hex digits, so a value like "#AABBCC" fails.
void check_colour(const sdk::DataNode& node) {
  static const py::re::Pattern colour = py::re::compile("#[0-9a-f]{6}");
  if (!colour.fullmatch(node.text())) node.fail("is no colour of the form #rrggbb");
}

// A 2D look must carry light, depth and atmosphere and no spec_3d; a 2.5D or 3D look must carry
// spec_3d and none of those three. The swatch needs exactly four colours, and post must contain
// vignette, which targets reads.
void check_look(const std::string& id, const sdk::DataNode& look) {
  look.only_keys(std::vector<std::string>{"label", "dimension", "time", "temperature", "blurb", "words", "swatch",
                                          "light", "depth", "atmosphere", "spec_3d", "grade", "post"});
  for (const char* key : {"label", "blurb", "time", "temperature"}) look.at(key).text();
  const std::string dim = look.at("dimension").text();
  if (dim != "2d" && dim != "3d" && dim != "2.5d") look.at("dimension").fail("is no dimension");
  look.at("words").texts(true);
  const sdk::DataNode swatch = look.at("swatch").list();
  swatch.expect_size(4);
  for (const auto& c : swatch.items()) check_colour(c);
  for (const char* key : {"light", "depth", "atmosphere"}) {
    if (look.has(key) != (dim == "2d")) look.fail(dim == "2d" ? "lacks its " + std::string(key) : "has a 2D record");
  }
  if (look.has("spec_3d") == (dim == "2d")) look.fail("has spec_3d exactly when it is no 2D look");
  look.at("grade").object();
  look.at("post").object().at("vignette");
  (void)id;
}

// Checks the whole table before anything uses it: exactly seven presets and eleven camera types,
// one of them side_scroller because camera_language falls back to it. Any failed check calls fail
// on the offending node.
Tables load(std::string_view json) {
  const sdk::DataTable table("cinematography", json);
  const sdk::DataNode root = table.root();
  root.only_keys(std::vector<std::string>{"PRESETS", "CAMERA_LANGUAGE", "_DIM_OF_STYLE", "_WORD"});
  const sdk::DataNode presets = root.at("PRESETS").object();
  presets.expect_size(7);
  for (const auto& [id, look] : presets.entries()) check_look(id, look.object());
  const sdk::DataNode cameras = root.at("CAMERA_LANGUAGE").object();
  cameras.expect_size(11);
  for (const auto& [type, row] : cameras.entries()) {
    row.only_keys(std::vector<std::string>{"rules", "camera"});
    const size_t rules = row.at("rules").texts(true).size();
    if (rules < 1 || rules > 3) row.at("rules").fail("holds no one to three rules");
    const sdk::DataNode camera = row.at("camera").object();
    camera.only_keys(std::vector<std::string>{"lead", "smoothing", "vertical_deadzone", "shake"});
    camera.at("lead").integer(0, 1000);
    for (const char* key : {"smoothing", "vertical_deadzone", "shake"}) {
      // The value must be written with a decimal point: a JSON 0 parses as an integer and fails
      // here, while 0.0 passes.
      if (!camera.at(key).json().is_number_float()) camera.at(key).fail("is no decimal");
    }
  }
  if (!cameras.has("side_scroller")) cameras.fail("lacks side_scroller");
  for (const auto& [style, dim] : root.at("_DIM_OF_STYLE").object().entries()) dim.text();
  for (const auto& [stem, word] : root.at("_WORD").object().entries()) word.text();
  return {presets.json(), cameras.json(), root.at("_DIM_OF_STYLE").json(), root.at("_WORD").json()};
}

// A function-local static, so the table is parsed and checked only on the first call; the language
// initialises it once even when first calls run at the same time.
const Tables& tables() {
  static const Tables t = load(qov::data::cinematography_json());
  return t;
}

// Gives null when the record is not an object or lacks the key, so a null canon or style needs no
// special case in the callers.
const Json* field(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// An absent field reads as the empty string.
std::string text_of(const Json& record, const char* key) {
  const Json* v = field(record, key);
  return v ? text_form(*v) : "";
}

// Accepts null (Python None) or an object; any other JSON type raises the argument type error
// naming the parameter.
void require_record_or_none(const Json& value, const char* name) {
  if (!value.is_null() && !value.is_object()) sdk::raise_argument_type(name, "dict", value);
}

// ---- files ------------------------------------------------------------------------------------------------------

std::string read_whole(const stdfs::path& path) {
  auto text = qov::fs::read_file(path);
  // stat recovers the errno behind the failure, such as ENOENT or EACCES; when stat itself
  // succeeds, the read error is reported as EIO.
  if (!text.ok()) {
    struct stat st {};
    raise_os_error(::stat(path.c_str(), &st) != 0 ? errno : EIO, path);
  }
  return text.value();
}

// Replaces `path` through a temporary sibling and a rename, keeping the mode of the file it replaces.
void replace_file(const stdfs::path& path, const std::string& text) {
  struct stat st {};
  // Keeps the permission bits (07777) of the file being replaced; a new file gets 0644.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  auto done = qov::fs::write_atomic(path, text, mode);
  if (!done.ok()) throw py::OSError(done.error().message());
}

// create_directories reports no error when the directory already exists.
void make_dirs(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) raise_os_error(ec.value(), dir);
}

// ---- project.godot ----------------------------------------------------------------------------------------------

std::string trim_line_end(std::string_view line) {
  // Only the end of the line is trimmed, so with_autoload recognises a header only when it starts
  // at column zero.
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return std::string(line.substr(0, end));
}

// The text with the autoload line added: right after the [autoload] header line and a blank line, or in a new
// section at the end. Lines end as the file's own do (CRLF when the header line or the file uses it).
std::string with_autoload(const std::string& text) {
  size_t start = 0;
  // When the text ends in '\n', one last pass sees the empty line at start == size; find then
  // returns npos and the loop breaks.
  while (start <= text.size()) {
    const size_t lf = text.find('\n', start);
    const std::string_view line = std::string_view(text).substr(start, lf == std::string::npos ? lf : lf - start);
    if (trim_line_end(line) == "[autoload]") {
      const std::string eol = !line.empty() && line.back() == '\r' ? "\r\n" : "\n";
      // The header is the last line with no newline after it: "[autoload]" becomes
      // "[autoload]\n\nQovCinema=...\n".
      if (lf == std::string::npos) return text + eol + eol + kAutoload + eol;
      // Inserts a blank line and then the autoload line right after the header, ahead of any
      // entries already in the section.
      return text.substr(0, lf + 1) + eol + kAutoload + eol + text.substr(lf + 1);
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  // With no header, the new section uses CRLF if the file contains any CRLF at all.
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || (eol == "\r\n" && text[end - 1] == '\r'))) --end;
  return text.substr(0, end) + eol + eol + "[autoload]" + eol + eol + kAutoload + eol;
}

// The autoload line stands in the [autoload] section.
bool registers_rig(const std::string& text) {
  // Lines split on '\n' and strip drops a trailing '\r', so CRLF files match too. section holds
  // the latest header, and only lines under [autoload] count.
  std::string section;
  for (const auto& raw : py::split(text, "\n")) {
    const std::string line = py::strip(raw);
    if (py::startswith(line, "[") && py::endswith(line, "]")) {
      section = line;
    } else if (section == "[autoload]" && line == kAutoload) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Each accessor triggers the one-time load on its first call.
const Json& PRESETS() { return tables().presets; }
const Json& CAMERA_LANGUAGE() { return tables().cameras; }
const Json& _DIM_OF_STYLE() { return tables().dim_of_style; }
const Json& _WORD() { return tables().word; }

stdfs::path RIG_DIR() { return level_plan_cards::BLOCKS_DIR() / "cinema"; }

std::string _fold(const std::string& s) { return py::lower(s); }

// A non-string or unknown id raises KeyError with the id's repr. FULL needs a 2D look and the rig
// file present; other dimensions always give PARTIAL. An error while checking the file counts as
// the file being absent.
std::string support(const Json& preset_id) {
  const Json* look = preset_id.is_string() ? field(PRESETS(), preset_id.get_ref<const std::string&>().c_str())
                                           : nullptr;
  if (look == nullptr) throw py::KeyError(py::repr(preset_id));
  std::error_code ec;
  const bool rig = stdfs::is_regular_file(RIG_DIR() / kRig, ec);
  return (*look)["dimension"] == "2d" && rig ? FULL : PARTIAL;
}

// An unknown or non-string camera falls back to the side_scroller row.
const Json& camera_language(const Json& camera) {
  const Json* row = camera.is_string() ? field(CAMERA_LANGUAGE(), camera.get_ref<const std::string&>().c_str())
                                       : nullptr;
  return row ? *row : CAMERA_LANGUAGE()["side_scroller"];
}

Json propose(const Json& canon, const Json& style, const std::string& idea, int64_t count) {
  require_record_or_none(canon, "canon");
  require_record_or_none(style, "style");
  std::vector<std::string> parts{idea};
  for (const char* key : {"tone", "core_loop", "tileset_plan", "genre", "style", "title"}) {
    parts.push_back(text_of(canon, key));
  }
  if (style.is_object()) {
    for (const auto& [key, value] : style.items()) parts.push_back(text_form(value));
  }
  const std::string text = _fold(py::join(" ", parts));

  std::string dimension = "2d";
  // Looks up art_style in _DIM_OF_STYLE; a missing or unknown style leaves the dimension at 2d.
  if (const Json* dim = field(_DIM_OF_STYLE(), text_of(style, "art_style").c_str())) dimension = dim->get<std::string>();
  const Json* genre = field(style, "genre");
  // These are substring tests, so "fighter" counts as "fight"; all four conditions are needed to
  // switch to 2.5d.
  if (genre && *genre == "action" && py::find(text, "fight") >= 0 && dimension == "2d" && py::find(text, "2.5") >= 0) {
    dimension = "2.5d";
  }

  struct Ranked {
    std::string id;
    std::vector<std::string> hits;
    int64_t score;
  };
  std::vector<Ranked> ranked;
  for (const auto& [id, look] : PRESETS().items()) {
    Ranked r{id, {}, 0};
    // Each preset word counts as a hit when it occurs anywhere in the folded text, including
    // inside a longer word.
    for (const auto& w : look["words"]) {
      if (py::find(text, w.get_ref<const std::string&>()) >= 0) r.hits.push_back(w.get<std::string>());
    }
    // Two points per hit, +4 for the game's dimension and -6 for any other. A matching look with
    // one hit scores 6 and beats an off-dimension look with five hits, which scores 4.
    r.score = 2 * static_cast<int64_t>(r.hits.size()) + (look["dimension"] == dimension ? 4 : -6);
    ranked.push_back(std::move(r));
  }
  // Ties go to the lower id, so the order never depends on the order of the JSON keys.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
  });

  const Json* chosen = field(style, "camera");
  // A truthy style camera wins; otherwise the camera follows the inferred dimension.
  const Json camera = chosen && sdk::py_truth(*chosen) ? *chosen
                                                        : Json(dimension == "2.5d" ? "fighting_2_5d" : "side_scroller");
  // ranking[:count], as Python slices it.
  const int64_t total = static_cast<int64_t>(ranked.size());
  // A negative count drops from the end: with 7 presets, -2 takes 5 and -10 takes 0.
  const int64_t take = count >= 0 ? std::min(count, total) : std::max<int64_t>(0, total + count);
  Json options = Json::array();
  for (int64_t i = 0; i < take; ++i) {
    const Ranked& r = ranked[static_cast<size_t>(i)];
    const Json& look = PRESETS()[r.id];
    std::string why;
    if (r.hits.empty()) {
      why = "a contrasting look to compare";
    } else {
      std::vector<std::string> shown;
      // At most four hits are shown, each through its _WORD label when one exists.
      for (size_t h = 0; h < r.hits.size() && h < 4; ++h) {
        const Json* word = field(_WORD(), r.hits[h].c_str());
        shown.push_back(word ? word->get<std::string>() : r.hits[h]);
      }
      why = "fits: " + py::join(", ", shown);
    }
    // A look of another dimension gets a note such as " (a 3D look — this game is 2D)".
    if (look["dimension"] != dimension) {
      why += " (a " + py::upper(look["dimension"].get<std::string>()) + " look — this game is " +
             py::upper(dimension) + ")";
    }
    Json option = Json::object();
    option["id"] = r.id;
    option["label"] = look["label"];
    option["blurb"] = look["blurb"];
    option["dimension"] = look["dimension"];
    // Each option checks the rig file on disk again through support.
    option["support"] = support(Json(r.id));
    option["swatch"] = look["swatch"];
    option["why"] = why;
    option["score"] = r.score;
    options.push_back(std::move(option));
  }
  Json out = Json::object();
  out["dimension"] = dimension;
  out["camera"] = camera;
  out["camera_rules"] = camera_language(camera)["rules"];
  out["options"] = std::move(options);
  return out;
}

// Builds the record from the named preset. The default camera follows the look's own dimension,
// not the dimension propose infers. An unknown preset raises ValueError listing every preset id.
Json config(const std::string& preset_id, const Json& canon, const Json& style, const Json& overrides) {
  require_record_or_none(canon, "canon");
  require_record_or_none(style, "style");
  require_record_or_none(overrides, "overrides");
  const Json* found = field(PRESETS(), preset_id.c_str());
  if (found == nullptr) {
    std::vector<std::string> ids;
    for (const auto& [id, look] : PRESETS().items()) ids.push_back(id);
    throw py::ValueError("preset must be one of " + py::join(", ", ids));
  }
  // A copy, so the cached table is left unchanged.
  const Json look = *found;
  const Json* chosen = field(style, "camera");
  const Json camera_type = chosen && sdk::py_truth(*chosen)
                               ? *chosen
                               : Json(look["dimension"] == "2.5d" ? "fighting_2_5d" : "side_scroller");
  const Json& rules = camera_language(camera_type);

  Json record = Json::object();
  record["version"] = 1;
  record["preset"] = preset_id;
  for (const char* key : {"label", "dimension", "time", "temperature"}) record[key] = look[key];
  record["camera_type"] = camera_type;
  record["camera_rules"] = rules["rules"];
  Json camera = rules["camera"];
  camera["target"] = "Hero";
  record["camera"] = std::move(camera);
  record["trailer"] = Json{{"aspect", 2.39}};
  // Copies only the keys the look has; check_look ensures grade and post are always there, light,
  // depth and atmosphere only on 2D looks, and spec_3d only on the others.
  for (const char* key : {"light", "depth", "atmosphere", "grade", "post", "spec_3d"}) {
    if (look.contains(key)) record[key] = look[key];
  }
  // Merges one level deep: {"post":{"vignette":0.3}} changes vignette and keeps the rest of post,
  // while a non-object value such as null replaces the whole field.
  if (overrides.is_object()) {
    for (const auto& [key, value] : overrides.items()) {
      auto current = record.find(key);
      if (value.is_object() && current != record.end() && current->is_object()) {
        for (const auto& [k, v] : value.items()) (*current)[k] = v;
      } else {
        record[key] = value;
      }
    }
  }
  return record;
}

// indent = 1 puts one nested value per line with a one-space indent.
std::string cinema_text(const Json& cfg) {
  py::json::DumpOptions options;
  options.indent = 1;
  return py::json::dumps(cfg, options);
}

// Checks project.godot and the preset's support before writing anything, then installs the rig for
// a 2D record and writes cinema.json to the game folder and, if given, the canon folder. written
// lists each path in the order it was written.
Json apply(const stdfs::path& godot_dir, const Json& cfg, const std::optional<stdfs::path>& canon_dir) {
  if (!cfg.is_object()) sdk::raise_argument_type("cfg", "dict", cfg);
  const stdfs::path project = godot_dir / "project.godot";
  std::error_code ec;
  if (!stdfs::exists(project, ec)) throw py::FileNotFoundError("no game engine folder at " + godot_dir.string());
  // The badge first: a record of no known look fails before anything is written.
  const Json* preset = field(cfg, "preset");
  if (preset == nullptr) throw py::KeyError("'preset'");
  const std::string badge = support(*preset);
  // The dimension comes from the record itself, so an override of dimension decides whether the
  // rig gets installed.
  const bool two_d = cfg.contains("dimension") && cfg["dimension"] == "2d";
  const std::string text = cinema_text(cfg);
  Json written = Json::array();

  if (two_d) {
    const stdfs::path addon = godot_dir / "addons" / "qov_cinema";
    make_dirs(addon);
    py::copy2(RIG_DIR() / kRig, addon / kRig);
    written.push_back((addon / kRig).string());
    const std::string current = read_whole(project);
    // Any "QovCinema=" text anywhere in the file skips the rewrite; the re-read below then
    // requires the exact line inside [autoload] and raises ValueError otherwise.
    if (current.find("QovCinema=") == std::string::npos) {
      replace_file(project, with_autoload(current));
      written.push_back(project.string());
    }
    if (!registers_rig(read_whole(project))) {
      throw py::ValueError("cannot register the cinema rig: " + project.string() +
                           " names QovCinema= but its [autoload] section lacks the line " + kAutoload);
    }
  }
  replace_file(godot_dir / "cinema.json", text);
  written.push_back((godot_dir / "cinema.json").string());
  // An empty canon path is treated like none.
  if (canon_dir && !canon_dir->empty()) {
    make_dirs(*canon_dir);
    replace_file(*canon_dir / "cinema.json", text);
    written.push_back((*canon_dir / "cinema.json").string());
  }
  Json out = Json::object();
  out["installed"] = two_d;
  out["support"] = badge;
  out["written"] = std::move(written);
  return out;
}

// A null or empty record gives an empty object. Otherwise temperature defaults to "neutral" and a
// non-numeric vignette gives 0.0. key_light is true only when both light and light.key are truthy.
Json targets(const Json& cfg) {
  if (cfg.is_null() || (cfg.is_object() && cfg.empty())) return Json::object();
  if (!cfg.is_object()) sdk::raise_argument_type("cfg", "dict", cfg);
  const Json* temperature = field(cfg, "temperature");
  const Json* post = field(cfg, "post");
  const Json* vignette = post ? field(*post, "vignette") : nullptr;
  const Json* light = field(cfg, "light");
  const Json* key = light ? field(*light, "key") : nullptr;
  Json out = Json::object();
  out["temperature"] = temperature ? *temperature : Json("neutral");
  out["vignette"] = vignette && vignette->is_number() && !vignette->is_boolean() ? vignette->get<double>() : 0.0;
  out["key_light"] = light && sdk::py_truth(*light) && key && sdk::py_truth(*key);
  return out;
}

// Returns the game_cinema_none recipe text when there is no record. Otherwise it gives one summary
// line with camera rules joined by "; ", followed by the game_cinema_runtime recipe text.
Json brief_line(const Json& cfg) {
  if (cfg.is_null() || (cfg.is_object() && cfg.empty())) return core::recipes::get("game_cinema_none");
  if (!cfg.is_object()) sdk::raise_argument_type("cfg", "dict", cfg);
  std::vector<std::string> rules;
  if (const Json* listed = field(cfg, "camera_rules"); listed && listed->is_array()) {
    for (const auto& r : *listed) rules.push_back(text_form(r));
  }
  return "Cinematography (.qov/canon/cinema.json): " + text_of(cfg, "label") + " — " + text_of(cfg, "time") + ", " +
         text_of(cfg, "temperature") + "; camera (" + text_of(cfg, "camera_type") + "): " + py::join("; ", rules) +
         core::recipes::get("game_cinema_runtime");
}

// Folds the prompt to ASCII: ı becomes i, NFKD splits accented letters into base letter plus mark,
// and the non-ASCII marks are dropped, so "öner" reads "oner". The prompt must match _ASK and not
// _WORD, so "polish the cinematic look" gives false.
bool asks_for_cinema(const std::string& prompt) {
  static const py::re::Pattern ask = py::re::compile(_ASK, py::re::I);
  static const py::re::Pattern work = py::re::compile(_WORK, py::re::I);
  std::string folded;
  for (char32_t c : py::to_u32(py::nfkd(py::replace(prompt, "ı", "i")))) {
    if (c < 0x80) folded += static_cast<char>(c);
  }
  return ask.search(folded).has_value() && !work.search(folded).has_value();
}

}  // namespace core::gamedev::cinematography
