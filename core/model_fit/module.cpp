/*
 * Exposes the model-fit functions as the module "core.model_fit". Each def binds one function to
 * argument names and defaults that match its C++ declaration, and the module also carries a route
 * builder. Building the module also registers a check of the embedded tables.
 */
#include "core/model_fit/model_fit.h"
#include "sdk/module.h"

namespace core::model_fit {

// Only declared here; module() hands it over as the module's route builder.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  sdk::on_serve_check([] { check_data(); });  // a broken table stops the server at start, not a build at dispatch
  // The defaults match the header's, so a caller by name sees the same behaviour as a C++ caller;
  // sdk::kw_only() makes codex_catalog keyword-only for the two advice calls, while _recommended
  // and _model_label take it positionally with no default.
  return {"core.model_fit",
          {
              def("get_model_tier", &get_model_tier, arg("model")),
              def("required_tier", &required_tier, arg("task_kind")),
              def("_tier_ok", &_tier_ok, arg("model"), arg("min_tier")),
              def("effective_model_for_project_tier", &effective_model_for_project_tier, arg("provider"),
                  arg("model"), arg("role"), arg("project_tier")),
              def("model_role_check", &model_role_check, arg("model"), arg("role"), arg("provider") = ""),
              def("validate_model_for_task", &validate_model_for_task, arg("model"), arg("task_kind"),
                  arg("mode") = "soft", arg("provider") = "claude"),
              def("_provider_picks", &_provider_picks, arg("provider"), arg("tier")),
              def("get_compatibility", &get_compatibility, arg("model"), arg("role")),
              def("_get_recommended", &_get_recommended, arg("capability"), arg("top_n") = 3),
              def("get_warning_messages", &get_warning_messages, arg("locale") = "en"),
              def("_is_local", &_is_local, arg("provider")),
              def("job_for_text", &job_for_text, arg("text")),
              def("recommended_for_job", &recommended_for_job, arg("job")),
              def("chat_model_tier", &chat_model_tier, arg("provider"), arg("model")),
              def("chat_floor", &chat_floor, arg("module")),
              def("_size_b", &_size_b, arg("model")),
              def("_tier_by_size", &_tier_by_size, arg("model")),
              def("chat_model_advice", &chat_model_advice, arg("module"), arg("provider"), arg("model"),
                  sdk::kw_only(), arg("codex_catalog") = nullptr),
              def("chat_brief_line", &chat_brief_line, arg("module"), arg("provider"), arg("model"), sdk::kw_only(),
                  arg("codex_catalog") = nullptr),
              def("_recommended", &_recommended, arg("provider"), arg("floor"), arg("codex_catalog")),
              def("_model_label", &_model_label, arg("provider"), arg("model"), arg("codex_catalog")),
              def("tables", &tables),
          },
          routes,
          nullptr};
}

}  // namespace core::model_fit
