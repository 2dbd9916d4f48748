/*
 * Registers the research functions as core.assistant.research, with the routes defined in
 * routes.cpp. Functions taking the module context get it from the host. Functions that yield a
 * path hand it back as a JSON text. The run and collect entries accept only null for svc and then
 * work through the host's assistant service.
 */
#include "core/assistant/research/research.h"
#include "core/assistant/service/service.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::assistant::research {

// Defined in routes.cpp; named here so the module can pass it as its route source.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

// The assistant service a call names: the host's (null) is the only one a call can give; tests of the module hand their own to the C++ functions.
std::shared_ptr<Svc> service_of(const sdk::ModuleContext& ctx, const Json& svc) {
  // Any non-null svc is refused as an argument-type error that names null as the only accepted
  // value.
  if (!svc.is_null()) sdk::raise_argument_type("svc", "the host's assistant service (None)", svc);
  return core::assistant::service::svc(ctx);
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using Ctx = const sdk::ModuleContext&;
  return {"core.assistant.research",
          {
              def("root", [](Ctx ctx) { return Json(root(ctx).string()); }),
              def("_path", [](Ctx ctx, const std::string& rid) { return Json(_path(ctx, rid).string()); }, arg("rid")),
              def("_load", &_load, arg("rid")),
              def("_save", [](Ctx ctx, const Json& item) { _save(ctx, item); }, arg("item")),
              def("_write_report", [](Ctx ctx, const Json& item) { _write_report(ctx, item); }, arg("item")),
              def("create", &create, arg("topic"), arg("question") = ""),
              def("list_all", &list_all),
              def("get", &get, arg("rid")),
              def("delete", &delete_, arg("rid")),
              def("attach_schedule", &attach_schedule, arg("rid"), arg("sid")),
              def("prompt_for",
                  [](const Json& item) {
                    // A record that is not an object is refused here, before prompt_for reads its
                    // fields.
                    if (!item.is_object()) sdk::raise_argument_type("item", "dict", item);
                    return prompt_for(item);
                  },
                  arg("item")),
              def("run",
                  [](Ctx ctx, const Json& svc, const std::string& rid, const std::string& reason,
                     const std::string& provider, const std::optional<std::string>& model) {
                    // The defaults match the C++ declaration of run: reason "now", provider
                    // "claude", and a null model meaning none.
                    return run(ctx, *service_of(ctx, svc), rid, reason, provider, model);
                  },
                  arg("svc"), arg("rid"), arg("reason") = "now", arg("provider") = "claude", arg("model") = nullptr),
              def("collect", [](Ctx ctx, const Json& svc) { return collect(ctx, *service_of(ctx, svc)); }, arg("svc")),
              def("run_result", &run_result, arg("run_id")),
              def("ask_prompt", &ask_prompt, arg("rid"), arg("question")),
          },
          routes,
          nullptr};
}

}  // namespace core::assistant::research
