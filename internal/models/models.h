// The records of the local server's resources as the qov program reads them: projects, agents, skills, teams,
// deploy, the agent runtime, workers, the architect and the intelligence layer. Each record has a table (k<Name>)
// that decodes it from an answer with Go's rules (lib/go/json.h): a member the answer lacks leaves the field
// empty, members the record lacks are ignored. Fields that the server may send as null are optionals.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/go/json.h"
#include "lib/json_fwd.h"

namespace qov::models {

// ---- projects, agents, skills, teams ---------------------------------------------------------------------------

struct Project {
  // Under Go's rules a JSON null for a plain integer leaves it untouched. So a null, an absent
  // member and an explicit 0 all read as 0 here; only the optional fields keep null apart.
  int64_t id = 0;
  // Plain strings: a null or absent member leaves each one empty, which cannot be told apart from
  // an empty string sent by the server.
  std::string name, description, location, project_type, framework;
};

// Also decoded as the element of the agent lists in ApplyTeamTemplateResponse, ResetTeamResponse
// and QuickStartResponse.
struct Agent {
  int64_t id = 0;
  std::string name, role, description, system_prompt, llm_provider, llm_model, color;
  // Not an optional, so a null template id and an id of 0 both read as 0.
  int64_t template_id = 0;
  // Kept in the order the answer lists them; null or absent gives an empty list.
  std::vector<int64_t> skill_ids;

