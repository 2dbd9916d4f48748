// The side view's Godot 4 project: a scene per room built from its rows at run time, door transitions through the
// game's links, placeholder art in the world's colours, and an autopilot that plays the rooms along a route.
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::gamedev::side_rooms {

namespace fs = std::filesystem;
using qov::Json;

namespace {

// The game's state, shared by every room: the world's data, the autopilot's route and the metrics line.
constexpr const char* kGameScript = R"GD(extends Node
## The game's state across rooms: the world's data, the autopilot's route, the metrics line.

const CELL := 32

var data: Dictionary = {}
var demo := false
var max_seconds := 180.0
var frames := 0
var nudges := 0
var deaths := 0
var abilities: Array = []
var visited: Array = []
var arrive_side := ""
var leg := 0
var finished := false


func _ready() -> void:
	process_mode = Node.PROCESS_MODE_ALWAYS
	var f := FileAccess.open("res://world.json", FileAccess.READ)
	if f != null:
		var parsed = JSON.parse_string(f.get_as_text())
		if parsed is Dictionary:
			data = parsed
	for a in OS.get_cmdline_user_args():
		if a == "demo=1":
			demo = true
		elif a.begins_with("max="):
			max_seconds = a.substr(4).to_float()


func _physics_process(_delta: float) -> void:
	if finished:
		return
	frames += 1
	if demo and seconds() >= max_seconds:
		finish("timeout")


func seconds() -> float:
	return frames / float(Engine.physics_ticks_per_second)


func room(id: String) -> Dictionary:
	return data.get("rooms", {}).get(id, {})


func palette(key: String) -> Color:
	return Color(data.get("palette", {}).get(key, "#ffffff"))


## The room and side that the door `side` of room `id` leads to, or an empty list.
func link_from(id: String, side: String) -> Array:
	for l in data.get("links", []):
		if l[0] == id and l[1] == side:
			return [l[2], l[3]]
		if l[2] == id and l[3] == side:
			return [l[0], l[1]]
	return []


## The door the autopilot leaves room `id` by: the route's next leg from this room, else "".
func exit_for(id: String) -> String:
	var route: Array = data.get("route", [])
	if leg < route.size() and route[leg]["room"] == id:
		return route[leg]["exit"]
	for i in route.size():
		if route[i]["room"] == id and i >= leg:
			leg = i
			return route[i]["exit"]
	return ""


func go_through(id: String, side: String) -> void:
	var to := link_from(id, side)
	if to.is_empty() or finished:
		return
	if demo and leg < data.get("route", []).size() and data["route"][leg]["exit"] == side:
		leg += 1
	arrive_side = to[1]
	get_tree().call_deferred("change_scene_to_file", "res://rooms/%s.tscn" % to[0])


func entered(id: String) -> void:
	if not visited.has(id):
		visited.append(id)


func got(ability: String) -> void:
	if not abilities.has(ability):
		abilities.append(ability)


func hero_died() -> void:
	deaths += 1


## A room whose enemies are all down: the game is won there when it has no boss and the route ends in it.
func room_cleared(id: String) -> void:
	if data.get("boss", "") == "" and exit_for(id) == "" and visited.size() >= data.get("rooms", {}).size():
		finish("win")


func boss_defeated() -> void:
	finish("win")


func finish(result: String) -> void:
	if finished:
		return
	finished = true
	var m := {"result": result, "time_s": snapped(seconds(), 0.01), "nudges": nudges, "deaths": deaths,
		"abilities": abilities, "rooms": visited.size()}
	print("GYM_METRICS " + JSON.stringify(m))
	if demo:
		get_tree().quit()
)GD";

// One room, built from its rows when the scene starts.
constexpr const char* kRoomScript = R"GD(extends Node2D
## A room of the side view, built from its rows: ground, platforms, ladders, spikes, pickups, gates, doors, enemies.

const CELL := 32
const Hero := preload("res://scripts/hero.gd")
const Enemy := preload("res://scripts/enemy.gd")

@export var room_id := ""

var rows: Array = []
var hero
var enemies: Array = []
var doors: Dictionary = {}


func _ready() -> void:
	Game.entered(room_id)
	rows = Game.room(room_id).get("rows", [])
	RenderingServer.set_default_clear_color(Game.palette("sky"))
	var start := Vector2(CELL, CELL)
	for y in rows.size():
		var line: String = rows[y]
		for x in line.length():
			var at := Vector2(x * CELL, y * CELL)
			match line[x]:
				"#":
					_block(at, Game.palette("ground"), false)
				"=":
					_block(at, Game.palette("platform"), true)
				"j":
					if not Game.abilities.has("double_jump"):
						_block(at, Game.palette("gate"), false)
				"k":
					if not Game.abilities.has("dash"):
						_block(at, Game.palette("gate"), false)
				"H":
					_zone(at, Game.palette("ladder"), "ladder")
				"^":
					_zone(at, Game.palette("spikes"), "spikes")
				"*", "J", "K":
					_zone(at, Game.palette("pickup"), "pickup:" + line[x])
				"E", "B":
					_enemy(at, line[x] == "B")
				"D":
					doors[_side_of(x, y)] = at
					_zone(at, Game.palette("door"), "door:" + _side_of(x, y))
				"@":
					start = at
	if Game.arrive_side != "" and doors.has(Game.arrive_side):
		start = _inside(doors[Game.arrive_side], Game.arrive_side)
	hero = Hero.new()
	hero.position = start + Vector2(CELL / 2.0, CELL / 2.0)
	add_child(hero)
	var cam := Camera2D.new()
	cam.limit_left = 0
	cam.limit_top = 0
	cam.limit_right = _width() * CELL
	cam.limit_bottom = rows.size() * CELL
	hero.add_child(cam)


func _width() -> int:
	return 0 if rows.is_empty() else String(rows[0]).length()


func _side_of(x: int, y: int) -> String:
	if y == 0:
		return "N"
	if y == rows.size() - 1:
		return "S"
	if x == 0:
		return "W"
	if x == _width() - 1:
		return "E"
	return "inner"


func _inside(at: Vector2, side: String) -> Vector2:
	match side:
		"N":
			return at + Vector2(0, CELL)
		"S":
			return at - Vector2(0, CELL * 2)
		"W":
			return at + Vector2(CELL, 0)
		"E":
			return at - Vector2(CELL, 0)
	return at


func _art(node: Node2D, colour: Color, size: Vector2) -> void:
	var r := ColorRect.new()
	r.color = colour
	r.size = size
	node.add_child(r)


func _block(at: Vector2, colour: Color, one_way: bool) -> void:
	var body := StaticBody2D.new()
	body.position = at
	var shape := CollisionShape2D.new()
	var rect := RectangleShape2D.new()
	rect.size = Vector2(CELL, CELL / 4.0 if one_way else float(CELL))
	shape.shape = rect
	shape.position = Vector2(CELL / 2.0, rect.size.y / 2.0)
	shape.one_way_collision = one_way
	body.add_child(shape)
	_art(body, colour, rect.size)
	add_child(body)


func _zone(at: Vector2, colour: Color, what: String) -> void:
	var area := Area2D.new()
	area.position = at
	area.set_meta("what", what)
	var shape := CollisionShape2D.new()
	var rect := RectangleShape2D.new()
	rect.size = Vector2(CELL, CELL)
	shape.shape = rect
	shape.position = Vector2(CELL / 2.0, CELL / 2.0)
	area.add_child(shape)
	_art(area, colour, Vector2(CELL, CELL) * (0.5 if what.begins_with("pickup") else 1.0))
	area.body_entered.connect(_touched.bind(area))
	area.body_exited.connect(_left.bind(area))
	add_child(area)


func _enemy(at: Vector2, boss: bool) -> void:
	var e := Enemy.new()
	e.boss = boss
	e.position = at + Vector2(CELL / 2.0, CELL / 2.0)
	e.defeated.connect(_enemy_down.bind(e))
	enemies.append(e)
	add_child(e)


func _touched(body: Node2D, area: Area2D) -> void:
	if body != hero:
		return
	var what: String = area.get_meta("what")
	if what == "ladder":
		hero.ladders += 1
	elif what == "spikes":
		hero.die()
	elif what.begins_with("pickup:"):
		match what.substr(7):
			"J":
				Game.got("double_jump")
			"K":
				Game.got("dash")
		area.queue_free()
	elif what.begins_with("door:") and hero.settled():
		Game.go_through(room_id, what.substr(5))


func _left(body: Node2D, area: Area2D) -> void:
	if body == hero and area.get_meta("what") == "ladder":
		hero.ladders = max(0, hero.ladders - 1)


func _enemy_down(e) -> void:
	enemies.erase(e)
	if e.boss:
		Game.boss_defeated()
	elif enemies.is_empty():
		Game.room_cleared(room_id)


## Where the autopilot heads now: the nearest enemy still up, else the door of the route's next leg.
func target() -> Vector2:
	var best := Vector2.INF
	for e in enemies:
		if is_instance_valid(e) and hero.position.distance_to(e.position) < hero.position.distance_to(best):
			best = e.position
	if best != Vector2.INF:
		return best
	var side := Game.exit_for(room_id)
	if side != "" and doors.has(side):
		return doors[side] + Vector2(CELL / 2.0, CELL / 2.0)
	Game.room_cleared(room_id)
	return hero.position
)GD";

