// What the tests of firing, settling and the loop share: a scripted assistant service, stand-ins for the watchers,
// research and cloud modules, and a fake Telegram Bot API and ntfy server on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/assistant/timed_agents/timed_agents.h"
#include "core/notification_service/notification_service.h"
#include "lib/fs.h"
#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace timed_test {

namespace ta = core::assistant::timed_agents;
namespace svc_ns = core::assistant::service;
namespace fs = std::filesystem;
using qov::Json;

// The assistant service, scripted: each start takes the next answer ({"raise": message} throws a ValueError); a
// "running" answer makes a live run of that id. Every request and interrupt is kept.
struct ScriptedSvc : ta::Svc {
  mutable std::mutex mu;
  std::deque<Json> answers;
  std::vector<svc_ns::TurnRequest> requests;
  std::vector<std::string> interrupted;
  std::map<std::string, ta::LiveRun> live;
  std::map<std::string, Json> meta;   // run id -> its log's meta (runs without one have no log)
  std::map<std::string, Json> notes;  // run id -> the notes written into its log
  int fail_starts = 0;                // starts still to fail with a RuntimeError

  Json start_turn(const svc_ns::TurnRequest& req) override {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(req);
    if (fail_starts > 0) {
      --fail_starts;
      throw py::RuntimeError("the service is busy");
    }
    Json a = answers.empty() ? Json{{"status", "running"}, {"run_id", "run" + std::to_string(requests.size())}}
                             : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (a.contains("raise")) throw py::ValueError(a["raise"].get<std::string>());
    if (a.value("status", "") == "running") {
      ta::LiveRun r;
      r.run_id = a["run_id"];
      r.session_id = req.session_id.value_or("s-" + r.run_id);
      r.module = req.module.value_or("");
      r.events = Json::array({{{"type", "run_started"}, {"provider", req.provider}}});
      meta[r.run_id] = {{"status", "running"}};
      notes[r.run_id] = Json::object();
      live[r.run_id] = r;
    }
    return a;
  }
  std::vector<ta::LiveRun> runs() const override {
    std::vector<std::string> ids;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (const auto& [id, r] : live) ids.push_back(id);
    }
    std::vector<ta::LiveRun> out;
    for (const auto& id : ids) out.push_back(*get(id));
    return out;
  }
  std::optional<ta::LiveRun> get(const std::string& id) const override {
    std::lock_guard<std::mutex> lock(mu);
    auto it = live.find(id);
    if (it == live.end()) return std::nullopt;
    ta::LiveRun r = it->second;
    if (auto m = meta.find(id); m != meta.end()) {
      auto* self = const_cast<ScriptedSvc*>(this);
      r.log = svc_ns::RunLog{m->second, "/nonexistent/" + id, [self, id](const std::string& key, const Json& value) {
                               std::lock_guard<std::mutex> lock(self->mu);
                               self->notes[id][key] = value;
                             }};
    }
    return r;
  }
  void interrupt(const std::string& session_id) override {
    std::lock_guard<std::mutex> lock(mu);
    interrupted.push_back(session_id);
  }

  // Ends a run: its status (and more) in the log, its final text as the last event.
  void end(const std::string& id, const std::string& status, const std::string& text, const Json& extra = Json::object()) {
    std::lock_guard<std::mutex> lock(mu);
    ta::LiveRun& r = live.at(id);
    r.done = true;
    if (!text.empty()) r.events.push_back({{"type", "result"}, {"text", text}});
    meta[id]["status"] = status;
    for (auto it = extra.begin(); it != extra.end(); ++it) meta[id][it.key()] = it.value();
  }
  // A run the service knows without a log (a chat run).
  void add_run(const std::string& id, bool done, Json events = Json::array(), std::string module = "") {
    std::lock_guard<std::mutex> lock(mu);
    ta::LiveRun r;
    r.run_id = id;
    r.session_id = "s-" + id;
    r.module = std::move(module);
    r.done = done;
    r.events = std::move(events);
    live[id] = r;
  }
  std::vector<svc_ns::TurnRequest> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return requests;
  }
};

// Stand-ins for the neighbours, recording what they were asked; their answers are set per test.
struct Neighbours {
  struct Record {
    std::mutex mu;
    std::vector<Json> watched, researched, collected;
    Json watch_result = Json::object();
    std::string watch_raises;
    Json research_answer = {{"status", "running"}, {"run_id", "research-run"}};
    std::map<std::string, Json> results;  // run id -> kept research run
    std::set<std::string> elsewhere;      // schedule ids that run on another machine
  };
  std::shared_ptr<Record> rec = std::make_shared<Record>();

