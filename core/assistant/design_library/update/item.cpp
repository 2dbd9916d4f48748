// Writing one library item with the model, reading its answer in the section layout, tidying and checking it.
#include <map>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/update/internal.h"
#include "core/assistant/design_library/update/update.h"
#include "core/assistant/design_library/verify/verify.h"
#include "core/assistant/writing_style/writing_style.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::design_library::update {

namespace {

// How much of the last answer a retry prompt quotes back, in characters, through py::cut.
constexpr size_t kPreviousChars = 30000;
// A platform section whose unfenced code is this many characters or fewer is treated as a
// placeholder and dropped.
constexpr size_t kMinRecipe = 20;
// The placeholder line the skeleton puts under every header; a section whose body is only this
// counts as empty.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Pairs each recipe key of an item with its section header; the order sets the order of platform
// sections in _as_sections, and sections not listed here are never read into recipes.
const std::vector<std::pair<std::string, std::string>>& platforms() {
  static const std::vector<std::pair<std::string, std::string>> p = {{"web", "WEB"},
                                                                     {"swiftui", "SWIFTUI"},
                                                                     {"compose", "COMPOSE"},
                                                                     {"react_native", "REACT_NATIVE"},
                                                                     {"godot", "GODOT"}};
  return p;
}

// The fields copied into the META record when an item is written back as sections; missing ones go
// in as null.
const std::vector<std::string>& meta_fields() {
  static const std::vector<std::string> f = {"id",   "name", "kind",       "fits",       "summary",
                                             "when", "tags", "apply_hint", "inspired_by"};
  return f;
}

// Gives `v` back unchanged when it is a record and raises an argument TypeError naming `name`
// otherwise, so callers use it as a precondition check.
const Json& need_map(const Json& v, const char* name) {
  if (!v.is_object()) sdk::raise_argument_type(name, "dict", v);
  return v;
}

// Each hyphen-separated piece goes through py::capitalize, e.g. "glow-card" gives "GlowCard"; an
// empty piece from "--" adds nothing.
std::string camel_of(const std::string& id) {
  std::string out;
  for (const std::string& piece : py::split(id, "-")) out += py::capitalize(piece);
  return out;
}

// After stripping, removes an opening fence with an optional language tag and a closing fence at
// the very end. For example, "```html\n<p>x</p>\n```" becomes "<p>x</p>"; fences in the middle
// stay.
std::string unfence(const std::string& body) {
  static const py::re::Pattern fence = py::re::compile("^```[a-zA-Z]*\\n|\\n?```$");
  return fence.sub("", py::strip(body));
}

// Yields "=== META", the placeholder, "=== PREVIEW_HTML", the placeholder and so on for every
// section; it ends the prompt as the layout the answer must copy.
std::string skeleton() {
  std::vector<std::string> lines;
  for (const std::string& s : _SECTIONS()) {
    lines.push_back("=== " + s);
    lines.push_back(kEllipsis);
  }
  return py::join("\n", lines);
}

// The "notes" of a checks record, or null when there are none or `checks` is no record.
Json notes_of(const Json& checks) {
  Json notes = checks.is_object() ? checks.value("notes", Json(nullptr)) : Json(nullptr);
  return notes;
}

// The checks of one item: the library's verdict at its id.
Json checks_of(const sdk::ModuleContext& ctx, const Json& item) {
  // The item is checked as a one-item list with thumbs under the local folder; a verdict without
  // the item's id raises KeyError through member.
  const Json all = call_verify(Json::array({item}), (local_dir(ctx) / "thumbs").string());
  return member(all, text_member(item, "id").c_str());
}

}  // namespace

// META first, then PREVIEW_HTML, then the platform headers in the same order as platforms();
// _parse builds its header pattern from this list.
const std::vector<std::string>& _SECTIONS() {
  static const std::vector<std::string> s = {"META", "PREVIEW_HTML", "WEB", "SWIFTUI", "COMPOSE", "REACT_NATIVE",
                                             "GODOT"};
  return s;
}

// The checks record used when an answer can't be parsed; `notes_first` only changes which of the
// two keys is inserted first. _write_item passes true and repair passes false.
Json layout_failure(bool notes_first) {
  const Json notes = {{"format", "the answer did not follow the layout"}};
  return notes_first ? Json{{"notes", notes}, {"preview", false}} : Json{{"preview", false}, {"notes", notes}};
}