// The hero: runs, jumps (twice with the double jump), dashes, climbs; the autopilot steers it in a demo run.
constexpr const char* kHeroScript = R"GD(extends CharacterBody2D
## The hero: run, jump (twice with the double jump), dash, climb ladders, swing at enemies. In a demo run the
## autopilot steers, and nudges the hero on when it has been stuck for a while.

const CELL := 32
const SPEED := 220.0
const JUMP_SPEED := -540.0
const GRAVITY := 1400.0
const DASH_SPEED := 560.0

var ladders := 0
var jumps_left := 1
var dash_left := 0.0
var spawn := Vector2.ZERO
var stuck := 0.0
var last := Vector2.ZERO
var age := 0.0


func _ready() -> void:
	spawn = position
	last = position
	var shape := CollisionShape2D.new()
	var rect := RectangleShape2D.new()
	rect.size = Vector2(22, 28)
	shape.shape = rect
	add_child(shape)
	var look := ColorRect.new()
	look.color = Game.palette("hero")
	look.size = rect.size
	look.position = -rect.size / 2.0
	add_child(look)


## True once the hero has been in the room for a moment (a door does not send it straight back).
func settled() -> bool:
	return age > 0.4


func die() -> void:
	Game.hero_died()
	position = spawn
	velocity = Vector2.ZERO


