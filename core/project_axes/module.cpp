#include "core/project_axes/project_axes.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::project_axes {

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

template <size_t N>
Json names(const std::array<std::string_view, N>& table) {
  Json out = Json::array();
  for (auto v : table) out.push_back(std::string(v));
  return out;
}

// The tables the new-project flow offers.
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

}  // namespace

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
          },
          routes,
          nullptr};
}

}  // namespace core::project_axes
