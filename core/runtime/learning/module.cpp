/*
 * Exposes the lesson store to the registry as add_lesson and lessons_for_project, both
 * keyword-only. Each call builds its own store on the context's database, and lessons return as
 * JSON objects through to_json.
 */
#include "core/runtime/learning/learning.h"
#include "sdk/module.h"

namespace core::runtime::learning {

namespace {

void add_lesson_call(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& category,
                     const std::string& summary, const std::string& detail, const std::string& source,
                     const std::string& severity) {
  store(ctx)->add_lesson(Lesson{project_id, category, summary, detail, source, severity});
}

Json lessons_call(const sdk::ModuleContext& ctx, int64_t project_id) {
  Json out = Json::array();
  for (const auto& l : store(ctx)->lessons_for_project(project_id)) out.push_back(Json(l));
  return out;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  // project_id, category and summary are required; detail and source default to empty text, and
  // severity defaults to "medium".
  return {"core.runtime.learning",
          {
              def("add_lesson", &add_lesson_call, kw_only(), arg("project_id"), arg("category"), arg("summary"),
                  arg("detail") = "", arg("source") = "", arg("severity") = "medium"),
              def("lessons_for_project", &lessons_call, kw_only(), arg("project_id")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::runtime::learning
