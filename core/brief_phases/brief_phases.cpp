// The phase record, the switch, the trigger, and the partition of a brief by the model.
#include "core/brief_phases/brief_phases.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "lib/log.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::brief_phases {

namespace {

// The logger is looked up by name through qov::log::get on each call rather than held in a static.
const qov::log::Logger& phases_log() { return qov::log::get("qov.brief_phases"); }

// The caps apply both to the brief sent to the model and to what it writes back: the brief and
// each description are cut to 8000, titles to 120, verify_type to 32, and the role and symbol
// lists stop at 8 and 24 kept entries.
constexpr size_t kMaxBriefChars = 8000;
constexpr size_t kMaxTitleChars = 120;
constexpr size_t kMaxDescriptionChars = 8000;
constexpr size_t kMaxVerifyChars = 32;
constexpr size_t kMaxRoles = 8;
constexpr size_t kMaxSymbols = 24;

// The member's Python truth: present and not null, false, zero, "", [] or {}.
const Json* set_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !sdk::py_truth(*it)) return nullptr;
  return &*it;
}

// The first set member of the two names, or nullptr.
const Json* first_set(const Json& entry, const char* key, const char* alias) {
  if (const Json* v = set_member(entry, key)) return v;
  return set_member(entry, alias);
}

// Any present value, text or not, is converted with py::str before the cut; only a missing key
// gets `absent`.
std::string text_member(const Json& entry, const char* key, const std::string& absent, size_t limit) {
  auto it = entry.find(key);
  return py::cut(it == entry.end() ? absent : py::str(*it), limit);
}

// Non-string roles are skipped without counting toward the cap, so ten strings mixed with numbers
// still keep the first eight strings.
std::vector<std::string> roles_of(const Json& entry) {
  std::vector<std::string> out;
  const Json* roles = set_member(entry, "roles");
  if (roles == nullptr || !roles->is_array()) return out;
  for (const auto& r : *roles) {
    if (out.size() == kMaxRoles) break;
    if (r.is_string()) out.push_back(r.get<std::string>());
  }
  return out;
}

// `position` is the entry's index in the model's array, counting entries skipped for not being
// objects or for a blank description. JSON true and false count as 1 and 0; floats and strings are
// ignored.
std::vector<int64_t> depends_of(const Json& entry, int64_t position) {
  std::vector<int64_t> out;
  const Json* deps = set_member(entry, "depends_on");
  if (deps == nullptr || !deps->is_array()) return out;
  for (const auto& d : *deps) {
    int64_t n = 0;
    if (d.is_boolean()) {
      n = d.get<bool>() ? 1 : 0;
    } else if (d.is_number_integer()) {
      n = d.get<int64_t>();
    } else {
      continue;
    }
    // Only indices before the phase are kept, so self and forward references vanish. Example: at
    // position 2, [0, 2, 5, true, -1] gives [0, 1].
    if (n >= 0 && n < position) out.push_back(n);
  }
  return out;
}

std::vector<std::string> symbols_of(const Json& entry) {
  std::vector<std::string> out;
  const Json* value = first_set(entry, "must_contain", "must_have");
  if (value == nullptr) return out;
  // A single string is taken as a one-element list; any other non-array value yields no symbols.
  const Json list = value->is_string() ? Json::array({*value}) : *value;
  if (!list.is_array()) return out;
  for (const auto& s : list) {
    if (out.size() == kMaxSymbols) break;
    if (!s.is_string()) continue;
    // Symbols are trimmed and blanks dropped before the cap is checked, so ["  CIFilter ", " "]
    // gives ["CIFilter"].
    std::string symbol = py::strip(s.get<std::string>());
    if (!symbol.empty()) out.push_back(std::move(symbol));
  }
  return out;
}

// model_tier is read first, complexity only when it is unset. The value is trimmed and lowercased;
// anything unrecognised or non-string becomes standard. Example: " HIGH " gives heavy, "flagship"
// stays flagship, "low" gives standard.
std::string tier_of(const Json& entry) {
  const Json* value = first_set(entry, "model_tier", "complexity");
  if (value == nullptr || !value->is_string()) return "standard";
  std::string tier = py::lower(py::strip(value->get<std::string>()));
  if (tier == "complex" || tier == "hard" || tier == "high") return "heavy";
  if (tier == "standard" || tier == "heavy" || tier == "flagship") return tier;
  return "standard";
}

// The template with its three placeholders filled in one pass, so that braces in a value are never read as one.
std::string fill(std::string_view tmpl, const std::string& project_type, const std::string& roles,
                 const std::string& brief) {
  // At each position the three names are tried in this order and the first match is copied in;
  // otherwise one character of the template is copied.
  const std::pair<std::string_view, const std::string*> values[] = {
      {"{project_type}", &project_type}, {"{roles}", &roles}, {"{brief}", &brief}};
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    bool filled = false;
    for (const auto& [name, value] : values) {
      if (tmpl.substr(i, name.size()) == name) {
        out += *value;
        i += name.size();
        filled = true;
        break;
      }
    }
    if (!filled) out.push_back(tmpl[i++]);
  }
  return out;
}

}  // namespace

const sdk::Record<BriefPhase>& record_of(const BriefPhase*) {
  static const sdk::Record<BriefPhase> r(
      "BriefPhase",
      {sdk::field("title", &BriefPhase::title), sdk::field("description", &BriefPhase::description),
       sdk::field("roles", &BriefPhase::roles), sdk::field("verify_type", &BriefPhase::verify_type),
       sdk::field("depends_on", &BriefPhase::depends_on), sdk::field("must_contain", &BriefPhase::must_contain),
       sdk::field("model_tier", &BriefPhase::model_tier)});
  return r;
}
void to_json(Json& j, const BriefPhase& p) { j = sdk::record_to_json(p); }
void from_json(const Json& j, BriefPhase& p) { sdk::record_from_json(j, p, "BriefPhase"); }

