// Installing the kit into a Godot project: the blocks and the game template, the scene and the launch settings, the
// art folders, the display settings, then the sound, the interface theme, the dialogue and the windows, and last a
// headless import.
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/gamedev/action_rpg_pack/paint.h"
#include "core/gamedev/dialogue/dialogue.h"
#include "core/gamedev/game_launch/game_launch.h"
#include "core/gamedev/godot_project/godot_project.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/project_files/project_files.h"
#include "core/gamedev/ui_theme/ui_theme.h"
#include "core/gamedev/windows/windows.h"
#include "lib/fs.h"
#include "lib/py/shutil.h"
#include "lib/py/json.h"
#include "lib/py/os_error.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::action_rpg_pack {

namespace {

namespace fs = std::filesystem;

// These blocks are copied whatever their name, in addition to every arpg_*.gd file found in the
// kit's blocks folder.
const char* const kNamedBlocks[] = {"qov_game_menu.gd", "qov_ui_theme.gd",   "qov_dialogue.gd",
                                    "qov_skill_tree.gd", "qov_build_menu.gd", "qov_character_3d.gd"};
constexpr const char* kMainScene = "res://game.tscn";
constexpr double kImportTimeout = 600;

const char* const kScene =
    "[gd_scene load_steps=2 format=3]\n"
    "\n"
    "[ext_resource type=\"Script\" path=\"res://game.gd\" id=\"1\"]\n"
    "\n"
    "[node name=\"Game\" type=\"Node2D\"]\n"
    "script = ExtResource(\"1\")\n";

// The characters a name keeps: ASCII letters, digits and blanks, at most 40 of them.
std::string kept_characters(const std::string& s) {
  // Input is walked by code point, so a non-ASCII letter is dropped rather than split into bytes.
  // The cap counts kept characters, not input ones. For example, "Über Quest!" gives "ber Quest".
  std::string out;
  for (char32_t c : py::to_u32(s)) {
    if (out.size() == 40) break;
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U' ') {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string blanks_to_underscores(std::string s) {
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

// A failure to create the folder is raised as an OS error naming the folder.
void make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) py::raise_os_error(ec.value(), dir);
}

// Copies the tree of `from` into `to`, merging into folders that exist (files of the same name replaced). Links are
// not followed: the art folder's own files are copied, nothing they point at.
void copy_tree(const fs::path& from, const fs::path& to) {
  // symlink_status is used so links are seen as links. A link is neither a directory nor a regular
  // file here, so it is skipped instead of followed.
  make_folder(to);
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) py::raise_os_error(ec.value(), from);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    if (fs::is_directory(st)) {
      copy_tree(it->path(), to / it->path().filename());
    } else if (fs::is_regular_file(st)) {
      py::copy2(it->path(), to / it->path().filename());
    }
  }
  // An error while stepping through the listing is raised only after the loop has stopped.
  if (ec) py::raise_os_error(ec.value(), from);
}

// The entries of a folder in the order the folder lists them.
std::vector<fs::directory_entry> listing(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) py::raise_os_error(ec.value(), dir);
  for (; it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
  if (ec) py::raise_os_error(ec.value(), dir);
  return out;
}

