// Picking new ideas: the model reads the week's links beside the library's listing and picks a few new items.
#include <algorithm>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/update/internal.h"
#include "core/assistant/design_library/update/update.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::design_library::update {

namespace {

constexpr int64_t kIdeasTokens = 3000;
constexpr size_t kIdChars = 40;

Json kinds_list(const Json& kinds) {
  // A null or empty kinds list means every kind in KINDS; any value that is not a list raises
  // TypeError.
  if (kinds.is_null() || (kinds.is_array() && kinds.empty())) {
    Json out = Json::array();
    for (const std::string& k : KINDS()) out.push_back(k);
    return out;
  }
  if (!kinds.is_array()) throw py::TypeError("kinds must be a list or None, not " + sdk::py_type_name(kinds));
  return kinds;
}

}  // namespace

// Example: if text_form gives "My Fade_2!", lowering and keeping only a-z, 0-9 and hyphens gives
// "myfade2". The result is cut to 40 characters and may be empty.
std::string clean_id(const Json& id) {
  const std::string lowered = py::lower(text_form(id));
  std::string out;
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
  }
  return out.substr(0, std::min(out.size(), kIdChars));
}

std::pair<Json, double> ideas(const sdk::ModuleContext& ctx, const Json& insp, const Json& n, const Json& kinds) {
  if (!insp.is_array()) throw py::TypeError("insp must be a list, not " + sdk::py_type_name(insp));
  const int64_t count = whole(n, "n");
  const Json asked = kinds_list(kinds);

  Json listing = Json::array();
  const Json library = _all(ctx);
  // Each library item is listed by id, name, kind and fits (an empty list when absent), for the
  // model to compare against.
  for (const auto& [id, item] : library.items()) {
    Json fits = item.value("fits", Json(nullptr));
    if (fits.is_null()) fits = Json::array();
    listing.push_back(Json{{"id", member(item, "id")},
                           {"name", member(item, "name")},
                           {"kind", member(item, "kind")},
                           {"fits", fits}});
  }
  std::vector<std::string> lines;
  for (const Json& l : insp) {
    lines.push_back("- [" + text_member(l, "from") + "] " + text_member(l, "title") + " (" + text_member(l, "url") +
                    ") " + text_member(l, "line"));
  }
  const std::string prompt =
      core::recipes::get("discover_ideas_intro") + json_text(listing) +
      "\n\nWhat designers and front-end people are reading and starring this week (inspiration only, links):\n" +
      py::join("\n", lines) + "\n\nPick " + std::to_string(count) +
      " NEW items worth adding: clearly different from what the library has, useful in a real app or game, "
      "buildable as a small self contained demo, and at least partly inspired by this week's reading (or a solid "
      "gap in the library). Mix the kinds. kind is one of " +
      json_text(asked) + core::recipes::get("discover_ideas_shape");

  auto [text, usage] = _ask(ctx, prompt, kIdeasTokens);
  const double usd = _usd(usage);

  Json picked = Json::array();
  // DOTALL and the greedy .* take everything from the first [ to the last ] of the answer, across
  // lines. No match, unparsable text or a non-list gives no picks but still returns the cost.
  static const py::re::Pattern array = py::re::compile(R"(\[.*\])", py::re::DOTALL);
  auto m = array.search(text);
  if (!m) return {picked, usd};
  Json parsed;
  try {
    parsed = py::json::loads(m->group(0));
  } catch (const py::ValueError&) {
    return {picked, usd};
  }
  if (!parsed.is_array()) return {picked, usd};

  std::vector<std::string> taken;
  // The library is read again after the model call, so items written in the meantime also count as
  // taken.
  const Json now_held = _all(ctx);
  for (const auto& [id, item] : now_held.items()) taken.push_back(id);
  for (const Json& element : parsed) {
    // An element that is not a record raises AttributeError, which ends the whole call.
    if (!element.is_object()) throw py::AttributeError("'" + sdk::py_type_name(element) + "' object has no attribute 'get'");
    const std::string id = clean_id(element.value("id", Json("")));
    // Ideas whose cleaned id is empty, already held or already picked, or whose kind is outside
    // the asked kinds, are dropped; kept ideas carry the cleaned id.
    if (id.empty() || std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
    const Json kind = element.value("kind", Json(nullptr));
    if (std::find(asked.begin(), asked.end(), kind) == asked.end()) continue;
    Json idea = element;
    idea["id"] = id;
    picked.push_back(std::move(idea));
    taken.push_back(id);
  }
  // Trimmed to the first head_count(picked, count) ideas, in the order of the answer.
  const size_t keep = head_count(picked.size(), count);
  Json out = Json::array();
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(picked[i]));
  return {out, usd};
}

}  // namespace core::assistant::design_library::update