Json BriefPhase::as_dict() const { return sdk::record_to_json(*this); }

bool is_partitioner_enabled() {
  const char* raw = std::getenv("QOV_ENABLE_PARTITIONER");
  const std::string v = py::strip(raw == nullptr ? "" : raw);
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool should_partition_brief(const std::string& brief, const std::optional<std::string>& /*project_type*/) {
  if (brief.empty()) return false;
  // Length is taken with py::len; any brief at or above 1500 partitions without looking at the
  // hints.
  if (static_cast<int64_t>(py::len(brief)) >= PARTITION_MIN_BRIEF_CHARS) return true;
  const std::string lowered = py::lower(brief);
  int hits = 0;
  // Each hint counts once however often it appears, matched as a substring of the lowercased
  // brief, so "phase 1" also matches inside "phase 10". Example: a short brief naming "Scaffold"
  // and "RLS" has two hits and partitions.
  for (auto hint : _MULTIPHASE_HINTS) {
    if (lowered.find(hint) != std::string::npos) ++hits;
  }
  return hits >= 2;
}

const std::string_view _USER_TEMPLATE =
    "Project type: {project_type}\n"
    "Available roles: {roles}\n"
    "\n"
    "Brief:\n"
    "---\n"
    "{brief}\n"
    "---\n"
    "\n"
    "Emit the JSON phase list.";

std::vector<BriefPhase> _parse_phases_json(const std::string& raw) {
  std::vector<BriefPhase> out;
  // Taking the first "{" and the last "}" skips prose or a fenced block around the object; with no
  // braces, or with them reversed, the result is empty.
  const size_t open = raw.find('{');
  const size_t close = raw.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  Json parsed;
  try {
    // A parse error is swallowed as an empty list, which partition_brief then treats as an answer
    // with no valid phases.
    parsed = py::json::loads(std::string_view(raw).substr(open, close - open + 1));
  } catch (const std::exception&) {
    return out;
  }
  if (!parsed.is_object()) return out;
  auto phases = parsed.find("phases");
  if (phases == parsed.end() || !phases->is_array()) return out;
  int64_t position = -1;
  for (const auto& entry : *phases) {
    ++position;
    if (!entry.is_object()) continue;
    BriefPhase p;
    // A missing title becomes "Phase " plus the array index, for example "Phase 3" for the fourth
    // entry.
    p.title = text_member(entry, "title", "Phase " + std::to_string(position), kMaxTitleChars);
    p.description = text_member(entry, "description", "", kMaxDescriptionChars);
    // An entry whose description is blank after trimming is dropped, but its index still counts
    // for the titles and dependencies of later entries.
    if (py::strip(p.description).empty()) continue;
    p.roles = roles_of(entry);
    p.verify_type = text_member(entry, "verify_type", "compile", kMaxVerifyChars);
    p.depends_on = depends_of(entry, position);
    p.must_contain = symbols_of(entry);
    p.model_tier = tier_of(entry);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<BriefPhase> partition_brief(const std::string& brief, const std::optional<std::string>& project_type,
                                        const std::vector<std::string>& available_roles, const CallLlm& call_llm_fn,
                                        std::stop_token stop) {
  // An absent or empty project type is sent as "unknown", and an empty role list as "(unknown)".
  const std::string type = project_type && !project_type->empty() ? *project_type : "unknown";
  const std::string roles = available_roles.empty() ? "(unknown)" : py::join(", ", available_roles);
  // The brief is trimmed and then cut to 8000 characters before it goes into the template.
  const std::string user = fill(_USER_TEMPLATE, type, roles, py::cut(py::strip(brief), kMaxBriefChars));
  // Stop is checked before the call, after a failed call and after the answer, so a call that
  // fails because the caller stopped ends in Stopped rather than in the one-pass fallback.
  if (stop.stop_requested()) throw Stopped();
  std::string answer;
  try {
    answer = call_llm_fn(_PARTITION_SYSTEM(), user);
  } catch (const std::exception& e) {
    if (stop.stop_requested()) throw Stopped();
    // Without the model's phases the brief runs in one pass: the fixed iOS plan would force another app's
    // screens and symbols onto this one.
    phases_log().warning(std::string("Faz B: Architect partition LLM call failed (") + e.what() +
                         ") \u2014 running the brief in one pass");
    return {};
  }
  if (stop.stop_requested()) throw Stopped();
  std::vector<BriefPhase> phases = _parse_phases_json(answer);
  if (phases.empty()) {
    phases_log().warning("Faz B: Architect returned no valid phases \u2014 running the brief in one pass");
    return {};
  }
  // Roles are fitted only when the caller named some. Each phase keeps its available roles in its
  // own order, and a phase left with none gets the first available role. Example: available
  // {ios_developer, tester}; phase {designer, tester} gives {tester}, phase {designer} gives
  // {ios_developer}.
  if (!available_roles.empty()) {
    for (auto& p : phases) {
      std::vector<std::string> kept;
      for (const auto& r : p.roles) {
        for (const auto& a : available_roles) {
          if (r == a) {
            kept.push_back(r);
            break;
          }
        }
      }
      if (kept.empty()) kept.push_back(available_roles.front());
      p.roles = std::move(kept);
    }
  }
  Json titles = Json::array();
  for (const auto& p : phases) titles.push_back(p.title);
  phases_log().info("Faz B: partitioned brief into " + std::to_string(phases.size()) + " phases: " + py::repr(titles));
  return phases;
}

}  // namespace core::brief_phases
