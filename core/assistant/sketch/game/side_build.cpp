// The free side view build: the rooms written as a Godot project (one scene per room), imported, played by the
// game's autopilot, filmed; and the reader of the autopilot's metrics line that every build uses.
#include <algorithm>
#include <chrono>

#include "core/assistant/service/service.h"
#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/gamedev/game_launch/game_launch.h"
#include "core/gamedev/game_video/game_video.h"
#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace fs = std::filesystem;
namespace launch = core::gamedev::game_launch;

namespace {

// The prefix includes its trailing space, so the JSON begins right after it.
constexpr const char* kMetrics = "GYM_METRICS ";

double minutes_since(const sdk::ModuleContext& ctx, std::chrono::system_clock::time_point t0, int digits) {
  return py::round(std::chrono::duration<double>(ctx.now() - t0).count() / 60.0, digits);
}

// metrics.get(key) of the autopilot's record; a null record fails as Python's would.
const Json& metric(const Json& metrics, const char* key) {
  if (!metrics.is_object()) throw py::AttributeError("'" + sdk::py_type_name(metrics) + "' object has no attribute 'get'");
  return get(metrics, key);
}

}  // namespace

// Returns the first line that starts with the prefix, parsed as JSON. An object or null is
// returned, any other JSON value raises ValueError, and a missing line gives {"result":
// "no_metrics"}. The <= bound also visits the empty piece after a final line break; stepping past
// the end then stops the loop.
Json _metrics_of(const std::string& out) {
  const std::string_view text(out);
  const std::size_t prefix = std::char_traits<char>::length(kMetrics);
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // "\r\n" counts as one break, and a lone "\r" or "\n" counts as one.
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.substr(0, prefix) != kMetrics) continue;
    Json m = py::json::loads(line.substr(prefix));
    if (!m.is_object() && !m.is_null()) {
      throw py::ValueError("the metrics line holds a " + sdk::py_type_name(m) + ", not a JSON object");
    }
    return m;
  }
  return {{"result", "no_metrics"}};
}

// Gives, per room id, its objects and area, using {} and "" in place of falsy values.
Json side_extra(const Json& rooms) {
  if (!rooms.is_array()) sdk::raise_argument_type("rooms", "list", rooms);
  Json out = Json::object();
  for (const Json& room : rooms) {
    const Json& objects = get(room, "objects");
    const Json& area = get(room, "area");
    out[text_of(get(room, "id"))] = {{"objects", truthy(objects) ? objects : Json::object()},
                                     {"area", truthy(area) ? area : Json("")}};
  }
  return out;
}

Json build_side(const Json& s, const fs::path& dest) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  const Json rooms = rooms_of(s);
  const Json links = link_pairs(rooms).at(0);
  Json parsed = Json::object(), names = Json::object();
  for (const Json& room : rooms) {
    const std::string id = text_of(room["id"]);
    parsed[id] = core::gamedev::side_rooms::parse(room["tiles"], id);
    names[id] = room["name"];
  }
  const Json& name = get(s, "name");
  const Json& world = get(s, "world");
  // The project is named "Game" when the sketch has no truthy name, and the world defaults to an
  // empty string.
  Json made = core::gamedev::side_rooms::build_godot(dest, parsed, links, truthy(name) ? text_of(name) : "Game",
                                                     truthy(world) ? text_of(world) : "", names, side_extra(rooms));
  // The headless import runs with CHECK and a 300-second limit. It runs before made's type is
  // checked, so it happens even when that answer is then rejected.
  launch::run({"godot", "--headless", "--path", dest.string(), "--import"}, launch::CHECK, true, 300.0);
  if (!made.is_null() && !made.is_object()) {
    throw py::TypeError("the side view project's answer is a " + sdk::py_type_name(made) + ", not a dict");
  }
  return made;
}

// The film lasts the autopilot's time plus 4 seconds, capped at 90. A falsy time counts as 20,
// giving 24 seconds, and 100 seconds gives 90.
double _film_seconds(const Json& time_s) {
  return std::min((truthy(time_s) ? float_of(time_s) : 20.0) + 4.0, 90.0);
}

// Reports each stage through _set in order: building, playing, filming, then done.
void _run_side(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s, const fs::path& folder) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  const auto t0 = ctx.now();
  const fs::path root = core::assistant::service::workspaces_root(ctx) / ("Sketch_" + sid);
  const fs::path g = root / "godot_side";
  _set(ctx, sid, {{"step", "Building your rooms in the game engine"}, {"project", root.string()}});
  const Json made = build_side(s, g);
  _set(ctx, sid, {{"step", "The hero plays your rooms"}});
  const Json run = launch::run({"godot", "--headless", "--path", g.string(), "--fixed-fps", "60", "--quit-after",
                                "12000", "--", "demo=1", "max=180"},
                               launch::TEST, true, 600.0, true);
  const Json metrics = _metrics_of(text_of(run["stdout"]));
  Json kept = Json::object();
  // Only these five metric keys are kept. A null metrics record makes metric raise AttributeError.
  for (const char* key : {"result", "time_s", "nudges", "deaths", "abilities"}) kept[key] = metric(metrics, key);
  _set(ctx, sid, {{"step", "Filming it"}, {"metrics", kept}});
  const double seconds = _film_seconds(kept["time_s"]);
  const fs::path film = folder / "game.mp4";
  core::gamedev::game_video::record(g, {{"720", film.string()}}, seconds, {"demo=1"});
  std::error_code ec;
  // The video path is stored only when game.mp4 exists as a regular file. Cost is recorded as 0.0,
  // and rooms are taken from made only when it is a dict.
  _set(ctx, sid,
       {{"state", "done"},
        {"step", "Done"},
        {"video", fs::is_regular_file(film, ec) ? Json(film.string()) : Json(nullptr)},
        {"godot", g.string()},
        {"usd", 0.0},
        {"minutes", minutes_since(ctx, t0, 1)},
        {"title", get(s, "name")},
        {"rooms", made.is_object() ? get(made, "rooms") : Json(nullptr)}});
}

}  // namespace core::assistant::sketch::game
