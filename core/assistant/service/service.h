// core.assistant.service — the assistant service of this host: one chat turn from the prompt to a card or a run.
//
// A turn (`start_turn` with a `TurnRequest`) is answered by rule, never by a model: the router picks the module (not
// confident: an `ask` card with its candidates), the readiness auditor says what is missing (a `needs` card), a team
// sentence becomes the team card (`crew_plan`), a new build gets the choices card (`choices`), and a turn without a
// ready AI model gets `connect_ai`. Otherwise the turn starts a run: the team (the saved team of the plan, else the
// module's builder) runs through the conductor on a worker thread owned by the service, each agent with its system
// prompt and the configured provider, every step published on the run's socket (`run_started`, `assistant_text`,
// `team_run`, `files`, `approval_required`, `stopped`, `error`, `run_finished`) and kept in the server's database.
//
// The other modules are looked up by name in the process's registry when a turn needs them, so a module that is not
// loaded only takes its step away (no team card, no brief) or makes the run end with an honest "unavailable".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/record.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::service {

using qov::Json;

// The request of one turn, as the chat sends it (POST /assistant/turns) and as the scheduled agents build it.
struct TurnRequest {
  std::string prompt;
  std::string provider = "claude";              // empty: "claude"
  std::optional<std::string> model;             // empty or null: the provider's default
  std::optional<std::string> module;            // a module picked by the user (the answer of an `ask` card)
  Json project = nullptr;                       // a project name or number, as the scheduled agents pass it
  std::optional<std::string> run_mode;          // "autonomous" never shows a card that can be skipped
  std::optional<double> budget_usd;             // the run's cap in dollars; null: DEFAULT_BUDGET_USD
  std::optional<double> max_minutes;            // the run's time cap; null: DEFAULT_MAX_MINUTES
  bool skip_next_card = false;
  bool no_concepts = false;
  bool skip_style_card = false;
  bool skip_model_advice = false;
  Json choices = nullptr;                       // the answer of a choices card (a CardAnswer), or null
  std::optional<std::string> session_id;        // continue this conversation (its last runs reach the agents)
  std::string lang = "en";
  std::optional<int64_t> context_project_seq;   // the project in the chat's context
  std::optional<int64_t> project_seq;           // the answer of an `ask_project` card
  std::optional<std::string> game_project;
  std::optional<std::string> crew_plan_id;      // a saved team to run
  std::optional<std::string> scope;             // "studio": work without the project
  Json tools = nullptr;                         // the provider's own tools the agents may use: RESEARCH_TOOLS or null
};
const sdk::Record<TurnRequest>& record_of(const TurnRequest*);
void to_json(Json& j, const TurnRequest& r);
void from_json(const Json& j, TurnRequest& r);

inline constexpr double DEFAULT_BUDGET_USD = 2.0;
inline constexpr double DEFAULT_MAX_MINUTES = 30.0;
// The largest caps a run takes: a day of work and a thousand dollars. Past them a cap is a mistake (or an attempt
// to overflow the run's timer), refused rather than trusted.
inline constexpr double MAX_MAX_MINUTES = 24 * 60;
inline constexpr double MAX_BUDGET_USD = 1000.0;
// The longest prompt a turn takes, in characters.
inline constexpr size_t MAX_PROMPT = 20000;

// The tools of a research turn: Claude's own web search and web fetch, run by the provider inside the messages
// request. The only tool set a turn takes.
const Json& RESEARCH_TOOLS();

// The folder of built projects (the setting `workspaces_root`, else "~/Qov Projects"); sketches and research live
// there too. A turn whose `project` is a folder inside it works in that folder.
std::filesystem::path workspaces_root(const sdk::ModuleContext& ctx);

// A new, empty folder under workspaces_root() named `slug`, or `slug-2`, `slug-3`... when the name is taken.
// OSError when it cannot be made.
std::filesystem::path new_project_folder(const sdk::ModuleContext& ctx, const std::string& slug);

// ---- The turn ------------------------------------------------------------------------------------------------------

// The request with its defaults filled in and its fields checked: ValueError for an empty prompt, one longer than
// MAX_PROMPT, `choices` that is neither null nor an object, or a cap (`budget_usd`, `max_minutes`) that is negative,
// not finite or above its maximum. A cap of 0 or null takes its default.
TurnRequest _normalized(TurnRequest req);

// Who sent a turn: the credentials of its request, with which the run's tool calls reach the server's own
// routes, so that an agent never acts with more rights than the person who started the run. Kept in memory for the
// run's life only; never stored, logged or published.
struct Caller {
  std::string client_key;    // the request's X-Qov-Client
  std::string bearer_token;  // the request's "Authorization: Bearer ..." token, when it had one
};

