// The paid top-down build: the world line becomes a concept through the model, the design card decides the design,
// the action-RPG kit paints the characters and then the user's own rooms over their drawing, and everything goes
// into a new Godot project that is imported, played by the autopilot and filmed, each stage reported on the
// sketch's build record.
#include <algorithm>
#include <chrono>

#include "core/assistant/service/service.h"
#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/assistant/sketch/sketch.h"
#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/gamedev/concept_proposer/concept_proposer.h"
#include "core/gamedev/game_card/game_card.h"
#include "core/gamedev/game_launch/game_launch.h"
#include "core/gamedev/game_video/game_video.h"
#include "core/gamedev/godot_project/godot_project.h"
#include "core/gamedev/room_layout/room_layout.h"
#include "core/project_files/project_files.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/os_error.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace fs = std::filesystem;
namespace launch = core::gamedev::game_launch;
namespace kit = core::gamedev::action_rpg_pack;
namespace card = core::gamedev::game_card;

namespace {

constexpr const char* kConceptSource = "Qov concept from a sketch";
constexpr const char* kGenre = "hand-painted action RPG";

// record[key], KeyError when it is missing (as Python's subscript).
const Json& at_key(const Json& record, const char* key) {
  if (!record.is_object()) throw py::TypeError("'" + sdk::py_type_name(record) + "' object is not subscriptable");
  auto it = record.find(key);
  if (it == record.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

// A whole number of the design card; TypeError for anything else.
int64_t card_size(const Json& card_record, const char* key) {
  const Json& v = at_key(card_record, key);
  if (!v.is_number_integer()) {
    throw py::TypeError(std::string("the design card's ") + key + " must be an int, not " + sdk::py_type_name(v));
  }
  return v.get<int64_t>();
}

// A paid step's money: its `usd`, 0 when missing or null.
double usd_of(const Json& answer) {
  const Json& v = get(answer, "usd");
  return v.is_null() ? 0.0 : float_of(v);
}

// Replaces `path` through a temporary sibling and a rename.
void replace_file(const fs::path& path, const std::string& text) {
  if (auto done = qov::fs::write_atomic(path, text); !done.ok()) throw py::OSError(done.error().message());
}

// "Room" followed by one blank and decimal digits, exactly so: the page's name for a room the user did not name.
bool default_room_name(const std::string& name) { return py::re::fullmatch(R"(Room \d+)", name).has_value(); }

// The title of the user's drawn room replaces the kit's where the user named the room.
void name_rooms(const fs::path& region_file, const Json& rooms) {
  std::error_code ec;
  if (!fs::exists(region_file, ec)) return;
  auto text = qov::fs::read_file(region_file);
  if (!text) throw py::OSError(text.error().message());
  Json region = py::json::loads(*text);
  Json& kept = const_cast<Json&>(at_key(region, "rooms"));
  for (const Json& room : rooms) {
    const std::string id = text_of(get(room, "id"));
    const Json& name = get(room, "name");
    if (!kept.is_object() || !kept.contains(id) || !name.is_string() || default_room_name(name.get<std::string>())) {
      continue;
    }
    if (!kept[id].is_object()) throw py::TypeError("'" + sdk::py_type_name(kept[id]) + "' object does not support item assignment");
    kept[id]["title"] = name;
  }
  replace_file(region_file, py::json::dumps(region));
}

// The metric `key` of the autopilot's record; a record that is not one fails as Python's .get would.
const Json& metric_of(const Json& metrics, const char* key) {
  if (!metrics.is_object()) throw py::AttributeError("'" + sdk::py_type_name(metrics) + "' object has no attribute 'get'");
  return get(metrics, key);
}

}  // namespace

void _run(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s, const fs::path& folder) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  sketch::_dir(ctx, sid);  // refuses an id that is no sketch id before a folder is named after it
  const auto t0 = ctx.now();
  const Json& world_value = at_key(s, "world");
  if (!world_value.is_string()) {
    throw py::AttributeError("'" + sdk::py_type_name(world_value) + "' object has no attribute 'strip'");
  }
  const std::string world = py::strip(world_value.get<std::string>());
  const std::string name = "Sketch_" + sid;
  const fs::path root = core::assistant::service::workspaces_root(ctx) / name;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) py::raise_os_error(ec.value(), root);
  const Json rooms = rooms_of(s);
  const Json pairs = link_pairs(rooms).at(0);
  const fs::path art = root / "arpg_art";

  // Money spent on pictures so far, written as each paid step ends (also when it fails after paying).
  double spent = 0.0;
  _set(ctx, sid, {{"step", "Qov is writing the game's world, hero and enemies"}, {"project", root.string()},
                  {"spent_usd", 0.0}});
  // A paid step: what it cost is added to the running sum and recorded, also when it fails after paying.
  auto paid = [&](const auto& step) -> Json {
    Json answer;
    try {
      answer = step();
    } catch (const kit::PaidStepFailed& e) {
      spent += usd_of(e.cost);
      try {
        _set(ctx, sid, {{"spent_usd", py::round(spent, 3)}});
      } catch (const std::exception&) {
        // the step's own failure is the one reported
      }
      throw;
    }
    spent += usd_of(answer);
    _set(ctx, sid, {{"spent_usd", py::round(spent, 3)}});
    return answer;
  };

