// The typed server operations: what each one sends (method, path, query, body) as the server's journal shows it,
// and how answers are read into records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/api/agents.h"
#include "internal/api/deploy.h"
#include "internal/api/intelligence.h"
#include "internal/api/problem.h"
#include "internal/api/projects.h"
#include "internal/api/runtime.h"
#include "internal/api/settings.h"
#include "internal/api/workers.h"
#include "tests/support/scripted_server.h"

namespace qov::api {
namespace {

using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::ScriptedServer;

// Any status of these results: the request is what counts here.
template <class R>
bool ok(const R& r) {
  // Works for both Status and typed results, because only ok() is called. Each shape's scripted
  // answer is chosen so the call succeeds.
  return r.ok();
}

// One row per operation: the call to make, and the method, path, query and body the server must
// record for it.
struct Shape {
  const char* name;
  // Receives the Client bound to that row's fresh server and reports whether the operation
  // succeeded.
  std::function<bool(const Client&)> call;
  std::string method, path, query;
  std::optional<Json> body;  // nothing: no body bytes at all
  // The reply body the server sends for this row. Operations that read a list are given `[]` so
  // their reading succeeds; the others get an empty object.
  std::string answer = "{}";
};

// Each shape runs against its own fresh server, so the journal holds exactly the one request under
// test.
TEST(ApiResources, EveryOperationSendsItsDeclaredRequest) {
  // A JSON null marks operations that must send the literal null, as a body-less Post does. An
  // empty optional marks operations that send no body bytes at all.
  const Json null_body = nullptr;
  // The rows show the body rules. Optional texts are left out when empty: location, project_type
  // and framework in CreateProject, name in CreateAgent, role in CreateSkill, target_config in
  // QuickStart, and auto_approve_after when it is nullopt. Other members are always sent, even
  // when empty or false, such as description, feedback, is_global and push_user_tasks. Limits and
  // roles travel in the query, and ResolveGate adds decided_by on its own.
  const std::vector<Shape> shapes = {
      // projects, checkpoints, verification, listing audit
      {"ListProjects", [](auto& c) { return ok(ListProjects(c)); }, "GET", "/projects", "", {}, "[]"},
      {"CreateProject minimal", [](auto& c) { return ok(CreateProject(c, "Shop", "A shop", "", "", "")); }, "POST",
       "/projects", "", Json{{"name", "Shop"}, {"description", "A shop"}}},
      {"CreateProject full",
       [](auto& c) { return ok(CreateProject(c, "Shop", "", "/p/shop", "web", "react")); }, "POST", "/projects", "",
       Json{{"name", "Shop"}, {"description", ""}, {"location", "/p/shop"}, {"project_type", "web"},
            {"framework", "react"}}},
      {"UpdateProject", [](auto& c) { return ok(UpdateProject(c, 7, Json{{"name", "N"}})); }, "PUT", "/projects/7",
       "", Json{{"name", "N"}}},
      {"DeleteProject", [](auto& c) { return ok(DeleteProject(c, 7)); }, "DELETE", "/projects/7", "", {}},
      {"ListCheckpoints", [](auto& c) { return ok(ListCheckpoints(c, 7, 20)); }, "GET", "/projects/7/checkpoints",
       "limit=20", {}, "[]"},
      {"RestoreCheckpoint", [](auto& c) { return ok(RestoreCheckpoint(c, 7, "cp-1")); }, "POST",
       "/projects/7/checkpoints/cp-1/restore", "", null_body},
      {"DeleteCheckpoint", [](auto& c) { return ok(DeleteCheckpoint(c, 7, "cp-1")); }, "DELETE",
       "/projects/7/checkpoints/cp-1", "", {}},
      {"VerifyProject", [](auto& c) { return ok(VerifyProject(c, 7)); }, "POST", "/projects/7/verify", "", null_body},
      {"RunASOAudit",
       [](auto& c) {
         // Only three fields are set here. push_user_tasks keeps its default and is still sent as
         // false, as the expected body shows.
         ASOAuditRequest r;
         r.project_path = "/p/app";
         r.keywords = "notes";
         r.apply_fixes = true;
         return ok(RunASOAudit(c, r));
       },
       "POST", "/aso-audit/run", "",
       Json{{"project_path", "/p/app"}, {"keywords", "notes"}, {"apply_fixes", true}, {"push_user_tasks", false}}},
      // agents, skills, teams
      {"ListTemplates", [](auto& c) { return ok(ListTemplates(c)); }, "GET", "/agent-templates", "", {}, "[]"},
      {"ListAgents", [](auto& c) { return ok(ListAgents(c, 3)); }, "GET", "/projects/3/agents", "", {}, "[]"},
      {"CreateAgent unnamed", [](auto& c) { return ok(CreateAgent(c, 3, 12, "")); }, "POST", "/projects/3/agents", "",
       Json{{"template_id", 12}}},
      {"CreateAgent named", [](auto& c) { return ok(CreateAgent(c, 3, 12, "Ada")); }, "POST", "/projects/3/agents",
       "", Json{{"template_id", 12}, {"name", "Ada"}}},
      {"UpdateAgent", [](auto& c) { return ok(UpdateAgent(c, 5, Json{{"llm_model", "m"}})); }, "PUT", "/agents/5", "",
       Json{{"llm_model", "m"}}},
      {"DeleteAgent", [](auto& c) { return ok(DeleteAgent(c, 5)); }, "DELETE", "/agents/5", "", {}},
      {"ListSkills all", [](auto& c) { return ok(ListSkills(c, "")); }, "GET", "/skills", "", {}, "[]"},
      {"ListSkills role", [](auto& c) { return ok(ListSkills(c, "ios_developer")); }, "GET", "/skills",
       "role=ios_developer", {}, "[]"},
      {"ListSkills role escaped", [](auto& c) { return ok(ListSkills(c, "qa&x=1")); }, "GET", "/skills",
       "role=qa%26x%3D1", {}, "[]"},
      {"CreateSkill no role", [](auto& c) { return ok(CreateSkill(c, "Lint", "d", "i", "#fff", "")); }, "POST",
       "/skills", "",
       Json{{"name", "Lint"}, {"description", "d"}, {"icon", "i"}, {"color", "#fff"}, {"is_global", true}}},
      {"CreateSkill role", [](auto& c) { return ok(CreateSkill(c, "Lint", "", "", "", "qa")); }, "POST", "/skills", "",
       Json{{"name", "Lint"}, {"description", ""}, {"icon", ""}, {"color", ""}, {"is_global", true}, {"role", "qa"}}},
      {"GetSkill", [](auto& c) { return ok(GetSkill(c, 9)); }, "GET", "/skills/9", "", {}},
      {"UpdateSkill", [](auto& c) { return ok(UpdateSkill(c, 9, Json{{"icon", "x"}})); }, "PUT", "/skills/9", "",
       Json{{"icon", "x"}}},
      {"DeleteSkill", [](auto& c) { return ok(DeleteSkill(c, 9)); }, "DELETE", "/skills/9", "", {}},
      {"ListTeams", [](auto& c) { return ok(ListTeams(c, 3)); }, "GET", "/projects/3/teams", "", {}, "[]"},
      {"CreateTeam", [](auto& c) { return ok(CreateTeam(c, 3, "Core")); }, "POST", "/projects/3/teams", "",
       Json{{"name", "Core"}}},
      {"AddTeamMember", [](auto& c) { return ok(AddTeamMember(c, 4, 5)); }, "POST", "/teams/4/members", "",
       Json{{"agent_instance_id", 5}}},
      {"ListTeamTemplates", [](auto& c) { return ok(ListTeamTemplates(c)); }, "GET", "/team-templates", "", {}, "[]"},
      {"GetTeamTemplate", [](auto& c) { return ok(GetTeamTemplate(c, 2)); }, "GET", "/team-templates/2", "", {}},
      {"ApplyTeamTemplate", [](auto& c) { return ok(ApplyTeamTemplate(c, 2, 3)); }, "POST", "/team-templates/2/apply",
       "", Json{{"project_id", 3}}},
      {"ResetTeam", [](auto& c) { return ok(ResetTeam(c, 3)); }, "POST", "/teams/3/reset", "", null_body},
      {"QuickStart bare", [](auto& c) { return ok(QuickStart(c, "a blog", "web", {})); }, "POST", "/quickstart", "",
       Json{{"prompt", "a blog"}, {"target", "web"}}},
      {"QuickStart config", [](auto& c) { return ok(QuickStart(c, "a blog", "web", {{"style", "dark"}})); }, "POST",
       "/quickstart", "", Json{{"prompt", "a blog"}, {"target", "web"}, {"target_config", {{"style", "dark"}}}}},
      // local models, keys, signing, settings, notifications
      {"OllamaStatus", [](auto& c) { return ok(OllamaStatus(c)); }, "GET", "/ollama/status", "", {}},
      {"OllamaStart", [](auto& c) { return ok(OllamaStart(c)); }, "POST", "/ollama/start", "", null_body},
      {"OllamaModels", [](auto& c) { return ok(OllamaModels(c)); }, "GET", "/ollama/models", "", {}},
      {"OllamaPull", [](auto& c) { return ok(OllamaPull(c, "llama3")); }, "POST", "/ollama/models/pull", "",
       Json{{"model", "llama3"}}},
      {"OllamaDelete", [](auto& c) { return ok(OllamaDelete(c, "llama3")); }, "DELETE", "/ollama/models", "",
       Json{{"model", "llama3"}}},
      {"CheckOpenAIKey", [](auto& c) { return ok(CheckOpenAIKey(c)); }, "GET", "/config/openai", "", {}},
      {"SetOpenAIKey", [](auto& c) { return ok(SetOpenAIKey(c, "sk-1")); }, "POST", "/config/openai", "",
       Json{{"api_key", "sk-1"}}},
      {"DeleteOpenAIKey", [](auto& c) { return ok(DeleteOpenAIKey(c)); }, "DELETE", "/config/openai", "", {}},
      {"CheckClaudeKey", [](auto& c) { return ok(CheckClaudeKey(c)); }, "GET", "/config/claude", "", {}},
      {"SetClaudeKey", [](auto& c) { return ok(SetClaudeKey(c, "k")); }, "POST", "/config/claude", "",
       Json{{"api_key", "k"}}},
      {"DeleteClaudeKey", [](auto& c) { return ok(DeleteClaudeKey(c)); }, "DELETE", "/config/claude", "", {}},
      {"CheckFigmaKey", [](auto& c) { return ok(CheckFigmaKey(c)); }, "GET", "/config/figma", "", {}},
      {"SetFigmaKey", [](auto& c) { return ok(SetFigmaKey(c, "k")); }, "POST", "/config/figma", "",
       Json{{"api_key", "k"}}},
      {"DeleteFigmaKey", [](auto& c) { return ok(DeleteFigmaKey(c)); }, "DELETE", "/config/figma", "", {}},
      {"CheckMeshyKey", [](auto& c) { return ok(CheckMeshyKey(c)); }, "GET", "/config/meshy", "", {}},
      {"SetMeshyKey", [](auto& c) { return ok(SetMeshyKey(c, "k")); }, "POST", "/config/meshy", "",
       Json{{"api_key", "k"}}},
      {"DeleteMeshyKey", [](auto& c) { return ok(DeleteMeshyKey(c)); }, "DELETE", "/config/meshy", "", {}},
      {"GetAppleSigning", [](auto& c) { return ok(GetAppleSigning(c)); }, "GET", "/config/apple-signing", "", {}},
      {"SetAppleTeamID", [](auto& c) { return ok(SetAppleTeamID(c, "ABCDE12345")); }, "POST",
       "/config/apple-signing", "", Json{{"api_key", "ABCDE12345"}}},
      {"GetSetting", [](auto& c) { return ok(GetSetting(c, "theme")); }, "GET", "/config/setting/theme", "", {}},
      {"SetSetting", [](auto& c) { return ok(SetSetting(c, "theme", "dark")); }, "PUT", "/config/setting/theme", "",
       Json{{"value", "dark"}}},
      {"GetNotificationSettings", [](auto& c) { return ok(GetNotificationSettings(c)); }, "GET",
       "/notifications/settings", "", {}},
      {"UpdateNotificationSettings",
       [](auto& c) { return ok(UpdateNotificationSettings(c, Json{{"email", true}})); }, "PUT",
       "/notifications/settings", "", Json{{"email", true}}},
      {"SendTestNotification", [](auto& c) { return ok(SendTestNotification(c)); }, "POST", "/notifications/test", "",
       Json{{"title", "Qov CLI Test"}, {"body", "Notifications are working!"}}},
      // deploy
      {"GetDeployCredentials", [](auto& c) { return ok(GetDeployCredentials(c)); }, "GET",
       "/config/deploy-credentials", "", {}},
      {"SetDeployCredentials", [](auto& c) { return ok(SetDeployCredentials(c, Json{{"github_token", "t"}})); },
       "POST", "/config/deploy-credentials", "", Json{{"github_token", "t"}}},
      {"DeleteDeployCredentials", [](auto& c) { return ok(DeleteDeployCredentials(c)); }, "DELETE",
       "/config/deploy-credentials", "", {}},
      {"GetDeployStatus", [](auto& c) { return ok(GetDeployStatus(c, 3)); }, "GET", "/projects/3/deploy/status", "",
       {}},
      {"SetDeployGitHub", [](auto& c) { return ok(SetDeployGitHub(c, 3, "me/app", "main")); }, "POST",
       "/projects/3/deploy/github", "", Json{{"github_repo", "me/app"}, {"github_branch", "main"}}},
      {"SetDeployEmail", [](auto& c) { return ok(SetDeployEmail(c, 3, "a@x.org, b@x.org")); }, "POST",
       "/projects/3/deploy/email", "", Json{{"email_recipients", "a@x.org, b@x.org"}}},
      {"SetDeployTestFlight", [](auto& c) { return ok(SetDeployTestFlight(c, 3, "org.app", "", "")); }, "POST",
       "/projects/3/deploy/testflight", "",
       Json{{"testflight_bundle_id", "org.app"}, {"testflight_beta_group", ""}, {"testflight_what_to_test", ""}}},
      {"TriggerDeploy", [](auto& c) { return ok(TriggerDeploy(c, 3, "github")); }, "POST",
       "/projects/3/deploy/trigger", "", Json{{"channel", "github"}}},
      {"DeleteDeployChannel", [](auto& c) { return ok(DeleteDeployChannel(c, 3, "testflight")); }, "DELETE",
       "/projects/3/deploy/testflight", "", {}},
      {"GetVercelStatus", [](auto& c) { return ok(GetVercelStatus(c, 3)); }, "GET", "/projects/3/deploy/vercel", "",
       {}},
      {"DeployVercel", [](auto& c) { return ok(DeployVercel(c, 3)); }, "POST", "/projects/3/deploy/vercel", "",
       null_body},
      {"SetVercelDomain", [](auto& c) { return ok(SetVercelDomain(c, 3, "app.example.org")); }, "POST",
       "/projects/3/deploy/vercel/domain", "", Json{{"domain", "app.example.org"}}},
      {"RemoveVercelDomain", [](auto& c) { return ok(RemoveVercelDomain(c, 3, "app.example.org")); }, "DELETE",
       "/projects/3/deploy/vercel/domain", "", Json{{"domain", "app.example.org"}}},
      // agent runtime
      {"GetAuditEntries", [](auto& c) { return ok(GetAuditEntries(c, 3, 50)); }, "GET", "/runtime/audit/3",
       "limit=50", {}, "[]"},
      {"GetAuditSummary", [](auto& c) { return ok(GetAuditSummary(c, 3)); }, "GET", "/runtime/audit/3/summary", "",
       {}},
      {"GetAuditTimeline", [](auto& c) { return ok(GetAuditTimeline(c, 3, 10)); }, "GET",
       "/runtime/audit/3/timeline", "limit=10", {}, "[]"},
      {"GetMemorySnapshot", [](auto& c) { return ok(GetMemorySnapshot(c, 3)); }, "GET", "/runtime/memory/3", "", {}},
      {"GetMemoryKey", [](auto& c) { return ok(GetMemoryKey(c, 3, "plan", "step")); }, "GET",
       "/runtime/memory/3/plan/step", "", {}},
      {"WriteMemory", [](auto& c) { return ok(WriteMemory(c, 3, "plan", "step", Json{1, "two"})); }, "PUT",
       "/runtime/memory/3/plan/step", "", Json{{"value", Json{1, "two"}}}},
      {"GetProjectNotes", [](auto& c) { return ok(GetProjectNotes(c, 3)); }, "GET", "/runtime/project-notes/3", "",
       {}},
      {"GetMessages", [](auto& c) { return ok(GetMessages(c, 3, 5)); }, "GET", "/runtime/messages/3", "limit=5", {},
       "[]"},
      {"GetGateStatus", [](auto& c) { return ok(GetGateStatus(c, 3)); }, "GET", "/runtime/gates/3", "", {}},
      {"ConfigureGate plain", [](auto& c) { return ok(ConfigureGate(c, 3, "deploy", true, std::nullopt)); }, "PUT",
       "/runtime/gates/3/deploy", "", Json{{"enabled", true}}},
      {"ConfigureGate timed", [](auto& c) { return ok(ConfigureGate(c, 3, "deploy", false, 30)); }, "PUT",
       "/runtime/gates/3/deploy", "", Json{{"enabled", false}, {"auto_approve_after", 30}}},
      {"ResolveGate", [](auto& c) { return ok(ResolveGate(c, "req-1", true, "")); }, "POST",
       "/runtime/gates/resolve/req-1", "", Json{{"approved", true}, {"feedback", ""}, {"decided_by", "cli"}}},
      {"GetLessons", [](auto& c) { return ok(GetLessons(c, 3)); }, "GET", "/runtime/lessons/3", "", {}, "[]"},
      {"DeleteLesson", [](auto& c) { return ok(DeleteLesson(c, "les-1")); }, "DELETE", "/runtime/lessons/les-1", "",
       {}},
      {"GetPlan", [](auto& c) { return ok(GetPlan(c, "plan-1")); }, "GET", "/runtime/plans/plan-1", "", {}},
      // workers
      {"ListWorkers", [](auto& c) { return ok(ListWorkers(c)); }, "GET", "/workers", "", {}},
      {"ClusterStatus", [](auto& c) { return ok(ClusterStatus(c)); }, "GET", "/workers/status", "", {}},
      {"GetWorker", [](auto& c) { return ok(GetWorker(c, "w-1")); }, "GET", "/workers/w-1", "", {}},
      {"AssignAgentToWorker", [](auto& c) { return ok(AssignAgentToWorker(c, 5, "w-1")); }, "POST", "/workers/assign",
       "", Json{{"agent_id", 5}, {"worker_id", "w-1"}}},
      {"UnassignAgent", [](auto& c) { return ok(UnassignAgent(c, 5)); }, "DELETE", "/workers/assign/5", "", {}},
      {"SetRouting", [](auto& c) { return ok(SetRouting(c, "ml_engineer", "gpu")); }, "POST", "/workers/routing", "",
       Json{{"role", "ml_engineer"}, {"tag", "gpu"}}},
      {"RemoveWorker", [](auto& c) { return ok(RemoveWorker(c, "w-1")); }, "DELETE", "/workers/w-1", "", {}},
      // architect
      {"ArchitectStatus", [](auto& c) { return ok(ArchitectStatus(c)); }, "GET", "/runtime/architect/status", "", {}},
      {"ArchitectSuggest", [](auto& c) { return ok(ArchitectSuggest(c, 3)); }, "POST", "/runtime/architect/suggest/3",
       "", null_body},
      {"ArchitectOptimizePrompt", [](auto& c) { return ok(ArchitectOptimizePrompt(c, "qa", "Test it.", "")); },
       "POST", "/runtime/architect/optimize-prompt", "",
       Json{{"agent_role", "qa"}, {"current_prompt", "Test it."}, {"feedback", ""}}},
      // intelligence
      {"GetIntelligenceStatus", [](auto& c) { return ok(GetIntelligenceStatus(c)); }, "GET", "/intelligence/status",
       "", {}},
      {"GetTrainingStatus", [](auto& c) { return ok(GetTrainingStatus(c)); }, "GET", "/intelligence/training/status",
       "", {}},
      {"GetTrainingRoleStatus", [](auto& c) { return ok(GetTrainingRoleStatus(c, "qa")); }, "GET",
       "/intelligence/training/status/qa", "", {}},
      {"ListFineTunedModels", [](auto& c) { return ok(ListFineTunedModels(c)); }, "GET", "/intelligence/models", "",
       {}, "[]"},
      {"ListDocuments", [](auto& c) { return ok(ListDocuments(c, 3)); }, "GET", "/intelligence/projects/3/documents",
       "", {}, "[]"},
      {"UploadDocumentText", [](auto& c) { return ok(UploadDocumentText(c, 3, "notes", "n.md")); }, "POST",
       "/intelligence/projects/3/documents/text", "", Json{{"text", "notes"}, {"filename", "n.md"}}},
      {"DeleteDocument", [](auto& c) { return ok(DeleteDocument(c, 3, "doc-1")); }, "DELETE",
       "/intelligence/projects/3/documents/doc-1", "", {}},
  };

  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    ScriptedServer server;
    // One catch-all route answers every method and path with the row's chosen reply.
    server.on("*", "/*", Reply{200, s.answer, {}});
    const Client c = Client::New(server.base_url());
    EXPECT_TRUE(s.call(c));
    const std::vector<Recorded> journal = server.journal();
    // Exactly one request per operation: none of these calls sends a second request or retries.
    ASSERT_EQ(journal.size(), 1u);
    const Recorded& r = journal[0];
    EXPECT_EQ(r.method, s.method);
    EXPECT_EQ(r.path, s.path);
    EXPECT_EQ(r.query, s.query);
    // An empty optional means zero body bytes, which the server records as an empty string. A JSON
    // null means the four bytes `null`. Any other body is parsed and compared as JSON, so key
    // order does not matter.
    if (!s.body) {
      EXPECT_EQ(r.body, "");
    } else if (s.body->is_null()) {
      EXPECT_EQ(r.body, "null");  // the literal, not an empty object
    } else {
      // Members compared without regard to their order.
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(s.body->dump())) << r.body;
    }
  }
}

