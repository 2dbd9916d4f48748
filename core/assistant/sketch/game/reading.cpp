// Reading the drawn game: the summary sentence, the rooms' boxes, the door links and what is wrong with the drawing.
#include <map>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/assistant/sketch/sketch.h"
#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace {

// A delegate's answer: a record or null.
Json delegated(Json answer) {
  if (!answer.is_object() && !answer.is_null()) throw py::TypeError("a sketch reader answered with neither a dict nor None");
  return answer;
}

std::string counted(std::int64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The name of the first room with `tile` in any row, or empty.
std::string first_room_with(const Json& rooms, const std::string& tile) {
  for (const Json& room : rooms)
    for (const Json& row : room["tiles"])
      if (row.get_ref<const std::string&>().find(tile) != std::string::npos) return room["name"].get<std::string>();
  return "";
}

}  // namespace

// Builds the rules-based reading of a game sketch. Platformer sketches go straight to
// platformer::read, and a first room with a truthy source goes to room_edit::reading. Only after
// those two hand-offs is "name" required, so those two paths never need one.
Json read(const sdk::ModuleContext& ctx, const Json& s) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  const std::string genre = genre_of(s);
  if (genre == "platformer") return delegated(platformer::read(ctx, s));
  const Json& tiles = tiles_of(genre);
  const Json rooms = rooms_of(s);
  // Only the first room's source is checked. A source on any later room does not change the path.
  if (truthy(get(rooms[0], "source"))) return delegated(room_edit::reading(ctx, s, rooms[0]));
  if (!s.contains("name")) throw py::KeyError(py::repr_str("name"));

  // Maps room id to display name. It feeds the door labels, the genre checks and the ability list
  // in the summary.
  Json name = Json::object();
  for (const Json& room : rooms) name[room["id"].get<std::string>()] = room["name"];
  // linked[0] is the list of door pairs, each unpacked below as [room a, side a, room b, side b].
  // linked[1] is the starting problem list; it is copied so the genre checks can append to it.
  const Json linked = link_pairs(rooms);
  const Json& pairs = linked[0];
  Json problems = linked[1];
  Json warnings = Json::array();
  std::map<std::string, Json> room_problems;
  // Every room starts with an empty list, so a room with no matching problem still reports [].
  for (const Json& room : rooms) room_problems[room["id"].get<std::string>()] = Json::array();
  Json door_info = Json::object();
  // Each pair fills two entries, one for each end, keyed "room,side". For example, [room_1, E,
  // room_2, W] gives "room_1,E", leading to room_2's W door, and "room_2,W", leading back. This
  // lets regions label a door from either room.
  for (const Json& p : pairs) {
    const std::string a = p[0], sa = p[1], b = p[2], sb = p[3];
    auto label = [&](const std::string& side, const std::string& to, const std::string& to_side) {
      return SIDES()[side].get<std::string>() + " door, leads to " + name[to].get<std::string>() + " (" +
             SIDES()[to_side].get<std::string>() + " door)";
    };
    door_info[door_key(a, sa)] = {{"to", {{"room", b}, {"side", sb}}}, {"label", label(sa, b, sb)}};
    door_info[door_key(b, sb)] = {{"to", {{"room", a}, {"side", sa}}}, {"label", label(sb, a, sa)}};
  }
  // Counts every tile key of the genre's table across every row of every room. count["E"] and
  // count["B"] are read later; std::map's operator[] yields 0 for a tile the table lacks.
  std::map<std::string, std::int64_t> count;
  for (const auto& [tile, entry] : tiles.items()) {
    std::int64_t n = 0;
    for (const Json& room : rooms)
      for (const Json& row : room["tiles"]) n += py::count(row.get_ref<const std::string&>(), tile);
    count[tile] = n;
  }

  Json extra = Json::object();
  // The side view parses each room and runs check_game over the parsed rooms, the pairs and the
  // names. It then appends that check's problems and warnings, and keeps abilities, order and jump
  // heights in extra, which is merged into the output at the end.
  if (genre == "side") {
    namespace side = core::gamedev::side_rooms;
    Json parsed = Json::object();
    for (const Json& room : rooms) parsed[room["id"].get<std::string>()] = side::parse(room["tiles"], room["id"]);
    const Json found = side::check_game(parsed, pairs, name);
    for (const Json& p : found.at("problems")) problems.push_back(p);
    for (const Json& w : found.at("warnings")) warnings.push_back(w);
    extra = {{"abilities", found.at("abilities")},
             {"order", found.at("order")},
             {"jump", {{"up", side::JUMP().at("up")}, {"across", side::JUMP().at("across")},
                       {"double_up", side::DOUBLE().at("up")}}}};
  } else {
    // Other genres get their problems from check_topdown, which is also handed the warnings list.
    for (const Json& p : check_topdown(rooms, pairs, name, warnings)) problems.push_back(p);
  }

  // A problem is filed under a room when its text starts with that room's name followed by ":" or
  // "'s", as "Cave: no door" is for a room named Cave. A problem matching no room stays only in
  // the top-level list.
  for (const Json& problem : problems) {
    const std::string& text = problem.get_ref<const std::string&>();
    for (const Json& room : rooms) {
      const std::string& n = room["name"].get_ref<const std::string&>();
      if (py::startswith(text, n + ":") || py::startswith(text, n + "'s")) {
        room_problems[room["id"].get<std::string>()].push_back(problem);
      }
    }
  }
  Json all_regions = Json::array();
  for (const Json& room : rooms)
    for (Json& r : regions(room, tiles, door_info)) all_regions.push_back(std::move(r));

  const Json& stored_world = get(s, "world");
  // The world text is stripped and its trailing periods removed, so the "." added after it is
  // never doubled. A missing or blank world reads "not described yet".
  const std::string world = py::rstrip(py::strip(stored_world.is_null() ? "" : text_of(stored_world)), ".");
  const std::string world_text = ". The world: " + (world.empty() ? std::string("not described yet") : world) + ".";
  const std::int64_t n = static_cast<std::int64_t>(rooms.size()), enemies = count["E"];
  const std::int64_t links = static_cast<std::int64_t>(pairs.size());
  // The boss and hero rooms come from the raw rows, not from the tile table, so they are found
  // even where count has no "B".
  const std::string boss_room = first_room_with(rooms, "B"), hero_room = first_room_with(rooms, "@");
  std::string summary;
  // There are three summary shapes: the side view, a single non-side room, and several non-side
  // rooms. For example, two side rooms with one door, the hero in Room 1 and three E cells give
  // "Seen from the side, 2 rooms joined by 1 door: the hero starts in Room 1, 3 enemy spots".
  if (genre == "side") {
    summary = "Seen from the side, " + counted(n, "room");
    if (links >= 1) summary += " joined by " + counted(links, "door");
    if (!hero_room.empty()) summary += ": the hero starts in " + hero_room;
    summary += ", " + counted(enemies, "enemy spot");
    if (!boss_room.empty()) summary += ", the boss waits in " + boss_room;
    summary += ". The hero jumps " + text_of(extra["jump"]["up"]) + " cells high (" + text_of(extra["jump"]["double_up"]) +
               " with a double jump)";
    std::vector<std::string> abilities;
    // Underscores in an ability become spaces, so "double_jump" found in Room 2 reads "double jump
    // (in Room 2)". An order entry naming an unknown room raises KeyError.
    for (const Json& o : extra["order"]) {
      const std::string room = o.at("room").get<std::string>();
      if (!name.contains(room)) throw py::KeyError(py::repr_str(room));
      abilities.push_back(py::replace(o.at("ability").get<std::string>(), "_", " ") + " (in " +
                          name[room].get<std::string>() + ")");
    }
    if (!abilities.empty()) summary += "; abilities on the way: " + py::join(", ", abilities);
  } else if (n == 1) {
    summary = "One room, " + std::to_string(GRID_COLS) + " by " + std::to_string(GRID_ROWS) +
              " cells: the hero starts at the green mark, " + counted(enemies, "enemy spot");
    if (count["B"] != 0) summary += ", and the boss waits in the room";
  } else {
    summary = std::to_string(n) + " rooms seen from above, ";
    // Unlike the side view, which leaves the door phrase out at zero, the top-down text says "not
    // joined by any door yet".
    summary += links >= 1 ? "joined by " + counted(links, "door") : "not joined by any door yet";
    if (!hero_room.empty()) summary += ": the hero starts in " + hero_room;
    summary += ", " + counted(enemies, "enemy spot");
    if (!boss_room.empty()) summary += ", and the boss waits in " + boss_room;
  }
  summary += world_text;

  Json room_entries = Json::array();
  for (const Json& room : rooms) {
    Json doors = Json::array();
    const Json sides = door_sides(room["tiles"]);
    // Doors are listed in the fixed order E, N, S, W, and only for the sides door_sides finds in
    // the tiles.
    for (const char* letter : {"E", "N", "S", "W"})
      if (sides.contains(letter)) doors.push_back(letter);
    room_entries.push_back({{"id", room["id"]},
                            {"name", room["name"]},
                            {"doors", doors},
                            {"problems", room_problems[room["id"].get<std::string>()]}});
  }
  // The world question is asked only while the world is empty. "rows" holds the first room's tiles
  // only.
  Json out = {{"screen", s["name"]},
              {"summary", summary},
              {"questions", world.empty() ? Json::array({"What is this world? One line: the place, the hero, the "
                                                         "enemies, the boss."})
                                          : Json::array()},
              {"regions", all_regions},
              {"problems", problems},
              {"warnings", warnings},
              {"rows", rooms[0]["tiles"]},
              {"rooms", room_entries},
              {"links", pairs},
              {"genre", genre}};
  // extra is empty except in the side view, where its abilities, order and jump keys are added at
  // the top level.
  for (const auto& [key, value] : extra.items()) out[key] = value;
  // Every fresh reading starts unapproved and not stale, and is stamped with read_at and the
  // "rules" author.
  out["approved"] = false;
  out["stale"] = false;
  out["read_at"] = core::assistant::sketch::read_at(ctx);
  out["by"] = "rules";
  out["kind"] = "game";
  return out;
}

}  // namespace core::assistant::sketch::game