  Neighbours() {
    auto& r = sdk::Registry::instance();
    r.add("core.assistant.watchers", "KINDS", [](const sdk::Args&) -> Json { return {"site", "email", "brief"}; });
    r.add("core.assistant.watchers", "config_from_text", [](const sdk::Args&) -> Json { return Json::object(); });
    r.add("core.assistant.watchers", "run", [rec = rec](const sdk::Args& a) -> Json {
      std::lock_guard<std::mutex> lock(rec->mu);
      rec->watched.push_back(a.positional);
      if (!rec->watch_raises.empty()) throw py::OSError(rec->watch_raises);
      return rec->watch_result;
    });
    r.add("core.assistant.research", "run", [rec = rec](const sdk::Args& a) -> Json {
      std::lock_guard<std::mutex> lock(rec->mu);
      rec->researched.push_back(a.positional);
      return rec->research_answer;
    });
    r.add("core.assistant.research", "collect", [rec = rec](const sdk::Args&) -> Json {
      std::lock_guard<std::mutex> lock(rec->mu);
      rec->collected.push_back(true);
      return Json::array();
    });
    r.add("core.assistant.research", "run_result", [rec = rec](const sdk::Args& a) -> Json {
      std::lock_guard<std::mutex> lock(rec->mu);
      auto it = rec->results.find(a.positional[0].get<std::string>());
      return it == rec->results.end() ? Json(nullptr) : it->second;
    });
    r.add("core.qov_cloud", "runs_here", [rec = rec](const sdk::Args& a) -> Json {
      std::lock_guard<std::mutex> lock(rec->mu);
      return rec->elsewhere.count(a.positional[0].value("id", "")) == 0;
    });
  }
};

// The user's Telegram bot and two phones, on 127.0.0.1.
struct Channels {
  qov::testing::ScriptedServer telegram, ntfy;
  static constexpr const char* kToken = "123456:SECRET-bot-token";

  Channels() {
    telegram.on("POST", std::string("/bot") + kToken + "/sendMessage",
                qov::testing::json_reply({{"ok", true}, {"result", {{"message_id", 1}}}}));
    ntfy.on("POST", "/", qov::testing::json_reply({{"id", "n1"}}));
  }
  void write_settings(const fs::path& home) const {
    const Json s = {{"telegram", {{"bot_token", kToken}, {"chat_id", "42"}, {"api_base", telegram.base_url()}}},
                    {"ntfy", {{"server", ntfy.base_url()}}},
                    {"devices", {{{"id", "p1"}, {"name", "Phone"}, {"topic", "qov-p1"}},
                                 {{"id", "p2"}, {"name", "Tablet"}, {"topic", "qov-p2"}}}}};
    (void)qov::fs::make_dirs(home / "keys", 0700);
    (void)qov::fs::write_file(home / "keys/notify_channels.json", s.dump(), 0600);
  }
  // The texts Telegram was sent, in order.
  std::vector<Json> messages() const {
    std::vector<Json> out;
    for (const auto& r : telegram.requests("POST", std::string("/bot") + kToken + "/sendMessage")) {
      out.push_back(Json::parse(r.body));
    }
    return out;
  }
};

// A home with the store, the neighbours, the channels and a clock that the test moves.
struct Bench {
  qov::testing::TempDir home{"qov-timed-run"};
  fs::path file = home / "timed_agents.json";
  qov::testing::ScopedEnv env{"QOV_TIMED_AGENTS", file.string().c_str()};
  qov::testing::ScopedEnv enable{"QOV_ENABLE_TIMED_AGENTS", nullptr};
  qov::testing::ScopedEnv tz{"TZ", "UTC"};
  // 2026-12-17 08:00 UTC.
  std::shared_ptr<std::atomic<int64_t>> unix = std::make_shared<std::atomic<int64_t>>(1797494400);
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  Neighbours neighbours;
  Channels channels;
  std::shared_ptr<ScriptedSvc> svc = std::make_shared<ScriptedSvc>();

  Bench() {
    ::tzset();
    ctx.clock = [t = unix] { return std::chrono::system_clock::time_point(std::chrono::seconds(t->load())); };
    channels.write_settings(home.path());
    {
      ta::RunState& st = ta::run_state();
      std::lock_guard<std::mutex> lock(st.mu);
      st._origin = Json::object();
      st._queued = Json::object();
      st._watched.clear();
      st._notifications = Json::array();
    }
  }
  ~Bench() { ta::set_waiter(nullptr); }

  Json schedule(const std::string& id) {
    for (const Json& s : ta::_read(ctx)) {
      if (s["id"] == id) return s;
    }
    return nullptr;
  }
  // Writes the store with these schedules.
  void store(const Json& schedules, const Json& extra = Json::object()) {
    ta::_locked(ctx, [&](ta::Box& box) {
      box.data["schedules"] = schedules;
      for (auto it = extra.begin(); it != extra.end(); ++it) box.data[it.key()] = it.value();
      box.dirty = true;
    });
  }
  Json notifications() {
    ta::RunState& st = ta::run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    return st._notifications;
  }
  bool watched(const std::string& id) {
    ta::RunState& st = ta::run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    return st._watched.count(id) > 0;
  }
  Json queued() {
    ta::RunState& st = ta::run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    return st._queued;
  }
};

}  // namespace timed_test