// Ids and keys placed in a path stay one segment each, whatever they hold.
TEST(ApiResources, TextIdsCannotLeaveTheirSegment) {
  ScriptedServer server;
  server.on("*", "/*", Reply{200, "{}", {}});
  const Client c = Client::New(server.base_url());
  // Each text is percent-escaped before it goes into the path: `/` becomes %2F, `?` %3F, space %20
  // and `#` %23. The query therefore stays empty, and the `..` parts cannot climb out of the
  // checkpoint path.
  ASSERT_TRUE(GetMemoryKey(c, 3, "team/plan", "a?b").ok());
  ASSERT_TRUE(RestoreCheckpoint(c, 3, "../../agents/1").ok());
  ASSERT_TRUE(RemoveWorker(c, "w 1#x").ok());
  ASSERT_TRUE(GetSetting(c, "a/b").ok());
  auto journal = server.journal();
  // There is one journal entry per call, in call order, and want is matched against it by index.
  ASSERT_EQ(journal.size(), 4u);
  const std::vector<std::string> want = {"/runtime/memory/3/team%2Fplan/a%3Fb",
                                         "/projects/3/checkpoints/..%2F..%2Fagents%2F1/restore", "/workers/w%201%23x",
                                         "/config/setting/a%2Fb"};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(journal[i].path, want[i]);
    EXPECT_EQ(journal[i].query, "");
  }
}

