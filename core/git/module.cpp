/*
 * Exposes the git operations as module core.git: git_status, git_log (limit defaulting to 20) and
 * git_commit are bound directly, project_folder through a lambda that turns its path result into a
 * string; routes() supplies the HTTP routes and nullptr leaves it without a start hook.
 */
#include "core/git/git.h"
#include "sdk/module.h"

namespace core::git {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.git",
          {
              def("project_folder", [](const sdk::ModuleContext& ctx, const std::string& project_path) {
                    return project_folder(ctx, project_path).string();
                  }, arg("project_path")),
              def("git_status", &git_status, arg("project_path")),
              def("git_log", &git_log, arg("project_path"), arg("limit") = 20),
              def("git_commit", &git_commit, arg("project_path"), arg("message")),
          },
          routes,
          nullptr};
}

}  // namespace core::git