func _physics_process(delta: float) -> void:
	age += delta
	var dir := 0.0
	var climb := 0.0
	var jump := false
	var dash := false
	var swing := false
	if Game.demo:
		var room = get_parent()
		var goal: Vector2 = room.target()
		dir = signf(goal.x - position.x) if absf(goal.x - position.x) > 4.0 else 0.0
		climb = signf(goal.y - position.y) if ladders > 0 else 0.0
		jump = is_on_wall() or goal.y < position.y - CELL
		dash = Game.abilities.has("dash") and absf(goal.x - position.x) > CELL * 4
		swing = _enemy_near()
		_watch_progress(delta, goal)
	else:
		dir = Input.get_axis("ui_left", "ui_right")
		climb = Input.get_axis("ui_up", "ui_down")
		jump = Input.is_action_just_pressed("ui_accept")
		dash = Input.is_key_pressed(KEY_SHIFT)
		swing = Input.is_action_just_pressed("ui_select")
	if is_on_floor():
		jumps_left = 2 if Game.abilities.has("double_jump") else 1
	if ladders > 0 and climb != 0.0:
		velocity.y = climb * SPEED * 0.6
	else:
		velocity.y += GRAVITY * delta
	if jump and jumps_left > 0 and (is_on_floor() or velocity.y > 0.0 or not Game.demo):
		velocity.y = JUMP_SPEED
		jumps_left -= 1
	if dash and dash_left <= 0.0:
		dash_left = 0.2
	dash_left -= delta
	velocity.x = dir * (DASH_SPEED if dash_left > 0.0 else SPEED)
	move_and_slide()
	if swing:
		for e in get_tree().get_nodes_in_group("enemies"):
			if position.distance_to(e.position) < CELL * 1.75:
				e.hit()
	if position.y > 4000.0:
		die()