  // The concept, written by the model.
  const Json pitches = core::gamedev::concept_proposer::draft(world, core::gamedev::concept_proposer::_concept_llm);
  Json canon = core::gamedev::concept_proposer::canon_from(pitches.at(0), Json::array(), kConceptSource);
  canon["genre"] = kGenre;
  py::json::DumpOptions indented;
  indented.indent = 1;
  replace_file(core::project_files::canon_dir(root) / "canon.json", py::json::dumps(canon, indented));

  // The design, decided by the program.
  const Json proposed = card::propose(world, canon, std::nullopt, 1);
  const int64_t levels = card_size(proposed, "levels");
  const int64_t stages = card_size(proposed, "stages");
  const Json decided = card::finalize(world, canon, Json::object(), levels, stages);
  const Json& design = at_key(decided, "design");
  card::write(root, design);

  const Json plan = kit::plan(canon, static_cast<int64_t>(rooms.size()), 1, design);
  const Json& title = get(canon, "title");
  _set(ctx, sid,
       {{"step", "Painting the hero, the enemies and the boss for \u201c" + (truthy(title) ? text_of(title) : "the game") +
                     "\u201d"},
        {"title", title}});

  const Json cost = paid([&] { return kit::make_art(ctx, art, plan, true, nullptr); });

  const std::string room_count = std::to_string(rooms.size());
  _set(ctx, sid, {{"step", rooms.size() == 1 ? std::string("Painting your room over your drawing")
                                               : "Painting your " + room_count + " rooms over your drawing"}});
  Json parsed = Json::object();
  for (const Json& room : rooms) {
    std::string text;
    bool first = true;
    for (const Json& row : walk(get(room, "tiles"))) {
      text += (first ? "" : "\n") + text_of(row);
      first = false;
    }
    const std::string id = text_of(get(room, "id"));
    parsed[id] = core::gamedev::room_layout::parse(text, id, CELL);
  }
  std::string start;
  bool found = false;
  for (const Json& room : rooms) {
    for (const Json& row : walk(get(room, "tiles"))) found = found || text_of(row).find('@') != std::string::npos;
    if (found) {
      start = text_of(get(room, "id"));
      break;
    }
  }
  if (!found) throw py::ValueError("no room has a hero start (@)");
  const Json region =
      paid([&] { return kit::make_region(ctx, art, plan, true, "region", Json::array({parsed, pairs, start})); });
  name_rooms(art / "room" / "region.json", rooms);

  _set(ctx, sid, {{"step", "Putting it together in the game engine"}});
  const Json made = core::gamedev::godot_project::scaffold(name, root.string(), canon);
  const std::string godot = text_of(at_key(made, "path"));
  const Json& boss = get(plan, "boss_name");
  const Json& weapon = get(plan, "weapon_length");
  if (!boss.is_null() && !boss.is_string()) sdk::raise_argument_type("boss", "str", boss);
  if (!weapon.is_null() && !weapon.is_number()) sdk::raise_argument_type("weapon_len", "float", weapon);
  kit::install(godot, art, truthy(title) ? text_of(title) : name, "region", boss.is_string() ? boss.get<std::string>() : "",
               true, weapon.is_number() ? weapon.get<double>() : 0.62);

  // The import check: only a run that cannot happen at all stops the build.
  launch::run({"godot", "--headless", "--path", godot, "--import"}, launch::CHECK, true, kit::import_timeout());

  _set(ctx, sid, {{"step", rooms.size() == 1 ? "The hero plays your room" : "The hero plays your rooms"}});
  const Json run = launch::run({"godot", "--headless", "--path", godot, "--fixed-fps", "60", "--disable-vsync",
                                "--quit-after", "40000", "--", "demo=1", "seed=1", "max=300"},
                               launch::TEST, true, 900.0, true);
  const Json& out = get(run, "stdout");
  const Json metrics = _metrics_of(out.is_null() ? "" : text_of(out));
  Json kept = Json::object();
  for (const char* key : {"result", "time_s", "kills", "boss_s"}) kept[key] = metric_of(metrics, key);
  _set(ctx, sid, {{"step", "Filming it"}, {"metrics", kept}});

  const fs::path film = folder / "game.mp4";
  const Json& t = kept["time_s"];
  const double seconds = std::min((truthy(t) ? float_of(t) : 60.0) + 7.0, 120.0);
  core::gamedev::game_video::record(godot, {{"720", film.string()}}, seconds, {"demo=1", "seed=1"});

  const double usd = py::round(usd_of(cost) + usd_of(region), 3);
  Json fit = Json::array();
  for (const Json& entry : walk(get(region, "rooms"))) fit.push_back(get(at_key(entry, "fit"), "ok"));
  _set(ctx, sid,
       {{"state", "done"},
        {"step", "Done"},
        {"video", fs::is_regular_file(film, ec) ? Json(film.string()) : Json(nullptr)},
        {"godot", godot},
        {"usd", usd},
        {"minutes", py::round(std::chrono::duration<double>(ctx.now() - t0).count() / 60.0, 1)},
        {"fit", fit}});
}

}  // namespace core::assistant::sketch::game
