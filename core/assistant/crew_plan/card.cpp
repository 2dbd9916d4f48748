// The team card: building it from a sentence or from the Team screen, its record form, and re-checking it.
#include <algorithm>

#include "core/assistant/crew_plan/crew_plan.h"
#include "core/assistant/modules/modules.h"
#include "lib/fs.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/registry.h"

namespace core::assistant::crew_plan {

namespace {

// Gives n random lowercase hex digits: it draws (n + 1) / 2 random bytes, writes two digits per
// byte, high nibble first, and cuts the result to n. Example: n = 3 draws 2 bytes, makes 4 digits
// and keeps 3; n = 0 draws nothing and returns empty.
std::string hex_digits(size_t n) {
  static const char* const digits = "0123456789abcdef";
  const std::string bytes = qov::fs::random_bytes((n + 1) / 2);
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out.substr(0, n);
}

// Raises the TypeError text Python gives when __init__ lacks a required positional argument, so
// card errors read like Python constructor errors.
[[noreturn]] void missing_argument(const std::string& type, const std::string& name) {
  throw py::TypeError(type + ".__init__() missing 1 required positional argument: '" + name + "'");
}

// Reads a required string field: a missing key raises the missing-argument TypeError for type, a
// non-string value raises an argument type error.
std::string card_text(const Json& d, const std::string& key, const std::string& type) {
  auto it = d.find(key);
  if (it == d.end()) missing_argument(type, key);
  if (!it->is_string()) sdk::raise_argument_type(key, "str", *it);
  return it->get<std::string>();
}

// Reads a list of strings; a non-list or any non-string element raises, and the error shows the
// whole list rather than the bad element.
std::vector<std::string> texts(const Json& v, const std::string& name) {
  if (!v.is_array()) sdk::raise_argument_type(name, "list", v);
  std::vector<std::string> out;
  for (const auto& x : v) {
    if (!x.is_string()) sdk::raise_argument_type(name, "list of str", v);
    out.push_back(x.get<std::string>());
  }
  return out;
}

}  // namespace

// Reads one role of a stored card. key, label and model must be strings; every other field is
// optional, keeps its default when absent, and keys not handled here are ignored. Text fields take
// null as "" and other non-strings through py::str.
PlanRole plan_role_from_json(const Json& entry) {
  if (!entry.is_object()) sdk::raise_argument_type("roles", "dict", entry);
  PlanRole r;
  r.key = card_text(entry, "key", "PlanRole");
  r.label = card_text(entry, "label", "PlanRole");
  r.model = card_text(entry, "model", "PlanRole");
  for (const auto& [k, v] : entry.items()) {
    if (k == "alternatives") {
      // A null alternatives list reads as empty; anything else must be a list of strings.
      r.alternatives = v.is_null() ? std::vector<std::string>{} : texts(v, k);
    } else if (k == "skills") {
      if (v.is_null()) continue;
      if (!v.is_array()) sdk::raise_argument_type(k, "list", v);
      // Skills are copied as they are, without checking each entry; roster shows a non-object
      // skill as None.
      r.skills.assign(v.begin(), v.end());
    } else if (k == "reachable") {
      r.reachable = sdk::py_truth(v);
    } else if (k == "reason" || k == "provider" || k == "model_id" || k == "model_label" || k == "schedule") {
      std::string s = v.is_null() ? "" : v.is_string() ? v.get<std::string>() : py::str(v);
      if (k == "reason") r.reason = s;
      if (k == "provider") r.provider = s;
      if (k == "model_id") r.model_id = s;
      if (k == "model_label") r.model_label = s;
      if (k == "schedule") r.schedule = s;
    } else if (k == "modules") {
      // Null means no module list at all, unlike an empty list: refresh only checks modules when a
      // list is present.
      if (v.is_null()) {
        r.modules.reset();
      } else {
        r.modules = texts(v, k);
      }
    }
  }
  return r;
}

// Reads one suggestion strictly: any key outside the five fields raises the unexpected-keyword
// TypeError before anything else, then kind, role, model and reason must be present strings.
// evidence is optional, but when present it must be a string too, so a null evidence raises.
Suggestion suggestion_from_json(const Json& entry) {
  if (!entry.is_object()) sdk::raise_argument_type("suggestions", "dict", entry);
  static const std::vector<std::string> fields = {"kind", "role", "model", "reason", "evidence"};
  for (const auto& [k, v] : entry.items()) {
    if (!in(fields, k)) throw py::TypeError("Suggestion.__init__() got an unexpected keyword argument '" + k + "'");
  }
  Suggestion s;
  s.kind = card_text(entry, "kind", "Suggestion");
  s.role = card_text(entry, "role", "Suggestion");
  s.model = card_text(entry, "model", "Suggestion");
  s.reason = card_text(entry, "reason", "Suggestion");
  if (entry.contains("evidence")) s.evidence = card_text(entry, "evidence", "Suggestion");
  return s;
}

namespace {

// Role keys in card order, repeats kept, as clean_links and default_links expect them.
std::vector<std::string> keys_of(const std::vector<PlanRole>& roles) {
  std::vector<std::string> keys;
  for (const auto& r : roles) keys.push_back(r.key);
  return keys;
}

}  // namespace

// Writes every PlanRole field in the shape plan_role_from_json reads back; an absent module list
// is written as null, so it stays distinct from an empty list across a round trip.
void to_json(Json& j, const PlanRole& r) {
  j = Json::object();
  j["key"] = r.key;
  j["label"] = r.label;
  j["model"] = r.model;
  j["alternatives"] = r.alternatives;
  j["skills"] = Json(r.skills);
  j["reachable"] = r.reachable;
  j["reason"] = r.reason;
  j["provider"] = r.provider;
  j["model_id"] = r.model_id;
  j["model_label"] = r.model_label;
  j["modules"] = r.modules ? Json(*r.modules) : Json(nullptr);
  j["schedule"] = r.schedule;
}

// evidence is written even when empty; suggestion_from_json accepts that back, since it is still a
// string.
void to_json(Json& j, const Suggestion& s) {
  j = Json{{"kind", s.kind}, {"role", s.role}, {"model", s.model}, {"reason", s.reason}, {"evidence", s.evidence}};
}

// Finds the first role whose key is "lead". The pointer points into roles, so it stays valid only
// while that vector is not resized.
PlanRole* CrewPlan::lead() {
  for (auto& r : roles) {
    if (r.key == "lead") return &r;
  }
  return nullptr;
}

// The const form reuses the non-const search, which only reads.
const PlanRole* CrewPlan::lead() const { return const_cast<CrewPlan*>(this)->lead(); }

// Builds the record form of a card, the form from_public reads back; project_seq is null when
// unset, and links and source are written as held.
Json CrewPlan::public_() const {
  Json j = Json::object();
  j["id"] = id;
  j["prompt"] = prompt;
  j["roles"] = Json(roles);
  j["suggestions"] = Json(suggestions);
  j["project_seq"] = project_seq ? Json(*project_seq) : Json(nullptr);
  j["status"] = status;
  j["created_at"] = created_at;
  j["links"] = links;
  j["source"] = source;
  return j;
}

Json public_(const CrewPlan& plan) { return plan.public_(); }

// Reads the environment a card is checked against. claude_models and codex_models are required
// lists of strings turned into sets, so repeats collapse. codex_quota may be null or an object,
// openai_key must be a string, now must be a number other than a boolean, compat must be an
// object, and the two availability flags follow sdk::py_truth. Absent optional keys keep the
// Environment defaults.
Environment environment_from_json(const Json& j, const std::string& name) {
  if (!j.is_object()) sdk::raise_argument_type(name, "Environment", j);
  Environment env;
  for (const char* key : {"claude_models", "codex_models"}) {
    auto it = j.find(key);
    if (it == j.end()) missing_argument("Environment", key);
    const std::vector<std::string> list = texts(*it, key);
    // One loop fills both sets; the key name picks the target.
    std::set<std::string>& target = std::string(key) == "claude_models" ? env.claude_models : env.codex_models;
    target = std::set<std::string>(list.begin(), list.end());
  }
  if (auto it = j.find("codex_quota"); it != j.end()) {
    if (!it->is_null() && !it->is_object()) sdk::raise_argument_type("codex_quota", "dict", *it);
    env.codex_quota = *it;
  }
  if (auto it = j.find("openai_key"); it != j.end()) {
    if (!it->is_string()) sdk::raise_argument_type("openai_key", "str", *it);
    env.openai_key = it->get<std::string>();
  }
  if (auto it = j.find("claude_available"); it != j.end()) env.claude_available = sdk::py_truth(*it);
  if (auto it = j.find("codex_available"); it != j.end()) env.codex_available = sdk::py_truth(*it);
  if (auto it = j.find("now"); it != j.end()) {
    if (!it->is_number() || it->is_boolean()) sdk::raise_argument_type("now", "float", *it);
    env.now = it->get<double>();
  }
  if (auto it = j.find("compat"); it != j.end()) {
    if (!it->is_object()) sdk::raise_argument_type("compat", "dict", *it);
    env.compat = *it;
  }
  return env;
}

Json environment_to_json(const Environment& env) {
  return Json{{"claude_models", env.claude_models}, {"codex_models", env.codex_models},
              {"codex_quota", env.codex_quota},     {"openai_key", env.openai_key},
              {"claude_available", env.claude_available}, {"codex_available", env.codex_available},
              {"now", env.now},                     {"compat", env.compat}};
}

// Card ids are "team-" followed by 10 random hex digits, 15 characters in all.
std::string new_plan_id() { return "team-" + hex_digits(10); }

// Builds a card from a free-text request: parse yields the roles, annotate fills each one from env
// and skills_for, then suggestions, default links and module reach follow. Every call gets a new
// id.
CrewPlan build(const std::string& prompt, const Environment& env, const SkillsFor& skills_for,
               std::optional<int64_t> project_seq) {
  auto [roles, named] = parse(prompt);
  for (auto& r : roles) annotate(r, env, skills_for);
  CrewPlan plan;
  plan.id = new_plan_id();
  plan.prompt = prompt;
  // Suggestions and default links read the local roles before they are moved into the plan; after
  // the move that vector no longer holds them.
  plan.suggestions = suggestions(prompt, roles);
  plan.links = default_links(keys_of(roles));
  plan.roles = std::move(roles);
  plan.project_seq = project_seq;
  // Runs once roles, links and project_seq are all in place on the plan.
  _module_reach(plan);
  return plan;
}

// Reads a card back from its record form. roles and suggestions are optional lists; id and prompt
// must be strings, and a missing one raises KeyError as a Python dict lookup would. status and
// created_at are copied as they stand, links are cleaned non-strictly so links to unknown roles
// drop out, and source is kept only when it is an object.
CrewPlan from_public(const Json& d) {
  if (!d.is_object()) sdk::raise_argument_type("d", "dict", d);
  CrewPlan plan;
  if (auto it = d.find("roles"); it != d.end()) {
    if (!it->is_array()) sdk::raise_argument_type("roles", "list", *it);
    for (const auto& entry : *it) plan.roles.push_back(plan_role_from_json(entry));
  }
  // Roles are read before these checks, so a bad role raises before a missing id does.
  for (const char* key : {"id", "prompt"}) {
    auto it = d.find(key);
    if (it == d.end()) throw py::KeyError(py::repr_str(key));
    if (!it->is_string()) sdk::raise_argument_type(key, "str", *it);
  }
  plan.id = d["id"].get<std::string>();
  plan.prompt = d["prompt"].get<std::string>();
  if (auto it = d.find("suggestions"); it != d.end()) {
    if (!it->is_array()) sdk::raise_argument_type("suggestions", "list", *it);
    for (const auto& entry : *it) plan.suggestions.push_back(suggestion_from_json(entry));
  }
  if (auto it = d.find("project_seq"); it != d.end() && !it->is_null()) {
    // A null project_seq stays unset; any other value goes through sdk::truncated_int_argument.
    plan.project_seq = sdk::truncated_int_argument(*it, "project_seq");
  }
  if (auto it = d.find("status"); it != d.end()) plan.status = *it;
  if (auto it = d.find("created_at"); it != d.end()) plan.created_at = *it;
  plan.links = clean_links(d.contains("links") ? d["links"] : Json(nullptr), keys_of(plan.roles), false);
  if (auto it = d.find("source"); it != d.end() && it->is_object()) plan.source = *it;
  return plan;
}

// Brings a returned card up to date in place and returns the same plan. Each catalogue role first
// gets its label again from the prompt, and every role goes through annotate again; then each role
// still reachable is checked for an unknown key, a repeated key, or an unknown or unstaffable
// module, and the first problem found becomes its reason. Links, suggestions and module reach are
// rebuilt last.
CrewPlan& refresh(CrewPlan& plan, const Environment& env, const SkillsFor& skills_for) {
  for (auto& r : plan.roles) {
    if (BY_KEY(r.key) != nullptr) r.label = label_of(r.key, plan.prompt);
    annotate(r, env, skills_for);
  }
  // A card that comes back may have been edited anywhere: what no team may hold cannot run either.
  std::vector<std::string> seen;
  for (auto& r : plan.roles) {
    // seen takes every role, reachable or not, so a later copy of a key is blocked even when the
    // first copy was already blocked, and the first copy is never marked as repeated. Example:
    // keys a, a, b leave the second a blocked with "a is on the team twice".
    const bool repeated = in(seen, r.key);
    seen.push_back(r.key);
    if (!r.reachable) continue;
    if (BY_KEY(r.key) == nullptr) {
      r.reachable = false;
      r.reason = "unknown role: " + r.key;
    } else if (repeated) {
      r.reachable = false;
      r.reason = r.key + " is on the team twice";
    } else if (r.modules) {
      std::vector<std::string> bad;
      for (const auto& m : *r.modules) {
        if (!core::assistant::modules::BY_ID().contains(m) || in(NOT_STAFFABLE(), m)) bad.push_back(m);
      }
      if (!bad.empty()) {
        r.reachable = false;
        // Every bad id is listed, e.g. "unknown module: x, y".
        r.reason = "unknown module: " + py::join(", ", bad);
      }
    }
  }
  // Links are cleaned against every role key, blocked roles included, so a blocked role keeps its
  // links.
  plan.links = clean_links(plan.links, keys_of(plan.roles), false);
  plan.suggestions = suggestions(plan.prompt, plan.roles);
  _module_reach(plan);
  return plan;
}

// One "label: reason" line per unreachable role, in role order; an empty result means nothing
// blocks the card.
std::vector<std::string> blocking(const CrewPlan& plan) {
  std::vector<std::string> lines;
  for (const auto& r : plan.roles) {
    if (!r.reachable) lines.push_back(r.label + ": " + r.reason);
  }
  return lines;
}

// Reads a card record, refreshes it against env and returns the updated record together with its
// blocking lines.
Json recheck(const Json& card, const Environment& env, const SkillsFor& skills_for) {
  CrewPlan plan = from_public(card);
  refresh(plan, env, skills_for);
  return Json{{"card", plan.public_()}, {"blocking", blocking(plan)}};
}

// ---- Teams from the Team screen ---------------------------------------------------------------------------------

namespace {

// A value as the messages write it: text unchanged, null as None, anything else as Python's str().
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : py::str(v); }

// Gives a field of row by reference, or a shared static null when row is not an object or lacks
// the key; the static makes the returned reference outlive the call.
const Json& card_field(const Json& row, const char* key) {
  static const Json null_value = nullptr;
  if (!row.is_object()) return null_value;
  auto it = row.find(key);
  return it == row.end() ? null_value : *it;
}

}  // namespace

