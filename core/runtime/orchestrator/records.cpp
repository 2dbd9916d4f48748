// The runtime's records for the shell, and the /runtime routes that serve them.
#include "core/runtime/orchestrator/records.h"

#include <map>
#include <mutex>
#include <set>

#include "core/db/models/models.h"
#include "core/project_notes/project_notes.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::runtime::orchestrator {

namespace {

// Guards configured(). gate_status and configure_gate hold it only around the map, never around
// calls into the gates.
std::mutex& configured_mu() {
  static std::mutex m;
  return m;
}
// Gate types switched through configure_gate, per project.
std::map<int64_t, std::set<std::string>>& configured() {
  // Entries are only ever added, so a type switched once stays listed in gate_status even after it
  // is switched off.
  static std::map<int64_t, std::set<std::string>> c;
  return c;
}

// Accepts only unsigned digit strings of 1 to 18 characters, so stoll cannot overflow, since
// eighteen nines is below 2^63. "-5", "+5" and " 5" all give nullopt.
std::optional<int64_t> whole(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(text);
}

// Returns details[key] when details is an object holding a non-null value there; a missing key, a
// null value or non-object details gives the fallback.
Json from_details(const Json& details, const char* key, Json fallback) {
  if (details.is_object() && details.contains(key) && !details[key].is_null()) return details[key];
  return fallback;
}

// Turns the uninitialised-runtime error into a 503 "server_down" answer that carries the same
// message; other exceptions pass through.
std::shared_ptr<RuntimeOrchestrator> runtime_or_refuse() {
  try {
    return get_runtime();
  } catch (const py::RuntimeError& e) {
    sdk::refuse(503, "server_down", e.what());
  }
}

int64_t project_param(const sdk::RequestContext& c) {
  const std::string text = c.path_param("project_id");
  auto id = whole(text);
  if (!id) sdk::refuse(422, "invalid_input", "The project_id must be a whole number, not '" + text + "'.");
  return *id;
}

// `fallback` is the text used when the query has no limit. "0", "1001" and "ten" are all refused
// with 422.
int64_t limit_param(const sdk::RequestContext& c, const std::string& fallback) {
  auto n = whole(c.query_param("limit", fallback));
  if (!n || *n < 1 || *n > 1000) sdk::refuse(422, "invalid_input", "The limit must be a whole number from 1 to 1000.");
  return *n;
}

}  // namespace

const std::vector<std::string>& GATE_TYPES() {
  static const std::vector<std::string> t = {"design_review", "code_review", "deploy_approval", "qa_approval"};
  return t;
}

// Any parse failure yields 0 instead of an error, so an unreadable time shows as the epoch.
double unix_of(const std::string& iso) {
  try {
    return py::fromisoformat(iso).timestamp();
  } catch (const std::exception&) {
    return 0;
  }
}

// A bare number such as "12", or one after "agent#", "agent:" or "agent-" such as "agent:12",
// gives 12. The first matching prefix decides, so "agent-x" gives nullopt.
std::optional<int64_t> agent_id_of(const std::string& actor) {
  if (auto n = whole(actor)) return n;
  for (const char* prefix : {"agent#", "agent:", "agent-"}) {
    if (actor.rfind(prefix, 0) == 0) return whole(actor.substr(std::string(prefix).size()));
  }
  return std::nullopt;
}

Json audit_entry_json(const sdk::runtime::AuditEntry& e) {
  // Entry ids become strings, and agent_id is added only when the actor names an agent by number.
  Json out{{"entry_id", std::to_string(e.id)}, {"timestamp", unix_of(e.time)}};
  if (auto id = agent_id_of(e.actor)) out["agent_id"] = *id;
  out["actor"] = e.actor;
  out["action"] = e.action;
  const Json detail = from_details(e.details, "detail", Json(nullptr));
  // A string "detail" is used as it is. Otherwise null or empty details give "", and any other
  // details are dumped whole, so {"x":1} becomes "{\"x\":1}".
  out["detail"] = detail.is_string() ? detail.get<std::string>()
                  : (e.details.is_null() || e.details == Json::object()) ? std::string()
                                                                        : e.details.dump();
  // Missing numbers default to 0, and the three text fields below default to "".
  out["cost_credits"] = from_details(e.details, "cost_credits", 0);
  out["duration_ms"] = from_details(e.details, "duration_ms", 0);
  for (const char* key : {"status", "error", "correlation_id"}) out[key] = from_details(e.details, key, "");
  return out;
}