// Concatenates the rendered rules recipe, a GODOT line chosen by kind, the meta recipe with the
// writing-style rules, the skeleton and, only when there are errors, a block that quotes them with
// the previous answer.
std::string _write_prompt(const Json& idea, const Json& errors, const std::string& previous) {
  need_map(idea, "idea");
  if (!errors.is_null()) need_map(errors, "errors");
  const std::string rules(core::assistant::writing_style::RULES);
  const std::string camel = camel_of(text_member(idea, "id"));
  // member raises KeyError when the idea has no kind.
  const std::string godot =
      member(idea, "kind") == Json("game_fx")
          ? "- GODOT: GDScript for Godot 4 (required): extends the right node, exported parameters, a public function "
            "to trigger it; it must parse.\n"
          : "- GODOT: leave empty.\n";
  std::string fix_block;
  // Null or an empty record counts as false, so repair, which passes {} when there are no notes,
  // then sends no fix block.
  if (sdk::py_truth(errors)) {
    fix_block = "\n\nYour last version failed these checks; fix exactly these and keep the rest:\n" +
                json_text(errors) + "\n\nThe last version:\n" + py::cut(previous, kPreviousChars);
  }
  return core::recipes::render("discover_write_rules", Json{{"idea", json_text(idea)}, {"camel", camel}}) + godot +
         core::recipes::render("discover_write_meta", Json{{"rules", rules}}) + skeleton() + fix_block;
}

// Splitting on a capturing header pattern gives [preamble, name1, body1, name2, body2, …], so the
// loop starts at 1 and steps by 2. Text before the first header is ignored, and a repeated header
// keeps its last body.
Json _parse(const std::string& text) {
  static const py::re::Pattern header = py::re::compile(
      "^=== (" + py::join("|", _SECTIONS()) + ")\\s*$", py::re::MULTILINE);
  const std::vector<std::string> parts = header.split(text);
  std::map<std::string, std::string> sections;
  for (size_t i = 1; i + 1 < parts.size(); i += 2) sections[parts[i]] = py::strip(parts[i + 1]);
  auto body = [&sections](const std::string& name) {
    auto it = sections.find(name);
    return it == sections.end() ? std::string() : it->second;
  };
  // Greedy across lines, so it takes everything from the first "{" to the last "}" of META and
  // drops prose around the object.
  static const py::re::Pattern object = py::re::compile(R"(\{.*\})", py::re::DOTALL);
  auto m = object.search(body("META"));
  // A null result tells callers that the answer did not follow the layout.
  if (!m) return nullptr;
  Json meta;
  try {
    meta = py::json::loads(m->group(0));
  } catch (const py::ValueError&) {
    return nullptr;
  }
  if (!meta.is_object()) return nullptr;
  Json recipes = Json::object();
  for (const auto& [key, section] : platforms()) {
    const std::string code = unfence(body(section));
    // Empty, placeholder, "(empty)" and very short bodies leave that platform out of recipes, with
    // no error.
    if (code.empty() || code == kEllipsis || code == "(empty)" || py::len(code) <= kMinRecipe) continue;
    recipes[key] = code;
  }
  const std::string preview = unfence(body("PREVIEW_HTML"));
  const std::string lowered = py::lower(preview);
  // The preview must start with "<!doctype" or contain "<html" somewhere, case-insensitively;
  // otherwise the whole answer is rejected.
  if (!py::startswith(lowered, "<!doctype") && lowered.find("<html") == std::string::npos) return nullptr;
  // META keys come first, so any "preview_html" or "recipes" the model put in META is overwritten.
  Json item = meta;
  item["preview_html"] = preview;
  item["recipes"] = recipes;
  return item;
}

// Splits on single spaces and, in words without any of @ : ` / . (, turns a hyphen between letters
// into a space: "eye-catching card" gives "eye catching card", while "ui.shadow-box" stays. Null
// gives "", and runs of spaces survive because empty pieces are joined back.
std::string fix(const Json& s) {
  if (!s.is_null() && !s.is_string()) throw py::TypeError("a prose field must be a text, not " + sdk::py_type_name(s));
  static const py::re::Pattern joiner = py::re::compile("(?<=[A-Za-z])-(?=[A-Za-z])");
  std::vector<std::string> pieces = py::split(s.is_string() ? s.get<std::string>() : std::string(), " ");
  for (std::string& piece : pieces) {
    if (piece.find_first_of("@:`/.(") != std::string::npos) continue;
    piece = joiner.sub(" ", piece);
  }
  return py::join(" ", pieces);
}

