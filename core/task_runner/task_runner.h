// core.task_runner — runs a project's agents on a task sent over the project's activity feed (/ws/<project>), and
// makes a project with its team from one sentence (POST /quickstart).
//
// A `run_task` message ({"type": "run_task", "task", "direct"?}) starts one run of the project's agents through the
// conductor, each agent answered by its model provider; the run's steps are published on the feed (`agent_activity`,
// `agent_thinking`, `agent_speaking`, `agent_tool`, `agent_idle`, `task_complete`). When the project's
// `design_review` gate holds the run, the feed carries `design_approval_pending`, and a `design_approval` message
// ({"approved", "request_id"?, "feedback"?}) decides it. A task the host cannot run (unknown project, no agents, no
// model ready, a run already going) is answered to the sender with an `error` event and its problem.
//
// Runs and the agents' work items (status, role, title) are rows of the server's database. One run per project;
// runs go on the runner's threads and are cancelled by their stop tokens when the host stops.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::task_runner {

using qov::Json;

// Creates the `task_runs` and `work_items` tables when missing.
void ensure_schema(sdk::Database& db);

// The sentence of a task or quick start that finds no model ready.
std::string no_model_sentence();

// ---- Quick start ----------------------------------------------------------------------------------------------

// A task the host cannot take on: the problem kind its answer carries, and the sentence the user reads (what()).
class Refusal : public std::runtime_error {
 public:
  Refusal(std::string kind, const std::string& message) : std::runtime_error(message), kind(std::move(kind)) {}
  std::string kind;
};

// The model a new project works with: the first provider with a key (a local Ollama when it answers), and that
// provider's first pick for the tier of `model_tier` ("flagship", "balanced" (also empty), "economy"). nullopt when
// no provider is ready.
std::optional<std::pair<std::string, std::string>> pick_model(const std::string& model_tier);

// The project type a quick-start prompt asks for: the build vertical of the prompt (core.assistant.build_cards)
// as a project type ("web", "ios", "android", "macos", "ml", "game"), "web" when the prompt names none.
std::string detected_type(const std::string& prompt);

// Makes the project, its team (the team template of its type, from core.agents) and agents on the picked model, and
// keeps the target and its settings in the project's configuration, in one transaction. The answer has the fields
// of the command line's QuickStartResponse. Raises py::ValueError for an empty prompt or a setting that is not
// text; a Refusal ("ai_signed_out") when no model is ready.
Json quickstart(const sdk::ModuleContext& ctx, const std::string& prompt, const std::string& target,
                const Json& target_config);

// ---- Runs ----------------------------------------------------------------------------------------------------

// Starts a run of the project's agents on `task` on a runner thread; the run's id. Raises Refusal: "not_found" for
// an unknown project, "invalid_input" for an empty task or a project without agents, "ai_signed_out" when no model
// is ready, "busy" when the project has a run going.
int64_t run_task(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& task, bool direct = true);

// The project's runs, newest first: {id, project_id, task, direct, status, error, started_at, finished_at}.
Json list_runs(const sdk::ModuleContext& ctx, int64_t project_id);

// The project's work items, oldest first: {id, project_id, run_id, agent_id, agent_name, role, title, status,
// created_at, updated_at}. Status: "todo", "in_progress", "done" or "failed".
Json work_items(const sdk::ModuleContext& ctx, int64_t project_id);
// ---- Kanban queue (the work items as the shell's `kanban` shows them) ------------------------------------------

// The statuses a board shows, in order: todo, in_progress, review, done, failed.
const std::vector<std::string>& KANBAN_STATUSES();
// A task: {id, status, assigned_role, title, agent_name, run_id, created_at, updated_at}.
// {status: [task, ...]} with every status of KANBAN_STATUSES present.
Json kanban_board(const sdk::ModuleContext& ctx, int64_t project_id);
// {todo, in_progress, review, done, failed, total}: counts.
Json kanban_stats(const sdk::ModuleContext& ctx, int64_t project_id);
// {"tasks": [task, ...], "count"}, oldest first, only `status` when it is not empty (py::ValueError for another).
Json kanban_tasks(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& status = "");
// Removes the project's work items and returns how many; Refusal "busy" while the project has a run going.
int64_t clear_work_items(const sdk::ModuleContext& ctx, int64_t project_id);
// GET /kanban/{project_id}/board, /stats, /tasks; DELETE /kanban/{project_id}/clear.
std::vector<sdk::Route> kanban_routes(const sdk::ModuleContext& ctx);

// Sets an item's status; false for an unknown item. py::ValueError for another status.
bool _set_work_item(const sdk::ModuleContext& ctx, int64_t item_id, const std::string& status);

// Decides the project's pending design review: the request `request_id`, else its oldest pending `design_review`.
// The decided request's id; Refusal "not_found" when nothing waits.
int64_t design_approval(int64_t project_id, bool approved, std::optional<int64_t> request_id = std::nullopt,
                        const std::string& feedback = "");

// A client's message on a project feed (`channel` "project/<id>"): run_task and design_approval are acted on,
// anything else answered with a not_ready_yet error. Refusals go back through `reply` only.
void on_feed_message(const sdk::ModuleContext& ctx, const std::string& channel, const Json& message,
                     const std::function<void(const Json&)>& reply);

// Whether the project has a run going.
bool running(int64_t project_id);
// Stops every run (stop tokens, then joins their threads); the host's stop calls it.
void stop_all();

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);
sdk::Module module();

}  // namespace core::task_runner
