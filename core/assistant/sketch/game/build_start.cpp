// The sketch page's build: its price, its start on a thread of its own (one a sketch), the thread's body, and the
// play of a finished room.
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/assistant/service/service.h"
#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/assistant/sketch/sketch.h"
#include "core/gamedev/game_launch/game_launch.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/call_exit.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace fs = std::filesystem;

namespace {

const qov::log::Logger& log() {
  static const qov::log::Logger& l = qov::log::get("qov.sketch");
  return l;
}

// `_jobs`: sketch id to the build thread last started for it (the thread itself is detached; its end is the flag).
struct Jobs {
  std::mutex mu;  // guards the table and every flag; `start` holds it from its check to the registration
  std::condition_variable ended;
  std::map<std::string, std::shared_ptr<bool>> alive;
};
// Never destroyed: a build thread may still be finishing when the process exits.
Jobs& jobs() {
  static Jobs* j = new Jobs;
  return *j;
}

// The runners by genre: side view, platformer, and the paid top-down build for every other genre.
void run_for(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s, const fs::path& folder) {
  const std::string genre = genre_of(s);
  if (genre == "side") return _run_side(ctx, sid, s, folder);
  if (genre == "platformer") return _run_platformer(ctx, sid, s, folder);
  _run(ctx, sid, s, folder);
}

std::string joined_problems(const Json& problems) {
  std::string out;
  for (const Json& p : walk(problems)) out += (out.empty() ? "" : "; ") + text_of(p);
  return out;
}

}  // namespace

bool build_alive(const std::string& sid) {
  std::lock_guard lock(jobs().mu);
  auto it = jobs().alive.find(sid);
  return it != jobs().alive.end() && *it->second;
}

std::vector<std::string> running_builds() {
  std::lock_guard lock(jobs().mu);
  std::vector<std::string> out;
  for (const auto& [sid, alive] : jobs().alive) {
    if (*alive) out.push_back(sid);
  }
  return out;
}

void wait_for_builds() {
  std::unique_lock lock(jobs().mu);
  jobs().ended.wait(lock, [] {
    for (const auto& [sid, alive] : jobs().alive) {
      if (*alive) return false;
    }
    return true;
  });
}

double price(const Json& s) {
  const std::string genre = genre_of(s);
  if (genre == "side" || genre == "platformer") return 0.0;
  return py::round(PRICE_HINT + PRICE_PER_ROOM * static_cast<double>(rooms_of(s).size() - 1), 2);
}

Json start(const sdk::ModuleContext& ctx, const std::string& sid) {
  const Json s = sketch::get(ctx, sid);
  const Json& kept = get(s, "understood");
  const Json u = truthy(kept) ? kept : Json::object();
  if (get(u, "kind") != "game" || !truthy(get(u, "approved")) || truthy(get(u, "stale"))) {
    throw Refusal("read the rooms and approve them first");
  }
  if (truthy(get(u, "problems"))) throw Refusal("fix the rooms first: " + joined_problems(get(u, "problems")));
  const std::string genre = genre_of(s);
  if (genre != "platformer" && py::strip(get(s, "world").is_null() ? "" : text_of(get(s, "world"))).empty()) {
    throw Refusal("describe the world in one line first");
  }
  // A `qov-server call` of start waits for its build before the process ends.
  static std::once_flag waits;
  std::call_once(waits, [] { sdk::before_call_exit([] { wait_for_builds(); }); });

  std::unique_lock lock(jobs().mu);
  if (auto it = jobs().alive.find(sid); it != jobs().alive.end() && *it->second) {
    lock.unlock();
    return status(ctx, sid);
  }
  Json steps = nullptr;
  if (genre == "platformer") {
    steps = Json::array();
    for (const Json& key : PLATFORMER_STEPS()) steps.push_back({{"key", key}, {"state", "waiting"}});
  }
  _set(ctx, sid,
       {{"state", "running"}, {"step", "Starting"}, {"error", nullptr}, {"video", nullptr}, {"genre", genre},
        {"steps", steps}});
  auto alive = std::make_shared<bool>(true);
  std::thread([ctx, sid, alive] {
    _build(ctx, sid);
    std::lock_guard done(jobs().mu);
    *alive = false;
    jobs().ended.notify_all();
  }).detach();
  jobs().alive[sid] = alive;
  lock.unlock();
  return status(ctx, sid);
}

void _build(const sdk::ModuleContext& ctx, const std::string& sid) {
  try {
    const Json s = sketch::get(ctx, sid);
    run_for(ctx, sid, s, sketch::_dir(ctx, sid));
  } catch (const std::exception& e) {
    try {
      _set(ctx, sid, {{"state", "failed"}, {"error", failure_text(e)}});
    } catch (const std::exception& again) {
      log().error("the failed build of sketch " + sid + " could not be written: " + sdk::describe_error(again));
    }
  }
}

std::string failure_text(const std::exception& e) {
  std::string type = "RuntimeError";
  if (const auto* p = dynamic_cast<const py::Exception*>(&e)) {
    type = p->type();
  } else if (dynamic_cast<const qov::Json::type_error*>(&e) != nullptr) {
    type = "TypeError";
  } else if (dynamic_cast<const qov::Json::out_of_range*>(&e) != nullptr) {
    type = "KeyError";
  }
  std::string message = py::re::sub(R"(sk-[A-Za-z0-9_\-]{4,})", "sk-***", e.what());
  message = py::re::sub(R"((?i)\bbearer\s+[A-Za-z0-9._~+/=\-]+)", "Bearer ***", message);
  return type + ": " + py::cut(message, 300);
}

Json play(const sdk::ModuleContext& ctx, const std::string& sid) {
  const Json st = status(ctx, sid);
  if (get(st, "state") != "done" || !truthy(get(st, "godot")) || !truthy(get(st, "scene"))) {
    throw Refusal("build the room first");
  }
  const std::string godot = text_of(st["godot"]), scene = text_of(st["scene"]);
  // Only this sketch's own build folder, or the game project it belongs to, is opened.
  const Json s = sketch::get(ctx, sid);
  bool own = qov::fs::inside(core::assistant::service::workspaces_root(ctx) / ("Sketch_" + sid), godot);
  if (const Json& project = get(s, "project"); !own && project.is_string() && !project.get<std::string>().empty()) {
    std::string p = project.get<std::string>();
    if (const char* home = std::getenv("HOME"); home != nullptr && (p == "~" || p.rfind("~/", 0) == 0)) {
      p = home + p.substr(1);
    }
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(p, ec);  // the platformer build writes where its links lead
    own = fs::path(p).is_absolute() && (qov::fs::inside(p, godot) || (!ec && qov::fs::inside(resolved, godot)));
  }
  if (!own || !fs::path(godot).is_absolute()) throw Refusal("the built game is not in this sketch's project folder");
  if (!py::re::fullmatch(R"(res://(?!\.\.(/|$))(?!.*/\.\.(/|$))[^\x00-\x1f]+\.(tscn|scn))", scene)) {
    throw Refusal("the built room's scene is not a scene of its project");
  }
  const Json handle = core::gamedev::game_launch::popen({"godot", "--path", godot, scene},
                                                         core::gamedev::game_launch::PLAYER);
  return {{"pid", handle["pid"]}, {"scene", scene}, {"path", godot}};
}

}  // namespace core::assistant::sketch::game