func _enemy_near() -> bool:
	for e in get_tree().get_nodes_in_group("enemies"):
		if position.distance_to(e.position) < CELL * 1.75:
			return true
	return false


func _watch_progress(delta: float, goal: Vector2) -> void:
	if position.distance_to(last) > CELL / 2.0:
		last = position
		stuck = 0.0
		return
	stuck += delta
	if stuck > 1.5:
		Game.nudges += 1
		position = position.move_toward(goal, CELL * 3)
		velocity = Vector2.ZERO
		last = position
		stuck = 0.0
)GD";

// An enemy walks to and fro on its ledge; the boss takes five hits.
constexpr const char* kEnemyScript = R"GD(extends Area2D
## An enemy walking to and fro; the boss is bigger and takes five hits. Touching the hero knocks it back to its
## start.

signal defeated

const CELL := 32

var boss := false
var hp := 1
var home := Vector2.ZERO
var t := 0.0


func _ready() -> void:
	add_to_group("enemies")
	hp = 5 if boss else 1
	home = position
	var size := Vector2(CELL * 1.5, CELL * 1.5) if boss else Vector2(CELL * 0.8, CELL * 0.8)
	var shape := CollisionShape2D.new()
	var rect := RectangleShape2D.new()
	rect.size = size
	shape.shape = rect
	add_child(shape)
	var look := ColorRect.new()
	look.color = Game.palette("boss" if boss else "enemy")
	look.size = size
	look.position = -size / 2.0
	add_child(look)
	body_entered.connect(_on_body_entered)


func _physics_process(delta: float) -> void:
	t += delta
	position.x = home.x + sin(t * 1.5) * CELL


func hit() -> void:
	hp -= 1
	if hp <= 0:
		remove_from_group("enemies")
		defeated.emit()
		queue_free()


func _on_body_entered(body) -> void:
	if body is CharacterBody2D and body.has_method("die") and not Game.demo:
		body.die()
)GD";

// A colour as "#RRGGBB".
std::string hex(int r, int g, int b) {
  // Eight bytes hold '#', six hex digits and the terminating null. Masking each channel to 0..255
  // keeps it to two digits, so snprintf never truncates.
  char buf[8];
  // Masking wraps instead of clamping. With the table below, the highest channel reached is a
  // platform's 190 + 60 = 250, so no wrap occurs.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r & 255, g & 255, b & 255);
  return buf;
}

