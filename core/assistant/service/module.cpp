/*
 * Exposes the service to the module host. record_of describes TurnRequest's fields once, and
 * to_json and from_json go through that description. module() registers named functions, most of
 * them card builders that each get a normalized request, along with the routes and a start hook
 * that closes runs left open and arranges shutdown at host stop. TurnRequest itself is added last
 * as a callable. Its signature comes from a default request's JSON, so every field but prompt has
 * a default, and a call goes through turn_request, which checks the keyword names before anything
 * is decoded.
 */
#include "core/assistant/service/internal.h"
#include "lib/log.h"
#include "sdk/module.h"

namespace core::assistant::service {

// Handed to the host in module() as the module's route table.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

// The pointer argument only picks this overload by type, so callers pass nullptr. The static local
// builds the field list on the first call and reuses it after that.
const sdk::Record<TurnRequest>& record_of(const TurnRequest*) {
  static const sdk::Record<TurnRequest> r(
      "TurnRequest",
      {sdk::field("prompt", &TurnRequest::prompt), sdk::field("provider", &TurnRequest::provider),
       sdk::field("model", &TurnRequest::model), sdk::field("module", &TurnRequest::module),
       sdk::field("project", &TurnRequest::project), sdk::field("run_mode", &TurnRequest::run_mode),
       sdk::field("budget_usd", &TurnRequest::budget_usd), sdk::field("max_minutes", &TurnRequest::max_minutes),
       sdk::field("skip_next_card", &TurnRequest::skip_next_card),
       sdk::field("no_concepts", &TurnRequest::no_concepts),
       sdk::field("skip_style_card", &TurnRequest::skip_style_card),
       sdk::field("skip_model_advice", &TurnRequest::skip_model_advice),
       sdk::field("choices", &TurnRequest::choices), sdk::field("session_id", &TurnRequest::session_id),
       sdk::field("lang", &TurnRequest::lang),
       sdk::field("context_project_seq", &TurnRequest::context_project_seq),
       sdk::field("project_seq", &TurnRequest::project_seq), sdk::field("game_project", &TurnRequest::game_project),
       sdk::field("crew_plan_id", &TurnRequest::crew_plan_id), sdk::field("scope", &TurnRequest::scope),
       sdk::field("tools", &TurnRequest::tools)});
  return r;
}
// nlohmann finds to_json and from_json by argument-dependent lookup, so Json(r) and
// j.get<TurnRequest>() both go through the record above.
void to_json(Json& j, const TurnRequest& r) { j = record_of(&r).to_json(r); }
void from_json(const Json& j, TurnRequest& r) { record_of(&r).decode(j, r, "TurnRequest"); }

namespace {

// TurnRequest(**fields): the record, built by name as Python builds it; a field it lacks is refused.
Json turn_request(const sdk::Args& args) {
  // The messages copy Python's own TypeError wording for a constructor called the wrong way.
  if (!args.positional.empty()) throw py::TypeError("TurnRequest() takes keyword arguments only");
  const auto& fields = record_of(static_cast<const TurnRequest*>(nullptr)).fields();
  // Each keyword is checked by a linear scan of the record's field names. An unknown name, for
  // example "promt", throws before any field is decoded.
  for (const auto& [key, value] : args.keywords.items()) {
    bool known = false;
    for (const auto& f : fields) known = known || f.name == key;
    if (!known) throw py::TypeError("TurnRequest.__init__() got an unexpected keyword argument '" + key + "'");
  }
  // prompt is the only required field. It is checked after the names, so an unknown keyword is
  // reported ahead of a missing prompt.
  if (!args.keywords.contains("prompt")) {
    throw py::TypeError("TurnRequest.__init__() missing 1 required positional argument: 'prompt'");
  }
  TurnRequest r;
  // Decoding writes over a default TurnRequest, so any field left out keeps its default value.
  record_of(static_cast<const TurnRequest*>(nullptr)).decode(args.keywords, r, "TurnRequest");
  // Converted back to JSON through to_json, so the caller gets the record with every field filled
  // in.
  return Json(r);
}

// The markers of a reply as records: {name, args, text, error} each, in order.
Json tool_markers_call(const std::string& reply) {
  // A reply with no tool markers gives an empty array, not null.
  Json out = Json::array();
  for (const auto& m : parse_tool_markers(reply)) {
    // Only name, args, text and error are kept; the marker's start and end offsets are dropped.
    out.push_back(Json{{"name", m.name}, {"args", m.args}, {"text", m.text}, {"error", m.error}});
  }
  return out;
}

// Every marker of a reply as records: {kind, text, error, path, body, old_text, new_text, name, args} each, in order.
Json markers_call(const std::string& reply) {
  Json out = Json::array();
  for (const auto& m : parse_markers(reply)) {
    // kind, text and error are in every record; the other keys depend on the kind.
    Json r{{"kind", marker_word(m.kind)}, {"text", m.text}, {"error", m.error}};
    // CREATE_FILE gets path and then body in the branch below; EDIT_FILE gets path, old_text and
    // new_text; SHELL and SEARCH get body only; TOOL gets name and args.
    if (m.kind == MarkerKind::CreateFile || m.kind == MarkerKind::EditFile) r["path"] = m.path;
    if (m.kind == MarkerKind::EditFile) {
      r["old_text"] = m.old_text;
      r["new_text"] = m.new_text;
    } else if (m.kind != MarkerKind::Tool) {
      r["body"] = m.body;
    } else {
      r["name"] = m.tool.name;
      r["args"] = m.tool.args;
    }
    out.push_back(std::move(r));
  }
  return out;
}

Json route_card_call(const TurnRequest& req) {
  Json decision;
  // _route_card fills decision through its out parameter, and both are returned together in one
  // object.
  Json card = _route_card(_normalized(req), decision);
  return Json{{"card", card}, {"decision", decision}};
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  // A parameter that takes the context is not among the named args, so callers name only the
  // others.
  sdk::Module m{
      "core.assistant.service",
      {
          def("start_turn", static_cast<Json (*)(const sdk::ModuleContext&, const TurnRequest&)>(&start_turn), arg("req")),
          def("_normalized", [](const TurnRequest& req) { return Json(_normalized(req)); }, arg("req")),
          def("_route_card", &route_card_call, arg("req")),
          def("_readiness_card",
              [](const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
                return _readiness_card(ctx, _normalized(req), module);
              },
              arg("req"), arg("module")),
          def("_team_card",
              [](const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
                return _team_card(ctx, _normalized(req), module);
              },
              arg("req"), arg("module")),
          def("_choices_card",
              [](const TurnRequest& req, const std::string& module) {
                return _choices_card(_normalized(req), module);
              },
              arg("req"), arg("module")),
          def("_connect_ai_card",
              [](const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
                return _connect_ai_card(ctx, _normalized(req), module);
              },
              arg("req"), arg("module")),
          def("_provider_of", &_provider_of, arg("provider")),
          def("_model_of", &_model_of, arg("provider"), arg("model")),
          def("_model_ready", &_model_ready, arg("provider")),
          def("_brief_of", &_brief_of, arg("req"), arg("module"), arg("folder")),
          def("_team_of", &_team_of, arg("req"), arg("module")),
          def("_needs_card",
              [](const TurnRequest& req, const std::string& module, const Json& missing) {
                // missing must be a list; any other JSON type is refused with an argument-type
                // error before _needs_card is called.
                if (!missing.is_array()) sdk::raise_argument_type("missing", "list", missing);
                return _needs_card(_normalized(req), module, missing);
              },
              arg("req"), arg("module"), arg("missing")),
          def("_tool_markers", &tool_markers_call, arg("reply")),
          def("_markers", &markers_call, arg("reply")),
          def("workspaces_root", [](const sdk::ModuleContext& ctx) { return Json(workspaces_root(ctx).string()); }),
          def("RESEARCH_TOOLS", [] { return RESEARCH_TOOLS(); }),
          def("interrupt", &interrupt, arg("session_id")),
          def("shown_result", &shown_result, arg("body")),
          def("list_runs", &list_runs, kw_only(), arg("limit") = 20),
          def("chat_history", &chat_history, arg("limit") = 1, arg("project_seq") = nullptr),
          def("save_chat_setup", &save_chat_setup, arg("setup"), arg("project_seq") = nullptr),
          def("chat_catalog", &chat_catalog),
          def("session_action", &session_action, arg("session_id"), arg("verb")),
          def("get_run", &get_run, arg("run_id"), kw_only(), arg("events") = 200),
          def("stop_run", &stop_run, arg("run_id")),
          def("list_approvals", &list_approvals, arg("session") = nullptr),
          def("resolve_approval", &resolve_approval, arg("approval_id"), arg("allow"), arg("choice") = nullptr),
      },
      routes,
      [](const sdk::ModuleContext& ctx) {
        // Runs that a server left running when it ended are finished in the record now.
        auto service = Service::of(ctx);
        // Runs in the start hook, ahead of the shutdown registration, so any orphaned run is
        // closed before new work can begin.
        service->store().close_orphans(service->now());
        // shutdown() is registered to run when the host stops.
        sdk::on_host_stop([] { shutdown(); });
      }};
  sdk::FunctionDef request;
  request.name = "TurnRequest";
  std::vector<sdk::Param> params;
  // The default-constructed request's JSON gives each field its default value for the signature.
  const TurnRequest defaults;
  const Json fields = Json(defaults);
  for (const auto& [key, value] : fields.items()) {
    // prompt gets no default (nullopt), which makes it the one required parameter; every other
    // field takes the value from the default request.
    params.push_back(sdk::Param{key, key == "prompt" ? std::nullopt : std::optional<Json>(value), true});
  }
  request.signature = std::make_shared<const sdk::Signature>("TurnRequest", params);
  // The context is ignored: turn_request needs only the arguments.
  request.call = [](const sdk::ModuleContext&, const sdk::Args& args) { return turn_request(args); };
  // Appended after the def list, so TurnRequest comes last among the module's functions.
  m.functions.push_back(std::move(request));
  return m;
}

}  // namespace core::assistant::service
