/*
 * Builds a Godot room from a level record, in steps that share one JSON scene. start_scene checks
 * the grid, makes the id from the name and adds the root, sky, Ground and Things nodes and the
 * hero. add_terrain merges '#' cells into static blocks, and add_things places coins, enemies and
 * goals. write_scene renders the result as .tscn text, plus a project.godot when asked. The scene
 * keeps external resources, shapes and nodes in writing order, deduplicated by path or by shape
 * value, so start_scene must run before the other steps. write_kit copies the scripts the scene
 * refers to.
 */
#include "core/gamedev/platformer_room/platformer_room.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "core/gamedev/platformer_themes/platformer_themes.h"
#include "core/tools/project_files.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::gamedev::platformer_room {

namespace fs = std::filesystem;
using qov::Json;

namespace {

constexpr std::int64_t kMaxCells = 200;  // a level wider or taller than this is no room of the kit

// The scripts write_kit copies. start_scene and add_body refer to the same names under the kit's
// scripts folder.
const char* const kScripts[] = {"room.gd", "hero.gd", "enemy.gd", "coin.gd", "goal.gd"};

std::string res(const std::string& relative) { return "res://" + relative; }
// Backslashes are escaped before quotes. In the other order, the backslash added for a quote would
// be doubled again.
std::string quoted(const std::string& s) { return "\"" + py::replace(py::replace(s, "\\", "\\\\"), "\"", "\\\"") + "\""; }
std::string vec(std::int64_t x, std::int64_t y) { return "Vector2(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Every key lookup on a level or thing goes through here: a non-object raises TypeError, a missing
// key raises KeyError quoting the key.
const Json& need(const Json& level, const char* key) {
  if (!level.is_object()) throw py::TypeError("the level must be a dict");
  auto it = level.find(key);
  if (it == level.end()) throw py::KeyError(std::string("'") + key + "'");
  return *it;
}

std::int64_t whole(const Json& level, const char* key, std::int64_t low, std::int64_t high) {
  const Json& v = need(level, key);
  // Only JSON integers pass; 16.0 or true is refused even when the value is in range.
  if (!v.is_number_integer() || v.get<std::int64_t>() < low || v.get<std::int64_t>() > high) {
    throw py::ValueError(std::string("the level's ") + key + " must be a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high));
  }
  return v.get<std::int64_t>();
}

struct Grid {
  std::int64_t cols, rows, cell;
};

Grid grid_of(const Json& level) {
  // cols and rows must be 1 to 200, and cell 8 to 256 pixels.
  return {whole(level, "cols", 1, kMaxCells), whole(level, "rows", 1, kMaxCells), whole(level, "cell", 8, 256)};
}

// A cell [column, row] of the level, inside its grid.
std::pair<std::int64_t, std::int64_t> cell_at(const Json& x, const Json& y, const Grid& g) {
  // Out-of-grid cells are moved onto the edge, not refused: column -3 becomes 0, and column 250 in
  // a 20-column grid becomes 19. Only non-integers raise.
  if (!x.is_number_integer() || !y.is_number_integer()) throw py::ValueError("a cell's column and row are whole numbers");
  return {std::clamp<std::int64_t>(x.get<std::int64_t>(), 0, g.cols - 1),
          std::clamp<std::int64_t>(y.get<std::int64_t>(), 0, g.rows - 1)};
}

// The id of a resource of the scene, added once per path.
std::string ext_id(Json& scene, const std::string& type, const std::string& path) {
  // Linear search by path. A new id is its position plus the file stem: room.gd, added first by
  // start_scene, becomes "1_room".
  for (const Json& e : scene["ext"]) {
    if (e["path"] == path) return e["id"];
  }
  const std::string stem = fs::path(path).stem().string();
  const std::string id = std::to_string(scene["ext"].size() + 1) + "_" + stem;
  scene["ext"].push_back({{"type", type}, {"path", path}, {"id", id}});
  return id;
}

// The id of a shape of the scene, one per distinct shape.
std::string shape_id(Json& scene, const std::string& type, const std::string& prop, const std::string& value) {
  for (const Json& s : scene["sub"]) {
    // A shape is reused when type and property value match, so every block of one pixel size
    // shares one shape.
    if (s["type"] == type && s["props"].value(prop, "") == value) return s["id"];
  }
  // The number counts all shapes so far, so the first is "RectangleShape2D_1", whatever its type.
  const std::string id = type + "_" + std::to_string(scene["sub"].size() + 1);
  scene["sub"].push_back({{"type", type}, {"id", id}, {"props", {{prop, value}}}});
  return id;
}

// parent null marks the root, "." a child of the root, anything else a node path such as
// "Ground/Block1".
void add_node(Json& scene, const std::string& name, const std::string& type, const Json& parent, Json props) {
  scene["nodes"].push_back({{"name", name}, {"type", type}, {"parent", parent}, {"props", std::move(props)}});
}

std::string texture(Json& scene, const std::string& picture) {
  // The texture path is the scene's look folder plus picture.png, so paint must have written that
  // picture there.
  return "ExtResource(\"" + ext_id(scene, "Texture2D", scene["look"].get<std::string>() + "/" + picture + ".png") + "\")";
}

// A picture stretched or tiled over a box of its parent.
Json picture_box(Json& scene, const std::string& picture, std::int64_t left, std::int64_t top, std::int64_t right,
                 std::int64_t bottom, bool tiled) {
  // Every property value is text, because write_scene writes values as they stand. stretch_mode
  // picks tiling (1) or stretching (0).
  return {{"offset_left", std::to_string(left)},   {"offset_top", std::to_string(top)},
          {"offset_right", std::to_string(right)}, {"offset_bottom", std::to_string(bottom)},
          {"mouse_filter", "2"},                   {"texture", texture(scene, picture)},
          {"expand_mode", "1"},                    {"stretch_mode", tiled ? "1" : "0"}};
}

// A body of the kit with its shape and its sprite: the hero and the things.
void add_body(Json& scene, const std::string& name, const std::string& type, const std::string& parent,
              const std::string& script, std::int64_t x, std::int64_t y, const std::string& shape,
              const std::string& picture, std::int64_t sprite_y = 0) {
  const std::string script_id = ext_id(scene, "Script", res(KIT + "/scripts/" + script));
  add_node(scene, name, type, parent, {{"position", vec(x, y)}, {"script", "ExtResource(\"" + script_id + "\")"}});
  // The body's path from the root, e.g. "Hero" or "Things/Coin1". It names the parent of the Shape
  // and Sprite children added next.
  const std::string path = parent == "." ? name : parent + "/" + name;
  add_node(scene, "Shape", "CollisionShape2D", path, {{"shape", "SubResource(\"" + shape + "\")"}});
  Json sprite = {{"texture", texture(scene, picture)}};
  if (sprite_y != 0) sprite["position"] = vec(0, sprite_y);
  add_node(scene, "Sprite", "Sprite2D", path, sprite);
}

void write_inside(const fs::path& dest, const fs::path& relative, std::string_view bytes) {
  core::tools::rewrite_inside(dest, relative, bytes);
}

}  // namespace

fs::path KIT_DIR() {
  // A non-empty QOV_PLATFORMER_KIT_DIR wins. An empty one is ignored.
  if (const char* env = std::getenv("QOV_PLATFORMER_KIT_DIR"); env != nullptr && *env != '\0') return env;
  const fs::path program = qov::fs::own_program();
  // A program at <prefix>/bin/x gives <prefix>/share. If the program path is unknown, the relative
  // folder "share" is used.
  const fs::path share = program.empty() ? fs::path("share") : program.parent_path().parent_path() / "share";
  return share / "qov" / "gamedev" / "platformer";
}

Json write_kit(const fs::path& dest) {
  const fs::path from = KIT_DIR();
  std::vector<std::pair<std::string, std::string>> scripts;
  // Every script is read before dest is created or written, so a missing script leaves dest
  // untouched.
  for (const char* name : kScripts) {
    auto text = qov::fs::read_file(from / name);
    if (!text.ok()) throw py::FileNotFoundError("the platformer kit's " + std::string(name) + " is not in " + from.string());
    scripts.emplace_back(name, *text);
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw py::OSError("cannot make " + dest.string() + ": " + ec.message());
  Json made = Json::array();
  for (const auto& [name, text] : scripts) {
    const std::string relative = KIT + "/scripts/" + name;
    write_inside(dest, relative, text);
    made.push_back(res(relative));
  }
  return {{"kit", res(KIT)}, {"scripts", made}};
}

std::string slug(const std::string& name) {
  // ı and İ become i, then the text is lower-cased and stripped of accents. Any run of other
  // characters becomes one underscore. The result is cut to 40 characters and stripped of
  // underscores; "Cave Run!" gives "cave_run", and a name with no letters or digits gives "room".
  const std::string plain = py::strip_accents(py::lower(py::replace(py::replace(name, "İ", "i"), "ı", "i")));
  std::string out;
  for (const char c : plain) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (word) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  out = py::strip(out.substr(0, 40), "_");
  return out.empty() ? "room" : out;
}

std::string look_of(const Json& level) {
  const Json& style = need(level, "style");
  if (!style.is_string()) throw py::TypeError("the level's style must be a str");
  const std::string s = style.get<std::string>();
  if (s != "blocks" && s != "art") throw py::ValueError("the platformer kit has no look '" + s + "'");
  // A named theme makes its own folder, "art_" plus the theme's key. Without one, the folder is
  // plain "art" or "blocks".
  if (s == "art" && level.contains("theme") && !level["theme"].is_null() && level["theme"] != "") {
    return "art_" + platformer_themes::resolve(level["theme"])["key"].get<std::string>();
  }
  return s;
}

Json start_scene(const Json& level, const std::string& name) {
  const Grid g = grid_of(level);
  const std::string id = slug(name);
  // size is in pixels, cols*cell by rows*cell. ground and things stay empty until add_terrain and
  // add_things fill them.
  Json scene = {{"name", id},
                {"look", res(KIT + "/looks/" + look_of(level))},
                {"size", {g.cols * g.cell, g.rows * g.cell}},
                {"ext", Json::array()},
                {"sub", Json::array()},
                {"nodes", Json::array()},
                {"ground", 0},
                {"things", Json::array()}};
  // The room script is the scene's first resource, so its id is always "1_room".
  const std::string room = ext_id(scene, "Script", res(KIT + "/scripts/room.gd"));
  add_node(scene, id, "Node2D", nullptr,
           {{"script", "ExtResource(\"" + room + "\")"},
            {"look", quoted(scene["look"])},
            {"room_size", vec(g.cols * g.cell, g.rows * g.cell)}});
  // The sky picture is stretched, not tiled, over the whole room.
  add_node(scene, "Sky", "TextureRect", ".", picture_box(scene, "sky", 0, 0, g.cols * g.cell, g.rows * g.cell, false));
  add_node(scene, "Ground", "Node2D", ".", Json::object());
  add_node(scene, "Things", "Node2D", ".", Json::object());
  const Json& hero = need(level, "hero");
  if (!hero.is_array() || hero.size() != 2) throw py::ValueError("the level's hero is a [column, row] pair");
  const auto [hx, hy] = cell_at(hero[0], hero[1], g);
  // The hero is centred in its cell: cell [2,3] with cell 32 gives (80, 112). Its shape is 20x28.
  add_body(scene, "Hero", "CharacterBody2D", ".", "hero.gd", hx * g.cell + g.cell / 2, hy * g.cell + g.cell / 2,
           shape_id(scene, "RectangleShape2D", "size", vec(20, 28)), "hero");
  return scene;
}

std::int64_t add_terrain(Json& scene, const Json& level) {
  const Grid g = grid_of(level);
  const Json& ground = need(level, "ground");
  if (!ground.is_array()) throw py::TypeError("the level's ground must be a list of rows");
  // Runs of ground cells a row, joined with the same run of the row above into one rectangle.
  struct Rect {
    std::int64_t left, top, right, bottom;  // cells, right and bottom past the end
  };
  std::vector<Rect> done, open;
  // The loop runs one extra pass (r == rows) with an empty row. That pass closes every rectangle
  // still open.
  for (std::int64_t r = 0; r <= g.rows; ++r) {
    // Missing or non-text rows count as empty. Short rows are padded with '.', long ones cut to
    // cols.
    std::string row = r < g.rows && static_cast<std::size_t>(r) < ground.size() && ground[r].is_string()
                          ? ground[r].get<std::string>()
                          : "";
    row.resize(static_cast<std::size_t>(g.cols), '.');
    std::vector<Rect> next;
    for (std::int64_t c = 0; c < g.cols && r < g.rows;) {
      if (row[c] != '#') {
        ++c;
        continue;
      }
      std::int64_t end = c;
      while (end < g.cols && row[end] == '#') ++end;
      // A run extends an open rectangle only when it covers exactly the same columns. "##.." above
      // "##.." makes one 2x2 block; "###." below "##.." starts a new one.
      auto same = std::find_if(open.begin(), open.end(), [&](const Rect& o) { return o.left == c && o.right == end; });
      if (same != open.end()) {
        next.push_back({c, same->top, end, r + 1});
        open.erase(same);
      } else {
        next.push_back({c, r, end, r + 1});
      }
      c = end;
    }
    // Open rectangles not continued by this row are finished.
    done.insert(done.end(), open.begin(), open.end());
    open = std::move(next);
  }
  // Sorting by top, then left, numbers the blocks in reading order.
  std::sort(done.begin(), done.end(), [](const Rect& a, const Rect& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  std::int64_t n = 0;
  for (const Rect& rect : done) {
    // Sizes and positions are in pixels, with the node at the block's centre. Cells 0..4 by rows
    // 3..5 with cell 16 give 64x32, centred at (32, 64).
    const std::int64_t w = (rect.right - rect.left) * g.cell, h = (rect.bottom - rect.top) * g.cell;
    const std::string name = "Block" + std::to_string(++n);
    const std::string path = "Ground/" + name;
    add_node(scene, name, "StaticBody2D", "Ground", {{"position", vec(rect.left * g.cell + w / 2, rect.top * g.cell + h / 2)}});
    add_node(scene, "Shape", "CollisionShape2D", path,
             {{"shape", "SubResource(\"" + shape_id(scene, "RectangleShape2D", "size", vec(w, h)) + "\")"}});
    // The top picture covers the first cell row of the block. The ground fill covers the rest, and
    // only exists for blocks taller than one cell.
    add_node(scene, "Top", "TextureRect", path, picture_box(scene, "top", -w / 2, -h / 2, w / 2, -h / 2 + g.cell, true));
    if (h > g.cell) {
      add_node(scene, "Fill", "TextureRect", path, picture_box(scene, "ground", -w / 2, -h / 2 + g.cell, w / 2, h / 2, true));
    }
  }
  scene["ground"] = n;
  return n;
}

std::int64_t add_things(Json& scene, const Json& level) {
  const Grid g = grid_of(level);
  const Json& things = need(level, "things");
  if (!things.is_array()) throw py::TypeError("the level's things must be a list");
  // Per-kind counters name the nodes Coin1, Coin2, Enemy1 and so on, in list order.
  std::map<std::string, int> counts;
  std::int64_t n = 0;
  for (const Json& t : things) {
    const Json& kind = need(t, "kind");
    // A non-text kind becomes "" and so reaches the error below, which shows the raw JSON value.
    const std::string k = kind.is_string() ? kind.get<std::string>() : "";
    const auto [cx, cy] = cell_at(need(t, "x"), need(t, "y"), g);
    // All things are centred across the cell. Vertically, a coin sits at the cell's centre, while
    // an enemy and a goal sit on the cell's floor: the centre is raised by half their height. An
    // enemy in row 4 with cell 32 is at y 128+32-11 = 149.
    const std::int64_t x = cx * g.cell + g.cell / 2;
    std::string name;
    if (k == "coin") {
      name = "Coin" + std::to_string(++counts[k]);
      add_body(scene, name, "Area2D", "Things", "coin.gd", x, cy * g.cell + g.cell / 2,
               shape_id(scene, "CircleShape2D", "radius", "8.0"), "coin");
    } else if (k == "enemy") {
      name = "Enemy" + std::to_string(++counts[k]);
      add_body(scene, name, "Area2D", "Things", "enemy.gd", x, cy * g.cell + g.cell - 11,
               shape_id(scene, "RectangleShape2D", "size", vec(26, 22)), "enemy");
    } else if (k == "goal") {
      name = "Goal" + std::to_string(++counts[k]);
      add_body(scene, name, "Area2D", "Things", "goal.gd", x, cy * g.cell + g.cell - 24,
               shape_id(scene, "RectangleShape2D", "size", vec(24, 48)), "goal");
    } else {
      throw py::ValueError("the platformer kit has no part " + kind.dump());
    }
    // The clamped cell is recorded, so the reported things are where they were actually placed.
    scene["things"].push_back({{"kind", k}, {"x", cx}, {"y", cy}, {"node", "Things/" + name}});
    ++n;
  }
  return n;
}

Json write_scene(const fs::path& dest, const Json& scene, const Json& level, const std::string& name, bool new_project) {
  // Called only to check the level; it raises the same errors as the other steps.
  grid_of(level);
  const std::string id = slug(scene.at("name").get<std::string>());
  // load_steps is the count of resources and shapes plus one.
  std::string text = "[gd_scene load_steps=" + std::to_string(scene.at("ext").size() + scene.at("sub").size() + 1) +
                     " format=3]\n\n";
  for (const Json& e : scene.at("ext")) {
    text += "[ext_resource type=\"" + e.at("type").get<std::string>() + "\" path=\"" + e.at("path").get<std::string>() +
            "\" id=\"" + e.at("id").get<std::string>() + "\"]\n";
  }
  for (const Json& s : scene.at("sub")) {
    text += "\n[sub_resource type=\"" + s.at("type").get<std::string>() + "\" id=\"" + s.at("id").get<std::string>() + "\"]\n";
    // Values are written raw, so they must already be text in the scene file's syntax. A non-text
    // value throws from get.
    for (const auto& [k, v] : s.at("props").items()) text += k + " = " + v.get<std::string>() + "\n";
  }
  for (const Json& node : scene.at("nodes")) {
    text += "\n[node name=\"" + node.at("name").get<std::string>() + "\" type=\"" + node.at("type").get<std::string>() + "\"";
    // Only the root has a null parent, so only it is written without a parent attribute.
    if (!node.at("parent").is_null()) text += " parent=\"" + node.at("parent").get<std::string>() + "\"";
    text += "]\n";
    for (const auto& [k, v] : node.at("props").items()) text += k + " = " + v.get<std::string>() + "\n";
  }
  // Rooms with the same id write the same file, and the later one replaces the earlier.
  const std::string relative = ROOMS + "/" + id + ".tscn";
  write_inside(dest, relative, text);
  // The project file makes this room the main scene and sets the window to the room's pixel size.
  if (new_project) {
    const Json& size = scene.at("size");
    write_inside(dest, "project.godot",
                 "; Engine configuration file.\n"
                 "config_version=5\n\n"
                 "[application]\n\n"
                 "config/name=" + quoted(name) + "\n"
                 "run/main_scene=\"" + res(relative) + "\"\n"
                 "config/features=PackedStringArray(\"4.2\")\n\n"
                 "[display]\n\n"
                 "window/size/viewport_width=" + size.at(0).dump() + "\n"
                 "window/size/viewport_height=" + size.at(1).dump() + "\n"
                 "window/stretch/mode=\"canvas_items\"\n\n"
                 "[physics]\n\n"
                 "common/physics_ticks_per_second=60\n");
  }
  return {{"scene", res(relative)}, {"things", scene.at("things")}, {"ground", scene.at("ground")}};
}

}  // namespace core::gamedev::platformer_room
