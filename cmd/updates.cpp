// Small command groups of the root: campaigns, cost, marketing and workflow (updates lives in cmd/update.cpp).
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/loose.h"
#include "cmd/thin.h"
#include "internal/api/client.h"
#include "internal/api/settings.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

namespace updates_cmd {

// Two spaces of indent then n box-drawing dashes, e.g. ruler(3) is "  ───"; n at or below 0 gives
// only the indent.
std::string ruler(int n) {
  std::string s = "  ";
  for (int i = 0; i < n; ++i) s += "─";
  return s;
}

// An empty line, the heading and its ruler.
void heading(const std::string& title, int width) { go::Printf("\n%s\n%s\n", title, ruler(width)); }

// The number at key, or 0 when loose::number finds none, so a missing cost prints as $0.0000.
double money(const Json& obj, std::string_view key) { return loose::number(obj, key).value_or(0); }

// Lists each app under the answer's keys with its display_name (empty when not a string) and
// whether loose::yes finds configured; entries that are not objects are skipped.
Status campaignApps(Command&, const Args&) {
  auto answer = api::Get("campaigns/apps");
  if (!answer) return Error::wrap("failed to fetch: %w", answer.error());
  heading("  📢 Campaign Apps", 30);
  for (const auto& [key, app] : answer->items()) {
    if (!app.is_object()) continue;
    const Json& name = loose::member(app, "display_name");
    go::Printf("  %s (%s) — %s\n", name.is_string() ? name.get<std::string>() : std::string(), key,
               std::string(loose::yes(app, "configured") ? "✅ Configured" : "❌ Not configured"));
  }
  go::Printf("\n");
  return {};
}

Status campaignStats(Command&, const Args&) {
  auto answer = api::Get("campaigns/stats");
  if (!answer) return Error::wrap("failed to fetch: %w", answer.error());
  heading("  📊 Campaign Stats", 30);
  // Each entry prints as its name left-aligned in 20 columns, then the value as given.
  for (const auto& [name, value] : answer->items()) go::Printf("  %-20s %v\n", name, value);
  go::Printf("\n");
  return {};
}

Status cost(Command& c, const Args&) {
  // Sends the --type and --model flags, which default to feature and claude-sonnet-4-6, then
  // prints the answer's fields.
  auto answer = api::Post("tools/estimate-cost", Json{{"task_type", c.GetString("type")}, {"model", c.GetString("model")}});
  if (!answer) return Error::wrap("failed to estimate: %w", answer.error());
  heading("  💰 Cost Estimate", 30);
  go::Printf("  Model:     %v\n", loose::member(*answer, "model"));
  go::Printf("  Task:      %v\n", loose::member(*answer, "task_type"));
  go::Printf("  Agents:    %v\n", loose::member(*answer, "estimated_agents"));
  // Costs are shown with four decimals, e.g. 0.01234 as $0.0123.
  go::Printf("  Per Agent: $%.4f\n", money(*answer, "cost_per_agent"));
  go::Printf("  Total:     $%.4f\n", money(*answer, "total_cost"));
  if (loose::yes(*answer, "is_free")) go::Printf("  (FREE — using Ollama)\n");
  go::Printf("\n");
  return {};
}

Status social(Command& c, const Args&) {
  const int64_t project = c.GetInt64("project");
  // A project id of 0 is refused before any request.
  if (project == 0) return Error("--project is required");
  // Only the name and type flags go with the id; description and features are always sent empty.
  Json body = {{"project_id", project},
               {"project_name", c.GetString("name")},
               {"type", c.GetString("type")},
               {"description", ""},
               {"features", Json::array()}};
  auto answer = api::Post("marketing/social/generate", body);
  if (!answer) return Error::wrap("failed to generate: %w", answer.error());
  heading("  📱 Generated Social Posts", 40);
  const Json& posts = loose::member(*answer, "posts");
  if (posts.is_array()) {
    // Numbers start at 1 and follow the array index, so a skipped non-object post leaves a gap,
    // e.g. [1] then [3].
    for (size_t i = 0; i < posts.size(); ++i) {
      if (!posts[i].is_object()) continue;
      auto text = [&](const char* k) {
        const Json& v = loose::member(posts[i], k);
        return v.is_string() ? v.get<std::string>() : std::string();
      };
      go::Printf("\n  [%d] %s:\n  %s\n", static_cast<int64_t>(i + 1), text("platform"), text("content"));
    }
  }
  go::Printf("\n");
  return {};
}

// Printed by workflow when no --mode is given.
void printModes() {
  go::Printf("\n  ⚙️  Workflow Modes:\n%s\n", ruler(40));
  go::Printf("  supervised  — You approve deploy, push, major actions\n");
  go::Printf("  autonomous  — Everything automatic (max speed)\n");
  go::Printf("  custom      — Configure per project\n\n");
  go::Printf("  Usage: qov workflow --mode autonomous\n\n");
}

}  // namespace updates_cmd

