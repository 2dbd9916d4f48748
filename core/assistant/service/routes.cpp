// The chat's routes: turns, runs (list, transcript, stop) and approvals. The run's events stream on the host's run
// socket, /assistant/ws/<run id>, fed by the service through the context's publisher.
#include <cstdlib>

#include "core/assistant/service/internal.h"
#include "sdk/function.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/route.h"

namespace core::assistant::service {

namespace {

// Throws instead of returning, so a handler can refuse from any branch. The status becomes the
// HTTP code, and the body is a problem built from `kind` and `detail`. Because of [[noreturn]],
// the handler at 180 can be declared to return sdk::Answer yet have no return statement.
[[noreturn]] void refuse(int status, const std::string& kind, const std::string& detail) {
  throw sdk::HTTPException(status, detail, sdk::problem(kind, detail));
}

// Runs `f`, turning the service's refusals into answers: an unknown id 404, a bad value 422, a stopping server 503.
template <class F>
sdk::Answer answered(F&& f) {
  // Whatever `f` returns becomes the body of a 200 answer. Only the four exception types below are
  // translated. Anything else propagates unchanged, including an HTTPException thrown by `refuse`
  // or `number_param` inside `f`. ValueError and TypeError give the same 422 answer.
  try {
    return sdk::Answer(200, f());
  } catch (const ShuttingDown& e) {
    refuse(503, "server_down", e.what());
  } catch (const py::KeyError& e) {
    refuse(404, "not_found", e.what());
  } catch (const py::ValueError& e) {
    refuse(422, "invalid_input", e.what());
  } catch (const py::TypeError& e) {
    refuse(422, "invalid_input", e.what());
  }
}

// Reads a whole base-10 number from the query, or `fallback` when the parameter is missing or
// empty. For example, "12" gives 12, "" gives the fallback, and "12x" or "abc" are refused with
// 422.
int64_t number_param(const sdk::RequestContext& c, const std::string& name, int64_t fallback) {
  const std::string v = c.query_param(name);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  // `end` equal to the start means no digit was read. A character other than the terminator at
  // `end` means text follows the number. Both cases are refused.
  if (end == v.c_str() || *end != '\0') refuse(422, "invalid_input", "The query value " + name + " must be a number.");
  return n;
}

// The schema attached to POST /assistant/turns. Only "prompt" is required. Text, integer and
// number fields also accept null, and the four flags accept only booleans. The empty schema for
// "project" places no constraint on its value.
Json turn_schema() {
  Json props = Json::object();
  for (const char* text : {"prompt", "provider", "model", "module", "run_mode", "session_id", "lang", "game_project",
                           "crew_plan_id", "scope"}) {
    // Null is allowed here because the handler strips null members before decoding. A null is
    // therefore read the same as an absent field.
    props[text] = {{"type", Json::array({"string", "null"})}};
  }
  for (const char* flag : {"skip_next_card", "no_concepts", "skip_style_card", "skip_model_advice"}) {
    props[flag] = {{"type", "boolean"}};
  }
  for (const char* number : {"context_project_seq", "project_seq"}) props[number] = {{"type", Json::array({"integer", "null"})}};
  for (const char* number : {"budget_usd", "max_minutes"}) props[number] = {{"type", Json::array({"number", "null"})}};
  props["choices"] = {{"type", Json::array({"object", "null"})}};
  props["project"] = Json::object();
  return Json{{"type", "object"}, {"required", Json::array({"prompt"})}, {"properties", props}};
}

}  // namespace

// Builds the module's route table. Each handler captures `ctx` by value, so it stays usable after
// this function returns. Every route names its method, path, operation name, the "assistant"
// group, a read or write level and a description. Some routes also declare their parameters or
// body schema.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("POST", "/assistant/turns", "start_turn", "assistant", "write",
                         "One chat turn: a card to answer, or a run that streams on /assistant/ws/<run id>",
                         [ctx](sdk::RequestContext& c) {
                           // This check runs before `answered`. A body that is an array, a string
                           // or missing is refused with 422 before any decoding is attempted.
                           if (!c.body.is_object()) refuse(422, "invalid_input", "The body must be a JSON object with a prompt.");
                           return answered([&] {
                             TurnRequest req;
                             Json body = c.body;
                             // The chat sends empty texts and nulls for what it leaves out.
                             for (auto it = body.begin(); it != body.end();) {
                               // `erase` returns the iterator after the removed member. The loop
                               // therefore advances only when it keeps a member, and no member is
                               // skipped.
                               it = it->is_null() ? body.erase(it) : std::next(it);
                             }
                             // The null pointer serves only to pick TurnRequest's record. `decode`
                             // fills `req` from the cleaned copy, and "body" names where the
                             // values came from.
                             record_of(static_cast<const TurnRequest*>(nullptr)).decode(body, req, "body");
                             // The run's tools act with the credentials of this request, and with no others.
                             Caller caller;
                             // When the request has no HTTP side, the client key keeps its default
                             // value.
                             if (c.http != nullptr) caller.client_key = c.http->header("x-qov-client");
                             caller.bearer_token = c.bearer_token;
                             return start_turn(ctx, req, caller);
                           });
                         })
                  .with_body(turn_schema()));
  r.push_back(sdk::Route("GET", "/assistant/runs", "list_runs", "assistant", "read", "The recent chat runs, newest first",
                         [ctx](sdk::RequestContext& c) {
                           // Asks for 20 runs when no limit is given. A non-numeric limit is
                           // refused with 422 even though the call runs inside `answered`.
                           return answered([&] { return list_runs(ctx, number_param(c, "limit", 20)); });
                         })
                  .with_params({sdk::RouteParam("limit", "query", "integer")}));
  r.push_back(sdk::Route("GET", "/assistant/runs/{run_id}", "get_run", "assistant", "read",
                         "One run: its record and its events, oldest first",
                         [ctx](sdk::RequestContext& c) {
                           // The transcript defaults to 200 events. `run_id` is required by its
                           // parameter declaration.
                           return answered(
                               [&] { return get_run(ctx, c.path_param("run_id"), number_param(c, "events", 200)); });
                         })
                  .with_params({sdk::RouteParam("run_id", "path", "string", true),
                                sdk::RouteParam("events", "query", "integer")}));
  r.push_back(sdk::Route("POST", "/assistant/runs/{run_id}/stop", "stop_run", "assistant", "write",
                         "Stop a running run (its agents end at their next step)",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] { return stop_run(ctx, c.path_param("run_id")); });
                         })
                  .with_params({sdk::RouteParam("run_id", "path", "string", true)}));
  r.push_back(sdk::Route("GET", "/assistant/approvals", "list_approvals", "assistant", "read",
                         "The approvals that runs wait for, oldest first",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] {
                             const std::string session = c.query_param("session");
                             // A missing or empty `session` query is passed as no session at all,
                             // not as an empty id.
                             return list_approvals(ctx, session.empty() ? std::nullopt
                                                                        : std::optional<std::string>(session));
                           });
                         })
                  .with_params({sdk::RouteParam("session", "query")}));
  r.push_back(sdk::Route("POST", "/assistant/approvals/{approval_id}", "resolve_approval", "assistant", "write",
                         "Allow or deny one approval (one decision by a person; never in bulk)",
                         [ctx](sdk::RequestContext& c) {
                           const Json& b = c.body;
                           // "allow" must be a JSON boolean. The string "true" or the number 1 is
                           // refused. This validation runs before `answered`, so its 422 carries
                           // this message.
                           if (!b.is_object() || !b.contains("allow") || !b["allow"].is_boolean()) {
                             refuse(422, "invalid_input", "The body must say {\"allow\": true} or {\"allow\": false}.");
                           }
                           std::optional<std::string> choice;
                           // An absent or null "choice" means no choice. Any other non-text value,
                           // such as 3, is refused.
                           if (b.contains("choice") && !b["choice"].is_null()) {
                             if (!b["choice"].is_string()) refuse(422, "invalid_input", "The choice must be text.");
                             choice = b["choice"].get<std::string>();
                           }
                           return answered([&] {
                             // Reading b["allow"] here depends on the check at 119 having already
                             // confirmed the key exists and holds a boolean.
                             return resolve_approval(ctx, c.path_param("approval_id"), b["allow"].get<bool>(), choice);
                           });
                         })
                  .with_params({sdk::RouteParam("approval_id", "path", "string", true)})
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"allow"})},
                                  {"properties", {{"allow", {{"type", "boolean"}}}, {"choice", {{"type", "string"}}}}}}));
  r.push_back(sdk::Route("GET", "/assistant/history", "chat_history", "assistant", "read",
                         "The chat's newest conversation (of a project), its saved setup and its last turns",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] {
                             const std::string p = c.query_param("project_seq");
                             std::optional<int64_t> seq;
                             // `project_seq` is parsed only when present, so the fallback 0 is
                             // never used. An absent value stays as no project. `limit` defaults
                             // to 1, the newest conversation.
                             if (!p.empty()) seq = number_param(c, "project_seq", 0);
                             return chat_history(ctx, number_param(c, "limit", 1), seq);
                           });
                         })
                  .with_params({sdk::RouteParam("limit", "query", "integer"),
                                sdk::RouteParam("project_seq", "query", "integer")}));
  r.push_back(sdk::Route("PUT", "/assistant/chat-setup", "save_chat_setup", "assistant", "write",
                         "Keep the chat's provider and model (per project, or without one)",
                         [ctx](sdk::RequestContext& c) {
                           const Json& b = c.body;
                           // This handler checks only that "setup" exists. Its type is declared in
                           // the body schema, and its contents are handled by `save_chat_setup`.
                           if (!b.is_object() || !b.contains("setup")) {
                             refuse(422, "invalid_input", "The body must hold {\"setup\": {\"provider\", \"model\"}}.");
                           }
                           std::optional<int64_t> seq;
                           // A null `project_seq` counts as absent. A fractional value like 2.5,
                           // or a string like "2", is refused.
                           if (b.contains("project_seq") && !b["project_seq"].is_null()) {
                             if (!b["project_seq"].is_number_integer()) {
                               refuse(422, "invalid_input", "The project_seq must be a whole number.");
                             }
                             seq = b["project_seq"].get<int64_t>();
                           }
                           return answered([&] { return save_chat_setup(ctx, b["setup"], seq); });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"setup"})},
                                  {"properties", {{"setup", {{"type", "object"}}},
                                                  {"project_seq", {{"type", Json::array({"integer", "null"})}}}}}}));
  r.push_back(sdk::Route("GET", "/assistant/catalog", "chat_catalog", "assistant", "read",
                         "The providers that can answer on this computer and their models",
                         [ctx](sdk::RequestContext&) { return answered([&] { return chat_catalog(ctx); }); }));
  r.push_back(sdk::Route("POST", "/assistant/sessions/{session_id}/{verb}", "session_action", "assistant", "write",
                         "Stop, interrupt, resume or end a conversation's runs",
                         [ctx](sdk::RequestContext& c) {
                           // `verb` is passed through unchecked here. Deciding which verbs exist
                           // is left to `session_action`.
                           return answered(
                               [&] { return session_action(ctx, c.path_param("session_id"), c.path_param("verb")); });
                         })
                  .with_params({sdk::RouteParam("session_id", "path", "string", true),
                                sdk::RouteParam("verb", "path", "string", true)}));
  r.push_back(sdk::Route("POST", "/assistant/sessions/{session_id}/permissions/{request_id}", "answer_permission",
                         "assistant", "write", "Answer an agent's permission request",
                         [](sdk::RequestContext& c) -> sdk::Answer {
                           refuse(404, "not_found",
                                  "No permission request waits under the id " + c.path_param("request_id") +
                                      ": the agents of this server ask through /assistant/approvals.");
                         })
                  .with_params({sdk::RouteParam("session_id", "path", "string", true),
                                sdk::RouteParam("request_id", "path", "string", true)}));
  // The vector lists the routes in the order they were pushed.
  return r;
}

}  // namespace core::assistant::service
