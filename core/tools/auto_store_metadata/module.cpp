// Store metadata of an app (App Store, Google Play): store_metadata/en-US.json with the app's name, a subtitle and
// a description taken from the project's README, for the user to finish. Other languages need a translation by a
// model and are not written. A project without a store (a website, a game for the desktop) gets nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/auto_assets/auto_assets.h"
#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::tools::auto_store_metadata {

using qov::Json;
namespace stdfs = std::filesystem;

namespace {

// The README's first paragraph of prose (no heading, badge or code), or empty.
std::string readme_summary(const stdfs::path& root) {
  const std::string text = read_inside(root, "README.md").value_or("");
  std::string para;
  bool in_code = false;
  for (const auto& raw : py::splitlines(text)) {
    const std::string line = py::strip(raw);
    if (py::startswith(line, "```")) {
      in_code = !in_code;
      continue;
    }
    if (in_code || py::startswith(line, {"#", "![", "[!", "<", "|", "-", "*"})) {
      if (!para.empty()) break;
      continue;
    }
    if (line.empty()) {
      if (!para.empty()) break;
      continue;
    }
    para += (para.empty() ? "" : " ") + line;
  }
  return py::cut(para, 4000);
}

}  // namespace

Json generate_store_metadata(const stdfs::path& workspace, const std::string& app_name) {
  const stdfs::path root = project_root(workspace);
  const std::string type = core::tools::auto_assets::detect_project_type(root);
  if (type != "ios" && type != "macos" && type != "swiftui" && type != "android" && type != "flutter") {
    return Json{{"success", false}, {"localizations", Json::array()}, {"reason", "no app store for a " + type + " project"}};
  }
  const std::string name = py::strip(app_name).empty() ? root.filename().string() : py::strip(app_name);
  std::string description = readme_summary(root);
  if (description.empty()) description = name + ".";
  const Json en{{"locale", "en-US"},
                {"name", py::cut(name, 30)},
                {"subtitle", ""},
                {"description", description},
                {"keywords", ""},
                {"promotional_text", ""},
                {"support_url", ""},
                {"privacy_url", ""}};
  py::json::DumpOptions pretty;
  pretty.indent = 2;
  pretty.ensure_ascii = false;
  create_inside(root, "store_metadata/en-US.json", py::json::dumps(en, pretty) + "\n");
  Json locales = Json::array();
  for (const auto& f : project_files(root, 500, 2)) {
    if (f.parent_path() == "store_metadata" && f.extension() == ".json") locales.push_back(f.stem().string());
  }
  return Json{{"success", true}, {"localizations", locales}, {"path", (root / "store_metadata").string()}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_store_metadata",
          {def("generate_store_metadata", &generate_store_metadata, arg("workspace"), arg("app_name"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_store_metadata