Json audit_entries(RuntimeOrchestrator& rt, int64_t project_id, int64_t limit) {
  Json out = Json::array();
  for (const auto& e : rt.audit.entries(project_id, static_cast<size_t>(limit))) out.push_back(audit_entry_json(e));
  return out;
}

Json audit_summary(RuntimeOrchestrator& rt, int64_t project_id) {
  double total = 0;
  Json agents = Json::object();
  // Up to 1,000,000 entries are read as the whole trail.
  for (const auto& e : rt.audit.entries(project_id, 1000000)) {
    const Json credits = from_details(e.details, "cost_credits", 0);
    // Non-numeric credits count as 0.
    const double c = credits.is_number() ? credits.get<double>() : 0;
    total += c;
    // Entries without an actor are grouped as "system". Two entries by "agent:1" with credits 2
    // and 3.5 give actions 2 and credits 5.5, and add 5.5 to total_credits.
    Json& a = agents[e.actor.empty() ? "system" : e.actor];
    if (a.is_null()) a = Json{{"actions", 0}, {"credits", 0.0}};
    a["actions"] = a["actions"].get<int64_t>() + 1;
    a["credits"] = a["credits"].get<double>() + c;
  }
  return Json{{"total_credits", total}, {"agents", agents}};
}

Json memory_snapshot(RuntimeOrchestrator& rt, int64_t project_id) {
  Json out = Json::object();
  for (const auto& e : rt.memory.entries(project_id)) {
    const auto slash = e.key.find('/');
    // The key is split at the first slash only when that slash is neither the first nor the last
    // character. "planner/goal" lands at out["planner"]["goal"], while "goal", "/goal" and "goal/"
    // go under "shared" with their full key.
    const bool spaced = slash != std::string::npos && slash > 0 && slash + 1 < e.key.size();
    const std::string ns = spaced ? e.key.substr(0, slash) : "shared";
    const std::string key = spaced ? e.key.substr(slash + 1) : e.key;
    // A later entry with the same namespace and key overwrites the earlier one.
    out[ns][key] = e.value;
  }
  return out;
}

Json lessons_of(RuntimeOrchestrator& rt, int64_t project_id) {
  Json out = Json::array();
  // At most 200 lessons are read.
  for (const auto& l : rt.learning.lessons(project_id, "", 200)) {
    const std::string text = py::strip(l.text);
    const auto nl = text.find('\n');
    Json j{{"lesson_id", std::to_string(l.id)},
           {"category", l.category},
           {"summary", nl == std::string::npos ? text : py::strip(text.substr(0, nl))}};
    if (nl != std::string::npos && !py::strip(text.substr(nl + 1)).empty()) j["detail"] = py::strip(text.substr(nl + 1));
    const double at = unix_of(l.created_at);
    // Severity, confidence and occurrences are fixed values; source falls back to "runtime" when
    // the lesson has no agent.
    j.update(Json{{"severity", "info"},
                  {"source", l.agent.empty() ? "runtime" : l.agent},
                  {"confidence", 1.0},
                  {"occurrences", 1}});
    if (auto id = agent_id_of(l.agent)) j["agent_id"] = *id;
    // created_at and updated_at both carry the lesson's creation time in Unix seconds.
    j.update(Json{{"is_active", true}, {"created_at", at}, {"updated_at", at}});
    out.push_back(std::move(j));
  }
  return out;
}

Json messages_of(RuntimeOrchestrator& rt, int64_t project_id, int64_t limit) {
  Json out = Json::array();
  for (const auto& m : rt.bus.history(project_id, static_cast<size_t>(limit))) {
    Json j{{"message_id", std::to_string(m.id)}, {"kind", m.kind}};
    // An agent id of 0 counts as no agent, so neither from_agent_id nor to_agent_id is set for it.
    if (auto from = agent_id_of(m.sender); from && *from != 0) j["from_agent_id"] = *from;
    if (auto to = agent_id_of(m.recipient); to && *to != 0) j["to_agent_id"] = *to;
    std::string subject, body;
    if (m.content.is_object()) {
      // For object content, a string "subject" is kept and anything else gives "". The body is the
      // string "body" when present, otherwise the whole object dumped.
      subject = m.content.value("subject", Json("")).is_string() ? m.content.value("subject", "") : "";
      const Json b = m.content.value("body", Json(nullptr));
      body = b.is_string() ? b.get<std::string>() : m.content.dump();
    } else {
      // For non-object content, a string is the body as it is, and any other value is dumped.
      body = m.content.is_string() ? m.content.get<std::string>() : m.content.dump();
    }
    j["subject"] = subject;
    j["body"] = body;
    j["timestamp"] = unix_of(m.time);
    out.push_back(std::move(j));
  }
  return out;
}