  // The emoji shown before the agent in lists, by its exact role (U+1F916 for any other role).
  std::string RoleEmoji() const;
  // The rank of the agent's role when agents are listed by role (99 for any other role).
  int RolePriority() const;
};

// Agent's fields without system_prompt and template_id, and without the role methods.
struct AgentTemplate {
  int64_t id = 0;
  std::string name, role, description, llm_provider, llm_model, color;
  std::vector<int64_t> skill_ids;
};

struct Skill {
  int64_t id = 0;
  std::string name, description, icon, color, role;
  // False unless the answer sends true.
  bool is_global = false;
};

struct Team {
  int64_t id = 0;
  std::string name;
  int64_t project_id = 0;
};

struct TeamTemplateMember {
  std::string role;
  int64_t template_id = 0;
  // Integers here, while PlanTask::depends_on holds strings.
  std::vector<int64_t> depends_on;
  std::string provides;
};

struct TeamTemplate {
  int64_t id = 0;
  // size is kept as a string, not a number.
  std::string name, description, icon, category, size;
  std::vector<TeamTemplateMember> members;
};

struct ApplyTeamTemplateResponse {
  int64_t team_id = 0;
  std::vector<Agent> agents;
};

struct ResetTeamResponse {
  int64_t team_template_id = 0;
  std::string team_template_name;
  std::vector<Agent> agents;
};

struct OllamaStatus {
  // Two separate flags: a null or absent member leaves either one false.
  bool is_installed = false, is_running = false;
  std::string version;
  // An empty list when the answer has none or sends null.
  std::vector<std::string> models;
  std::string install_url;
};

// Sent by QuickStart; `target_config` is left out when empty.
struct QuickStartRequest {
  std::string prompt, target;
  // std::map iterates in sorted key order, so the members are written sorted whatever order they
  // were added in.
  std::map<std::string, std::string> target_config;
  Json ToJSON() const;
};

struct QuickStartResponse {
  // Either id reads 0 when the server leaves it out or sends null.
  int64_t project_id = 0, team_id = 0;
  std::vector<Agent> agents;
  std::string detected_type, team_template_name, model_provider, model_name, target, ws_url;
};

// ---- deploy ------------------------------------------------------------------------------------------------------

struct DeployCredentialsStatus {
  bool has_apple = false, has_github = false, has_email = false, has_vercel = false;
};

struct DeployStatus {
  bool github = false, email = false, testflight = false, vercel = false;
};

struct DeployResult {
  // False when the member is missing, so an answer without success reads as a failure.
  bool success = false;
  std::string message, url;
};

struct VercelDeployment {
  // created is kept as the server's text, not parsed into a time.
  std::string id, url, state, created;
};

struct VercelStatusResponse {
  // False when absent, and then custom_domain and recent_deployments are simply empty if the
  // server sends nothing for them.
  bool configured = false;
  std::string custom_domain;
  std::vector<VercelDeployment> recent_deployments;
};

struct VercelDeployResponse {
  bool success = false;
  std::string message, url, deployment_id, inspect_url;
};

struct VercelDomainResponse {
  bool success = false;
  std::string message, domain;
  bool verified = false;
};

// ---- agent runtime -----------------------------------------------------------------------------------------------

struct AuditEntry {
  std::string entry_id;
  // A double, so fractional values survive decoding.
  double timestamp = 0;
  std::optional<int64_t> agent_id;  // none: the system itself
  std::string action, detail;
  // Doubles; a missing member reads 0, the same as a free or instant action.
  double cost_credits = 0, duration_ms = 0;
  // error is empty when the answer has none or sends null.
  std::string status, error, correlation_id;
};

struct AgentAuditSum {
  // A count, while credits beside it is a double.
  int64_t actions = 0;
  double credits = 0;
};

struct AuditSummary {
  double total_credits = 0;
  // Keyed by strings, as JSON object member names always are.
  std::map<std::string, AgentAuditSum> agents;
};

// Namespace -> key -> value.
using MemorySnapshot = std::map<std::string, std::map<std::string, Json>>;

struct MemoryEntry {
  std::string key;
  // Kept as undecoded JSON, so any value type the server sends passes through.
  Json value;
  // namespace is a C++ keyword, hence the trailing underscore on the field.
  std::string namespace_;  // "namespace"
  int64_t version = 0;
  std::optional<int64_t> agent_id;
  std::string reason;
  double timestamp = 0;
};

struct ProjectNotes {
  int64_t project_id = 0;
  std::string memory;
  // Decoded from its own member, not worked out from whether memory is empty.
  bool has_memory = false;
};

struct RuntimeMessage {
  std::string message_id, kind;
  // Optionals, so a null sender or receiver stays apart from an id of 0.
  std::optional<int64_t> from_agent_id, to_agent_id;
  // reply_to is empty when absent or null.
  std::string subject, body, reply_to;
  double timestamp = 0;
};

struct GatePending {
  std::string request_id, gate_type;
  std::optional<int64_t> agent_id;
  // Starts as an empty object rather than JSON null, so a pending gate with no context member
  // reads as {}.
  Json context = Json::object();
  double timestamp = 0;
};

struct GateStatus {
  // Keyed by strings; each value is false unless sent true.
  std::map<std::string, bool> configs;
  std::vector<GatePending> pending;
};

// Sent by ResolveGate; all three members always.
struct GateResolveRequest {
  // A default-built request sends approved false with empty strings.
  bool approved = false;
  std::string feedback, decided_by;
  Json ToJSON() const;
};

struct Lesson {
  std::string lesson_id, category, summary, detail, severity, source;
  // Double, while occurrences below is an integer count.
  double confidence = 0;
  int64_t occurrences = 0;
  std::optional<int64_t> agent_id;
  // False when absent.
  bool is_active = false;
  double created_at = 0, updated_at = 0;
};

struct PlanTask {
  std::string task_id;
  // A plain integer here, unlike the optional agent ids of the other runtime records, so null
  // reads as 0.
  int64_t agent_id = 0;
  std::string description, status;
  // Strings, the same type as task_id.
  std::vector<std::string> depends_on;
  int64_t priority = 0;
  // Optionals, so null or absent stays apart from an empty string.
  std::optional<std::string> result, error;
};

struct PlanProgress {
  std::string plan_id;
  // String keys to integer counts; an empty map when absent.
  std::map<std::string, int64_t> progress;
  std::vector<PlanTask> tasks;
};

// ---- workers and the architect ----------------------------------------------------------------------------------

struct WorkerInfo {
  std::string worker_id, hostname, platform;
  // Each element is kept as undecoded JSON.
  std::vector<Json> gpu_info;
  std::vector<std::string> available_models, llm_providers;
  int64_t total_ram_mb = 0, max_concurrent = 0;
  std::vector<std::string> tags;
  std::string status;
  int64_t active_tasks = 0, total_completed = 0, total_failed = 0;
  // A double, while the task counts around it are integers.
  double load = 0;
  // False when absent.
  bool is_alive = false;
  int64_t uptime_seconds = 0;
};

struct ClusterStatus {
  bool distributed_enabled = false;
  // Each reads 0 when absent or null.
  int64_t total_workers = 0, alive_workers = 0, total_active_tasks = 0, total_capacity = 0;
  std::vector<std::string> available_models, available_providers;
  // Both map strings to strings; empty when absent.
  std::map<std::string, std::string> assignments, role_routing;
  std::string message;
};

struct ArchitectStatus {
  bool initialized = false, enabled = false;
  // Optionals, so a null provider or model stays apart from an empty string.
  std::optional<std::string> provider, model;
  int64_t calls = 0;
};

struct ArchitectSuggestion {
  std::string category, title, description, priority;
  // False unless the answer sends true.
  bool auto_applicable = false;
};

struct ArchitectSuggestionsResponse {
  int64_t project_id = 0;
  std::vector<ArchitectSuggestion> suggestions;
};

struct ArchitectOptimizeResponse {
  std::string agent_role, optimized_prompt;
  // False unless sent true, whatever optimized_prompt holds.
  bool changed = false;
};

// ---- intelligence ------------------------------------------------------------------------------------------------

struct ComponentStatus {
  bool initialized = false, pgvector = false;
  // Zero when absent.
  int64_t embed_dim = 0;
};

struct IntelligenceStatus {
  // Five components of one shape; a member that a component's object lacks stays false or 0.
  ComponentStatus vector_store, doc_processor, training_pipeline, model_registry, prompt_history;
};

struct RoleTrainingStatus {
  std::string role;
  int64_t total = 0, qualified = 0;
  double avg_reward = 0;
  // An integer here, while TrainingStatus::quality_threshold is a double.
  int64_t threshold = 0;
  bool ready = false;
};

struct TrainingStatus {
  int64_t total_samples = 0, qualified_samples = 0;
  // Both doubles.
  double avg_reward = 0, quality_threshold = 0;
  int64_t min_samples_for_training = 0;
  std::vector<RoleTrainingStatus> roles;
};

struct FineTunedModel {
  std::string id, role, name;
  int64_t version = 0;
  // Strings, empty when absent.
  std::string base_model, ollama_tag;
  int64_t training_samples = 0;
  double avg_reward = 0;
  std::string status;
  // Integer counts, 0 when absent.
  int64_t ab_wins = 0, ab_losses = 0;
};

struct ProjectDocument {
  std::string document_id, filename, doc_type;
  // Integer counts; created_at is a double.
  int64_t chunk_count = 0, total_tokens = 0;
  double created_at = 0;
};

// ---- the records as JSON ---------------------------------------------------------------------------------------

// Members in field order; the members that the server leaves out when empty (or absent) are left out here too.
void to_json(Json& j, const Project& v);
// nlohmann::json's default serializer finds to_json overloads in a record's own namespace by
// argument-dependent lookup. That lets a record be assigned straight to a Json.
void to_json(Json& j, const Agent& v);
void to_json(Json& j, const AgentTemplate& v);
void to_json(Json& j, const Skill& v);
void to_json(Json& j, const Team& v);
void to_json(Json& j, const TeamTemplateMember& v);
void to_json(Json& j, const TeamTemplate& v);
void to_json(Json& j, const ApplyTeamTemplateResponse& v);
void to_json(Json& j, const ResetTeamResponse& v);
void to_json(Json& j, const OllamaStatus& v);
void to_json(Json& j, const QuickStartResponse& v);
void to_json(Json& j, const DeployCredentialsStatus& v);
void to_json(Json& j, const DeployStatus& v);
void to_json(Json& j, const DeployResult& v);
void to_json(Json& j, const VercelDeployment& v);
void to_json(Json& j, const VercelStatusResponse& v);
void to_json(Json& j, const VercelDeployResponse& v);
void to_json(Json& j, const VercelDomainResponse& v);
void to_json(Json& j, const AuditEntry& v);
void to_json(Json& j, const AgentAuditSum& v);
void to_json(Json& j, const AuditSummary& v);
void to_json(Json& j, const MemoryEntry& v);
void to_json(Json& j, const ProjectNotes& v);
void to_json(Json& j, const RuntimeMessage& v);
void to_json(Json& j, const GatePending& v);
void to_json(Json& j, const GateStatus& v);
void to_json(Json& j, const Lesson& v);
void to_json(Json& j, const PlanTask& v);
void to_json(Json& j, const PlanProgress& v);
void to_json(Json& j, const WorkerInfo& v);
void to_json(Json& j, const ClusterStatus& v);
void to_json(Json& j, const ArchitectStatus& v);
void to_json(Json& j, const ArchitectSuggestion& v);
void to_json(Json& j, const ArchitectSuggestionsResponse& v);
void to_json(Json& j, const ArchitectOptimizeResponse& v);
void to_json(Json& j, const ComponentStatus& v);
void to_json(Json& j, const IntelligenceStatus& v);
void to_json(Json& j, const RoleTrainingStatus& v);
void to_json(Json& j, const TrainingStatus& v);
void to_json(Json& j, const FineTunedModel& v);
void to_json(Json& j, const ProjectDocument& v);

// ---- the decoding tables -----------------------------------------------------------------------------------------

extern const go::json::Record<Project> kProject;
// Each table is declared extern here and defined once elsewhere, so every file that includes this
// header shares the same object.
extern const go::json::Record<Agent> kAgent;
extern const go::json::Record<AgentTemplate> kAgentTemplate;
extern const go::json::Record<Skill> kSkill;
extern const go::json::Record<Team> kTeam;
extern const go::json::Record<TeamTemplateMember> kTeamTemplateMember;
extern const go::json::Record<TeamTemplate> kTeamTemplate;
extern const go::json::Record<ApplyTeamTemplateResponse> kApplyTeamTemplateResponse;
extern const go::json::Record<ResetTeamResponse> kResetTeamResponse;
extern const go::json::Record<OllamaStatus> kOllamaStatus;
extern const go::json::Record<QuickStartResponse> kQuickStartResponse;
extern const go::json::Record<DeployCredentialsStatus> kDeployCredentialsStatus;
extern const go::json::Record<DeployStatus> kDeployStatus;
extern const go::json::Record<DeployResult> kDeployResult;
extern const go::json::Record<VercelDeployment> kVercelDeployment;
extern const go::json::Record<VercelStatusResponse> kVercelStatusResponse;
extern const go::json::Record<VercelDeployResponse> kVercelDeployResponse;
extern const go::json::Record<VercelDomainResponse> kVercelDomainResponse;
extern const go::json::Record<AuditEntry> kAuditEntry;
extern const go::json::Record<AgentAuditSum> kAgentAuditSum;
extern const go::json::Record<AuditSummary> kAuditSummary;
extern const go::json::Record<MemoryEntry> kMemoryEntry;
extern const go::json::Record<ProjectNotes> kProjectNotes;
extern const go::json::Record<RuntimeMessage> kRuntimeMessage;
extern const go::json::Record<GatePending> kGatePending;
extern const go::json::Record<GateStatus> kGateStatus;
extern const go::json::Record<Lesson> kLesson;
extern const go::json::Record<PlanTask> kPlanTask;
extern const go::json::Record<PlanProgress> kPlanProgress;
extern const go::json::Record<WorkerInfo> kWorkerInfo;
extern const go::json::Record<ClusterStatus> kClusterStatus;
extern const go::json::Record<ArchitectStatus> kArchitectStatus;
extern const go::json::Record<ArchitectSuggestion> kArchitectSuggestion;
extern const go::json::Record<ArchitectSuggestionsResponse> kArchitectSuggestionsResponse;
extern const go::json::Record<ArchitectOptimizeResponse> kArchitectOptimizeResponse;
extern const go::json::Record<ComponentStatus> kComponentStatus;
extern const go::json::Record<IntelligenceStatus> kIntelligenceStatus;
extern const go::json::Record<RoleTrainingStatus> kRoleTrainingStatus;
extern const go::json::Record<TrainingStatus> kTrainingStatus;
extern const go::json::Record<FineTunedModel> kFineTunedModel;
extern const go::json::Record<ProjectDocument> kProjectDocument;

// A memory snapshot from an answer (an object of objects; null is an empty snapshot).
Result<MemorySnapshot> DecodeMemorySnapshot(const Json& answer);

// The emoji and rank of a role, as Agent::RoleEmoji and Agent::RolePriority give them.
std::string RoleEmoji(std::string_view role);
int RolePriority(std::string_view role);

}  // namespace qov::models
