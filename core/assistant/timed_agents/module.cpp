// Routes of the scheduled agents:
//   GET    /assistant/schedules        every schedule, shown form
//   POST   /assistant/schedules        create one from a spec -> the new schedule
//   PATCH  /assistant/schedules/{id}   change fields -> the schedule (404 when none has the id)
//   DELETE /assistant/schedules/{id}   remove it -> {"deleted": true} (404 when none has the id)
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/request_body.h"

namespace core::assistant::timed_agents {

namespace {

Json answer_or_refuse(const std::function<Json()>& f) {
  try {
    return sdk::answering(f);
  } catch (const py::TypeError& e) {
    sdk::refuse(422, "invalid_input", e.what());
  }
}

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/assistant/schedules", "list_schedules", "assistant", "read", "Scheduled agents",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, list_schedules(ctx)); }));
  out.push_back(sdk::Route("POST", "/assistant/schedules", "create_schedule", "assistant", "outward",
                           "Schedule an agent", [ctx](sdk::RequestContext& c) {
                             const Json& spec = sdk::object_body(c);
                             return sdk::Answer(200, answer_or_refuse([&] { return create(ctx, spec); }));
                           }));
  out.push_back(sdk::Route("PATCH", "/assistant/schedules/{id}", "update_schedule", "assistant", "outward",
                           "Change a scheduled agent", [ctx](sdk::RequestContext& c) {
                             const Json& patch = sdk::object_body(c);
                             Json s = answer_or_refuse([&] { return update(ctx, c.path_param("id"), patch); });
                             if (s.is_null()) sdk::refuse(404, "not_found", "No schedule has that id.");
                             return sdk::Answer(200, s);
                           }));
  out.push_back(sdk::Route("DELETE", "/assistant/schedules/{id}", "delete_schedule", "assistant", "outward",
                           "Remove a scheduled agent", [ctx](sdk::RequestContext& c) {
                             if (!delete_schedule(ctx, c.path_param("id"))) {
                               sdk::refuse(404, "not_found", "No schedule has that id.");
                             }
                             return sdk::Answer(200, Json{{"deleted", true}});
                           }));
  return out;
}

Json days_json() {
  Json out = Json::array();
  for (const char* d : DAYS) out.push_back(d);
  return out;
}

Json fields_json() {
  Json out = Json::array();
  for (const char* f : FIELDS) out.push_back(f);
  return out;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.timed_agents",
          {
              def("TICK", [] { return TICK; }),
              def("DAYS", [] { return days_json(); }),
              def("FIELDS", [] { return fields_json(); }),
              def("CLI_LOGIN", [] { return std::string(CLI_LOGIN); }),
              def("TEMPLATES", [] { return TEMPLATES(); }),
              def("_DAY_WORDS", [] { return _DAY_WORDS(); }),
              def("__all__", [] { return __all__(); }),
              def("STORE", [](const sdk::ModuleContext& ctx) { return STORE(ctx).string(); }),
              def("_read", &_read),
              def("_public", &_public, arg("s")),
              def("list_schedules", &list_schedules),
              def("next_run", &next_run, arg("when"), arg("after") = Json(nullptr)),
              def("describe", [](const Json& when) { return describe(when); }, arg("when")),
              def("_fold", [](const std::string& s) { return _fold(s); }, arg("s")),
              def("_kind",
                  [](const std::string& task) {
                    auto [name, mod] = _kind(task);
                    return Json::array({name, mod});
                  },
                  arg("task")),
              def("_short_name", [](const std::string& task) { return _short_name(task); }, arg("task")),
              def("create", &create, arg("spec")),
              def("update", &update, arg("sid"), arg("patch")),
              def("delete", &delete_schedule, arg("sid")),
              def("_note_run",
                  [](const sdk::ModuleContext& ctx, const Json& sid, const Json& entry) {
                    _note_run(ctx, sid, entry);
                    return Json(nullptr);
                  },
                  arg("sid"), arg("entry")),
              def("_save_state",
                  [](const sdk::ModuleContext& ctx, const Json& sid, const Json& state) {
                    _save_state(ctx, sid, state);
                    return Json(nullptr);
                  },
                  arg("sid"), arg("state")),
          },
          routes,
          nullptr};
}

}  // namespace core::assistant::timed_agents