Json gate_status(RuntimeOrchestrator& rt, int64_t project_id) {
  // The list starts from the four standard types and adds any type configured for this project in
  // this process, so custom types appear too.
  std::set<std::string> types(GATE_TYPES().begin(), GATE_TYPES().end());
  {
    std::lock_guard lock(configured_mu());
    if (auto it = configured().find(project_id); it != configured().end()) types.insert(it->second.begin(), it->second.end());
  }
  Json configs = Json::object();
  // Each listed type reports the gate's current switch, whether or not it was configured here.
  for (const auto& t : types) configs[t] = rt.gates.is_enabled(project_id, t);
  Json pending = Json::array();
  for (const auto& g : rt.gates.pending(project_id)) {
    Json p{{"request_id", std::to_string(g.id)},
           {"gate_type", from_details(g.details, "gate_type", g.title)}};
    if (auto id = agent_id_of(g.requested_by)) p["agent_id"] = *id;
    const Json context = from_details(g.details, "context", Json(nullptr));
    // Context is included only when it is a JSON object.
    if (context.is_object()) p["context"] = context;
    p["timestamp"] = unix_of(g.created_at);
    pending.push_back(std::move(p));
  }
  return Json{{"configs", configs}, {"pending", pending}};
}

void configure_gate(RuntimeOrchestrator& rt, int64_t project_id, const std::string& gate_type, bool enabled) {
  // Blank or whitespace-only types are refused before the gate is touched; an accepted type is
  // recorded unstripped.
  if (py::strip(gate_type).empty()) throw py::ValueError("A gate needs a type.");
  rt.gates.set_enabled(project_id, gate_type, enabled);
  std::lock_guard lock(configured_mu());
  // The type is recorded after the switch returns, so a throwing set_enabled leaves it unlisted.
  configured()[project_id].insert(gate_type);
}

bool resolve_gate(RuntimeOrchestrator& rt, const std::string& request_id, bool approved, const std::string& feedback,
                  const std::string& decided_by) {
  // Request ids are read as the decimal form of the gate's numeric id; any other text returns
  // false.
  auto id = whole(request_id);
  if (!id) return false;
  return approved ? rt.gates.approve(*id, decided_by, feedback) : rt.gates.reject(*id, decided_by, feedback);
}

