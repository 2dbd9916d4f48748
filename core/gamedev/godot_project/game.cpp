// The game routes' work: how a game is made (from its files), what Godot can export it for, and a build or a test
// run of the engine in a registered project's folder.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/db/models/models.h"
#include "core/gamedev/game_launch/game_launch.h"
#include "core/gamedev/godot_project/godot_project.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::gamedev::godot_project {

namespace fs = std::filesystem;
using qov::Json;

namespace {

// Time-out in seconds for each export and each test run.
constexpr double kEngineSeconds = 600;

// One export target. needs_mac makes the target unavailable unless this program was built for
// Apple.
struct Target {
  const char* id;
  const char* name;
  std::vector<std::string> aliases;  // what --target may say, compared without regard to case
  std::vector<std::string> presets;  // the export preset platforms of Godot 4
  const char* file;                  // the exported file, {name} the game's file name
  bool needs_mac;
};

const std::vector<Target>& targets() {
  static const std::vector<Target> t = {
      {"web", "Web (HTML5)", {"web", "webgl", "html5"}, {"Web"}, "index.html", false},
      {"windows", "Windows", {"windows", "standalonewindows", "standalonewindows64", "win64"}, {"Windows Desktop"},
       "{name}.exe", false},
      {"linux", "Linux", {"linux", "standalonelinux64", "linux64"}, {"Linux", "Linux/X11"}, "{name}.x86_64", false},
      {"macos", "macOS", {"macos", "osx", "standaloneosx", "mac"}, {"macOS"}, "{name}.zip", false},
      {"android", "Android", {"android"}, {"Android"}, "{name}.apk", false},
      {"ios", "iOS", {"ios", "iphone"}, {"iOS"}, "{name}.ipa", true},
  };
  return t;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value of `key="..."` in a Godot config text (first match), unquoted.
std::string config_value(const std::string& text, const std::string& key) {
  // The match is anchored at a line start and takes the first quoted value. The outer quotes are
  // removed, but backslash escapes inside are kept as written.
  auto m = py::re::search("(?m)^" + py::re::escape(key) + R"re(\s*=\s*"((?:[^"\\]|\\.)*)")re", text);
  return m ? m->group(1) : std::string();
}

// Installed means engine() finds a program. Any error other than FileNotFoundError propagates.
bool engine_installed() {
  try {
    core::gamedev::game_launch::engine();
    return true;
  } catch (const py::FileNotFoundError&) {
    return false;
  }
}

[[noreturn]] void not_ready(const std::string& what) {
  throw NotReady(what + " needs the Godot 4 engine, which is not installed here (or set QOV_GODOT_BIN).");
}

// Joins stdout then stderr, strips the result, and keeps only the last 2000 characters behind
// "..." so the returned log stays short.
std::string tail(const Json& run) {
  std::string text;
  for (const char* k : {"stdout", "stderr"}) {
    if (run.contains(k) && run[k].is_string()) text += run[k].get<std::string>();
  }
  text = py::strip(text);
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

std::string file_name(const std::string& game) {
  std::string out;
  // Every byte other than an ASCII letter, a digit, "-" or "_" becomes "_", so "My Game!" gives
  // "My_Game_".
  for (char c : game) out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_');
  return out.empty() ? "game" : out;
}

}  // namespace

// Resolves the folder the engine works in; a blank path means the project's root. Without a
// project (0), it takes only an absolute existing folder, and only when registered_only is false.
// With a project, a relative path is joined inside the project's folder and an absolute one must
// lie inside it. Either way the result must be a directory.
std::string _game_folder(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path,
                         bool registered_only) {
  const std::string path = py::strip(project_path).empty() ? "." : py::strip(project_path);
  if (project == 0) {
    // Build and test pass registered_only, so they run only inside a registered project's folder.
    if (registered_only) {
      throw py::ValueError("The engine runs only in a registered project's folder: give the project (-p).");
    }
    if (!fs::path(path).is_absolute()) {
      throw py::ValueError("Without a project (-p), the path must be absolute: " + path);
    }
    std::error_code ec;
    if (!fs::is_directory(path, ec)) throw py::KeyError("No folder at " + path + ".");
    return fs::weakly_canonical(path, ec).string();
  }
  auto p = core::db::models::get_project(*ctx.database(), project);
  if (!p) throw py::KeyError("Project " + std::to_string(project) + " not found.");
  std::error_code ec;
  if (py::strip(p->location).empty() || !fs::is_directory(p->location, ec)) {
    throw py::ValueError("Project " + std::to_string(project) + " has no folder on this computer.");
  }
  const fs::path root = fs::weakly_canonical(p->location, ec);
  auto inside = qov::fs::join_inside(root, path);
  if (fs::path(path).is_absolute()) {
    inside = qov::fs::inside(root, path) ? std::optional<fs::path>(fs::weakly_canonical(path, ec)) : std::nullopt;
  }
  if (!inside) throw py::ValueError(path + " is outside project " + std::to_string(project) + "'s folder.");
  if (!fs::is_directory(*inside, ec)) throw py::KeyError("No folder at " + inside->string() + ".");
  return inside->string();
}

// Classifies the folder by marker files, in order: Godot, Unity, Bevy (a Cargo.toml mentioning
// bevy), LÖVE, a web page, then Unreal. Only Godot gets details such as name, scene, presets, GUT
// and whether the engine is installed.
Json detect_game(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path) {
  const fs::path dir = _game_folder(ctx, project, project_path, false);
  std::error_code ec;
  Json out = {{"project_id", project}, {"project_path", dir.string()}};
  auto has = [&](const char* rel) { return fs::exists(dir / rel, ec); };
  std::string engine = "unknown";
  if (has("project.godot")) {
    engine = "godot";
    const std::string cfg = read_text(dir / "project.godot");
    if (auto name = config_value(cfg, "config/name"); !name.empty()) out["name"] = name;
    if (auto scene = config_value(cfg, "run/main_scene"); !scene.empty()) out["main_scene"] = scene;
    // The version is taken from the first entry of config/features, for example "4.2".
    if (auto m = py::re::search(R"(config/features\s*=\s*PackedStringArray\(\s*"(\d+\.\d+))", cfg)) {
      out["engine_version"] = m->group(1);
    }
    Json presets = Json::array();
    if (has("export_presets.cfg")) {
      const std::string text = read_text(dir / "export_presets.cfg");
      // Splitting on "[preset." gives each preset its own block. The text before the first header,
      // and any block lacking either a name or a platform, adds nothing.
      for (const std::string& block : py::split(text, "[preset.")) {
        const std::string name = config_value(block, "name"), platform = config_value(block, "platform");
        if (!name.empty() && !platform.empty()) presets.push_back({{"name", name}, {"platform", platform}});
      }
    }
    out["export_presets"] = presets;
    out["test_framework"] = has("addons/gut/gut_cmdln.gd") ? Json("gut") : Json(nullptr);
    out["engine_installed"] = engine_installed();
  } else if (has("ProjectSettings/ProjectVersion.txt")) {
    engine = "unity";
  } else if (has("Cargo.toml") && read_text(dir / "Cargo.toml").find("bevy") != std::string::npos) {
    engine = "bevy";
  } else if (has("main.lua") || has("conf.lua")) {
    engine = "love";
  } else if (is_web_page_game(dir.string())) {
    engine = "web";
  } else {
    // Any .uproject at the top level marks the folder as Unreal; subfolders are not searched.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() == ".uproject") engine = "unreal";
    }
  }
  out["engine"] = engine;
  return out;
}

Json game_platforms(const sdk::ModuleContext&) {
  const bool installed = engine_installed();
  Json list = Json::array();
#ifdef __APPLE__
  const bool on_mac = true;
#else
  const bool on_mac = false;
#endif
  for (const Target& t : targets()) {
    // A target is available only when the engine is installed and, for iOS, only on an Apple
    // build.
    Json row = {{"target", t.id}, {"name", t.name}, {"export_platforms", t.presets}, {"available", installed && (!t.needs_mac || on_mac)}};
    if (t.needs_mac) row["needs"] = "a Mac with Xcode to sign and export";
    list.push_back(row);
  }
  return {{"engine", "godot"}, {"engine_installed", installed}, {"platforms", list}};
}

Json build_game(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path,
                const std::string& target_platform) {
  const std::string wanted = py::lower(py::strip(target_platform));
  const Target* target = nullptr;
  for (const Target& t : targets()) {
    // Aliases are lower case and are compared with the lowered, stripped input, so "  HTML5 "
    // picks web.
    if (std::find(t.aliases.begin(), t.aliases.end(), wanted) != t.aliases.end()) target = &t;
  }
  if (target == nullptr) {
    throw py::ValueError("Unknown target '" + target_platform + "' (web, windows, linux, macos, android, ios).");
  }
  const fs::path dir = _game_folder(ctx, project, project_path, true);
  // detect_game resolves the same folder again from the same arguments and supplies the engine
  // kind, the presets and the name.
  Json found = detect_game(ctx, project, project_path);
  if (found["engine"] != "godot") {
    throw py::ValueError("Only Godot projects are built here; this one is " + found["engine"].get<std::string>() + ".");
  }
  if (!engine_installed()) not_ready("Building the game");
  std::string preset;
  // The first preset whose platform is listed for the target wins; Linux accepts either "Linux" or
  // "Linux/X11".
  for (const Json& p : found["export_presets"]) {
    const std::string platform = p["platform"];
    if (std::find(target->presets.begin(), target->presets.end(), platform) != target->presets.end()) {
      preset = p["name"];
      break;
    }
  }
  if (preset.empty()) {
    throw py::ValueError("The project has no export preset for " + std::string(target->name) +
                         ": add one in Godot's Project > Export dialog.");
  }
  // For example, a game named "My Game" exported for windows becomes build/windows/My_Game.exe.
  std::string file = py::replace(target->file, "{name}", file_name(found.value("name", std::string("game"))));
  const fs::path out_dir = dir / "build" / target->id;
  if (auto made = qov::fs::make_dirs(out_dir); !made) throw py::OSError(made.error().message());
  const fs::path output = out_dir / file;
  // A headless release export with both outputs captured. A time-out after kEngineSeconds raises
  // TimeoutExpired instead of returning.
  Json run = core::gamedev::game_launch::run(
      {"godot", "--headless", "--path", dir.string(), "--export-release", preset, output.string()},
      core::gamedev::game_launch::TEST, true, kEngineSeconds);
  // Success means return code 0; an engine ended by a signal has a negative code.
  const int code = run["returncode"].get<int>();
  return {{"success", code == 0},
          {"target", target->id},
          {"preset", preset},
          {"output", output.string()},
          {"returncode", code},
          {"log", tail(run)}};
}

Json test_game(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path) {
  const fs::path dir = _game_folder(ctx, project, project_path, true);
  Json found = detect_game(ctx, project, project_path);
  if (found["engine"] != "godot") {
    throw py::ValueError("Only Godot projects are tested here; this one is " + found["engine"].get<std::string>() + ".");
  }
  // A project without GUT gets a failed result rather than an error, and this is checked before
  // the engine is looked for.
  if (found["test_framework"].is_null()) {
    return {{"success", false}, {"message", "No tests: the project has no GUT (addons/gut) to run them with."}};
  }
  if (!engine_installed()) not_ready("Testing the game");
  std::error_code ec;
  const std::string tests = fs::is_directory(dir / "tests", ec) ? "res://tests" : "res://test";
  Json run = core::gamedev::game_launch::run(
      {"godot", "--headless", "--path", dir.string(), "-s", "res://addons/gut/gut_cmdln.gd", "-gdir=" + tests,
       "-gexit"},
      core::gamedev::game_launch::TEST, true, kEngineSeconds);
  const int code = run["returncode"].get<int>();
  return {{"success", code == 0}, {"framework", "gut"}, {"returncode", code}, {"log", tail(run)}};
}

}  // namespace core::gamedev::godot_project