TEST(ApiResources, DeleteDeployChannelRefusesOtherChannelsWithoutARequest) {
  ScriptedServer server;
  server.on("*", "/*", Reply{200, "{}", {}});
  const Client c = Client::New(server.base_url());
  // Only the three channels named in the error message are accepted. The check is case-sensitive,
  // as the capitalized second name shows, and an empty name is refused too.
  for (const char* channel : {"vercel", "GitHub", ""}) {
    Status s = DeleteDeployChannel(c, 3, channel);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), std::string("channel \"") + channel +
                                       "\" cannot be removed (removable: github, email, testflight)");
    // The refusal is a plain local error, not a Problem.
    EXPECT_EQ(AsProblem(s.error()), nullptr);
  }
  // The refusal happens before any request goes out, so the journal stays empty.
  EXPECT_TRUE(server.journal().empty());
}

TEST(ApiResources, AnswersAreReadIntoTheirRecords) {
  ScriptedServer server;
  // Unknown members such as extra are ignored, and a null role reads as an empty text.
  server.on("GET", "/projects/3/agents",
            Reply{200,
                  R"([{"id":5,"name":"Ada","role":"developer","template_id":2,"skill_ids":[1,4],"extra":1},
                      {"id":6,"name":"Bo","role":null}])",
                  {}});
  // A null note and a null restored_at read as absent optionals. created_at keeps its fraction
  // because it is read as a double.
  server.on("GET", "/projects/3/checkpoints",
            Reply{200,
                  R"([{"id":"cp","files_changed":["a.txt"],"files_changed_count":1,"note":null,"size_bytes":120,
                       "created_at":1700000000.5,"restored_at":null}])",
                  {}});
  server.on("GET", "/runtime/audit/3/summary",
            Reply{200, R"({"total_credits":1.5,"agents":{"5":{"actions":3,"credits":1.25}}})", {}});
  // The memory snapshot stays raw JSON, including nested objects and an empty object.
  server.on("GET", "/runtime/memory/3", Reply{200, R"({"plan":{"step":2,"notes":{"a":[1]}},"empty":{}})", {}});
  server.on("GET", "/runtime/gates/3",
            Reply{200,
                  R"({"configs":{"deploy":true,"spend":false},
                      "pending":[{"request_id":"r1","gate_type":"deploy","agent_id":null,"context":{"cost":2}}]})",
                  {}});
  // A workers reply without any list member reads as an empty worker list, not as an error.
  server.on("GET", "/workers", Reply{200, R"({"distributed_enabled":true})", {}});
  // Map members keep their string keys, such as `5` for an agent id.
  server.on("GET", "/workers/status",
            Reply{200, R"({"total_workers":2,"assignments":{"5":"w-1"},"role_routing":{"qa":"cpu"}})", {}});
  // A null setting value reads as an empty text. A text value is returned as it is.
  server.on("GET", "/config/setting/theme", Reply{200, R"({"key":"theme","value":null})", {}});
  server.on("GET", "/config/setting/name", Reply{200, R"({"key":"name","value":"Qov"})", {}});
  server.on("GET", "/config/claude", Reply{200, R"({"has_key":true})", {}});
  server.on("GET", "/ollama/models", Reply{200, R"({"models":["llama3","qwen"]})", {}});
  server.on("GET", "/runtime/architect/status", Reply{200, R"({"enabled":true,"provider":null,"model":"m"})", {}});
  const Client c = Client::New(server.base_url());

  auto agents = ListAgents(c, 3);
  ASSERT_TRUE(agents.ok()) << agents.error().message();
  ASSERT_EQ(agents->size(), 2u);
  EXPECT_EQ((*agents)[0].skill_ids, (std::vector<int64_t>{1, 4}));
  EXPECT_EQ((*agents)[0].template_id, 2);
  EXPECT_EQ((*agents)[1].role, "");

  auto cps = ListCheckpoints(c, 3, 10);
  ASSERT_TRUE(cps.ok()) << cps.error().message();
  ASSERT_EQ(cps->size(), 1u);
  EXPECT_FALSE((*cps)[0].note.has_value());
  EXPECT_EQ((*cps)[0].size_bytes, 120);
  EXPECT_DOUBLE_EQ((*cps)[0].created_at, 1700000000.5);
  EXPECT_FALSE((*cps)[0].restored_at.has_value());
  // Written back, the absent members stay absent.
  const Json again = (*cps)[0];
  EXPECT_FALSE(again.contains("note"));
  EXPECT_FALSE(again.contains("restored_at"));
  EXPECT_EQ(again["size_bytes"], 120);

  auto sum = GetAuditSummary(c, 3);
  ASSERT_TRUE(sum.ok()) << sum.error().message();
  // The agents in the audit summary are keyed by the agent id as text, and each entry has integer
  // actions and fractional credits.
  EXPECT_EQ(sum->agents.at("5").actions, 3);
  EXPECT_DOUBLE_EQ(sum->agents.at("5").credits, 1.25);

  auto mem = GetMemorySnapshot(c, 3);
  ASSERT_TRUE(mem.ok()) << mem.error().message();
  EXPECT_EQ(mem->at("plan").at("notes"), Json::parse(R"({"a":[1]})"));
  EXPECT_TRUE(mem->at("empty").empty());

  auto gates = GetGateStatus(c, 3);
  ASSERT_TRUE(gates.ok()) << gates.error().message();
  EXPECT_TRUE(gates->configs.at("deploy"));
  EXPECT_FALSE(gates->configs.at("spend"));
  ASSERT_EQ(gates->pending.size(), 1u);
  // A null agent_id reads as an absent optional, and context stays raw JSON.
  EXPECT_FALSE(gates->pending[0].agent_id.has_value());
  EXPECT_EQ(gates->pending[0].context, Json::parse(R"({"cost":2})"));

  auto workers = ListWorkers(c);
  ASSERT_TRUE(workers.ok());
  EXPECT_TRUE(workers->empty());

  auto cluster = ClusterStatus(c);
  ASSERT_TRUE(cluster.ok());
  EXPECT_EQ(cluster->assignments.at("5"), "w-1");
  EXPECT_EQ(cluster->role_routing.at("qa"), "cpu");

  auto unset = GetSetting(c, "theme");
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(*unset, "");
  auto name = GetSetting(c, "name");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "Qov");

  // The key check returns only the has_key flag, as a bool.
  auto has = CheckClaudeKey(c);
  ASSERT_TRUE(has.ok());
  EXPECT_TRUE(*has);

  // The model names are unwrapped from the reply's models member into a plain list of texts.
  auto models = OllamaModels(c);
  ASSERT_TRUE(models.ok());
  EXPECT_EQ(*models, (std::vector<std::string>{"llama3", "qwen"}));

  // Both members are optional texts: a null provider is absent, and a present model is set.
  auto arch = ArchitectStatus(c);
  ASSERT_TRUE(arch.ok());
  EXPECT_FALSE(arch->provider.has_value());
  EXPECT_EQ(arch->model.value_or(""), "m");
}

