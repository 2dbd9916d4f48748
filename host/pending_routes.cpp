/*
 * Holds the fixed list of routes that the qov program calls and that no module serves yet. Each
 * entry is tagged with a feature label a person can read. pending_route_table turns the list into
 * a Routes table whose handlers all answer 501 with not_ready_body, naming that feature. Entries
 * of one feature share a string_view constant, so their messages read the same.
 */
#include "host/pending_routes.h"

#include <string>

#include "sdk/problems.h"

namespace host {

namespace {

constexpr std::string_view kProjects = "Projects (qov projects, /project)";
constexpr std::string_view kKeys = "API keys (qov keys, /keys)";
constexpr std::string_view kRuntime = "The agents' runtime (qov runtime)";
constexpr std::string_view kChat = "The chat (qov ask, qov assistant)";
constexpr std::string_view kTeamMode = "Team mode (/team)";
constexpr std::string_view kSignIn = "AI sign-in (qov keys)";
constexpr std::string_view kComponents = "Tools setup (qov setup)";
constexpr std::string_view kGetReady = "Get Qov ready (qov ready)";
constexpr std::string_view kPipelines = "Pipelines (qov pipeline, /pipeline)";
constexpr std::string_view kGames = "The game pipeline (/game)";

// Every route that the qov program calls, by method and pattern.
constexpr PendingRoute kPending[] = {
    {"GET", "/projects/{project_id}", kProjects},
    {"POST", "/projects/{project_id}/checkpoints", kProjects},

    // /config/openai, /config/claude, ..., /config/deploy-credentials, /config/apple-signing
    {"GET", "/config/{name}", kKeys},
    {"POST", "/config/{name}", kKeys},
    {"DELETE", "/config/{name}", kKeys},

    {"GET", "/runtime/audit/{project_id}/timeline", kRuntime},
    {"GET", "/runtime/memory/{project_id}/{namespace}/{key}", kRuntime},
    {"PUT", "/runtime/memory/{project_id}/{namespace}/{key}", kRuntime},
    {"DELETE", "/runtime/lessons/{lesson_id}", kRuntime},
    {"GET", "/runtime/plans/{plan_id}", kRuntime},

    {"POST", "/assistant/runs/{run_id}/place-game", kGames},
    {"GET", "/assistant/project-team/{project_seq}", kTeamMode},
    {"GET", "/assistant/team/projects/{project_seq}", kTeamMode},
    {"PUT", "/assistant/team/projects/{project_seq}/settings", kTeamMode},
    {"GET", "/assistant/claude-auth", kSignIn},
    {"GET", "/assistant/ai-auth", kSignIn},
    {"GET", "/assistant/components", kComponents},
    {"GET", "/assistant/components-check", kComponents},
    {"POST", "/assistant/components/{component_id}/install", kComponents},
    {"GET", "/assistant/get-ready", kGetReady},
    {"GET", "/assistant/get-ready/status", kGetReady},
    {"POST", "/assistant/get-ready/{action}", kGetReady},  // start, pause, resume

    {"GET", "/assistant/pipelines", kPipelines},
    {"GET", "/assistant/pipelines/templates/{template_id}", kPipelines},
    {"POST", "/assistant/pipelines/run", kPipelines},
    {"GET", "/assistant/pipelines/runs", kPipelines},
    {"GET", "/assistant/pipelines/runs/{run_id}", kPipelines},
    {"POST", "/assistant/pipelines/runs/{run_id}/resume", kPipelines},
    {"POST", "/assistant/pipelines/runs/{run_id}/stop", kPipelines},
    {"GET", "/gamedev/projects", kGames},
    {"GET", "/gamedev/{game}/pipeline", kGames},
    {"GET", "/gamedev/{game}/pipeline/next", kGames},
    {"POST", "/gamedev/{game}/pipeline/template", kGames},
    {"POST", "/gamedev/{game}/pipeline/step/update", kGames},
    {"POST", "/gamedev/{game}/pipeline/run", kGames},

};

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const PendingRoute> pending_routes() { return kPending; }

// Operation ids are numbered in table order ("pending_1", "pending_2", ...), so they stay unique
// as Routes::add demands. For example, the first entry, GET /projects/{project_id}, becomes
// pending_1 with "read" and the text "Not part of this Qov yet: Projects (qov projects,
// /project).", while its POST neighbour becomes pending_2 with "write". Routes::add rejects a
// repeated method and path, so one path can appear here under several methods but each method only
// once.
Routes pending_route_table() {
  Routes table;
  int n = 0;
  for (const PendingRoute& p : kPending) {
    // The same sentence is used as the route's description and inside the 501 body. The handler
    // captures it by value because needs ends with this iteration.
    const std::string needs = "Not part of this Qov yet: " + std::string(p.feature) + ".";
    // Every entry gets the tag "pending". The permission argument is "read" only for GET and
    // "write" for any other method.
    table.add(Route(std::string(p.method), std::string(p.path), "pending_" + std::to_string(++n), "pending",
                    p.method == "GET" ? "read" : "write", needs,
                    [needs](RequestContext&) { return Answer(501, sdk::not_ready_body(needs)); }));
  }
  return table;
}

}  // namespace host
