// The free platformer room build: the pen drawing read into a level, the ground and the moving parts laid into a
// scene of the platformer kit, the room painted and imported, then played by the autopilot and filmed, each of the
// five steps reported on the sketch as it happens.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/assistant/service/service.h"
#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/assistant/sketch/sketch.h"
#include "core/gamedev/game_launch/game_launch.h"
#include "core/gamedev/game_video/game_video.h"
#include "core/gamedev/platformer_room/platformer_room.h"
#include "core/gamedev/platformer_themes/platformer_themes.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace fs = std::filesystem;
namespace launch = core::gamedev::game_launch;
namespace room = core::gamedev::platformer_room;

namespace {

// The brief counts as given when any one of these spec fields is truthy.
const char* const kBriefFields[] = {"theme", "hero", "walker", "flyer", "time", "weather", "mood", "difficulty", "painted"};
// The thing kinds counted as moving for the parts step's "moving" number.
const char* const kMovingKinds[] = {"mover", "path", "falling", "spinner", "conveyor", "mace", "firebar", "fireball",
                                    "enemy", "spring"};
// The only autopilot metrics copied onto the build record.
const char* const kKeptMetrics[] = {"result", "time_s", "deaths", "nudges", "coins", "coins_total"};

// Returned by reference, so the fallback empty object is static to outlive the call. This lets
// chained lookups read through a null or falsy level.
const Json& record_or_empty(const Json& v) {
  static const Json empty = Json::object();
  return truthy(v) ? v : empty;
}

double seconds_since(const sdk::ModuleContext& ctx, std::chrono::system_clock::time_point t0) {
  return std::chrono::duration<double>(ctx.now() - t0).count();
}

// The brief's spec when at least one of its fields is set, else null.
Json brief_of(const Json& s) {
  // Reads s.platformer.brief.spec, and any missing or falsy level reads as an empty object.
  const Json& spec = record_or_empty(get(record_or_empty(get(record_or_empty(get(s, "platformer")), "brief")), "spec"));
  if (!spec.is_object()) return nullptr;
  for (const char* field : kBriefFields) {
    if (truthy(get(spec, field))) return spec;
  }
  return nullptr;
}

// The lines of the run's output that tell of an error: "SCRIPT ERROR" anywhere, or "ERROR:" at the start. Lines
// end at a line feed, a carriage return, or the two together.
std::vector<std::string> error_lines(const std::string& log) {
  std::vector<std::string> out;
  // For example, "a\r\nERROR: x\rb" gives the lines "a", "ERROR: x" and "b". A final line feed
  // does not add an empty line, because `at` reaches the end.
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find_first_of("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    // A "\r\n" pair is skipped as one break so it does not produce an empty line between them.
    at = end + (log.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    // rfind at position 0 is a starts-with test.
    if (line.find("SCRIPT ERROR") != std::string::npos || line.rfind("ERROR:", 0) == 0) out.push_back(line);
  }
  return out;
}

// A null or missing stream reads as empty text rather than "None".
std::string out_text(const Json& run, const char* stream) {
  const Json& v = get(run, stream);
  return v.is_null() ? "" : text_of(v);
}

}  // namespace

// A "~" or "~/..." project is expanded with HOME when HOME is set. It is then resolved through its
// links and used only if it is absolute, is a folder and holds project.godot. Any filesystem error
// is caught through the error_code and leads to the workspace folder. For example, "~/games/demo"
// with HOME=/home/u becomes /home/u/games/demo.
std::pair<fs::path, bool> platformer_target(const sdk::ModuleContext& ctx, const Json& s, const std::string& sid) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  const Json& project = get(s, "project");
  if (truthy(project)) {
    std::string p = text_of(project);
    if (const char* home = std::getenv("HOME"); home != nullptr && (p == "~" || p.rfind("~/", 0) == 0)) {
      p = home + p.substr(1);
    }
    // Resolved once: the room is written into the folder the links lead to, and nowhere else.
    std::error_code ec;
    const fs::path folder = fs::canonical(p, ec);
    if (!ec && fs::path(p).is_absolute() && fs::is_directory(folder, ec) && fs::is_regular_file(folder / "project.godot", ec)) {
      return {folder, false};
    }
  }
  return {core::assistant::service::workspaces_root(ctx) / ("Sketch_" + sid) / "platformer", true};
}