// Checks a role list from the Team screen and throws TeamSpecError at the first problem: an empty
// list, a non-object row, a key that is not a string or not in the catalogue, a key seen before, a
// model that is neither null nor a known string, or a modules value that is neither null nor a
// list. Within one row all bad module ids go into a single message.
void check_spec(const Json& roles) {
  if (!roles.is_array()) sdk::raise_argument_type("roles", "list", roles);
  if (roles.empty()) throw TeamSpecError("the team has no members");
  std::vector<std::string> seen;
  for (const auto& row : roles) {
    if (!row.is_object()) throw TeamSpecError("unknown role: " + as_text(row));
    const Json& key = card_field(row, "key");
    const Json& model = card_field(row, "model");
    if (!key.is_string() || BY_KEY(key.get<std::string>()) == nullptr) {
      throw TeamSpecError("unknown role: " + as_text(key));
    }
    if (in(seen, key.get<std::string>())) throw TeamSpecError(key.get<std::string>() + " is on the team twice");
    seen.push_back(key.get<std::string>());
    // A null or absent model passes here; from_roles then uses the role's default model.
    if (!model.is_null() && (!model.is_string() || !MODELS().contains(model.get<std::string>()))) {
      throw TeamSpecError("unknown model: " + as_text(model));
    }
    const Json& modules = card_field(row, "modules");
    if (modules.is_null()) continue;
    if (!modules.is_array()) throw TeamSpecError("unknown module: " + as_text(modules));
    std::vector<std::string> bad;
    for (const auto& m : modules) {
      if (!m.is_string() || !core::assistant::modules::BY_ID().contains(m.get<std::string>()) ||
          in(NOT_STAFFABLE(), m.get<std::string>())) {
        // Non-string ids are shown through as_text, so null appears as None.
        bad.push_back(as_text(m));
      }
    }
    if (!bad.empty()) throw TeamSpecError("unknown module: " + py::join(", ", bad));
  }
}