// The project settings with the kit's display section, linear texture filtering and its main scene.
std::string edited_settings(std::string text) {
  const std::string display = "[display]\n\n" + _DISPLAY() + "\n";
  if (text.find("[display]") != std::string::npos) {
    // Everything from "[display]" up to the next '[' is replaced, so the old display keys are
    // dropped along with the header.
    text = py::re::sub(R"(\[display\][^\[]*)", [&](const py::re::Match&) { return display; }, text);
  } else {
    text += "\n[display]\n\n" + _DISPLAY();
  }
  // The texture filter is only rewritten to 1 where the key already exists. No line is added when
  // it is absent.
  text = py::re::sub(R"(textures/canvas_textures/default_texture_filter=\d)",
                     [](const py::re::Match&) { return std::string("textures/canvas_textures/default_texture_filter=1"); },
                     text);
  const std::string main_line = std::string("run/main_scene=\"") + kMainScene + "\"";
  // There are three cases: rewrite an existing main-scene value, insert it right after an
  // "[application]" header, or append a new application section.
  if (text.find("run/main_scene") != std::string::npos) {
    text = py::re::sub(R"(run/main_scene="[^"]*")", [&](const py::re::Match&) { return main_line; }, text);
  } else if (text.find("[application]") != std::string::npos) {
    if (const std::size_t at = text.find("[application]\n"); at != std::string::npos) {
      // 14 is the length of "[application]\n". A header not followed by a newline is left without
      // a main-scene line.
      text.replace(at, 14, "[application]\n\n" + main_line + "\n");
    }
  } else {
    text += "\n[application]\n\n" + main_line + "\n";
  }
  return text;
}

// The record of a canon file of the game's project folder; an empty record when it cannot be read or is not a JSON
// record.
Json canon_record(const fs::path& game_root, const char* name) {
  // Missing files, unreadable JSON and JSON that is not an object all give an empty record, so
  // install never fails on the canon.
  auto text = qov::fs::read_file(core::project_files::canon_file(game_root, name));
  if (!text) return Json::object();
  try {
    Json v = py::json::loads(*text);
    return v.is_object() ? v : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

}  // namespace

double import_timeout() {
  // Only a complete positive number counts. "30" gives 30, while "", "10s", "0" and "-5" all fall
  // back to 600.
  if (const char* set = std::getenv("QOV_GODOT_IMPORT_TIMEOUT"); set != nullptr && *set != '\0') {
    char* end = nullptr;
    const double v = std::strtod(set, &end);
    if (end != set && *end == '\0' && v > 0) return v;
  }
  return kImportTimeout;
}

// Stripping happens before blanks become underscores. For example, "  My Boss! " becomes
// "My_Boss".
std::string _safe(const std::string& s) { return blanks_to_underscores(py::strip(kept_characters(s))); }

fs::path HERE() { return level_plan_cards::BLOCKS_DIR().parent_path() / "action_rpg"; }

Json install(const fs::path& godot_dir, const fs::path& art_dir, const std::string& title, const std::string& region,
             const std::string& boss, bool sound, double weapon_len) {
  // A path with a trailing separator has no file name, so its parent is taken: "proj/godot/"
  // becomes "proj/godot". The folder above it is the game root where the canon and design records
  // are read.
  const fs::path godot = godot_dir.has_filename() ? godot_dir : godot_dir.parent_path();
  const fs::path game_root = godot.parent_path();
  const fs::path here = HERE();

  const fs::path scripts = godot / "scripts" / "qov";
  make_folder(scripts);
  std::vector<fs::path> kit_blocks;
  // Only files directly in blocks/ whose names start with "arpg_" and end with ".gd" are taken, in
  // listing order.
  for (const auto& e : listing(here / "blocks")) {
    const std::string n = e.path().filename().string();
    if (py::startswith(n, "arpg_") && py::endswith(n, ".gd")) kit_blocks.push_back(e.path());
  }
  for (const char* n : kNamedBlocks) kit_blocks.push_back(here / "blocks" / n);
  for (const fs::path& b : kit_blocks) py::copy2(b, scripts / b.filename());
  py::copy2(here / "gym" / "arpg" / "gym.gd", godot / "game.gd");
  paint::write(godot / "game.tscn", kScene);

  // Only directories are copied, and only those whose names do not start with "_". Each one merges
  // into a folder of the same name in the project.
  for (const auto& e : listing(art_dir)) {
    const std::string n = e.path().filename().string();
    std::error_code ec;
    if (!e.is_directory(ec) || py::startswith(n, "_")) continue;
    copy_tree(e.path(), godot / n);
  }

  // Unlike _safe, the title is not stripped, so " A B " becomes "_A_B_". A title with no kept
  // characters becomes "Game".
  std::string safe_title = blanks_to_underscores(kept_characters(title));
  if (safe_title.empty()) safe_title = "Game";
  std::vector<std::string> args = {"game=1", "art=1", "set=gpt", "rig=1", "region=" + region, "title=" + safe_title};
  if (!boss.empty()) args.push_back("boss=" + _safe(boss));
  char len[64];
  // The weapon length is always written with two decimals; for example, 1.2 becomes "1.20".
  std::snprintf(len, sizeof len, "%.2f", weapon_len);
  args.push_back(std::string("weapon_len=") + len);
  std::string list;
  // Each setting is escaped as its own GDScript string and the strings are joined with ", " into
  // the ARGS array.
  for (const std::string& a : args) list += (list.empty() ? "" : ", ") + godot_project::string_literal(a);
  paint::write(godot / "game_args.gd",
               "## The game's launch settings (the template reads its args from here when none are given).\n"
               "const ARGS := [" + list + "]\n");

  const fs::path settings = godot / "project.godot";
  // When no project.godot exists, a settings file is started with config_version=5 alone and the
  // kit's sections are added to it.
  std::string text = "config_version=5\n";
  if (std::error_code ec; fs::exists(settings, ec)) text = paint::read(settings);
  paint::write(settings, edited_settings(std::move(text)));

  Json report = {{"installed", godot.string()}, {"main_scene", kMainScene}, {"region", region}};
  const Json canon = canon_record(game_root, "canon.json");
  // Sound is planned from the canon and applied through two registry functions, so the sound
  // module is reached only when `sound` is set.
  if (sound) {
    const Json plan = sdk::import_function("core.gamedev.sound_canon", "plan_arpg")(
        sdk::Args{Json::array({canon}), Json::object()});
    report["sound"] = sdk::import_function("core.gamedev.sound_canon", "apply_arpg")(
        sdk::Args{Json::array({game_root.string(), plan}), Json::object()});
  }
  // With no canon, the theme, dialogue and windows get a record holding only the title.
  const Json record = canon.empty() ? Json{{"title", title}} : canon;
  const Json theme = ui_theme::install(godot, ui_theme::build(record, true));
  Json families = Json::array();
  // The report keeps only the family of each installed font.
  for (const auto& [key, f] : theme["fonts"].items()) families.push_back(f.at("family"));
  report["ui_theme"] = {{"mood", theme["mood"]}, {"fonts", families}};
  const Json design = canon_record(game_root, "design.json");
  report["dialogue"] = dialogue::install(godot, art_dir, record, design);
  report["windows"] = windows::install(godot, record);

  bool imported = true;
  // A time-out or an OS error, such as a missing godot binary, only marks the import as not done.
  // Any other exception reaches the caller.
  try {
    game_launch::run({"godot", "--headless", "--path", godot.string(), "--import"}, game_launch::CHECK, true,
                     import_timeout());
  } catch (const game_launch::TimeoutExpired&) {
    imported = false;
  } catch (const py::OSError&) {
    imported = false;
  }
  report["imported"] = imported;
  return report;
}

}  // namespace core::gamedev::action_rpg_pack
