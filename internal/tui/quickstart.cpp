/*
 * Runs the QuickStart flow, which creates a project from a build description, either in one
 * command or through a chain of prompts. The prompts ask for the description, a deploy target and
 * one setting that depends on the target, then ask the API to create the project. Each step is
 * chained by writing the next step name into pendingCmd and storing answers in deployValues, which
 * is cleared after every API attempt. On success the new project becomes the selection and its
 * agents start as idle. The returned batch opens the project's WebSocket feed and delivers a
 * quickStartTaskMsg with the prompt. The design approve and reject commands send a design_approval
 * JSON message over the socket when one exists.
 */
#include "internal/api/agents.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/text.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::tui {

namespace {

// Builds the success screen: a banner, the project fields, then one row per agent with the name
// padded to 16 columns, and a closing note.
Lines formatQuickStartResult(const models::QuickStartResponse& r) {
  Lines o{"", S().success.Render(">> QuickStart - Project Created"), ""};
  o.push_back(formatField("Project", go::Sprintf("#%d", r.project_id)));
  o.push_back(formatField("Type", r.detected_type));
  o.push_back(formatField("Team", r.team_template_name));
  // Provider and model are joined with a slash, so "openai" and "gpt" show as "openai/gpt".
  o.push_back(formatField("Model", r.model_provider + "/" + r.model_name));
  o.push_back(formatField("Target", r.target));
  o.push_back("");
  o.push_back(S().section.Render("AGENTS"));
  for (const auto& a : r.agents) {
    o.push_back("  " + a.RoleEmoji() + " " + Cell(S().text.Render(a.name), 16) + " " + S().dim.Render(a.role));
  }
  o.push_back("");
  o.push_back(S().dim.Render("  Task will be sent automatically. Streaming activity..."));
  return o;
}

}  // namespace

Output Model::cmdQuickStart(const std::vector<std::string>& args) {
  // With no arguments this starts the interactive chain at the prompt step. With arguments the
  // words are joined into the prompt and deployed locally with no further questions.
  if (args.empty()) {
    pendingCmd = "qs_prompt";
    return Lines{S().section.Render("⚡ QUICKSTART"), S().dim.Render("  Zero-config project creation."), "",
                 S().prompt.Render("What do you want to build? ")};
  }
  return executeQuickStart(JoinWords(args), "local", std::nullopt);
}

// Handles one trimmed answer per call, chosen by step. A refused empty answer returns an error
// line and leaves pendingCmd and deployValues untouched.
Output Model::handleQuickStartPending(const std::string& step, const std::string& raw) {
  const std::string v = go::TrimSpace(raw);
  auto refuse = [](const char* msg) { return Output(Lines{S().error.Render(msg)}); };
  if (step == "qs_prompt") {
    if (v.empty()) return refuse("Prompt is required.");
    deployValues["qs_prompt"] = v;
    pendingCmd = "qs_target";
    return Lines{"", S().dim.Render("  Deploy targets: local, github, testflight, email"), S().dim.Render("  Default: local"),
                 S().prompt.Render("Deploy target: ")};
  }
  if (step == "qs_target") {
    // An empty answer defaults to local, and the input is lowercased so "GitHub" matches github.
    // Any other word, such as "ftp", reaches the call below as lowercased text with no config.
    const std::string target = v.empty() ? "local" : Lower(v);
    deployValues["qs_target"] = target;
    if (target == "email") {
      pendingCmd = "qs_email_recipients";
      return Lines{S().prompt.Render("Enter recipients (comma-separated): ")};
    }
    if (target == "github") {
      pendingCmd = "qs_github_repo";
      return Lines{S().prompt.Render("Enter repo (owner/repo): ")};
    }
    if (target == "testflight") {
      pendingCmd = "qs_tf_bundleid";
      return Lines{S().prompt.Render("Enter Bundle ID: ")};
    }
    return executeQuickStart(deployValues["qs_prompt"], target, std::nullopt);
  }
  // The three setting steps share one path: each maps to the config key sent to the API and to the
  // message shown when the answer is empty. An unknown step yields no output.
  const char* key = nullptr;
  const char* required = nullptr;
  if (step == "qs_github_repo") {
    key = "github_repo";
    required = "Repo is required.";
  } else if (step == "qs_tf_bundleid") {
    key = "testflight_bundle_id";
    required = "Bundle ID is required.";
  } else if (step == "qs_email_recipients") {
    key = "email_recipients";
    required = "Recipients are required.";
  } else {
    return Output::None();
  }
  if (v.empty()) return refuse(required);
  // The config map holds exactly one entry, for example {"github_repo": "owner/repo"}.
  return executeQuickStart(deployValues["qs_prompt"], deployValues["qs_target"],
                           std::map<std::string, std::string>{{key, v}});
}

Output Model::executeQuickStart(std::string prompt, std::string target,
                                std::optional<std::map<std::string, std::string>> targetConfig) {
  auto r = api::QuickStart(client, prompt, target, targetConfig.value_or(std::map<std::string, std::string>{}));
  if (!r) {
    deployValues.clear();
    return Lines{ErrorLine("QuickStart error: ", r.error())};
  }
  // The old feed is closed before the returned batch connects to the new project's socket.
  closeFeed();
  models::Project p;
  p.id = r->project_id;
  p.name = r->team_template_name;
  p.description = prompt;
  // The project is appended locally rather than refetched, named after the team template and
  // described by the prompt. The loop then selects the first entry with the new id.
  projects.push_back(p);
  for (size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].id == r->project_id) {
      selectedProj = static_cast<int>(i);
      break;
    }
  }
  agents = r->agents;
  // Statuses are rebuilt from the new agent list, so counts cover only this project's agents, all
  // idle.
  agentStatuses.clear();
  for (const auto& a : agents) agentStatuses[a.id] = "idle";
  Lines out = formatQuickStartResult(*r);
  deployValues.clear();
  quickStartTaskMsg task{prompt, r->project_id};
  // The task is captured by value so the command can run after this call returns.
  Cmd deliver = [task]() -> Msg { return task; };
  return Output(out, toolkit::Batch({connectWS(dial, cfg.WSURL(), r->project_id), deliver}));
}

Lines Model::cmdApproveDesigns() {
  // The pending flag is cleared whether or not a socket exists, and the send status is discarded.
  if (!designApprovalPending) return {S().dim.Render("No design approval pending.")};
  if (ws) (void)ws->SendJSON(Json{{"type", "design_approval"}, {"approved", true}, {"feedback", ""}});
  designApprovalPending = false;
  return {S().success.Render("✅ Designs approved — proceeding to development")};
}

Lines Model::cmdRejectDesigns(const std::vector<std::string>& args) {
  if (!designApprovalPending) return {S().dim.Render("No design approval pending.")};
  const std::string feedback = JoinWords(args);
  // Empty feedback is refused before anything is sent, so the approval stays pending.
  if (feedback.empty()) return {S().error.Render("Usage: /reject <feedback>")};
  if (ws) (void)ws->SendJSON(Json{{"type", "design_approval"}, {"approved", false}, {"feedback", feedback}});
  designApprovalPending = false;
  return {S().error.Render("❌ Designs rejected — designer revising with feedback: " + feedback)};
}

}  // namespace qov::tui