TEST(ApiResources, FailuresAreProblemsOrDecodingErrors) {
  ScriptedServer server;
  // The 404 route covers every method on /projects/9, so both the delete and the update get
  // Problems carrying status 404.
  server.on("*", "/projects/9", Reply{404, R"({"detail":"Project not found"})", {}});
  server.on("PUT", "/notifications/settings", Reply{200, "[1,2]", {}});
  server.on("POST", "/notifications/test", Reply{200, "\"sent\"", {}});
  server.on("POST", "/intelligence/projects/3/documents/text", Reply{200, "[]", {}});
  server.on("GET", "/projects/3/deploy/status", Reply{200, R"({"github":"yes"})", {}});
  const Client c = Client::New(server.base_url());

  Status gone = DeleteProject(c, 9);
  ASSERT_FALSE(gone.ok());
  const Problem* p = AsProblem(gone.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Status, 404);
  auto upd = UpdateProject(c, 9, Json{{"name", "x"}});
  ASSERT_FALSE(upd.ok());
  EXPECT_NE(AsProblem(upd.error()), nullptr);

  // Answers that are read and dropped must still be JSON objects.
  const std::string want_map = "json: cannot unmarshal array into Go value of type map[string]interface {}";
  Status notif = UpdateNotificationSettings(c, Json{{"email", true}});
  ASSERT_FALSE(notif.ok());
  EXPECT_EQ(notif.error().message(), want_map);
  Status test = SendTestNotification(c);
  ASSERT_FALSE(test.ok());
  // A JSON string is refused the same way, with `string` in place of `array`.
  EXPECT_EQ(test.error().message(), "json: cannot unmarshal string into Go value of type map[string]interface {}");
  Status upload = UploadDocumentText(c, 3, "t", "f.md");
  ASSERT_FALSE(upload.ok());
  EXPECT_EQ(upload.error().message(), want_map);

  // A member of the wrong type names the record and the member, here a text where
  // DeployStatus.github needs a bool.
  auto status = GetDeployStatus(c, 3);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "json: cannot unmarshal string into Go struct field DeployStatus.github of type bool");
}

}  // namespace
}  // namespace qov::api
