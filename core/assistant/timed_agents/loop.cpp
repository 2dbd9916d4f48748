// The schedule loop: one thread per process that claims the due schedules, fires them and settles finished runs,
// then sleeps TICK seconds. The claim moves each due schedule on inside the store's lock, so two loops (two
// servers, or an old loop finishing beside a new one) never run one occurrence twice.
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents {

namespace {

using internal::logger;

// One loop thread and whether it has ended.
struct Loop {
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
};

std::mutex loops_mu;
std::unique_ptr<Loop>& current() {
  static std::unique_ptr<Loop> loop;
  return loop;
}
// Loops asked to stop that may still be finishing a step.
std::vector<std::unique_ptr<Loop>>& stopping() {
  static std::vector<std::unique_ptr<Loop>> loops;
  return loops;
}

// Joins the stopping loops that have ended (under loops_mu).
void reap() {
  auto& list = stopping();
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->ended->load()) {
      (*it)->thread.join();
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

Json _claim_due(const sdk::ModuleContext& ctx, const py::DateTime& now) {
  Json claimed = Json::array();
  _locked(ctx, [&](Box& box) {
    Json& schedules = box.data["schedules"];
    if (!schedules.is_array()) throw py::TypeError("the stored schedules are not a list");
    for (Json& s : schedules) {
      if (!s.is_object()) continue;
      const auto enabled = s.find("enabled");
      if (enabled == s.end() || *enabled != true) continue;
      const auto next = s.find("next_run");
      if (next == s.end() || !next->is_string() || next->get<std::string>().empty()) continue;
      // One schedule with an unreadable time must not hold back the others: it is logged and left alone.
      std::optional<py::DateTime> due;
      try {
        due = py::fromisoformat(next->get<std::string>());
      } catch (const py::ValueError&) {
        logger().warning("schedule " + py::repr(s.value("id", Json(nullptr))) + " skipped: its next_run " +
                         py::repr(*next) + " does not read as a time");
        continue;
      }
      if (due->utcoffset) {
        logger().warning("schedule " + py::repr(s.value("id", Json(nullptr))) + " skipped: its next_run " +
                         py::repr(*next) + " carries an offset; schedule times are local readings");
        continue;
      }
      if (*due > now) continue;
      sdk::Args args;
      args.positional = Json::array({s});
      if (!sdk::py_truth(sdk::import_function("core.qov_cloud", "runs_here")(args))) continue;
      const auto when = s.find("when");
      const Json w = when == s.end() || when->is_null() || (when->is_object() && when->empty()) ? Json::object()
                                                                                               : *when;
      const std::optional<py::DateTime> after = next_moment(w, now);
      s["next_run"] = after ? Json(after->isoformat("seconds")) : Json(nullptr);
      if (w.is_object() && w.value("kind", Json(nullptr)) == "once") s["enabled"] = false;
      claimed.push_back(s);
      box.dirty = true;
    }
  });
  return claimed;
}

void _loop(const sdk::ModuleContext& ctx, const SvcPtr& svc, std::stop_token stop) {
  logger().info("agent schedules: on");
  const Waiter wait = waiter();
  while (!stop.stop_requested()) {
    try {
      for (const Json& s : _claim_due(ctx, local_now(ctx))) {
        logger().info("agent schedule due: " + py::str(s.value("name", Json(nullptr))) + " (" +
                      py::str(s.value("id", Json(nullptr))) + ")");
        fire(ctx, svc, s);
      }
      if (stop.stop_requested()) break;
      _settle(ctx, svc);
    } catch (const std::exception& e) {
      logger().error("agent schedules tick failed: " + sdk::describe_error(e));
    }
    if (!wait(stop, std::chrono::seconds(TICK))) break;
  }
  logger().info("agent schedules: off");
}

bool running() {
  std::lock_guard<std::mutex> lock(loops_mu);
  return current() && !current()->ended->load();
}

bool set_on(const sdk::ModuleContext& ctx, const SvcPtr& svc, const Json& on, const Json& remember) {
  const bool want = sdk::py_truth(on);
  if (sdk::py_truth(remember)) {
    _locked(ctx, [&](Box& box) {
      box.data["on"] = want;
      box.dirty = true;
    });
  }
  std::lock_guard<std::mutex> lock(loops_mu);
  reap();
  auto& loop = current();
  if (want) {
    if (loop && loop->ended->load()) {
      loop->thread.join();
      loop.reset();
    }
    if (!loop) {
      loop = std::make_unique<Loop>();
      loop->thread = std::jthread([ctx, svc, ended = loop->ended](std::stop_token stop) {
        try {
          _loop(ctx, svc, stop);
        } catch (...) {
        }
        ended->store(true);
      });
    }
  } else if (loop) {
    loop->thread.request_stop();
    stopping().push_back(std::move(loop));
  }
  return loop && !loop->ended->load();
}

bool _stop_loops(std::chrono::milliseconds bound) {
  std::vector<std::unique_ptr<Loop>> all;
  {
    std::lock_guard<std::mutex> lock(loops_mu);
    if (current()) stopping().push_back(std::move(current()));
    for (auto& l : stopping()) l->thread.request_stop();
    all.swap(stopping());
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool all_ended = true;
  for (auto& l : all) {
    while (!l->ended->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (l->ended->load()) {
      l->thread.join();
    } else {
      // Still inside a step (a turn starting, a check): it ends by itself once the step returns.
      logger().warning("the schedule loop did not end in time; it is left to finish its step");
      l->thread.detach();
      all_ended = false;
    }
  }
  return all_ended;
}

bool saved_on(const sdk::ModuleContext& ctx) {
  bool on = false;
  _locked(ctx, [&](Box& box) {
    auto it = box.data.find("on");
    on = it != box.data.end() && sdk::py_truth(*it);
  });
  return on;
}

void start_if_enabled(const sdk::ModuleContext& ctx, const SvcPtr& svc) {
  const char* env = std::getenv("QOV_ENABLE_TIMED_AGENTS");
  if ((env != nullptr && std::string(env) == "1") || saved_on(ctx)) set_on(ctx, svc, true, false);
}

}  // namespace core::assistant::timed_agents