// The placeholder art's colours, from the words of the world line: a base colour per kind of place.
Json palette_of(const std::string& world) {
  // Each kind of place lists up to six keywords; a null entry ends a shorter list.
  struct Place {
    const char* words[6];
    int sky[3], ground[3];
  };
  // Order matters: the first kind with a matching word wins, so "frozen castle" gets the ice
  // colours, not the castle ones.
  static const Place places[] = {
      {{"ice", "snow", "frozen", "winter", "glacier", nullptr}, {190, 220, 240}, {110, 150, 190}},
      {{"lava", "fire", "volcano", "hell", "ember", nullptr}, {60, 18, 14}, {120, 50, 30}},
      {{"forest", "jungle", "wood", "grove", "swamp", nullptr}, {28, 52, 36}, {70, 100, 50}},
      {{"desert", "sand", "dune", "pyramid", "canyon", nullptr}, {236, 200, 140}, {170, 120, 70}},
      {{"sea", "ocean", "underwater", "water", "reef", nullptr}, {16, 50, 90}, {40, 110, 130}},
      {{"space", "star", "moon", "planet", "alien", "galaxy"}, {10, 10, 30}, {80, 80, 120}},
      {{"castle", "dungeon", "crypt", "cave", "tomb", "ruin"}, {24, 22, 34}, {90, 84, 100}},
  };
  // Matching is by substring of the lower-cased world line. "Wooden" hits "wood", "shell" hits
  // "hell" and "start" hits "star".
  const std::string w = py::lower(world);
  // These colours stay when no word of any kind matches.
  int sky[3] = {20, 26, 46}, ground[3] = {62, 78, 110};  // the sketch page's own colours
  for (const Place& p : places) {
    bool hit = false;
    for (const char* word : p.words) hit = hit || (word != nullptr && w.find(word) != std::string::npos);
    if (hit) {
      std::copy(std::begin(p.sky), std::end(p.sky), sky);
      std::copy(std::begin(p.ground), std::end(p.ground), ground);
      break;
    }
  }
  // Only sky, ground and platform depend on the world; platform is ground lightened by 60 per
  // channel. The rest are fixed. game.gd's palette() turns any missing key into white.
  return {{"sky", hex(sky[0], sky[1], sky[2])},
          {"ground", hex(ground[0], ground[1], ground[2])},
          {"platform", hex(ground[0] + 60, ground[1] + 60, ground[2] + 60)},
          {"ladder", "#9AA8C7"},
          {"spikes", "#FF5A4E"},
          {"hero", "#36D1B4"},
          {"enemy", "#E5484D"},
          {"boss", "#B13CFF"},
          {"door", "#E8DCB4"},
          {"pickup", "#FFD54A"},
          {"gate", "#9C7A16"}};
}

// A room's cells: where the hero starts and whether a boss waits.
bool holds(const Json& room, char c) {
  // Searches the raw text of each row for the byte; build_godot uses it with '@' and 'B' to find
  // the start and boss rooms.
  for (const Json& row : room["rows"]) {
    if (row.get<std::string>().find(c) != std::string::npos) return true;
  }
  return false;
}