// campaigns has no run of its own; its list and stats subcommands each send one GET.
void registerCampaigns(Command& root) {
  Command& campaigns = root.add({.use = "campaigns", .short_help = "Manage push & email campaigns"});
  campaigns.add({.use = "list", .short_help = "List configured apps for campaigns", .run = updates_cmd::campaignApps});
  campaigns.add({.use = "stats", .short_help = "Show campaign statistics", .run = updates_cmd::campaignStats});
}

void registerCost(Command& root) {
  root.add({.use = "cost",
            .short_help = "Estimate task costs",
            .flags = {flags::String("type", "Task type: simple_fix, feature, full_page, full_app", "feature").Short("t"),
                      flags::String("model", "Model: claude-sonnet-4-6, gpt-4o, ollama", "claude-sonnet-4-6").Short("m")},
            .run = updates_cmd::cost});
}

void registerMarketing(Command& root) {
  Command& marketing = root.add({.use = "marketing", .short_help = "AI-powered marketing tools"});
  marketing.add({.use = "social",
                 .short_help = "Generate social media posts",
                 .flags = {flags::Int64("project", "Project ID").Short("p"),
                           flags::String("name", "Project name").Short("n"),
                           flags::String("type", "Post type: launch, update, feature", "launch").Short("t")},
                 .run = updates_cmd::social});
}

// The chosen mode is kept on the server as the setting default_workflow_mode, so that the confirmation is true.
void registerWorkflow(Command& root) {
  root.add(thin::Row<void>{
      .use = "workflow",
      .short_help = "Set default workflow mode for new projects",
      .flags = {flags::String("mode", "Mode: supervised, autonomous, custom").Short("m")},
      .call = [](thin::Input& in) -> Status {
        const std::string mode = in.text("mode");
        // With no --mode nothing is sent; the print step lists the modes for this case.
        if (mode.empty()) return {};
        // Only the three known modes reach the server; anything else is refused with the choices
        // named.
        if (mode != "supervised" && mode != "autonomous" && mode != "custom") {
          return in.refuse(go::Sprintf("invalid mode: %s (use: supervised, autonomous, custom)", mode));
        }
        return in.call(api::SetSetting, std::string_view("default_workflow_mode"), std::string_view(mode));
      },
      .fails = "failed to save the workflow mode: %w",
      .print =
          [](thin::Input& in) {
            const std::string mode = in.text("mode");
            if (mode.empty()) {
              updates_cmd::printModes();
              return;
            }
            // Confirmation after a mode was given; it names the projects update command for
            // changing a single project.
            go::Printf("\n  ✅ Default workflow mode set to: %s\n", mode);
            go::Printf("  New projects will use this mode. Change per project with:\n");
            go::Printf("  qov projects update --project ID --auto-deploy true\n\n");
          },
  });
}

}  // namespace qov::cmd
