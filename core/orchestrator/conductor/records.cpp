// The conductor's records, their JSON forms, and the module's constants.
#include <cstdlib>

#include "core/orchestrator/conductor/conductor.h"
#include "core/orchestrator/conductor/internal.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/function.h"

namespace core::orchestrator::conductor {

// ---- Constants ----------------------------------------------------------------------------------------------------

const std::vector<std::pair<std::string, int64_t>>& role_priority_rows() {
  // Flattens the phase table once into (role, phase) rows, phase by phase and in list order within
  // a phase. For example, "architect" gives (architect, 1) and "qa" gives (qa, 6).
  static const std::vector<std::pair<std::string, int64_t>> rows = [] {
    std::vector<std::pair<std::string, int64_t>> out;
    const std::vector<std::pair<int64_t, std::vector<std::string>>> phases = {
        {0, {"product_manager", "supervisor", "tech_lead"}},
        {1, {"architect", "researcher"}},
        {2,
         {"mobile_designer", "designer", "ui_designer", "graphic_designer", "ux_researcher", "motion_designer",
          "3d_artist", "game_designer"}},
        {3,
         {"developer", "ml_engineer", "ai_engineer", "cv_engineer", "ios_developer", "android_developer",
          "react_developer", "fullstack_developer", "backend_developer", "frontend_developer", "embedded_developer",
          "blockchain_developer", "game_developer", "data_engineer", "data_analyst", "data_scientist"}},
        {4,
         {"devops", "mlops_engineer", "aws_engineer", "gcp_engineer", "azure_engineer", "database_administrator",
          "security_engineer", "network_engineer", "system_administrator"}},
        {5, {"social_media_specialist", "marketing_specialist", "content_strategist", "seo_specialist", "writer"}},
        {6, {"qa", "tester", "code_reviewer"}},
    };
    for (const auto& [phase, roles] : phases) {
      for (const auto& r : roles) out.emplace_back(r, phase);
    }
    return out;
  }();
  return rows;
}

// The lookup form of the same rows. Because role_priority_rows builds a function-local static on
// first use, this works whatever order the files' globals start in. emplace keeps the first row
// should a role appear twice.
const std::map<std::string, int64_t> ROLE_PRIORITY = [] {
  std::map<std::string, int64_t> out;
  for (const auto& [role, phase] : role_priority_rows()) out.emplace(role, phase);
  return out;
}();

// Roles that the prompt builder has instructions for but that have no place above: they run in the phase their
// work belongs to rather than last, after review.
const std::vector<std::pair<std::string, int64_t>>& work_phase_rows() {
  static const std::vector<std::pair<std::string, int64_t>> rows = {
      {"scrum_master", 0},
      {"business_analyst", 1},
      {"solution_architect", 1},
      {"technical_artist", 2},
      {"sound_designer", 2},
      {"godot_developer", 3},
      {"unity_developer", 3},
      {"unreal_developer", 3},
      {"web_game_developer", 3},
      {"ui_developer", 3},
      {"payment_specialist", 3},
      {"devops_engineer", 4},
      {"database_engineer", 4},
      {"app_store_manager", 5},
      {"marketing_manager", 5},
      {"growth_hacker", 5},
      {"pr_specialist", 5},
      {"video_producer", 5},
      {"localization_specialist", 5},
  };
  return rows;
}

// Built the same way from work_phase_rows, with the same first-row-wins rule.
const std::map<std::string, int64_t> _WORK_PHASES = [] {
  std::map<std::string, int64_t> out;
  for (const auto& [role, phase] : work_phase_rows()) out.emplace(role, phase);
  return out;
}();

// Only phases 2, 3 and 4 have a gate; a phase not in this map has none.
const std::map<int64_t, std::string> PHASE_GATES = {
    {2, "design_review"},
    {3, "code_review"},
    {4, "deploy_approval"},
};

const std::vector<std::string> _default_order = {"claude", "openrouter", "openai", "ollama"};

// A blank or whitespace-only value gives _default_order. Otherwise the value is split on commas,
// pieces are trimmed and empty ones dropped: " openai, ,claude " gives openai, claude. A value of
// only commas gives an empty list, not the default.
std::vector<std::string> fallback_order_from(const std::string& value) {
  const std::string trimmed = py::strip(value);
  if (trimmed.empty()) return _default_order;
  std::vector<std::string> out;
  for (const auto& piece : py::split(trimmed, ",")) {
    std::string p = py::strip(piece);
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

// The environment is read once, at static initialization; later changes to QOV_FALLBACK_ORDER are
// not seen.
const std::vector<std::string> FALLBACK_ORDER = [] {
  const char* v = std::getenv("QOV_FALLBACK_ORDER");
  return fallback_order_from(v ? v : "");
}();

// The name (group 1) cannot contain "]" or "|", and the payload (group 2) runs to the first "]",
// so a payload containing "]" is cut there. Spaces around the name are kept out by \s*, while
// trailing payload spaces are removed later by find_markers.
const char* const INVOKE_PATTERN = R"(\[INVOKE:\s*([^\]|]+?)\s*\|\s*([^\]]+?)\])";
const char* const DELEGATE_PATTERN = R"(\[DELEGATE:\s*([^\]|]+?)\s*\|\s*([^\]]+?)\])";
const char* const REPLY_PATTERN = R"(\[REPLY:\s*([^\]|]+?)\s*\|\s*([^\]]+?)\])";

const qov::log::Logger& logger() { return qov::log::get("qov.orchestrator"); }

// Lower-cases the role, then looks it up in ROLE_PRIORITY, then in _WORK_PHASES, and otherwise
// returns UNKNOWN_ROLE_PHASE. "Developer" gives 3, and a missing role becomes "", which is in
// neither table.
int64_t phase_of(const std::optional<std::string>& role) {
  const std::string key = py::lower(role.value_or(""));
  if (auto it = ROLE_PRIORITY.find(key); it != ROLE_PRIORITY.end()) return it->second;
  if (auto it = _WORK_PHASES.find(key); it != _WORK_PHASES.end()) return it->second;
  return UNKNOWN_ROLE_PHASE;
}

// ---- PhaseResult ----------------------------------------------------------------------------------------------------

std::vector<std::string> PhaseResult::all_file_results() const {
  // Concatenates file results in result order, with no deduplication.
  std::vector<std::string> out;
  for (const auto& r : results) out.insert(out.end(), r.file_results.begin(), r.file_results.end());
  return out;
}

// Failed results are skipped. Each response is cut to 12,000 characters under a "**name (role):**"
// heading.
std::vector<std::string> PhaseResult::all_responses() const {
  std::vector<std::string> out;
  for (const auto& r : results) {
    if (!r.success) continue;
    out.push_back("**" + r.agent_name + " (" + r.role + "):**\n" + py::cut(r.response, 12000));
  }
  return out;
}

std::vector<ReinvokeRequest> PhaseResult::all_reinvocations() const {
  std::vector<ReinvokeRequest> out;
  for (const auto& r : results) out.insert(out.end(), r.reinvoke_requests.begin(), r.reinvoke_requests.end());
  return out;
}

std::vector<DelegateRequest> PhaseResult::all_delegations() const {
  std::vector<DelegateRequest> out;
  for (const auto& r : results) out.insert(out.end(), r.delegate_requests.begin(), r.delegate_requests.end());
  return out;
}

// ---- JSON forms -------------------------------------------------------------------------------------------------------

namespace {

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A record's field: absent keeps the default; a value of another type is refused as a parameter would be.
const Json* field_of(const Json& j, const char* key) {
  // The pointer points into j and stays valid only as long as j does.
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// An absent key gives the fallback. A present null is not a string, so it is refused like any
// other wrong type.
std::string text_field(const Json& j, const char* key, const std::string& fallback = "") {
  const Json* v = field_of(j, key);
  if (!v) return fallback;
  if (!v->is_string()) sdk::raise_argument_type(key, "str", *v);
  return v->get<std::string>();
}

// Unlike text_field, a null value is treated the same as an absent key.
std::optional<std::string> optional_text_field(const Json& j, const char* key) {
  const Json* v = field_of(j, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) sdk::raise_argument_type(key, "str", *v);
  return v->get<std::string>();
}

// Conversion and its error, naming the key, are left to sdk::int_argument.
int64_t int_field(const Json& j, const char* key, int64_t fallback = 0) {
  const Json* v = field_of(j, key);
  if (!v) return fallback;
  return sdk::int_argument(*v, key);
}

}  // namespace

// Starts from the original record, so unknown keys round-trip, and then always overwrites id, name
// and role (null when unset). llm_provider is written when it is set or the record already had the
// key, so an agent that came without the key gains none.
void to_json(Json& j, const Agent& a) {
  if (a.record.is_object() && !a.record.empty()) {
    j = a.record;
  } else {
    j = Json::object();
  }
  j["id"] = a.id;
  j["name"] = a.name;
  j["role"] = optional_text(a.role);
  if (a.llm_provider || j.contains("llm_provider")) j["llm_provider"] = optional_text(a.llm_provider);
}

// Resets first so nothing from a reused Agent survives; a missing id is 0 and a missing name is
// "". The whole object is kept as the record.
void from_json(const Json& j, Agent& a) {
  if (!j.is_object()) sdk::raise_argument_type("agent", "dict", j);
  a = Agent{};
  a.id = int_field(j, "id");
  a.name = text_field(j, "name");
  a.role = optional_text_field(j, "role");
  a.llm_provider = optional_text_field(j, "llm_provider");
  a.record = j;
}

void to_json(Json& j, const ReinvokeRequest& r) {
  j = Json{{"agent", r.agent}, {"agent_name", r.agent_name}, {"reason", r.reason}};
}

void to_json(Json& j, const DelegateRequest& r) {
  j = Json{{"agent", r.agent}, {"agent_name", r.agent_name}, {"task", r.task}, {"from_agent_id", r.from_agent_id}};
}

void to_json(Json& j, const ReplyRecord& r) {
  j = Json{{"agent", r.agent}, {"agent_name", r.agent_name}, {"answer", r.answer}, {"from_agent_id", r.from_agent_id}};
}

// agent and reason are required, while agent_name is optional and defaults to "". The type error
// names "reinvocations", the module parameter these records come through.
void from_json(const Json& j, ReinvokeRequest& r) {
  if (!j.is_object()) sdk::raise_argument_type("reinvocations", "dict", j);
  const Json* agent = field_of(j, "agent");
  if (!agent) throw py::KeyError("'agent'");
  r.agent = agent->get<Agent>();
  r.agent_name = text_field(j, "agent_name");
  if (!field_of(j, "reason")) throw py::KeyError("'reason'");
  r.reason = text_field(j, "reason");
}

void from_json(const Json& j, DelegateRequest& r) {
  if (!j.is_object()) sdk::raise_argument_type("delegations", "dict", j);
  const Json* agent = field_of(j, "agent");
  if (!agent) throw py::KeyError("'agent'");
  r.agent = agent->get<Agent>();
  r.agent_name = text_field(j, "agent_name");
  if (!field_of(j, "task")) throw py::KeyError("'task'");
  r.task = text_field(j, "task");
  // Unlike agent_name, from_agent_id must be present; when present, its value is converted by
  // int_field.
  if (!field_of(j, "from_agent_id")) throw py::KeyError("'from_agent_id'");
  r.from_agent_id = int_field(j, "from_agent_id");
}

void from_json(const Json& j, ReplyRecord& r) {
  if (!j.is_object()) sdk::raise_argument_type("replies", "dict", j);
  const Json* agent = field_of(j, "agent");
  if (!agent) throw py::KeyError("'agent'");
  r.agent = agent->get<Agent>();
  r.agent_name = text_field(j, "agent_name");
  if (!field_of(j, "answer")) throw py::KeyError("'answer'");
  r.answer = text_field(j, "answer");
  if (!field_of(j, "from_agent_id")) throw py::KeyError("'from_agent_id'");
  r.from_agent_id = int_field(j, "from_agent_id");
}

void to_json(Json& j, const AgentResult& r) {
  j = Json{{"agent_id", r.agent_id},
           {"agent_name", r.agent_name},
           {"role", r.role},
           {"response", r.response},
           {"file_results", r.file_results},
           {"duration_ms", r.duration_ms},
           {"success", r.success},
           {"error", optional_text(r.error)},
           {"build_result", optional_text(r.build_result)},
           {"reinvoke_requests", r.reinvoke_requests},
           {"delegate_requests", r.delegate_requests}};
}

// Resets first, then fills only the fields present, so absent ones keep AgentResult's defaults.
void from_json(const Json& j, AgentResult& r) {
  if (!j.is_object()) sdk::raise_argument_type("result", "AgentResult", j);
  r = AgentResult{};
  r.agent_id = int_field(j, "agent_id");
  r.agent_name = text_field(j, "agent_name");
  r.role = text_field(j, "role");
  r.response = text_field(j, "response");
  if (const Json* v = field_of(j, "file_results")) {
    r.file_results = sdk::ArgTraits<std::vector<std::string>>::from(*v, "file_results");
  }
  if (const Json* v = field_of(j, "duration_ms")) {
    // Booleans are refused explicitly, as well as anything that is not a number.
    if (!v->is_number() || v->is_boolean()) sdk::raise_argument_type("duration_ms", "float", *v);
    r.duration_ms = v->get<double>();
  }
  // success is read by truthiness through py_truth, so a non-boolean value is accepted rather than
  // refused.
  if (const Json* v = field_of(j, "success")) r.success = sdk::py_truth(*v);
  r.error = optional_text_field(j, "error");
  r.build_result = optional_text_field(j, "build_result");
  if (const Json* v = field_of(j, "reinvoke_requests")) {
    if (!v->is_array()) sdk::raise_argument_type("reinvoke_requests", "list", *v);
    // Each item goes through from_json for ReinvokeRequest, so one malformed item fails the whole
    // result.
    for (const auto& item : *v) r.reinvoke_requests.push_back(item.get<ReinvokeRequest>());
  }
  if (const Json* v = field_of(j, "delegate_requests")) {
    if (!v->is_array()) sdk::raise_argument_type("delegate_requests", "list", *v);
    for (const auto& item : *v) r.delegate_requests.push_back(item.get<DelegateRequest>());
  }
}

void to_json(Json& j, const PhaseResult& p) {
  j = Json{{"priority", p.priority}, {"results", p.results}, {"gate_decision", p.gate_decision}};
}

void from_json(const Json& j, PhaseResult& p) {
  if (!j.is_object()) sdk::raise_argument_type("self", "PhaseResult", j);
  p = PhaseResult{};
  // priority is the only required field, refused with a TypeError worded like a missing
  // constructor argument.
  if (!field_of(j, "priority")) throw py::TypeError("PhaseResult.__init__() missing 1 required positional argument: 'priority'");
  p.priority = int_field(j, "priority");
  if (const Json* v = field_of(j, "results")) {
    if (!v->is_array()) sdk::raise_argument_type("results", "list", *v);
    for (const auto& item : *v) p.results.push_back(item.get<AgentResult>());
  }
  // gate_decision is kept as whatever JSON value was given, unchecked.
  if (const Json* v = field_of(j, "gate_decision")) p.gate_decision = *v;
}

}  // namespace core::orchestrator::conductor