// Works on a copy; only truthy name, summary and when values pass through fix, so a truthy
// non-text value raises TypeError there.
Json tidy(const Json& it) {
  Json out = need_map(it, "it");
  for (const char* key : {"name", "summary", "when"}) {
    auto v = out.find(key);
    if (v != out.end() && sdk::py_truth(*v)) *v = fix(*v);
  }
  return out;
}

// At most two model calls. The second prompt carries the notes of the first attempt's checks and
// its raw answer. `item` keeps the last answer that parsed, while `checks` always describes the
// last attempt. The cost adds up both calls.
std::tuple<Json, Json, double> _write_item(const sdk::ModuleContext& ctx, const Json& idea) {
  need_map(idea, "idea");
  const Json id = member(idea, "id");
  const Json kind = member(idea, "kind");
  double cost = 0.0;
  Json item = nullptr;
  Json checks = Json::object();
  std::string previous;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const std::string prompt =
        attempt == 1 ? _write_prompt(idea) : _write_prompt(idea, notes_of(checks), previous);
    // The price counts even when the answer later fails to parse.
    auto [text, usage] = _ask(ctx, prompt);
    cost += _usd(usage);
    previous = text;
    Json parsed = _parse(text);
    if (parsed.is_null()) {
      checks = layout_failure(true);
      continue;
    }
    // The idea's id and kind replace whatever the model wrote, so files and verdicts are keyed by
    // the idea.
    parsed["id"] = id;
    parsed["kind"] = kind;
    item = tidy(parsed);
    checks = checks_of(ctx, item);
    // A failed shape check is merged in as "shape": false with its reason in the notes, so a retry
    // prompt also asks for that fix.
    auto [ok, why] = verify::check_light(item);
    if (!ok) {
      Json notes = notes_of(checks);
      if (!notes.is_object()) notes = Json::object();
      notes["shape"] = why;
      checks["shape"] = false;
      checks["notes"] = notes;
    }
    // A pass ends the loop, so a first-try success makes only one call.
    if (call_passed(checks)) break;
  }
  return {item, checks, cost};
}

// The reverse of _parse: the stored item is laid out in the same sections for the model to edit in
// repair. META holds the fixed field list, and missing preview or recipes give empty bodies.
std::string _as_sections(const Json& it) {
  need_map(it, "it");
  Json meta = Json::object();
  for (const std::string& f : meta_fields()) meta[f] = it.value(f, Json(nullptr));
  Json recipes = it.value("recipes", Json(nullptr));
  // Null or an empty value becomes {}; any other non-record raises in need_map.
  if (!sdk::py_truth(recipes)) recipes = Json::object();
  need_map(recipes, "recipes");
  auto text = [](const Json& v) {
    if (v.is_null()) return std::string();
    if (!v.is_string()) throw py::TypeError("a section's body must be a text, not " + sdk::py_type_name(v));
    return v.get<std::string>();
  };
  std::vector<std::string> out = {"=== META", json_text(meta), "=== PREVIEW_HTML",
                                  text(it.value("preview_html", Json(""))) };
  for (const auto& [key, section] : platforms()) {
    out.push_back("=== " + section);
    out.push_back(text(recipes.value(key, Json(""))));
  }
  return py::join("\n", out);
}

// A single model call with no retry. The idea is rebuilt from the item's own fields, the errors
// are the checks' notes (or {}), and the previous answer is the item laid out as sections. The id,
// kind and "added" date are carried over from the original item.
std::tuple<Json, Json, double> repair(const sdk::ModuleContext& ctx, const Json& it, const Json& checks) {
  need_map(it, "it");
  need_map(checks, "checks");
  Json idea = Json::object();
  for (const char* key : {"id", "name", "kind", "fits", "summary", "inspired_by"}) idea[key] = it.value(key, Json(nullptr));
  Json errors = checks.value("notes", Json(nullptr));
  if (!sdk::py_truth(errors)) errors = Json::object();
  auto [text, usage] = _ask(ctx, _write_prompt(idea, errors, _as_sections(it)));
  const double usd = _usd(usage);
  Json parsed = _parse(text);
  if (parsed.is_null()) return {nullptr, layout_failure(false), usd};
  parsed["id"] = member(it, "id");
  parsed["kind"] = member(it, "kind");
  parsed["added"] = it.value("added", Json(nullptr));
  Json item = tidy(parsed);
  return {item, checks_of(ctx, item), usd};
}

}  // namespace core::assistant::design_library::update