// The autopilot's route: a walk over the links from the hero's room that enters every room it can reach (depth
// first, walking back through the rooms it passed), ending in the boss's room when there is one. Each leg is
// {room, exit}: the room and the door the hero leaves it by ("" for the last).
Json route_of(const std::vector<std::string>& ids, const std::string& start, const std::string& boss,
              const Json& links) {
  // Links become adjacency in both directions. Each link gives room a its side toward b and room b
  // its side toward a, kept in link order.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> next;  // room -> (exit side, room)
  for (const Json& l : links) {
    // Links that are not four-entry lists are skipped without a word; their entries are turned
    // into text by py::str.
    if (!l.is_array() || l.size() != 4) continue;
    next[py::str(l[0])].emplace_back(py::str(l[1]), py::str(l[2]));
    next[py::str(l[2])].emplace_back(py::str(l[3]), py::str(l[0]));
  }
  // Returns the first side of `from` that leads to `to`, or an empty string when no link joins
  // them.
  auto door_to = [&](const std::string& from, const std::string& to) {
    for (const auto& [side, room] : next[from]) {
      if (room == to) return side;
    }
    return std::string();
  };
  std::vector<std::string> walk = {start};
  std::set<std::string> seen = {start};
  // Depth first, recording the walk back out of each finished room.
  std::vector<std::string> stack = {start};
  // The walk stops once every room is seen, so it does not walk back out of the last new room.
  // With links A-B and A-C from A, the walk is A, B, A, C. Rooms the links never reach are left
  // out when the stack empties.
  while (!stack.empty() && seen.size() < ids.size()) {
    const std::string here = stack.back();
    bool moved = false;
    for (const auto& [side, room] : next[here]) {
      // Neighbours are tried in link order, and the first unseen one is entered.
      if (seen.insert(room).second) {
        walk.push_back(room);
        stack.push_back(room);
        moved = true;
        break;
      }
    }
    if (!moved) {
      stack.pop_back();
      // Backing out appends the room returned to, so each pair of neighbouring entries is joined
      // by a link, which door_to needs to find an exit.
      if (!stack.empty()) walk.push_back(stack.back());
    }
  }
  // Then the shortest way on to the boss's room.
  if (!boss.empty() && walk.back() != boss && seen.count(boss) > 0) {
    std::map<std::string, std::string> came;
    std::deque<std::string> queue = {walk.back()};
    // came maps each reached room to the room it was reached from; the origin maps to itself,
    // which stops the rebuild.
    came[walk.back()] = walk.back();
    while (!queue.empty() && !came.count(boss)) {
      const std::string here = queue.front();
      queue.pop_front();
      for (const auto& [side, room] : next[here]) {
        if (came.emplace(room, here).second) queue.push_back(room);
      }
    }
    std::vector<std::string> back;
    // Follows came from the boss back to the walk's end, then appends that path forwards: ending
    // at C with a path C, A, D to boss D adds A, then D.
    for (std::string r = boss; r != walk.back(); r = came[r]) back.push_back(r);
    walk.insert(walk.end(), back.rbegin(), back.rend());
  }
  Json legs = Json::array();
  for (std::size_t i = 0; i < walk.size(); ++i) {
    // The last leg's exit is empty. game.gd's exit_for then gives "" for that room, which
    // room_cleared needs before it can declare a win when there is no boss.
    legs.push_back({{"room", walk[i]}, {"exit", i + 1 < walk.size() ? door_to(walk[i], walk[i + 1]) : ""}});
  }
  return legs;
}

// Builds a double-quoted literal for project.godot; non-ASCII characters are written as they are.
std::string quoted(const std::string& s) {
  // A Godot string literal: JSON's escapes are Godot's.
  return py::json::dumps(Json(s), {.ensure_ascii = false});
}

void write(const fs::path& file, const std::string& text) {
  // Parent folders are made first, and a failure at either step becomes OSError with the library's
  // message. Files get mode 0644.
  if (auto made = qov::fs::make_dirs(file.parent_path()); !made.ok()) throw py::OSError(made.error().message());
  if (auto w = qov::fs::write_file(file, text, 0644); !w.ok()) throw py::OSError(w.error().message());
}

}  // namespace

