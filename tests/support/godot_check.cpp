#include "tests/support/godot_check.h"

#include <fstream>
#include <set>
#include <sstream>

#include "lib/py/re.h"

namespace qov::testing {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened reads nothing and yields an
// empty string rather than an error.
std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on '\n' only. A trailing newline adds no empty last line, and a '\r' from CRLF endings
// stays on the end of each line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Forms of Godot 3 that Godot 4 refuses or reads otherwise.
const std::vector<std::pair<const char*, const char*>>& godot3_forms() {
  // Built once, on the first call, and returned by reference. Each pair is a regex applied to
  // every script line together with the label reported when it matches, so one line can produce
  // several findings.
  static const std::vector<std::pair<const char*, const char*>> forms = {
      {R"re(^\s*onready\s+var\b)re", "onready var (Godot 4: @onready)"},
      {R"re(^\s*export\b)re", "export (Godot 4: @export)"},
      {R"re(\byield\s*\()re", "yield (Godot 4: await)"},
      {R"re(\b(KinematicBody2D|KinematicBody|Spatial|Position2D|YSort)\b)re", "a node class Godot 4 renamed"},
      {R"re(\.instance\(\))re", ".instance() (Godot 4: .instantiate())"},
      {R"re(\bsetget\b)re", "setget"},
      {R"re(\bconnect\(\s*"[^"]+"\s*,\s*self\b)re", "connect(signal, self, method)"},
      {R"re(\b(PoolStringArray|PoolVector2Array|PoolIntArray)\b)re", "a Pool array (Godot 4: Packed)"},
      {R"re(\bchange_scene\s*\()re", "change_scene (Godot 4: change_scene_to_file)"},
      {R"re(\.empty\(\))re", ".empty() (Godot 4: .is_empty())"},
      {R"re(\b(rand_range|stepify|funcref)\s*\()re", "a global function Godot 4 removed"},
      {R"re(\bOS\.get_ticks_msec\b)re", "OS.get_ticks_msec (Godot 4: Time)"},
      {R"re(\bmove_and_slide\s*\(\s*[^)\s])re", "move_and_slide with arguments (Godot 4 takes none)"},
      {R"re(\bJSON\.print\b)re", "JSON.print (Godot 4: JSON.stringify)"},
      {R"re(\bfile\s*=\s*File\.new\(\))re", "File.new (Godot 4: FileAccess)"},
  };
  return forms;
}

void check_res(const fs::path& project, const fs::path& file, const std::string& path, std::vector<std::string>& out) {
  const std::string relative = path.substr(6);
  if (relative.find("..") != std::string::npos || !fs::exists(project / relative)) {
    out.push_back(file.filename().string() + ": " + path + " is not in the project");
  }
}

// Only an absent project.godot stops this function early. Every other missing piece adds its own
// message, and the remaining checks still run.
void check_project_file(const fs::path& project, std::vector<std::string>& out) {
  const fs::path file = project / "project.godot";
  if (!fs::is_regular_file(file)) {
    out.push_back("project.godot is missing");
    return;
  }
  const std::string text = text_of(file);
  // (?m) lets ^ and $ match at each line, so the key must stand alone on a line with exactly the
  // value 5.
  if (!py::re::search(R"re((?m)^config_version=5$)re", text)) out.push_back("project.godot: not config_version=5");
  auto main = py::re::search(R"re((?m)^run/main_scene="(res://[^"]+)"$)re", text);
  if (!main) {
    out.push_back("project.godot: no run/main_scene");
  } else {
    check_res(project, file, main->group(1), out);
  }
  // Any minor version passes, e.g. "4.2", but it must be the first entry of the features array.
  if (!py::re::search(R"re(config/features=PackedStringArray\("4\.\d+")re", text)) {
    out.push_back("project.godot: its features name no Godot 4 version");
  }
  for (const auto& m : py::re::finditer(R"re((?m)^\w+="\*?(res://[^"]+)"$)re", text)) check_res(project, file, m.group(1), out);
}

// Makes two passes over the lines. The first pass records every ext_resource and sub_resource id
// and counts them. The second checks each reference against those ids, so a reference may come
// before its declaration.
void check_scene(const fs::path& project, const fs::path& file, std::vector<std::string>& out) {
  const std::string name = file.filename().string();
  const std::vector<std::string> lines = lines_of(text_of(file));
  // The header must match the whole first line. format=3 is required, while load_steps and uid are
  // optional. A bad header stops all other checks of this scene.
  if (lines.empty() || !py::re::fullmatch(R"re(\[gd_scene( load_steps=(\d+))? format=3( uid="uid://\w+")?\])re", lines[0])) {
    out.push_back(name + ": the first line is not a Godot 4 scene header");
    return;
  }
  std::set<std::string> ids;
  int resources = 0;
  for (const std::string& line : lines) {
    // The optional uid is group 1, so the path is group 2 and the id is group 3.
    if (auto ext = py::re::fullmatch(R"re(\[ext_resource type="\w+"( uid="uid://\w+")? path="(res://[^"]+)" id="([^"]+)"\])re", line)) {
      check_res(project, file, ext->group(2), out);
      ids.insert(ext->group(3));
      ++resources;
    } else if (line.rfind("[ext_resource", 0) == 0) {
      out.push_back(name + ": an external resource is not in the Godot 4 form: " + line);
    } else if (auto sub = py::re::fullmatch(R"re(\[sub_resource type="\w+" id="([^"]+)"\])re", line)) {
      ids.insert(sub->group(1));
      ++resources;
    }
  }
  // load_steps must equal the declared resources plus one: two ext_resources and one sub_resource
  // need load_steps=4. This check runs only when the header has load_steps, which the validated
  // header always follows with a space.
  if (auto steps = py::re::fullmatch(R"re(\[gd_scene load_steps=(\d+) .*)re", lines[0])) {
    if (std::stoi(steps->group(1)) != resources + 1) out.push_back(name + ": load_steps is not its resources + 1");
  }
  for (const std::string& line : lines) {
    // Only quoted ids are matched here. Each one must have been declared in the first pass.
    for (const auto& ref : py::re::finditer(R"re((?:Ext|Sub)Resource\("([^"]+)"\))re", line)) {
      if (!ids.count(ref.group(1))) out.push_back(name + ": no resource with the id " + ref.group(1));
    }
    // A bare number such as ExtResource( 1 ) is the Godot 3 form. The quoted-id loop above does
    // not match it, so it is reported here.
    if (py::re::search(R"re((?:Ext|Sub)Resource\(\s*\d+\s*\))re", line)) out.push_back(name + ": a Godot 3 resource number");
  }
}

// Leading blank lines and '#' lines are skipped to find the first line of code.
void check_script(const fs::path& project, const fs::path& file, std::vector<std::string>& out) {
  const std::string name = file.filename().string();
  const std::string text = text_of(file);
  const std::vector<std::string> lines = lines_of(text);
  std::size_t first = 0;
  while (first < lines.size() && (lines[first].empty() || lines[first][0] == '#')) ++first;
  // A script without extends is a RefCounted one (a settings file of constants); one that has it begins with it.
  const bool extends_any = py::re::search(R"re((?m)^extends\b)re", text).has_value();
  // A file made only of blank and comment lines always fails. py::re::match anchors only at the
  // start, so text after the class name on the extends line is allowed.
  if (first == lines.size() || (extends_any && !py::re::match(R"re(extends \w+)re", lines[first]))) {
    out.push_back(name + ": does not begin with extends");
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Messages use one-based line numbers.
    const std::string where = name + ":" + std::to_string(i + 1);
    const std::size_t lead = line.find_first_not_of(" \t");
    // Only the leading whitespace is inspected, and a space anywhere in it is reported, even after
    // tabs. A line made only of whitespace has lead == npos and is not checked.
    if (lead != std::string::npos && line.substr(0, lead).find(' ') != std::string::npos) {
      out.push_back(where + ": indented with spaces");
    }
    // Lines are not stripped of comments, so a Godot 3 form inside a '#' comment is reported too.
    for (const auto& [form, what] : godot3_forms()) {
      if (py::re::search(form, line)) out.push_back(where + ": " + what);
    }
    for (const auto& m : py::re::finditer(R"re("(res://[^"%]+)")re", line)) check_res(project, file, m.group(1), out);
    // Flags quoted strings that begin with one of these Unix top-level directories, e.g.
    // "/home/x". Because of \b, "/homework" is not flagged.
    if (py::re::search(R"re("/(home|tmp|Users|etc|root)\b)re", line)) out.push_back(where + ": an absolute path");
  }
}

}  // namespace

// project.godot is checked before the walk. Because the iterator is built with an error_code, a
// directory that cannot be opened gives an empty walk instead of an exception.
std::vector<std::string> godot4_problems(const fs::path& project) {
  std::vector<std::string> out;
  check_project_file(project, out);
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(project, ec)) {
    // Skips any entry whose path text contains "/.godot", including the .godot directory itself
    // and anything beneath it.
    if (entry.path().string().find("/.godot") != std::string::npos) continue;
    if (entry.path().extension() == ".tscn") check_scene(project, entry.path(), out);
    if (entry.path().extension() == ".gd") check_script(project, entry.path(), out);
  }
  return out;
}

}  // namespace qov::testing