// Builds a card from the Team screen's choices. Argument types and check_spec come first, so every
// row below is an object with a unique catalogue key and string module ids. Links given by the
// caller are cleaned strictly and throw on the first bad one; with no links the default set is
// built. Roles are then placed in catalogue order, not the order given.
CrewPlan from_roles(const std::string& prompt, const Json& roles, const Environment& env, const SkillsFor& skills_for,
                    std::optional<int64_t> project_seq, const Json& links, const Json& source) {
  if (!roles.is_array()) sdk::raise_argument_type("roles", "list", roles);
  if (!links.is_null() && !links.is_array()) sdk::raise_argument_type("links", "list", links);
  if (!source.is_null() && !source.is_object()) sdk::raise_argument_type("source", "dict", source);
  check_spec(roles);
  std::vector<std::string> keys;
  for (const auto& row : roles) keys.push_back(row["key"].get<std::string>());
  // Link keys follow the input order, which shapes only the order of default_links' reports links.
  const Json plan_links = links.is_null() ? default_links(keys) : clean_links(links, keys, true);
  std::vector<const Json*> rows;
  for (const auto& row : roles) rows.push_back(&row);
  auto position = [](const Json* row) {
    const std::string key = (*row)["key"].get<std::string>();
    const auto& all = ROLES();
    // position is the role's index in ROLES(); check_spec has already rejected keys not found
    // there.
    return std::find_if(all.begin(), all.end(), [&](const Role& r) { return r.key == key; }) - all.begin();
  };
  // Example: rows given as b, a where ROLES() lists a before b come out as a, b.
  std::stable_sort(rows.begin(), rows.end(), [&](const Json* a, const Json* b) { return position(a) < position(b); });
  CrewPlan plan;
  for (const Json* row : rows) {
    const Role& role = *BY_KEY((*row)["key"].get<std::string>());
    PlanRole r;
    r.key = role.key;
    r.label = label_of(role.key, prompt);
    const Json& model = card_field(*row, "model");
    // A missing or non-string model falls back to the role's default_model.
    r.model = model.is_string() ? model.get<std::string>() : role.default_model;
    const Json& modules = card_field(*row, "modules");
    if (!modules.is_null()) {
      std::vector<std::string> ids;
      for (const auto& m : modules) {
        // A repeated module id keeps its first place: [x, y, x] becomes [x, y].
        if (!in(ids, m.get<std::string>())) ids.push_back(m.get<std::string>());
      }
      r.modules = ids;
    }
    const Json& schedule = card_field(*row, "schedule");
    // A schedule that sdk::py_truth rejects becomes empty; any other is turned into text and
    // passed through py::cut with 80.
    r.schedule = sdk::py_truth(schedule) ? py::cut(as_text(schedule), 80) : "";
    const Json& skills = card_field(*row, "skills");
    if (skills.is_array()) {
      for (const auto& s : skills) {
        // Only object skills are kept; other entries in the list are dropped.
        if (s.is_object()) r.skills.push_back(s);
      }
    }
    annotate(r, env, skills_for);
    plan.roles.push_back(std::move(r));
  }
  plan.id = new_plan_id();
  plan.prompt = prompt;
  plan.suggestions = suggestions(prompt, plan.roles);
  plan.project_seq = project_seq;
  plan.links = plan_links;
  plan.source = source;
  _module_reach(plan);
  return plan;
}

