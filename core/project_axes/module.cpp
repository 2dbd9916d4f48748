/*
 * Registers core.project_axes: the axis helpers, the taxonomy tables and the profile operations
 * are exposed by name, with their argument names and defaults. The calls that use the database are
 * wrapped in lambdas that take the module context and pass on its database. For detection and
 * import, the folder is first resolved through import_folder against the runtime home. The routes
 * are attached, and no setup hook is given.
 */
#include "core/project_axes/project_axes.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::project_axes {

// Declared here so the module can list the routes.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

// Turns a fixed array of string views into a JSON array of strings, in table order.
template <size_t N>
Json names(const std::array<std::string_view, N>& table) {
  Json out = Json::array();
  for (auto v : table) out.push_back(std::string(v));
  return out;
}

}  // namespace

// Serves the taxonomy as one object. Each list becomes an array, and ENGINES becomes a map from
// each row's kind to its engines. A later row with the same kind overwrites an earlier one.
Json tables() {
  Json engines = Json::object();
  for (const auto& row : ENGINES()) {
    Json list = Json::array();
    for (auto e : row.engines) list.push_back(std::string(e));
    engines[std::string(row.kind)] = list;
  }
  return Json{{"KINDS", names(KINDS)},
              {"PLATFORMS", names(PLATFORMS)},
              {"STATUSES", names(STATUSES)},
              {"ENGINES", engines},
              {"NATIVE_GAME_ENGINES", names(NATIVE_GAME_ENGINES)}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.project_axes",
          {
              def("from_legacy", &from_legacy, arg("project_type"), arg("framework"), sdk::kw_only(),
                  arg("is_published") = false),
              def("parse_platforms", &parse_platforms, arg("value")),
              def("from_row", &from_row, arg("row")),
              def("is_native_game", &is_native_game, arg("p"), arg("framework") = nullptr),
              def("is_web_page_game", &is_web_page_game, arg("p"), arg("path")),
              def("home_module", &home_module, arg("p"), arg("path") = nullptr),
              def("compat", &compat, arg("module_id"), arg("p")),
              def("_desc", &_desc, arg("p")),
              def("tables", &tables),
              def("project_profile",
                  [](const sdk::ModuleContext& ctx, int64_t seq_id) { return project_profile(*ctx.database(), seq_id); },
                  arg("seq_id")),
              def("project_lock",
                  [](const sdk::ModuleContext& ctx, int64_t seq_id) { return project_lock(*ctx.database(), seq_id); },
                  arg("seq_id")),
              def("set_project_profile",
                  [](const sdk::ModuleContext& ctx, int64_t seq_id, const Json& change) {
                    return set_project_profile(*ctx.database(), seq_id, change);
                  },
                  arg("seq_id"), arg("change")),
              def("bulk_profile",
                  [](const sdk::ModuleContext& ctx, const std::vector<int64_t>& seq_ids, const Json& change) {
                    return bulk_profile(*ctx.database(), seq_ids, change);
                  },
                  arg("seq_ids"), arg("change")),
              def("detect_profile",
                  [](const sdk::ModuleContext& ctx, const std::string& path) {
                    // Detection receives a folder already checked by import_folder. A relative
                    // path, a missing folder, or one inside the runtime home is refused before any
                    // listing.
                    return detect_profile(import_folder(path, ctx.runtime_home));
                  },
                  arg("path")),
              def("import_project",
                  [](const sdk::ModuleContext& ctx, const std::string& path, const std::string& name,
                     const Json& change, const std::string& description) {
                    // Import checks the folder the same way. change and description default to
                    // empty, so a name alone is enough to import.
                    return import_project(*ctx.database(), import_folder(path, ctx.runtime_home), name, change,
                                          description);
                  },
                  arg("path"), arg("name"), arg("change") = Json::object(), arg("description") = ""),
          },
          routes,
          nullptr};
}

}  // namespace core::project_axes
