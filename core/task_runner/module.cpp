/*
 * Registers the task runner's calls under "core.task_runner" with their argument names and
 * defaults, its HTTP routes, and a start hook. Calls that can raise a Refusal (quickstart,
 * run_task, clear_work_items, design_approval) go through refusing, so callers of the registry see
 * a ValueError instead. The start hook first closes runs a stopped server left open, then, when a
 * publisher exists, hands every message on channels under "project/" to on_feed_message. It also
 * makes the host's stop call stop_all.
 */
#include "core/task_runner/internal.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/publisher.h"

namespace core::task_runner {

namespace {

// Refusals as the registry reports them: the sentence, with the kind in front.
template <class F>
auto refusing(F&& f) -> decltype(f()) {
  // Passes the result through unchanged; a Refusal of kind "busy" with the sentence "Project 4 has
  // a run going; ..." reaches the caller as the ValueError "busy: Project 4 has a run going; ...".
  try {
    return f();
  } catch (const Refusal& r) {
    throw py::ValueError(r.kind + ": " + r.what());
  }
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::ModuleContext;
  return {"core.task_runner",
          {
              def("pick_model", [](const std::string& model_tier) {
                    // No ready provider becomes JSON null; otherwise a two-element list of
                    // provider and model.
                    auto m = pick_model(model_tier);
                    return m ? Json::array({m->first, m->second}) : Json();
                  }, arg("model_tier") = ""),
              def("detected_type", &detected_type, arg("prompt")),
              def("quickstart",
                  [](const ModuleContext& ctx, const std::string& prompt, const std::string& target,
                     const Json& target_config) {
                    return refusing([&] { return quickstart(ctx, prompt, target, target_config); });
                  },
                  arg("prompt"), arg("target") = "local", arg("target_config") = Json()),
              def("run_task",
                  [](const ModuleContext& ctx, int64_t project_id, const std::string& task, bool direct) {
                    return refusing([&] { return run_task(ctx, project_id, task, direct); });
                  },
                  arg("project_id"), arg("task"), arg("direct") = true),
              def("list_runs", &list_runs, arg("project_id")),
              def("work_items", &work_items, arg("project_id")),
              def("_set_work_item", &_set_work_item, arg("item_id"), arg("status")),
              def("KANBAN_STATUSES", [] { return KANBAN_STATUSES(); }),
              def("kanban_board", &kanban_board, arg("project_id")),
              def("kanban_stats", &kanban_stats, arg("project_id")),
              def("kanban_tasks", &kanban_tasks, arg("project_id"), arg("status") = ""),
              def("clear_work_items",
                  [](const ModuleContext& ctx, int64_t project_id) {
                    return refusing([&] { return clear_work_items(ctx, project_id); });
                  },
                  arg("project_id")),
              def("design_approval",
                  [](int64_t project_id, bool approved, std::optional<int64_t> request_id, const std::string& feedback) {
                    return refusing([&] { return design_approval(project_id, approved, request_id, feedback); });
                  },
                  arg("project_id"), arg("approved"), arg("request_id") = Json(), arg("feedback") = ""),
              def("running", &running, arg("project_id")),
              def("stop_all", &stop_all),
          },
          routes,
          [](const ModuleContext& ctx) {
            // Runs left "running" by a stopped server are closed before the feed listener is
            // attached.
            close_orphan_runs(ctx);
            // Without a publisher no feed messages are handled; the calls and routes still work.
            if (ctx.publisher != nullptr) {
              ctx.publisher->listen("project/", [ctx](const std::string& channel, const Json& message,
                                                      const sdk::Publisher::Reply& reply) {
                on_feed_message(ctx, channel, message, reply);
              });
            }
            // Stopping the host stops every run this module has going.
            sdk::on_host_stop([] { stop_all(); });
          }};
}

}  // namespace core::task_runner