// The answer of a turn: a card ({"status": <card kind>, "module", "session_id", ...}) or a started run
// ({"status": "running", "session_id", "run_id", "module"}). A turn without a caller (the scheduled agents, `call`)
// runs no tools: its agents' tool calls are refused.
Json start_turn(const sdk::ModuleContext& ctx, const TurnRequest& req);
Json start_turn(const sdk::ModuleContext& ctx, const TurnRequest& req, const Caller& caller);

// The card steps alone, in their order; null when the turn may run. `session_id` is put in every card.
// `context_module` is the module of the project the turn works on, when it has one.
Json _route_card(const TurnRequest& req, Json& decision, const std::optional<std::string>& context_module = std::nullopt);
Json _readiness_card(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module);
Json _team_card(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module);
Json _choices_card(const TurnRequest& req, const std::string& module);
Json _connect_ai_card(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module);
// The `needs` card of a module's missing requirements (the `missing` items of readiness verdicts): one line each,
// each requirement once, with the texts the verdict gives.
Json _needs_card(const TurnRequest& req, const std::string& module, const Json& missing);

// The provider a turn runs with ("claude" for an empty one, "openai" for "codex").
std::string _provider_of(const std::string& provider);
// The model id a provider's API takes for the model the chat names: the chat's short names of the command-line
// tools ("opus", "sonnet", "astra") are no API ids, so "opus" becomes the default Opus model and any other short
// name the provider's default (empty); an API id ("claude-...", "gpt-...", "o3", any model of another provider)
// stays as it is.
std::string _model_of(const std::string& provider, const std::string& model);
// Whether the provider has what it needs to answer (its key; a local Ollama needs none).
bool _model_ready(const sdk::ModuleContext& ctx, const std::string& provider);
// The build brief of a card's answer (core.assistant.build_cards `brief`), else the prompt itself.
std::string _brief_of(const TurnRequest& req, const std::string& module, const std::string& folder);
// The team a run works with: the members of the saved team `crew_plan_id` (the store the Team screen's routes
// write, teams/saved_teams.json under the runtime home), else the module's builder.
Json _team_of(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module);

// ---- Runs ----------------------------------------------------------------------------------------------------------

// {"runs": [...]} newest first: run_id, session_id, module, provider, model, status, started_at, duration_s.
Json list_runs(const sdk::ModuleContext& ctx, int64_t limit = 20);
// {"meta": <the run's record>, "events": <its last `events` events, oldest first>}; KeyError for an unknown run.
Json get_run(const sdk::ModuleContext& ctx, const std::string& run_id, int64_t events = 200);
// Stops a live run through its stop token: {"status": "stopping", "stopped": true}; {"status": <its status>,
// "stopped": false} for a finished one; KeyError for an unknown run.
Json stop_run(const sdk::ModuleContext& ctx, const std::string& run_id);

// ---- Approvals -----------------------------------------------------------------------------------------------------

// {"approvals": [...]}: the pending approvals, oldest first, one session's when `session` is given.
Json list_approvals(const sdk::ModuleContext& ctx, const std::optional<std::string>& session = std::nullopt);
// Answers a pending approval: {"status": "allowed" | "denied", "choice"}; KeyError for an unknown id, ValueError for
// one that was already answered.
Json resolve_approval(const sdk::ModuleContext& ctx, const std::string& approval_id, bool allow,
                      const std::optional<std::string>& choice = std::nullopt);

// ---- The chat's own state ---------------------------------------------------------------------------------------------

// What a chat that starts again reads: {"session_id" (its newest conversation, of the project when given; "" when
// none), "setup" (the saved {provider, model, run_mode, crew_plan_id}, else the conversation's provider and model;
// null), "project_seq", "turns" (the conversation's last `limit` runs, oldest first)}.
Json chat_history(const sdk::ModuleContext& ctx, int64_t limit = 1, const std::optional<int64_t>& project_seq = std::nullopt);
// Keeps the chat's setup (its provider, model, run_mode and crew_plan_id texts), per project or without one.
Json save_chat_setup(const sdk::ModuleContext& ctx, const Json& setup, const std::optional<int64_t>& project_seq = std::nullopt);
// The providers that can answer here ({id, label, available}) and each one's models ({id, tools}).
Json chat_catalog(const sdk::ModuleContext& ctx);
// A conversation's control: "stop" and "interrupt" stop its live runs, "end" also, "resume" says that nothing is
// paused. KeyError for an unknown conversation, ValueError for another verb.
Json session_action(const sdk::ModuleContext& ctx, const std::string& session_id, const std::string& verb);

// Stops the live runs of a conversation (each ends at its next step and is then done).
void interrupt(const sdk::ModuleContext& ctx, const std::string& session_id);

// Ends every run (their stop tokens, then their threads) and refuses new ones. Called at the host's shutdown.
void shutdown();

sdk::Module module();

}  // namespace core::assistant::service