// ---- Links and layout -------------------------------------------------------------------------------------------

Json default_links(const std::vector<std::string>& keys) {
  // Builds the links a new team starts with. Each pair in _HANDS() with both roles on the team
  // becomes a hands link, in _HANDS() order; then, when a lead is present, every other role that
  // hands nothing reports to the lead. Example: keys lead, a, b with the pair (a, b) in _HANDS()
  // give a hands to b and b reports to lead, while a reports nowhere.
  Json out = Json::array();
  std::vector<std::string> handing;
  for (const auto& [from, to] : _HANDS()) {
    if (in(keys, from) && in(keys, to)) {
      out.push_back(Json{{"from", from}, {"to", to}, {"kind", "hands"}});
      if (!in(handing, from)) handing.push_back(from);
    }
  }
  // Without a lead there are no reports links.
  if (in(keys, "lead")) {
    for (const auto& k : keys) {
      if (k == "lead" || in(handing, k)) continue;
      out.push_back(Json{{"from", k}, {"to", "lead"}, {"kind", "reports"}});
    }
  }
  return out;
}

// Keeps only links between two different roles on the team with a known kind, drops repeats and
// caps the count at _LINKS_MAX. With strict, the first bad link or a list over the cap throws
// TeamSpecError; without it, bad links are skipped and the list is cut to its first _LINKS_MAX. A
// null list gives an empty one.
Json clean_links(const Json& links, const std::vector<std::string>& keys, bool strict) {
  if (!links.is_null() && !links.is_array()) sdk::raise_argument_type("links", "list", links);
  Json out = Json::array();
  if (links.is_null()) return out;
  auto on_team = [&](const Json& v) { return v.is_string() && in(keys, v.get<std::string>()); };
  for (const auto& entry : links) {
    Json from = nullptr, to = nullptr, kind = nullptr;
    if (entry.is_object()) {
      from = card_field(entry, "from");
      to = card_field(entry, "to");
      kind = card_field(entry, "kind");
      // A missing, null or empty kind becomes "hands" before the kind check; a non-object entry
      // keeps null from and to and fails as not on the team.
      if (!sdk::py_truth(kind)) kind = "hands";
    }
    std::string problem;
    if (!on_team(from) || !on_team(to)) {
      problem = "a link names a role not on the team: " + as_text(from) + " to " + as_text(to);
    } else if (from == to) {
      problem = as_text(from) + " cannot be linked to itself";
    } else if (!kind.is_string() ||
               (kind.get<std::string>() != LINK_KINDS().first && kind.get<std::string>() != LINK_KINDS().second)) {
      problem = "unknown link kind: " + as_text(kind);
    }
    if (!problem.empty()) {
      if (strict) throw TeamSpecError(problem);
      continue;
    }
    Json link{{"from", from}, {"to", to}, {"kind", kind}};
    // Repeats compare the whole rebuilt link, so the same pair with two different kinds is kept
    // twice.
    if (std::find(out.begin(), out.end(), link) != out.end()) continue;
    out.push_back(std::move(link));
  }
  if (strict && static_cast<int64_t>(out.size()) > _LINKS_MAX) {
    throw TeamSpecError("too many links (at most " + std::to_string(_LINKS_MAX) + ")");
  }
  // Non-strict lists keep their first _LINKS_MAX links after filtering and removing repeats.
  if (static_cast<int64_t>(out.size()) > _LINKS_MAX) out.erase(out.begin() + _LINKS_MAX, out.end());
  return out;
}

}  // namespace core::assistant::crew_plan
