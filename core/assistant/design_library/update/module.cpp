// Routes of the refresher:
//   POST /discover/update   {"n"?} starts a refresh run here -> the status record (state "off" when not allowed)
//   GET  /discover/update   the current and last runs -> the status record
#include <tuple>

#include "core/assistant/design_library/update/update.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"

namespace core::assistant::design_library::update {

// Defined with the model code; module() calls it so the model name is read once when the module
// loads.
void load_model();

namespace {

// How long the host-stop handler lets stop_runs wait for a run thread before leaving it running.
constexpr auto kStopBound = std::chrono::seconds(30);

// Turns the (item, checks, usd) result into a three-element array for callers of the module's
// functions.
Json triple(const std::tuple<Json, Json, double>& t) {
  return Json::array({std::get<0>(t), std::get<1>(t), std::get<2>(t)});
}

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("POST", "/discover/update", "start_library_update", "discover", "spend",
                           "Start writing new Discover examples on this computer",
                           [ctx](sdk::RequestContext& c) {
                             // `n` defaults to 4 when the body is not a record or has no "n". The
                             // TypeError that whole raises for a bad `n` is answered as 422, and a
                             // float passes because whole cuts it toward zero.
                             const Json n = c.body.is_object() ? c.body.value("n", Json(4)) : Json(4);
                             try {
                               return sdk::Answer(200, start(ctx, n));
                             } catch (const py::TypeError& e) {
                               throw sdk::HTTPException(422, std::string(e.what()));
                             }
                           })
                    .with_body(Json{{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}}));
  // Reads only the log and the thread state; it starts nothing and spends nothing.
  out.push_back(sdk::Route("GET", "/discover/update", "library_update_status", "discover", "read",
                           "The Discover refresher's current and last runs",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, status(ctx)); }));
  return out;
}

// On host stop, every run is asked to stop and waited on for up to 30 s; a thread still running
// after that is left detached and only a warning is logged.
void on_start(const sdk::ModuleContext& ctx) {
  sdk::on_host_stop([ctx] {
    if (!stop_runs(kStopBound) && ctx.logger) ctx.logger->warning("the library refresh did not stop in time");
  });
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // Reads the model name before the functions are exposed, so MODEL() answers from the cache.
  load_model();
  return {"core.assistant.design_library.update",
          {
              def("FEEDS",
                  [] {
                    Json out = Json::array();
                    // Each (label, url) pair becomes a two-element array.
                    for (const auto& [label, url] : FEEDS()) out.push_back(Json::array({label, url}));
                    return out;
                  }),
              def("UA", [] { return UA(); }),
              def("MODEL", &MODEL),
              def("_SECTIONS", [] { return _SECTIONS(); }),
              def("_clean", &_clean, arg("s")),
              def("inspiration", &inspiration, arg("per_feed") = 8),
              def("_ask",
                  [](const sdk::ModuleContext& ctx, const std::string& prompt, int64_t max_tokens) {
                    // Tuple results are turned into arrays, and paths into strings, so every
                    // exposed function returns JSON-friendly values.
                    auto [text, usage] = _ask(ctx, prompt, max_tokens);
                    return Json::array({text, usage});
                  },
                  arg("prompt"), arg("max_tokens") = 20000),
              def("_usd", &_usd, arg("u")),
              def("ideas",
                  [](const sdk::ModuleContext& ctx, const Json& insp, const Json& n, const Json& kinds) {
                    auto [picked, usd] = ideas(ctx, insp, n, kinds);
                    return Json::array({picked, usd});
                  },
                  arg("insp"), arg("n") = 4, arg("kinds") = nullptr),
              def("_write_prompt", &_write_prompt, arg("idea"), arg("errors") = nullptr, arg("previous") = ""),
              def("_parse", &_parse, arg("text")),
              def("tidy", &tidy, arg("it")),
              def("fix", &fix, arg("s")),
              def("_write_item",
                  [](const sdk::ModuleContext& ctx, const Json& idea) { return triple(_write_item(ctx, idea)); },
                  arg("idea")),
              def("_as_sections", &_as_sections, arg("it")),
              def("repair",
                  [](const sdk::ModuleContext& ctx, const Json& it, const Json& checks) {
                    return triple(repair(ctx, it, checks));
                  },
                  arg("it"), arg("checks")),
              def("_logf", [](const sdk::ModuleContext& ctx) { return _logf(ctx).string(); }),
              def("_cand", [](const sdk::ModuleContext& ctx) { return _cand(ctx).string(); }),
              def("_log", &_log, arg("entry")),
              def("run", &run, arg("n") = 4, arg("kinds") = nullptr),
              def("start", &start, arg("n") = 4),
              def("status", &status),
              def("allowed", &allowed),
          },
          routes,
          on_start};
}

}  // namespace core::assistant::design_library::update
