/*
 * Builds the core.checkpoint module: a name, a list of callable function definitions, the route
 * builder and a start hook. Most functions are bound with def() and named args, and a few are
 * wrapped in lambdas that turn their results or arguments into plain types. _run_git is assembled
 * by hand, with its own signature and argument checks, because it takes any number of positional
 * git arguments. constants() reports the checkpoint root, the excluded names and the per-project
 * keep count. on_start() runs once at server start to clear what interrupted checkpoints left
 * behind.
 */
#include "core/checkpoint/checkpoint.h"
#include "lib/log.h"
#include "sdk/module.h"

namespace core::checkpoint {

// Declared here so module() can pass the route builder below; its body builds the listing, restore
// and delete routes.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

// _run_git takes its git arguments as Python's *args: every positional value after `path`, each a text.
sdk::FunctionDef run_git_def() {
  sdk::FunctionDef d;
  d.name = "_run_git";
  // path has no default, args defaults to an empty array, and check and capture both default to
  // true.
  d.signature = std::make_shared<const sdk::Signature>(
      "_run_git", std::vector<sdk::Param>{sdk::Param{"path", std::nullopt, false},
                                          sdk::Param{"args", Json::array(), false},
                                          sdk::Param{"check", Json(true), true},
                                          sdk::Param{"capture", Json(true), true}});
  d.call = [](const sdk::ModuleContext&, const sdk::Args& args) -> Json {
    // find() takes position 0 or, failing that, the keyword path, so either form reaches the
    // checks below.
    const Json* path = args.find(0, "path");
    if (path == nullptr) throw py::TypeError("_run_git() missing 1 required positional argument: 'path'");
    // A positional path together with a keyword path is a duplicate, rejected as Python would
    // reject it.
    if (args.positional.size() > 0 && args.keywords.contains("path")) {
      throw py::TypeError("_run_git() got multiple values for argument 'path'");
    }
    // Only path, check and capture are accepted as keywords, so the git arguments can never be
    // passed by name.
    for (const auto& [key, value] : args.keywords.items()) {
      if (key != "path" && key != "check" && key != "capture") {
        throw py::TypeError("_run_git() got an unexpected keyword argument '" + key + "'");
      }
    }
    if (!path->is_string()) sdk::raise_argument_type("path", "str", *path);
    std::vector<std::string> git_args;
    // Starting at 1 skips path: ("/p", "status", "--short") gives git_args {"status", "--short"},
    // and any non-text value raises a type error naming args.
    for (size_t i = 1; i < args.positional.size(); ++i) {
      if (!args.positional[i].is_string()) sdk::raise_argument_type("args", "str", args.positional[i]);
      git_args.push_back(args.positional[i].get<std::string>());
    }
    // py_truth applies Python truthiness, so check=0 or check="" turns checking off.
    const bool check = sdk::py_truth(args.keywords.value("check", Json(true)));
    const bool capture = sdk::py_truth(args.keywords.value("capture", Json(true)));
    return to_result_json(_run_git(path->get<std::string>(), git_args, check, capture));
  };
  return d;
}

Json constants(const sdk::ModuleContext& ctx) {
  Json excludes = Json::array();
  // TARBALL_EXCLUDES is a std::set, so the array comes out in sorted order.
  for (const auto& n : TARBALL_EXCLUDES()) excludes.push_back(n);
  return Json{{"CHECKPOINT_ROOT", CHECKPOINT_ROOT(ctx).string()},
              {"TARBALL_EXCLUDES", excludes},
              {"KEEP_PER_PROJECT", KEEP_PER_PROJECT}};
}

// A server killed in the middle of a checkpoint leaves its unfinished archive, and one killed in a restore its
// staging folder beside the project (as large as the project): both go when the server starts again.
void on_start(const sdk::ModuleContext& ctx) {
  // Nothing is logged when no leftover was cleared.
  if (const int64_t n = clean_leftovers(ctx); n > 0) {
    qov::log::get("qov.checkpoint").info("cleared " + std::to_string(n) + " leftover(s) of interrupted checkpoints");
  }
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.checkpoint",
          {
              run_git_def(),
              def("_is_git_repo", &_is_git_repo, arg("path")),
              def("_git_head_sha", &_git_head_sha, arg("path")),
              def("_git_stash_snapshot", &_git_stash_snapshot, arg("path"), arg("task_id")),
              def("_git_changed_files", &_git_changed_files, arg("path")),
              def("_slugify", &_slugify, arg("name")),
              def("_tarball_path",
                  [](const sdk::ModuleContext& ctx, const std::filesystem::path& project_path, const Json& task_id) {
                    // The lambda turns the path into text so the caller gets a string.
                    return _tarball_path(ctx, project_path, task_id).string();
                  },
                  arg("project_path"), arg("task_id")),
              def("_tar_filter", &_tar_filter, arg("tarinfo")),
              def("_create_tarball", &_create_tarball, arg("project_path"), arg("dest")),
              def("_extract_tarball", &_extract_tarball, arg("src"), arg("project_path")),
              // `project_id` takes any number, a fraction dropped.
              def("create_checkpoint",
                  [](const sdk::ModuleContext& ctx, sdk::TruncatedInt project_id, const Json& task_id,
                     const Json& project_path, const Json& note) {
                    // TruncatedInt has already cut a value such as 7.9 down to 7 before it reaches
                    // create_checkpoint.
                    return create_checkpoint(ctx, project_id, task_id, project_path, note);
                  },
                  arg("project_id"), arg("task_id"), arg("project_path"), arg("note") = nullptr),
              def("restore_checkpoint", &restore_checkpoint, arg("checkpoint_id")),
              def("list_checkpoints", &list_checkpoints, arg("project_id"), arg("limit") = 20),
              def("prune_checkpoints", &prune_checkpoints, arg("project_id"), arg("keep") = KEEP_PER_PROJECT),
              def("delete_checkpoint", &delete_checkpoint, arg("checkpoint_id")),
              def("constants", &constants),
          },
          routes,
          on_start};
}

}  // namespace core::checkpoint