Json project_notes_of(const sdk::ModuleContext& ctx, int64_t project_id) {
  auto db = ctx.database();
  // The schema is ensured before the project is looked up.
  db::models::ensure_schema(*db);
  const auto project = db::models::require_project(*db, project_id);
  std::string memory;
  // A project without a location has no notes, so memory stays "" and has_memory is false.
  if (!project.location.empty()) memory = project_notes::read_project_notes(project.location);
  return Json{{"project_id", project_id}, {"memory", memory}, {"has_memory", !memory.empty()}};
}

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // This parameter is shared by every route with a project in its path.
  const sdk::RouteParam project("project_id", "path", "integer", true, "The project");
  // Builds the optional limit parameter, whose description names its default.
  auto limit = [](const std::string& fallback) {
    return sdk::RouteParam("limit", "query", "integer", false, "Most records (" + fallback + ")");
  };
  return {
      sdk::Route("GET", "/runtime/audit/{project_id}", "runtime_audit", "runtime", "read",
                 "The project's latest audit entries, newest first",
                 [](sdk::RequestContext& c) {
                   // limit defaults to "20" here and to "30" for messages, matching the module
                   // functions.
                   return sdk::Answer(200, audit_entries(*runtime_or_refuse(), project_param(c), limit_param(c, "20")));
                 })
          .with_params({project, limit("20")}),
      sdk::Route("GET", "/runtime/audit/{project_id}/summary", "runtime_audit_summary", "runtime", "read",
                 "Actions and credits per agent over the project's audit trail",
                 [](sdk::RequestContext& c) {
                   return sdk::Answer(200, audit_summary(*runtime_or_refuse(), project_param(c)));
                 })
          .with_params({project}),
      sdk::Route("GET", "/runtime/memory/{project_id}", "runtime_memory", "runtime", "read",
                 "The agents' shared memory of the project, by namespace",
                 [](sdk::RequestContext& c) {
                   return sdk::Answer(200, memory_snapshot(*runtime_or_refuse(), project_param(c)));
                 })
          .with_params({project}),
      sdk::Route("GET", "/runtime/project-notes/{project_id}", "runtime_project_notes", "runtime", "read",
                 "The project's memory file",
                 [ctx](sdk::RequestContext& c) { return sdk::Answer(200, project_notes_of(ctx, project_param(c))); })
          .with_params({project}),
      sdk::Route("GET", "/runtime/lessons/{project_id}", "runtime_lessons", "runtime", "read",
                 "Lessons learned that apply to the project, newest first",
                 [](sdk::RequestContext& c) {
                   return sdk::Answer(200, lessons_of(*runtime_or_refuse(), project_param(c)));
                 })
          .with_params({project}),
      sdk::Route("GET", "/runtime/messages/{project_id}", "runtime_messages", "runtime", "read",
                 "The agents' messages in the project, newest first",
                 [](sdk::RequestContext& c) {
                   return sdk::Answer(200, messages_of(*runtime_or_refuse(), project_param(c), limit_param(c, "30")));
                 })
          .with_params({project, limit("30")}),
      sdk::Route("GET", "/runtime/gates/{project_id}", "runtime_gates", "runtime", "read",
                 "The project's approval gates and pending requests",
                 [](sdk::RequestContext& c) {
                   return sdk::Answer(200, gate_status(*runtime_or_refuse(), project_param(c)));
                 })
          .with_params({project}),
      sdk::Route("PUT", "/runtime/gates/{project_id}/{gate_type}", "runtime_configure_gate", "runtime", "write",
                 "Switch an approval gate of the project on or off",
                 [](sdk::RequestContext& c) {
                   const Json& body = sdk::object_body(c);
                   auto it = body.find("enabled");
                   if (it == body.end() || !it->is_boolean()) {
                     sdk::refuse(422, "invalid_input", "The field 'enabled' must be true or false.");
                   }
                   // auto_approve_after may be absent, null, or a number no greater than zero. A
                   // positive number or a non-number returns not_ready without switching. Zero or
                   // a negative number is accepted and ignored, so 0 switches the gate but 5 or
                   // "5" does not.
                   if (auto after = body.find("auto_approve_after"); after != body.end() && !after->is_null()) {
                     if (!after->is_number() || after->get<double>() > 0) {
                       return sdk::not_ready("Approving a gate on its own after a delay needs a timer in the approval "
                                             "gate, which it does not have yet; switch the gate without it.");
                     }
                   }
                   // Path parameters are read after the body checks, so a bad body is refused
                   // before a bad project id.
                   const int64_t id = project_param(c);
                   const std::string type = c.path_param("gate_type");
                   sdk::answering([&] { configure_gate(*runtime_or_refuse(), id, type, it->get<bool>()); });
                   // The answer echoes the requested state; it is not read back from the gate.
                   return sdk::Answer(200, Json{{"project_id", id}, {"gate_type", type}, {"enabled", it->get<bool>()}});
                 })
          .with_params({project, sdk::RouteParam("gate_type", "path", "string", true, "The gate type")})
          .with_body({{"type", "object"},
                      {"required", {"enabled"}},
                      {"properties", {{"enabled", {{"type", "boolean"}}}, {"auto_approve_after", {{"type", "number"}}}}}}),
      sdk::Route("POST", "/runtime/gates/resolve/{request_id}", "runtime_resolve_gate", "runtime", "write",
                 "Approve or reject a pending gate request",
                 [](sdk::RequestContext& c) {
                   const Json& body = sdk::object_body(c);
                   auto it = body.find("approved");
                   if (it == body.end() || !it->is_boolean()) {
                     sdk::refuse(422, "invalid_input", "The field 'approved' must be true or false.");
                   }
                   const std::string request_id = c.path_param("request_id");
                   std::string by = sdk::text_field(body, "decided_by");
                   // decided_by falls back to "user" when the field comes back empty.
                   if (by.empty()) by = "user";
                   // A false from resolve_gate, for a malformed id or a request the gate did not
                   // resolve, becomes a 404.
                   if (!resolve_gate(*runtime_or_refuse(), request_id, it->get<bool>(),
                                     sdk::text_field(body, "feedback"), by)) {
                     sdk::refuse(404, "not_found", "No pending gate request has the id " + request_id + ".");
                   }
                   return sdk::Answer(200, Json{{"request_id", request_id}, {"approved", it->get<bool>()}});
                 })
          .with_params({sdk::RouteParam("request_id", "path", "string", true, "The pending request")})
          .with_body({{"type", "object"},
                      {"required", {"approved"}},
                      {"properties",
                       {{"approved", {{"type", "boolean"}}},
                        {"feedback", {{"type", "string"}}},
                        {"decided_by", {{"type", "string"}}}}}}),
  };
}

}  // namespace core::runtime::orchestrator