// Validates the rooms, gathers each room's name, rows, objects and area into one data record with
// a palette and an autopilot route, then writes project.godot, world.json, the four scripts and
// one scene per room. It returns where the project and each scene are.
Json build_godot(const fs::path& dest, const Json& parsed, const Json& links, const std::string& title,
                 const std::string& world, const Json& names, const Json& extra) {
  // An input that is not an object, or has no rooms, is refused before anything is written.
  if (!parsed.is_object() || parsed.empty()) throw py::ValueError("a side view game needs at least one room");
  if (!links.is_array()) throw py::TypeError("links must be a list of [room, side, room, side]");
  std::vector<std::string> ids;
  std::string start, boss;
  Json rooms = Json::object();
  for (const auto& [id, room] : parsed.items()) {
    if (!py::re::fullmatch(R"(room_\d{1,3})", id)) throw py::ValueError("not a room id: " + py::repr_str(id));
    if (!room.is_object() || !room.contains("rows") || !room["rows"].is_array()) {
      throw py::TypeError("a parsed room has its rows");
    }
    ids.push_back(id);
    // The start is the first room, in the object's iteration order, whose rows hold '@'; the boss
    // room is the first whose rows hold 'B'.
    if (start.empty() && holds(room, '@')) start = id;
    if (boss.empty() && holds(room, 'B')) boss = id;
    // names and extra are optional per room. Anything that is not an object, or lacks the id,
    // gives the defaults: the id as name, an empty objects map and an empty area.
    const Json& more = extra.is_object() && extra.contains(id) ? extra[id] : Json::object();
    rooms[id] = {{"name", names.is_object() && names.contains(id) ? names[id] : Json(id)},
                 {"rows", room["rows"]},
                 {"objects", more.is_object() && more.contains("objects") ? more["objects"] : Json::object()},
                 {"area", more.is_object() && more.contains("area") ? more["area"] : Json("")}};
  }
  // With no '@' in any room, the first room is the start, and route_of starts from it too.
  if (start.empty()) start = ids.front();
  // world.json's content. game.gd reads rooms, palette, links, route and boss from it. An empty
  // boss makes room_cleared, not boss_defeated, decide the win.
  const Json data = {{"title", title}, {"world", world},          {"palette", palette_of(world)},
                     {"start", start}, {"boss", boss},            {"rooms", rooms},
                     {"links", links}, {"route", route_of(ids, start, boss, links)}};

  // The main scene is the start room's scene. game.gd is autoloaded as Game, the name the room,
  // hero and enemy scripts call. seconds() divides frames by the 60 physics ticks set here.
  write(dest / "project.godot",
        "; Engine configuration file.\n"
        "config_version=5\n\n"
        "[application]\n\n"
        "config/name=" + quoted(title) + "\n"
        "run/main_scene=\"res://rooms/" + start + ".tscn\"\n"
        "config/features=PackedStringArray(\"4.2\")\n\n"
        "[autoload]\n\n"
        "Game=\"*res://scripts/game.gd\"\n\n"
        "[display]\n\n"
        "window/size/viewport_width=768\n"
        "window/size/viewport_height=512\n"
        "window/stretch/mode=\"canvas_items\"\n\n"
        "[physics]\n\n"
        "common/physics_ticks_per_second=60\n\n"
        "[rendering]\n\n"
        "textures/canvas_textures/default_texture_filter=0\n");
  write(dest / "world.json", py::json::dumps(data, {.indent = 1, .ensure_ascii = false}) + "\n");
  write(dest / "scripts" / "game.gd", kGameScript);
  write(dest / "scripts" / "room.gd", kRoomScript);
  write(dest / "scripts" / "hero.gd", kHeroScript);
  write(dest / "scripts" / "enemy.gd", kEnemyScript);
  Json made = Json::array();
  // One scene per room, each a bare Node2D with room.gd and its room_id. room.gd builds everything
  // from world.json in _ready, at the path go_through changes to.
  for (const std::string& id : ids) {
    write(dest / "rooms" / (id + ".tscn"),
          "[gd_scene load_steps=2 format=3]\n\n"
          "[ext_resource type=\"Script\" path=\"res://scripts/room.gd\" id=\"1_room\"]\n\n"
          "[node name=\"" + id + "\" type=\"Node2D\"]\n"
          "script = ExtResource(\"1_room\")\n"
          "room_id = \"" + id + "\"\n");
    // Each entry pairs the id with its shown name and its scene path, in the order the rooms were
    // read.
    made.push_back({{"id", id}, {"name", rooms[id]["name"]}, {"scene", "res://rooms/" + id + ".tscn"}});
  }
  // main_scene repeats the start room's scene path written into project.godot.
  return {{"project", dest.string()}, {"main_scene", "res://rooms/" + start + ".tscn"}, {"rooms", made}};
}

}  // namespace core::gamedev::side_rooms