// Runs the five steps read, ground, parts, paint and check in that order. The same `steps` list
// passes through every _step call, so each running step keeps its start time until it ends.
// Exceptions are not caught here.
void _run_platformer(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s, const fs::path& folder) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  const auto t0 = ctx.now();
  Json steps = Json::array();
  // Every step is listed as waiting from the start, so the record shows all five before any runs.
  for (const Json& key : PLATFORMER_STEPS()) steps.push_back({{"key", key}, {"state", "waiting"}});
  const Json& u = record_or_empty(get(s, "understood"));

  // Reading the drawing.
  _step(ctx, sid, steps, "read", "running");
  const Json strokes = sketch::platformer::strokes_of(get(s, "canvas"));
  const Json& style_asked = get(record_or_empty(get(s, "platformer")), "style");
  // This is only the style asked for. The style actually used is level["style"], as chosen by
  // level_of, and is read below.
  const std::string look = truthy(style_asked) ? text_of(style_asked) : sketch::platformer::DEFAULT_STYLE;
  const Json& name = get(s, "name");
  const Json marks = truthy(get(u, "marks")) ? get(u, "marks") : Json::array();
  const Json level =
      sketch::platformer::level_of(marks, strokes, look, truthy(name) ? text_of(name) : "Room", brief_of(s));
  // The target is chosen after reading, so the read step's record can carry the project path.
  const auto [dest, fresh] = platformer_target(ctx, s, sid);
  const Json& style = level.at("style");
  _step(ctx, sid, steps, "read", "done", nullptr,
        Json::array({"read", {{"marks", marks.size()}, {"strokes", strokes.size()}}}),
        {{"project", dest.string()}, {"style", style}});

  // Laying out the ground.
  const std::string room_name = truthy(name) ? text_of(name) : "room";
  _step(ctx, sid, steps, "ground", "running");
  // The kit is written into the target before the scene is started from the level.
  room::write_kit(dest);
  Json scene = room::start_scene(level, room::slug(room_name));
  const std::int64_t n_ground = room::add_terrain(scene, level);
  _step(ctx, sid, steps, "ground", "done", nullptr, Json::array({"ground", {{"n", n_ground}}}));

  // Placing the moving parts.
  _step(ctx, sid, steps, "parts", "running");
  const std::int64_t n_parts = room::add_things(scene, level);
  std::int64_t moving = 0;
  // Counts the level's things whose kind is in kMovingKinds, separately from the number add_things
  // returns.
  for (const Json& thing : walk(level.at("things"))) {
    const Json& kind = get(thing, "kind");
    moving += std::any_of(std::begin(kMovingKinds), std::end(kMovingKinds), [&](const char* k) { return kind == k; });
  }
  const Json made = room::write_scene(dest, scene, level, room_name, fresh);
  _step(ctx, sid, steps, "parts", "done", nullptr, Json::array({"parts", {{"n", n_parts}, {"moving", moving}}}));

  // Painting the room.
  _step(ctx, sid, steps, "paint", "running");
  room::paint(dest, level, room_name);
  // Imported before the build time is taken, so built_s includes the import.
  launch::run({"godot", "--headless", "--path", dest.string(), "--import"}, launch::CHECK, true, 300.0);
  const double built_s = py::round(seconds_since(ctx, t0), 1);
  // For the art style the step names the resolved theme in English. A theme key missing from
  // THEMES raises KeyError.
  if (style == "art" && truthy(get(level, "theme"))) {
    const Json th = core::gamedev::platformer_themes::resolve(level["theme"]);
    const std::string key = text_of(th.at("key"));
    const Json& themes = core::gamedev::platformer_themes::THEMES();
    if (!themes.contains(key)) throw py::KeyError("'" + key + "'");
    _step(ctx, sid, steps, "paint", "done", nullptr, Json::array({"paint_theme", {{"theme", themes[key]["name"]["en"]}}}),
          {{"built_s", built_s}, {"theme", key}});
  } else {
    // The detail key follows the style, for example "paint_" plus the style's text.
    _step(ctx, sid, steps, "paint", "done", nullptr, Json::array({"paint_" + text_of(style), Json::object()}),
          {{"built_s", built_s}});
  }

  // Checking it plays.
  _step(ctx, sid, steps, "check", "running", nullptr, Json::array({"check_run", Json::object()}));
  const std::string scene_path = text_of(made.at("scene"));
  // Runs the scene headless at a fixed 60 fps for at most 7200 frames, which is 120 seconds of
  // game time. The values after "--" go to the game.
  const Json run = launch::run({"godot", "--headless", "--path", dest.string(), "--fixed-fps", "60", "--quit-after",
                                "7200", scene_path, "--", "demo=1", "max=110"},
                               launch::TEST, true, 600.0, true);
  // Error lines are taken from stdout followed by stderr, but metrics come from stdout only.
  const std::vector<std::string> errors = error_lines(out_text(run, "stdout") + out_text(run, "stderr"));
  const Json metrics = _metrics_of(out_text(run, "stdout"));
  // _metrics_of can answer null, and anything that is not an object fails here with Python's
  // AttributeError text.
  if (!metrics.is_object()) throw py::AttributeError("'" + sdk::py_type_name(metrics) + "' object has no attribute 'get'");
  const double checked_s = py::round(seconds_since(ctx, t0), 1);
  Json kept = Json::object();
  for (const char* key : kKeptMetrics) kept[key] = get(metrics, key);
  // Only the first five error lines are stored on the record.
  const std::vector<std::string> first_errors(errors.begin(), errors.begin() + std::min<std::size_t>(errors.size(), 5));
  _set(ctx, sid,
       {{"step", "Filming it"}, {"metrics", kept}, {"errors", first_errors}, {"built_s", built_s}, {"checked_s", checked_s}});
  const Json& t = kept["time_s"];
  // The film runs the autopilot's time plus 3 seconds, capped at 70. For example, 45 gives 48, 80
  // gives 70, and a missing time gives 23.
  const double seconds = std::min((truthy(t) ? float_of(t) : 20.0) + 3.0, 70.0);
  const fs::path film = folder / "game.mp4";
  // The art style uses the "1152" key and every other style uses "576".
  core::gamedev::game_video::record(dest, {{style == "art" ? "1152" : "576", film.string()}}, seconds, {"demo=1"},
                                    scene_path);
  const bool won = kept["result"] == "win";
  // A win reports the rounded time, so 47.6 becomes 48, with 0 when no time was given.
  const Json words = won ? Json::array({"check_win", {{"s", truthy(t) ? py::round(float_of(t)) : 0}}})
                         : Json::array({"check_fail", Json::object()});
  // The check is "done" only for a win with no error lines. A failed check still lets the build
  // record end as "done" below.
  _step(ctx, sid, steps, "check", won && errors.empty() ? "done" : "failed", nullptr, words);

  std::error_code ec;
  // The video is recorded only if the film file exists. usd is 0.0 because this build is free, and
  // minutes is rounded to two places.
  _set(ctx, sid,
       {{"state", "done"},
        {"step", "Done"},
        {"video", fs::is_regular_file(film, ec) ? Json(film.string()) : Json(nullptr)},
        {"godot", dest.string()},
        {"scene", scene_path},
        {"new_project", fresh},
        {"usd", 0.0},
        {"minutes", py::round(seconds_since(ctx, t0) / 60.0, 2)},
        {"title", name},
        {"things", made.at("things")},
        {"style", style}});
}

}  // namespace core::assistant::sketch::game
