/*
 * Gives the data records their JSON form in both directions. One go::json::Record table per type
 * pairs each JSON key with the member it fills and is used to read JSON into records. The to_json
 * overloads write records back out; for each field they either always write it, leave it out when
 * it is empty or has no value, or write null for a missing optional, as each record requires.
 * Records that contain other records name the inner table, so every inner table is defined above
 * its user, and C++ builds one file's globals in the order they are defined. A few request types
 * build their JSON through ToJSON, DecodeMemorySnapshot decodes one record without a table, and
 * RoleEmoji and RolePriority look a role's text up in two fixed tables that Agent's methods reuse.
 */
#include "internal/models/models.h"

#include <utility>

namespace qov::models {

using go::json::Field;

namespace {

// A member holding an object whose values are records of `record`.
template <class T, class R>
typename go::json::Record<T>::FieldSpec MapField(std::string name, std::map<std::string, R> T::*member,
                                                 const go::json::Record<R>& record) {
  // The lambda stores the pointer-to-member by value but the record by reference, so the record
  // passed in must outlive this spec; every caller here passes a global table of this file, which
  // lives for the whole program.
  return {std::move(name), [member, &record](const Json& j, T& out, go::json::DecodeState& st) {
            // decode_map fills out.*member and carries a type text built from the record's
            // go_type(), "map[string]" followed by that name. Each value of the object is handed
            // to record.decode_into together with the shared decode state, so a failure inside one
            // value is recorded in the same state as the rest of the decode.
            go::json::detail::decode_map<R>(
                j, out.*member, st, "map[string]" + record.go_type(),
                [&record](const Json& e, R& r, go::json::DecodeState& s) { record.decode_into(e, r, s); });
          }};
}

}  // namespace

// The first argument is the record's Go-style type name, returned by go_type() and used to build
// texts like the map name in MapField. The list pairs each JSON key with the member it fills.
const go::json::Record<Project> kProject("models.Project", {
    Field("id", &Project::id),
    Field("name", &Project::name),
    Field("description", &Project::description),
    Field("location", &Project::location),
    Field("project_type", &Project::project_type),
    Field("framework", &Project::framework),
});

// kAgent is the inner table for the agents lists of kApplyTeamTemplateResponse, kResetTeamResponse
// and kQuickStartResponse, so it has to stay above all three in this file.
const go::json::Record<Agent> kAgent("models.Agent", {
    Field("id", &Agent::id),
    Field("name", &Agent::name),
    Field("role", &Agent::role),
    Field("description", &Agent::description),
    Field("system_prompt", &Agent::system_prompt),
    Field("llm_provider", &Agent::llm_provider),
    Field("llm_model", &Agent::llm_model),
    Field("color", &Agent::color),
    Field("template_id", &Agent::template_id),
    Field("skill_ids", &Agent::skill_ids),
});

const go::json::Record<AgentTemplate> kAgentTemplate("models.AgentTemplate", {
    Field("id", &AgentTemplate::id),
    Field("name", &AgentTemplate::name),
    Field("role", &AgentTemplate::role),
    Field("description", &AgentTemplate::description),
    Field("llm_provider", &AgentTemplate::llm_provider),
    Field("llm_model", &AgentTemplate::llm_model),
    Field("color", &AgentTemplate::color),
    Field("skill_ids", &AgentTemplate::skill_ids),
});

const go::json::Record<Skill> kSkill("models.Skill", {
    Field("id", &Skill::id),
    Field("name", &Skill::name),
    Field("description", &Skill::description),
    Field("icon", &Skill::icon),
    Field("color", &Skill::color),
    Field("role", &Skill::role),
    Field("is_global", &Skill::is_global),
});

const go::json::Record<Team> kTeam("models.Team", {
    Field("id", &Team::id),
    Field("name", &Team::name),
    Field("project_id", &Team::project_id),
});

const go::json::Record<TeamTemplateMember> kTeamTemplateMember("models.TeamTemplateMember", {
    Field("role", &TeamTemplateMember::role),
    Field("template_id", &TeamTemplateMember::template_id),
    Field("depends_on", &TeamTemplateMember::depends_on),
    Field("provides", &TeamTemplateMember::provides),
});

// members is decoded element by element with kTeamTemplateMember, which is defined just above;
// moving either table breaks that order.
const go::json::Record<TeamTemplate> kTeamTemplate("models.TeamTemplate", {
    Field("id", &TeamTemplate::id),
    Field("name", &TeamTemplate::name),
    Field("description", &TeamTemplate::description),
    Field("icon", &TeamTemplate::icon),
    Field("category", &TeamTemplate::category),
    Field("size", &TeamTemplate::size),
    Field("members", &TeamTemplate::members, kTeamTemplateMember),
});

const go::json::Record<ApplyTeamTemplateResponse> kApplyTeamTemplateResponse("models.ApplyTeamTemplateResponse", {
    Field("team_id", &ApplyTeamTemplateResponse::team_id),
    Field("agents", &ApplyTeamTemplateResponse::agents, kAgent),
});

const go::json::Record<ResetTeamResponse> kResetTeamResponse("models.ResetTeamResponse", {
    Field("team_template_id", &ResetTeamResponse::team_template_id),
    Field("team_template_name", &ResetTeamResponse::team_template_name),
    Field("agents", &ResetTeamResponse::agents, kAgent),
});

const go::json::Record<OllamaStatus> kOllamaStatus("models.OllamaStatus", {
    Field("is_installed", &OllamaStatus::is_installed),
    Field("is_running", &OllamaStatus::is_running),
    Field("version", &OllamaStatus::version),
    Field("models", &OllamaStatus::models),
    Field("install_url", &OllamaStatus::install_url),
});

// prompt and target are always written, even when they are empty strings; target_config appears
// only when the map has at least one entry.
Json QuickStartRequest::ToJSON() const {
  Json j = Json::object();
  j["prompt"] = prompt;
  j["target"] = target;
  // With an empty map the key is left out entirely rather than sent as {}; a map holding "a" to
  // "1" gives "target_config":{"a":"1"}, each pair copied into a fresh object.
  if (!target_config.empty()) {
    Json cfg = Json::object();
    for (const auto& [k, v] : target_config) cfg[k] = v;
    j["target_config"] = std::move(cfg);
  }
  return j;
}

// agents reuses kAgent, so a quick-start answer's agents are read exactly like the agents of the
// team-template answers.
const go::json::Record<QuickStartResponse> kQuickStartResponse("models.QuickStartResponse", {
    Field("project_id", &QuickStartResponse::project_id),
    Field("team_id", &QuickStartResponse::team_id),
    Field("agents", &QuickStartResponse::agents, kAgent),
    Field("detected_type", &QuickStartResponse::detected_type),
    Field("team_template_name", &QuickStartResponse::team_template_name),
    Field("model_provider", &QuickStartResponse::model_provider),
    Field("model_name", &QuickStartResponse::model_name),
    Field("target", &QuickStartResponse::target),
    Field("ws_url", &QuickStartResponse::ws_url),
});

const go::json::Record<DeployCredentialsStatus> kDeployCredentialsStatus("models.DeployCredentialsStatus", {
    Field("has_apple", &DeployCredentialsStatus::has_apple),
    Field("has_github", &DeployCredentialsStatus::has_github),
    Field("has_email", &DeployCredentialsStatus::has_email),
    Field("has_vercel", &DeployCredentialsStatus::has_vercel),
});

const go::json::Record<DeployStatus> kDeployStatus("models.DeployStatus", {
    Field("github", &DeployStatus::github),
    Field("email", &DeployStatus::email),
    Field("testflight", &DeployStatus::testflight),
    Field("vercel", &DeployStatus::vercel),
});

const go::json::Record<DeployResult> kDeployResult("models.DeployResult", {
    Field("success", &DeployResult::success),
    Field("message", &DeployResult::message),
    Field("url", &DeployResult::url),
});

const go::json::Record<VercelDeployment> kVercelDeployment("models.VercelDeployment", {
    Field("id", &VercelDeployment::id),
    Field("url", &VercelDeployment::url),
    Field("state", &VercelDeployment::state),
    Field("created", &VercelDeployment::created),
});

// recent_deployments is read with kVercelDeployment, defined just above.
const go::json::Record<VercelStatusResponse> kVercelStatusResponse("models.VercelStatusResponse", {
    Field("configured", &VercelStatusResponse::configured),
    Field("custom_domain", &VercelStatusResponse::custom_domain),
    Field("recent_deployments", &VercelStatusResponse::recent_deployments, kVercelDeployment),
});

const go::json::Record<VercelDeployResponse> kVercelDeployResponse("models.VercelDeployResponse", {
    Field("success", &VercelDeployResponse::success),
    Field("message", &VercelDeployResponse::message),
    Field("url", &VercelDeployResponse::url),
    Field("deployment_id", &VercelDeployResponse::deployment_id),
    Field("inspect_url", &VercelDeployResponse::inspect_url),
});

const go::json::Record<VercelDomainResponse> kVercelDomainResponse("models.VercelDomainResponse", {
    Field("success", &VercelDomainResponse::success),
    Field("message", &VercelDomainResponse::message),
    Field("domain", &VercelDomainResponse::domain),
    Field("verified", &VercelDomainResponse::verified),
});

const go::json::Record<AuditEntry> kAuditEntry("models.AuditEntry", {
    Field("entry_id", &AuditEntry::entry_id),
    Field("timestamp", &AuditEntry::timestamp),
    Field("agent_id", &AuditEntry::agent_id),
    Field("action", &AuditEntry::action),
    Field("detail", &AuditEntry::detail),
    Field("cost_credits", &AuditEntry::cost_credits),
    Field("duration_ms", &AuditEntry::duration_ms),
    Field("status", &AuditEntry::status),
    Field("error", &AuditEntry::error),
    Field("correlation_id", &AuditEntry::correlation_id),
});

const go::json::Record<AgentAuditSum> kAgentAuditSum("models.AgentAuditSum", {
    Field("actions", &AgentAuditSum::actions),
    Field("credits", &AgentAuditSum::credits),
});

// agents is a map from text keys to records, so it needs MapField rather than Field; each value is
// decoded with kAgentAuditSum, which must stay defined above this table.
const go::json::Record<AuditSummary> kAuditSummary("models.AuditSummary", {
    Field("total_credits", &AuditSummary::total_credits),
    MapField("agents", &AuditSummary::agents, kAgentAuditSum),
});

// The JSON key "namespace" fills namespace_, because namespace is a C++ keyword and cannot name
// the member.
const go::json::Record<MemoryEntry> kMemoryEntry("models.MemoryEntry", {
    Field("key", &MemoryEntry::key),
    Field("value", &MemoryEntry::value),
    Field("namespace", &MemoryEntry::namespace_),
    Field("version", &MemoryEntry::version),
    Field("agent_id", &MemoryEntry::agent_id),
    Field("reason", &MemoryEntry::reason),
    Field("timestamp", &MemoryEntry::timestamp),
});

const go::json::Record<ProjectNotes> kProjectNotes("models.ProjectNotes", {
    Field("project_id", &ProjectNotes::project_id),
    Field("memory", &ProjectNotes::memory),
    Field("has_memory", &ProjectNotes::has_memory),
});

const go::json::Record<RuntimeMessage> kRuntimeMessage("models.RuntimeMessage", {
    Field("message_id", &RuntimeMessage::message_id),
    Field("kind", &RuntimeMessage::kind),
    Field("from_agent_id", &RuntimeMessage::from_agent_id),
    Field("to_agent_id", &RuntimeMessage::to_agent_id),
    Field("subject", &RuntimeMessage::subject),
    Field("body", &RuntimeMessage::body),
    Field("reply_to", &RuntimeMessage::reply_to),
    Field("timestamp", &RuntimeMessage::timestamp),
});

const go::json::Record<GatePending> kGatePending("models.GatePending", {
    Field("request_id", &GatePending::request_id),
    Field("gate_type", &GatePending::gate_type),
    Field("agent_id", &GatePending::agent_id),
    Field("context", &GatePending::context),
    Field("timestamp", &GatePending::timestamp),
});

const go::json::Record<GateStatus> kGateStatus("models.GateStatus", {
    Field("configs", &GateStatus::configs),
    Field("pending", &GateStatus::pending, kGatePending),
});

Json GateResolveRequest::ToJSON() const {
  // All three keys are always sent, so approved false and an empty feedback or decided_by still
  // appear in the object.
  return Json{{"approved", approved}, {"feedback", feedback}, {"decided_by", decided_by}};
}

const go::json::Record<Lesson> kLesson("models.Lesson", {
    Field("lesson_id", &Lesson::lesson_id),
    Field("category", &Lesson::category),
    Field("summary", &Lesson::summary),
    Field("detail", &Lesson::detail),
    Field("severity", &Lesson::severity),
    Field("source", &Lesson::source),
    Field("confidence", &Lesson::confidence),
    Field("occurrences", &Lesson::occurrences),
    Field("agent_id", &Lesson::agent_id),
    Field("is_active", &Lesson::is_active),
    Field("created_at", &Lesson::created_at),
    Field("updated_at", &Lesson::updated_at),
});

const go::json::Record<PlanTask> kPlanTask("models.PlanTask", {
    Field("task_id", &PlanTask::task_id),
    Field("agent_id", &PlanTask::agent_id),
    Field("description", &PlanTask::description),
    Field("status", &PlanTask::status),
    Field("depends_on", &PlanTask::depends_on),
    Field("priority", &PlanTask::priority),
    Field("result", &PlanTask::result),
    Field("error", &PlanTask::error),
});

const go::json::Record<PlanProgress> kPlanProgress("models.PlanProgress", {
    Field("plan_id", &PlanProgress::plan_id),
    Field("progress", &PlanProgress::progress),
    Field("tasks", &PlanProgress::tasks, kPlanTask),
});

const go::json::Record<WorkerInfo> kWorkerInfo("models.WorkerInfo", {
    Field("worker_id", &WorkerInfo::worker_id),
    Field("hostname", &WorkerInfo::hostname),
    Field("platform", &WorkerInfo::platform),
    Field("gpu_info", &WorkerInfo::gpu_info),
    Field("available_models", &WorkerInfo::available_models),
    Field("llm_providers", &WorkerInfo::llm_providers),
    Field("total_ram_mb", &WorkerInfo::total_ram_mb),
    Field("max_concurrent", &WorkerInfo::max_concurrent),
    Field("tags", &WorkerInfo::tags),
    Field("status", &WorkerInfo::status),
    Field("active_tasks", &WorkerInfo::active_tasks),
    Field("total_completed", &WorkerInfo::total_completed),
    Field("total_failed", &WorkerInfo::total_failed),
    Field("load", &WorkerInfo::load),
    Field("is_alive", &WorkerInfo::is_alive),
    Field("uptime_seconds", &WorkerInfo::uptime_seconds),
});

const go::json::Record<ClusterStatus> kClusterStatus("models.ClusterStatus", {
    Field("distributed_enabled", &ClusterStatus::distributed_enabled),
    Field("total_workers", &ClusterStatus::total_workers),
    Field("alive_workers", &ClusterStatus::alive_workers),
    Field("total_active_tasks", &ClusterStatus::total_active_tasks),
    Field("total_capacity", &ClusterStatus::total_capacity),
    Field("available_models", &ClusterStatus::available_models),
    Field("available_providers", &ClusterStatus::available_providers),
    Field("assignments", &ClusterStatus::assignments),
    Field("role_routing", &ClusterStatus::role_routing),
    Field("message", &ClusterStatus::message),
});

const go::json::Record<ArchitectStatus> kArchitectStatus("models.ArchitectStatus", {
    Field("initialized", &ArchitectStatus::initialized),
    Field("enabled", &ArchitectStatus::enabled),
    Field("provider", &ArchitectStatus::provider),
    Field("model", &ArchitectStatus::model),
    Field("calls", &ArchitectStatus::calls),
});

const go::json::Record<ArchitectSuggestion> kArchitectSuggestion("models.ArchitectSuggestion", {
    Field("category", &ArchitectSuggestion::category),
    Field("title", &ArchitectSuggestion::title),
    Field("description", &ArchitectSuggestion::description),
    Field("priority", &ArchitectSuggestion::priority),
    Field("auto_applicable", &ArchitectSuggestion::auto_applicable),
});

const go::json::Record<ArchitectSuggestionsResponse> kArchitectSuggestionsResponse(
    "models.ArchitectSuggestionsResponse", {
                                               Field("project_id", &ArchitectSuggestionsResponse::project_id),
                                               Field("suggestions", &ArchitectSuggestionsResponse::suggestions,
                                                     kArchitectSuggestion),
                                           });

const go::json::Record<ArchitectOptimizeResponse> kArchitectOptimizeResponse("models.ArchitectOptimizeResponse", {
    Field("agent_role", &ArchitectOptimizeResponse::agent_role),
    Field("optimized_prompt", &ArchitectOptimizeResponse::optimized_prompt),
    Field("changed", &ArchitectOptimizeResponse::changed),
});

const go::json::Record<ComponentStatus> kComponentStatus("models.ComponentStatus", {
    Field("initialized", &ComponentStatus::initialized),
    Field("pgvector", &ComponentStatus::pgvector),
    Field("embed_dim", &ComponentStatus::embed_dim),
});

// All five components share kComponentStatus, so each one is read with the same three keys.
const go::json::Record<IntelligenceStatus> kIntelligenceStatus("models.IntelligenceStatus", {
    Field("vector_store", &IntelligenceStatus::vector_store, kComponentStatus),
    Field("doc_processor", &IntelligenceStatus::doc_processor, kComponentStatus),
    Field("training_pipeline", &IntelligenceStatus::training_pipeline, kComponentStatus),
    Field("model_registry", &IntelligenceStatus::model_registry, kComponentStatus),
    Field("prompt_history", &IntelligenceStatus::prompt_history, kComponentStatus),
});

const go::json::Record<RoleTrainingStatus> kRoleTrainingStatus("models.RoleTrainingStatus", {
    Field("role", &RoleTrainingStatus::role),
    Field("total", &RoleTrainingStatus::total),
    Field("qualified", &RoleTrainingStatus::qualified),
    Field("avg_reward", &RoleTrainingStatus::avg_reward),
    Field("threshold", &RoleTrainingStatus::threshold),
    Field("ready", &RoleTrainingStatus::ready),
});

const go::json::Record<TrainingStatus> kTrainingStatus("models.TrainingStatus", {
    Field("total_samples", &TrainingStatus::total_samples),
    Field("qualified_samples", &TrainingStatus::qualified_samples),
    Field("avg_reward", &TrainingStatus::avg_reward),
    Field("quality_threshold", &TrainingStatus::quality_threshold),
    Field("min_samples_for_training", &TrainingStatus::min_samples_for_training),
    Field("roles", &TrainingStatus::roles, kRoleTrainingStatus),
});

const go::json::Record<FineTunedModel> kFineTunedModel("models.FineTunedModel", {
    Field("id", &FineTunedModel::id),
    Field("role", &FineTunedModel::role),
    Field("name", &FineTunedModel::name),
    Field("version", &FineTunedModel::version),
    Field("base_model", &FineTunedModel::base_model),
    Field("ollama_tag", &FineTunedModel::ollama_tag),
    Field("training_samples", &FineTunedModel::training_samples),
    Field("avg_reward", &FineTunedModel::avg_reward),
    Field("status", &FineTunedModel::status),
    Field("ab_wins", &FineTunedModel::ab_wins),
    Field("ab_losses", &FineTunedModel::ab_losses),
});

const go::json::Record<ProjectDocument> kProjectDocument("models.ProjectDocument", {
    Field("document_id", &ProjectDocument::document_id),
    Field("filename", &ProjectDocument::filename),
    Field("doc_type", &ProjectDocument::doc_type),
    Field("chunk_count", &ProjectDocument::chunk_count),
    Field("total_tokens", &ProjectDocument::total_tokens),
    Field("created_at", &ProjectDocument::created_at),
});

// Decodes without a Record table, through the Codec for MemorySnapshot directly, and returns
// either a whole record or an error; a partly filled record is never handed back.
Result<MemorySnapshot> DecodeMemorySnapshot(const Json& answer) {
  using Codec = go::json::detail::Codec<MemorySnapshot>;
  MemorySnapshot out;
  // A JSON null yields a default-built snapshot and no error, the same result Go gives when null
  // is decoded into a value.
  if (answer.is_null()) return out;
  // Arrays, strings, numbers and booleans are refused before any member is looked at, with an
  // error that names models.MemorySnapshot.
  if (!answer.is_object()) return go::json::detail::top_level_error(answer, "models.MemorySnapshot");
  go::json::DecodeState st;
  // The decode reports problems through st rather than a return value, so st is checked once the
  // whole decode has finished.
  Codec::decode(answer, out, st, "models.MemorySnapshot");
  // On error the partly filled out is dropped and only the error goes back to the caller.
  if (st.error()) return *st.error();
  return out;
}

namespace {

// Go's idea of an empty value for omitempty.
bool isEmpty(const std::string& s) { return s.empty(); }
bool isEmpty(bool b) { return !b; }
bool isEmpty(int64_t n) { return n == 0; }
// Only null and an object with no members count as empty here; an empty JSON array or an empty
// JSON string is still written.
bool isEmpty(const Json& j) { return j.is_null() || (j.is_object() && j.empty()); }
template <class T>
bool isEmpty(const std::vector<T>& v) {
  return v.empty();
}

}  // namespace

// ---- the records as JSON ---------------------------------------------------------------------------------------

void to_json(Json& j, const Project& v) {
  // Every to_json starts by assigning a fresh object, so whatever j held before is discarded. For
  // Project, id and name are always written and the other four only when non-empty: a project with
  // an empty description gives no "description" key at all.
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  if (!isEmpty(v.description)) j["description"] = v.description;
  if (!isEmpty(v.location)) j["location"] = v.location;
  if (!isEmpty(v.project_type)) j["project_type"] = v.project_type;
  if (!isEmpty(v.framework)) j["framework"] = v.framework;
}

void to_json(Json& j, const Agent& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["role"] = v.role;
  if (!isEmpty(v.description)) j["description"] = v.description;
  if (!isEmpty(v.system_prompt)) j["system_prompt"] = v.system_prompt;
  if (!isEmpty(v.llm_provider)) j["llm_provider"] = v.llm_provider;
  if (!isEmpty(v.llm_model)) j["llm_model"] = v.llm_model;
  if (!isEmpty(v.color)) j["color"] = v.color;
  if (!isEmpty(v.template_id)) j["template_id"] = v.template_id;
  // An agent whose skill_ids list is empty is written with no "skill_ids" key, not with [].
  if (!isEmpty(v.skill_ids)) j["skill_ids"] = v.skill_ids;
}

void to_json(Json& j, const AgentTemplate& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["role"] = v.role;
  if (!isEmpty(v.description)) j["description"] = v.description;
  if (!isEmpty(v.llm_provider)) j["llm_provider"] = v.llm_provider;
  if (!isEmpty(v.llm_model)) j["llm_model"] = v.llm_model;
  if (!isEmpty(v.color)) j["color"] = v.color;
  if (!isEmpty(v.skill_ids)) j["skill_ids"] = v.skill_ids;
}

void to_json(Json& j, const Skill& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  // Unlike Agent, Skill always writes description, icon and color, and only role is conditional.
  j["description"] = v.description;
  j["icon"] = v.icon;
  j["color"] = v.color;
  if (!isEmpty(v.role)) j["role"] = v.role;
  // is_global is written even when false, so the key is always present.
  j["is_global"] = v.is_global;
}

void to_json(Json& j, const Team& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["project_id"] = v.project_id;
}

void to_json(Json& j, const TeamTemplateMember& v) {
  j = Json::object();
  j["role"] = v.role;
  j["template_id"] = v.template_id;
  j["depends_on"] = v.depends_on;
  j["provides"] = v.provides;
}

void to_json(Json& j, const TeamTemplate& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["description"] = v.description;
  j["icon"] = v.icon;
  j["category"] = v.category;
  j["size"] = v.size;
  // members is written element by element through the to_json overload for TeamTemplateMember.
  j["members"] = v.members;
}

void to_json(Json& j, const ApplyTeamTemplateResponse& v) {
  j = Json::object();
  j["team_id"] = v.team_id;
  j["agents"] = v.agents;
}

void to_json(Json& j, const ResetTeamResponse& v) {
  j = Json::object();
  j["team_template_id"] = v.team_template_id;
  j["team_template_name"] = v.team_template_name;
  j["agents"] = v.agents;
}

void to_json(Json& j, const OllamaStatus& v) {
  j = Json::object();
  j["is_installed"] = v.is_installed;
  j["is_running"] = v.is_running;
  // version is dropped when empty, while models and install_url are always written.
  if (!isEmpty(v.version)) j["version"] = v.version;
  j["models"] = v.models;
  j["install_url"] = v.install_url;
}

void to_json(Json& j, const QuickStartResponse& v) {
  j = Json::object();
  j["project_id"] = v.project_id;
  j["team_id"] = v.team_id;
  j["agents"] = v.agents;
  j["detected_type"] = v.detected_type;
  j["team_template_name"] = v.team_template_name;
  j["model_provider"] = v.model_provider;
  j["model_name"] = v.model_name;
  j["target"] = v.target;
  j["ws_url"] = v.ws_url;
}

void to_json(Json& j, const DeployCredentialsStatus& v) {
  j = Json::object();
  j["has_apple"] = v.has_apple;
  j["has_github"] = v.has_github;
  j["has_email"] = v.has_email;
  j["has_vercel"] = v.has_vercel;
}

void to_json(Json& j, const DeployStatus& v) {
  j = Json::object();
  j["github"] = v.github;
  j["email"] = v.email;
  j["testflight"] = v.testflight;
  j["vercel"] = v.vercel;
}

void to_json(Json& j, const DeployResult& v) {
  j = Json::object();
  j["success"] = v.success;
  j["message"] = v.message;
  // url is left out when empty; success and message are always present.
  if (!isEmpty(v.url)) j["url"] = v.url;
}

void to_json(Json& j, const VercelDeployment& v) {
  j = Json::object();
  j["id"] = v.id;
  j["url"] = v.url;
  j["state"] = v.state;
  j["created"] = v.created;
}

void to_json(Json& j, const VercelStatusResponse& v) {
  j = Json::object();
  j["configured"] = v.configured;
  if (!isEmpty(v.custom_domain)) j["custom_domain"] = v.custom_domain;
  j["recent_deployments"] = v.recent_deployments;
}

void to_json(Json& j, const VercelDeployResponse& v) {
  j = Json::object();
  j["success"] = v.success;
  j["message"] = v.message;
  if (!isEmpty(v.url)) j["url"] = v.url;
  if (!isEmpty(v.deployment_id)) j["deployment_id"] = v.deployment_id;
  if (!isEmpty(v.inspect_url)) j["inspect_url"] = v.inspect_url;
}

void to_json(Json& j, const VercelDomainResponse& v) {
  j = Json::object();
  j["success"] = v.success;
  j["message"] = v.message;
  if (!isEmpty(v.domain)) j["domain"] = v.domain;
  j["verified"] = v.verified;
}

void to_json(Json& j, const AuditEntry& v) {
  j = Json::object();
  j["entry_id"] = v.entry_id;
  j["timestamp"] = v.timestamp;
  // A missing agent_id leaves the key out entirely; MemoryEntry below writes null instead for the
  // same kind of member.
  if (v.agent_id) j["agent_id"] = *v.agent_id;
  j["action"] = v.action;
  j["detail"] = v.detail;
  j["cost_credits"] = v.cost_credits;
  j["duration_ms"] = v.duration_ms;
  j["status"] = v.status;
  j["error"] = v.error;
  j["correlation_id"] = v.correlation_id;
}

void to_json(Json& j, const AgentAuditSum& v) {
  j = Json::object();
  j["actions"] = v.actions;
  j["credits"] = v.credits;
}

void to_json(Json& j, const AuditSummary& v) {
  j = Json::object();
  j["total_credits"] = v.total_credits;
  // The map becomes a JSON object keyed by the map's own keys, each value written with to_json for
  // AgentAuditSum.
  j["agents"] = v.agents;
}

void to_json(Json& j, const MemoryEntry& v) {
  j = Json::object();
  j["key"] = v.key;
  j["value"] = v.value;
  j["namespace"] = v.namespace_;
  j["version"] = v.version;
  // Here an absent agent_id is written as null, so the key is always present, unlike AuditEntry,
  // RuntimeMessage, GatePending and Lesson, which leave it out.
  j["agent_id"] = v.agent_id ? Json(*v.agent_id) : Json(nullptr);
  j["reason"] = v.reason;
  j["timestamp"] = v.timestamp;
}

void to_json(Json& j, const ProjectNotes& v) {
  j = Json::object();
  j["project_id"] = v.project_id;
  j["memory"] = v.memory;
  j["has_memory"] = v.has_memory;
}

void to_json(Json& j, const RuntimeMessage& v) {
  j = Json::object();
  j["message_id"] = v.message_id;
  j["kind"] = v.kind;
  // Each agent id is written only when it holds a value; a message with neither id has no
  // from_agent_id or to_agent_id key.
  if (v.from_agent_id) j["from_agent_id"] = *v.from_agent_id;
  if (v.to_agent_id) j["to_agent_id"] = *v.to_agent_id;
  j["subject"] = v.subject;
  j["body"] = v.body;
  // reply_to is left out when empty rather than written as "".
  if (!isEmpty(v.reply_to)) j["reply_to"] = v.reply_to;
  j["timestamp"] = v.timestamp;
}

void to_json(Json& j, const GatePending& v) {
  j = Json::object();
  j["request_id"] = v.request_id;
  j["gate_type"] = v.gate_type;
  // agent_id is left out when absent, and context only when isEmpty reports it empty.
  if (v.agent_id) j["agent_id"] = *v.agent_id;
  if (!isEmpty(v.context)) j["context"] = v.context;
  j["timestamp"] = v.timestamp;
}

void to_json(Json& j, const GateStatus& v) {
  j = Json::object();
  j["configs"] = v.configs;
  j["pending"] = v.pending;
}

void to_json(Json& j, const Lesson& v) {
  j = Json::object();
  j["lesson_id"] = v.lesson_id;
  j["category"] = v.category;
  j["summary"] = v.summary;
  if (!isEmpty(v.detail)) j["detail"] = v.detail;
  j["severity"] = v.severity;
  j["source"] = v.source;
  j["confidence"] = v.confidence;
  j["occurrences"] = v.occurrences;
  // A lesson without an agent has no agent_id key.
  if (v.agent_id) j["agent_id"] = *v.agent_id;
  j["is_active"] = v.is_active;
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}

void to_json(Json& j, const PlanTask& v) {
  j = Json::object();
  j["task_id"] = v.task_id;
  j["agent_id"] = v.agent_id;
  j["description"] = v.description;
  j["status"] = v.status;
  j["depends_on"] = v.depends_on;
  j["priority"] = v.priority;
  // result and error are written as null when absent, so both keys are always present on every
  // task.
  j["result"] = v.result ? Json(*v.result) : Json(nullptr);
  j["error"] = v.error ? Json(*v.error) : Json(nullptr);
}

void to_json(Json& j, const PlanProgress& v) {
  j = Json::object();
  j["plan_id"] = v.plan_id;
  j["progress"] = v.progress;
  j["tasks"] = v.tasks;
}

void to_json(Json& j, const WorkerInfo& v) {
  j = Json::object();
  j["worker_id"] = v.worker_id;
  j["hostname"] = v.hostname;
  j["platform"] = v.platform;
  j["gpu_info"] = v.gpu_info;
  j["available_models"] = v.available_models;
  j["llm_providers"] = v.llm_providers;
  j["total_ram_mb"] = v.total_ram_mb;
  j["max_concurrent"] = v.max_concurrent;
  j["tags"] = v.tags;
  j["status"] = v.status;
  j["active_tasks"] = v.active_tasks;
  j["total_completed"] = v.total_completed;
  j["total_failed"] = v.total_failed;
  j["load"] = v.load;
  j["is_alive"] = v.is_alive;
  j["uptime_seconds"] = v.uptime_seconds;
}

void to_json(Json& j, const ClusterStatus& v) {
  j = Json::object();
  j["distributed_enabled"] = v.distributed_enabled;
  j["total_workers"] = v.total_workers;
  j["alive_workers"] = v.alive_workers;
  j["total_active_tasks"] = v.total_active_tasks;
  j["total_capacity"] = v.total_capacity;
  j["available_models"] = v.available_models;
  j["available_providers"] = v.available_providers;
  j["assignments"] = v.assignments;
  j["role_routing"] = v.role_routing;
  // message is written only when non-empty; the counts and lists are always present.
  if (!isEmpty(v.message)) j["message"] = v.message;
}

void to_json(Json& j, const ArchitectStatus& v) {
  j = Json::object();
  j["initialized"] = v.initialized;
  j["enabled"] = v.enabled;
  // provider and model are written as null when absent, so both keys always appear.
  j["provider"] = v.provider ? Json(*v.provider) : Json(nullptr);
  j["model"] = v.model ? Json(*v.model) : Json(nullptr);
  j["calls"] = v.calls;
}

void to_json(Json& j, const ArchitectSuggestion& v) {
  j = Json::object();
  j["category"] = v.category;
  j["title"] = v.title;
  j["description"] = v.description;
  j["priority"] = v.priority;
  j["auto_applicable"] = v.auto_applicable;
}

void to_json(Json& j, const ArchitectSuggestionsResponse& v) {
  j = Json::object();
  j["project_id"] = v.project_id;
  j["suggestions"] = v.suggestions;
}

void to_json(Json& j, const ArchitectOptimizeResponse& v) {
  j = Json::object();
  j["agent_role"] = v.agent_role;
  j["optimized_prompt"] = v.optimized_prompt;
  j["changed"] = v.changed;
}

void to_json(Json& j, const ComponentStatus& v) {
  j = Json::object();
  j["initialized"] = v.initialized;
  // pgvector and embed_dim are dropped when isEmpty reports their zero value, while initialized is
  // written even when false; a component with embed_dim 0 therefore has no "embed_dim" key.
  if (!isEmpty(v.pgvector)) j["pgvector"] = v.pgvector;
  if (!isEmpty(v.embed_dim)) j["embed_dim"] = v.embed_dim;
}

void to_json(Json& j, const IntelligenceStatus& v) {
  j = Json::object();
  // Each component goes through to_json for ComponentStatus, so its optional keys are dropped
  // inside the nested object as well.
  j["vector_store"] = v.vector_store;
  j["doc_processor"] = v.doc_processor;
  j["training_pipeline"] = v.training_pipeline;
  j["model_registry"] = v.model_registry;
  j["prompt_history"] = v.prompt_history;
}

void to_json(Json& j, const RoleTrainingStatus& v) {
  j = Json::object();
  j["role"] = v.role;
  j["total"] = v.total;
  j["qualified"] = v.qualified;
  j["avg_reward"] = v.avg_reward;
  j["threshold"] = v.threshold;
  j["ready"] = v.ready;
}

void to_json(Json& j, const TrainingStatus& v) {
  j = Json::object();
  j["total_samples"] = v.total_samples;
  j["qualified_samples"] = v.qualified_samples;
  j["avg_reward"] = v.avg_reward;
  j["quality_threshold"] = v.quality_threshold;
  j["min_samples_for_training"] = v.min_samples_for_training;
  j["roles"] = v.roles;
}

void to_json(Json& j, const FineTunedModel& v) {
  j = Json::object();
  j["id"] = v.id;
  j["role"] = v.role;
  j["name"] = v.name;
  j["version"] = v.version;
  j["base_model"] = v.base_model;
  j["ollama_tag"] = v.ollama_tag;
  j["training_samples"] = v.training_samples;
  j["avg_reward"] = v.avg_reward;
  j["status"] = v.status;
  j["ab_wins"] = v.ab_wins;
  j["ab_losses"] = v.ab_losses;
}

void to_json(Json& j, const ProjectDocument& v) {
  j = Json::object();
  j["document_id"] = v.document_id;
  j["filename"] = v.filename;
  j["doc_type"] = v.doc_type;
  j["chunk_count"] = v.chunk_count;
  j["total_tokens"] = v.total_tokens;
  j["created_at"] = v.created_at;
}

// ---- roles -------------------------------------------------------------------------------------------------------

namespace {

// Both members are views of string literals, so the table can be constexpr and nothing is
// allocated until RoleEmoji copies the one it returns. Several roles share one value, and some
// values are two code points (a base followed by U+FE0F), so the returned string's length varies
// by role. android_developer's value is the same as the fallback, so an unknown role and that role
// cannot be told apart by the string alone.
struct RoleRow {
  std::string_view role;
  std::string_view emoji;
};

// Exact role texts; any other role gets the robot.
constexpr RoleRow kRoleEmoji[] = {
    {"scrum_master", "\U0001F3C3"},
    {"tech_lead", "\U0001F3D7"},
    {"manager", "\U0001F454"},
    {"product_manager", "\U0001F454"},
    {"supervisor", "\U0001F454"},
    {"architect", "\U0001F4D0"},
    {"business_analyst", "\U0001F4CB"},
    {"ux_researcher", "\U0001F50D"},
    {"analyst", "\U0001F52C"},
    {"researcher", "\U0001F52C"},
    {"game_designer", "\U0001F3B2"},
    {"ui_designer", "\U0001F58C"},
    {"fullstack_developer", "\U0001F310"},
    {"motion_designer", "\U0001F3AC"},
    {"3d_artist", "\U0001F3AD"},
    {"cv_engineer", "\U0001F441"},
    {"developer", "\U0001F4BB"},
    {"engineer", "\U0001F4BB"},
    {"ios_developer", "\U0001F4F1"},
    {"embedded_developer", "\U0001F50C"},
    {"data_engineer", "\U0001F527"},
    {"game_developer", "\U0001F579"},
    {"frontend_developer", "\U0001F5A5"},
    {"backend_developer", "\U0001F5C4"},
    {"android_developer", "\U0001F916"},
    {"ml_engineer", "\U0001F9E0"},
    {"data_scientist", "\U0001F9EC"},
    {"react_developer", "\u269B\uFE0F"},
    {"blockchain_developer", "\u26D3"},
    {"ai_engineer", "\u2728"},
    {"network_engineer", "\U0001F310"},
    {"mlops_engineer", "\U0001F504"},
    {"system_administrator", "\U0001F5A7"},
    {"database_administrator", "\U0001F5C3"},
    {"security_engineer", "\U0001F6E1"},
    {"aws_engineer", "\u2601\uFE0F"},
    {"azure_engineer", "\u2601\uFE0F"},
    {"gcp_engineer", "\u2601\uFE0F"},
    {"cicd", "\u2699\uFE0F"},
    {"devops", "\u2699\uFE0F"},
    {"video_producer", "\U0001F3A5"},
    {"designer", "\U0001F3A8"},
    {"growth_hacker", "\U0001F4C8"},
    {"data_analyst", "\U0001F4CA"},
    {"content_strategist", "\U0001F4DD"},
    {"marketing_specialist", "\U0001F4E2"},
    {"social_media_specialist", "\U0001F4E3"},
    {"seo_specialist", "\U0001F50E"},
    {"graphic_designer", "\U0001F5BC"},
    {"pr_specialist", "\U0001F5DE"},
    {"qa", "\U0001F9EA"},
    {"tester", "\U0001F9EA"},
    {"copywriter", "\u270D\uFE0F"},
    {"writer", "\u270D\uFE0F"},
};

// Ranks run from 0 to 6 and group roles into bands; roles with the same rank are not ordered among
// themselves by this table.
struct RankRow {
  std::string_view role;
  int rank;
};

// copywriter and writer appear in the emoji table but not here, so RolePriority gives them 99 even
// though RoleEmoji has an entry for each.
constexpr RankRow kRoleRank[] = {
    {"manager", 0}, {"tech_lead", 0}, {"architect", 0}, {"supervisor", 0}, {"scrum_master", 0},
    {"product_manager", 0},
    {"analyst", 1}, {"researcher", 1}, {"ux_researcher", 1}, {"business_analyst", 1},
    {"ui_designer", 2}, {"game_designer", 2},
    {"engineer", 3}, {"developer", 3}, {"3d_artist", 3}, {"ml_engineer", 3}, {"ai_engineer", 3},
    {"cv_engineer", 3}, {"ios_developer", 3}, {"data_engineer", 3}, {"data_scientist", 3}, {"game_developer", 3},
    {"motion_designer", 3}, {"react_developer", 3}, {"android_developer", 3}, {"backend_developer", 3},
    {"embedded_developer", 3}, {"frontend_developer", 3}, {"fullstack_developer", 3}, {"blockchain_developer", 3},
    {"cicd", 4}, {"devops", 4}, {"gcp_engineer", 4}, {"aws_engineer", 4}, {"mlops_engineer", 4},
    {"azure_engineer", 4}, {"network_engineer", 4}, {"security_engineer", 4}, {"system_administrator", 4},
    {"database_administrator", 4},
    {"designer", 5}, {"data_analyst", 5}, {"pr_specialist", 5}, {"growth_hacker", 5}, {"seo_specialist", 5},
    {"video_producer", 5}, {"graphic_designer", 5}, {"content_strategist", 5}, {"marketing_specialist", 5},
    {"social_media_specialist", 5},
    {"qa", 6}, {"tester", 6},
};

}  // namespace

std::string RoleEmoji(std::string_view role) {
  // A linear scan with exact, case-sensitive comparison: "developer" matches, while "Developer" or
  // " developer" matches no row.
  for (const auto& row : kRoleEmoji) {
    if (row.role == role) return std::string(row.emoji);
  }
  // Any role not in the table, including the empty string, gets this fallback.
  return "\U0001F916";
}

int RolePriority(std::string_view role) {
  // Same exact, case-sensitive match as RoleEmoji: "manager" gives 0, "qa" gives 6.
  for (const auto& row : kRoleRank) {
    if (row.role == role) return row.rank;
  }
  // 99 lies above every listed rank (0 to 6), so in an ascending sort unknown roles come after qa
  // and tester; "writer" gives 99 as well.
  return 99;
}

// Both calls are qualified with models:: because, inside the class, the unqualified name finds the
// member itself, which takes no argument; the qualification reaches the free function instead.
std::string Agent::RoleEmoji() const { return models::RoleEmoji(role); }
int Agent::RolePriority() const { return models::RolePriority(role); }

}  // namespace qov::models
