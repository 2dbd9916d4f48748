// The schedule loop: claiming due schedules, passes that fire and settle, switching it on and off, and start-up.
#include "tests/core/assistant/timed_agents/runner_support.h"

#include <condition_variable>
#include <future>

#include "tests/support/manual_clock.h"

namespace {

using namespace timed_test;
using qov::testing::eventually;

Json every15(const std::string& id, Json next, Json extra = Json::object()) {
  Json s = {{"id", id},       {"name", "Job " + id},
            {"task", "t"},    {"when", {{"kind", "every"}, {"minutes", 15}}},
            {"enabled", true}, {"next_run", std::move(next)},
            {"history", Json::array()}};
  for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
  return s;
}

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> out;
  for (const Json& s : list) out.push_back(s["id"]);
  return out;
}

TEST(TimedAgentsLoop, ClaimingMovesDueSchedulesOnAndLeavesTheRest) {
  Bench b;
  b.neighbours.rec->elsewhere.insert("cloud");
  const Json stored = Json::array({
      every15("due", "2026-12-17T08:00:00"),
      every15("later", "2026-12-17T08:00:01"),
      every15("off", "2026-12-17T07:00:00", {{"enabled", false}}),
      every15("no_flag", "2026-12-17T07:00:00", {{"enabled", nullptr}}),
      every15("never", nullptr),
      every15("blank", ""),
      every15("garbled", "soon"),
      every15("offset", "2026-12-17T07:00:00+00:00"),
      every15("cloud", "2026-12-17T07:00:00"),
      every15("missed", "2026-12-10T09:00:00", {{"when", {{"kind", "daily"}, {"time", "09:00"}}}}),
      every15("once", "2026-12-17T07:59:00", {{"when", {{"kind", "once"}, {"at", "2026-12-17T07:59"}}}}),
      every15("no_when", "2026-12-17T07:00:00", {{"when", Json::object()}}),
  });
  b.store(stored);
  const py::DateTime now = py::fromisoformat("2026-12-17T08:00:00");
  const Json claimed = ta::_claim_due(b.ctx, now);
  EXPECT_EQ(ids_of(claimed), (std::vector<std::string>{"due", "missed", "once", "no_when"}));

  std::map<std::string, Json> after;
  for (const Json& s : ta::_read(b.ctx)) after[s["id"]] = s;
  EXPECT_EQ(after["due"]["next_run"], "2026-12-17T08:15:00");
  EXPECT_EQ(after["missed"]["next_run"], "2026-12-17T09:00:00");  // once, from now: missed runs are not made up
  EXPECT_EQ(after["once"]["next_run"], nullptr);
  EXPECT_EQ(after["once"]["enabled"], false);
  EXPECT_EQ(after["no_when"]["next_run"], "2026-12-17T09:00:00");  // an empty when is daily at 09:00
  EXPECT_EQ(claimed[0], after["due"]);
  for (const Json& s : stored) {
    if (s["id"] == "due" || s["id"] == "missed" || s["id"] == "once" || s["id"] == "no_when") continue;
    EXPECT_EQ(after[s["id"]], s) << s["id"];
  }

  // Nothing due: the store is not written.
  fs::last_write_time(b.file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(b.file);
  EXPECT_EQ(ta::_claim_due(b.ctx, now), Json::array());
  EXPECT_EQ(fs::last_write_time(b.file), stamp);
}

// A waiter the test drives: each pass's sleep waits until the test lets it go, or until the loop is stopped.
struct Gate {
  std::mutex mu;
  std::condition_variable_any cv;
  int sleeps = 0;    // sleeps begun
  int released = 0;  // sleeps let go

  ta::Waiter waiter() {
    return [this](std::stop_token stop, std::chrono::milliseconds d) {
      EXPECT_EQ(d, std::chrono::seconds(ta::TICK));
      std::unique_lock<std::mutex> lock(mu);
      const int mine = ++sleeps;
      cv.notify_all();
      return cv.wait(lock, stop, [&] { return released >= mine; });
    };
  }
  bool wait_sleeps(int n) {
    return eventually([&] {
      std::lock_guard<std::mutex> lock(mu);
      return sleeps >= n;
    });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    ++released;
    cv.notify_all();
  }
};

struct LoopBench : Bench {
  Gate gate;
  LoopBench() { ta::set_waiter(gate.waiter()); }
  ~LoopBench() { EXPECT_TRUE(ta::_stop_loops(std::chrono::seconds(30))); }
};

TEST(TimedAgentsLoop, PassesFireOnceMoveOnAndSettle) {
  LoopBench b;
  b.store(Json::array({every15("s1", "2026-12-17T08:00:00")}));
  EXPECT_FALSE(ta::running());
  EXPECT_TRUE(ta::set_on(b.ctx, b.svc, true));
  EXPECT_TRUE(ta::running());
  Json doc = Json::parse(*qov::fs::read_file(b.file));
  EXPECT_EQ(doc["on"], true);
  EXPECT_TRUE(ta::saved_on(b.ctx));
  EXPECT_TRUE(ta::set_on(b.ctx, b.svc, true));  // already on: still one loop

  ASSERT_TRUE(b.gate.wait_sleeps(1));
  EXPECT_EQ(b.svc->seen().size(), 1u);  // the first pass fires at once
  EXPECT_EQ(b.schedule("s1")["next_run"], "2026-12-17T08:15:00");
  // The next pass, with the clock where it was: nothing is due again; the run is settled once it has ended.
  b.svc->end("run1", "ok", "Done.");
  b.gate.release();
  ASSERT_TRUE(b.gate.wait_sleeps(2));
  EXPECT_EQ(b.svc->seen().size(), 1u);
  EXPECT_EQ(b.schedule("s1")["last"]["status"], "ok");
  // A quarter of an hour on: due again.
  b.unix->fetch_add(15 * 60);
  b.gate.release();
  ASSERT_TRUE(b.gate.wait_sleeps(3));
  EXPECT_EQ(b.svc->seen().size(), 2u);

  // Off returns at once, while the loop sleeps; the choice is kept.
  EXPECT_FALSE(ta::set_on(b.ctx, b.svc, false));
  EXPECT_FALSE(ta::running());
  EXPECT_FALSE(ta::saved_on(b.ctx));
  EXPECT_TRUE(ta::_stop_loops(std::chrono::seconds(30)));
}

TEST(TimedAgentsLoop, ATurnInFlightCompletesAfterOffAndIsNotStartedTwice) {
  LoopBench b;
  b.store(Json::array({every15("s1", "2026-12-17T08:00:00")}));
  // The service holds the start until the test lets it answer.
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  struct SlowSvc : ScriptedSvc {
    std::shared_future<void> gate;
    std::atomic<int> entered{0};
    Json start_turn(const svc_ns::TurnRequest& req) override {
      ++entered;
      gate.wait();
      return ScriptedSvc::start_turn(req);
    }
  };
  auto slow = std::make_shared<SlowSvc>();
  slow->gate = gone;
  ta::set_on(b.ctx, slow, true, false);
  ASSERT_TRUE(eventually([&] { return slow->entered.load() == 1; }));
  EXPECT_FALSE(ta::set_on(b.ctx, slow, false, false));  // returns while the start is in flight
  // A new loop meanwhile finds the occurrence already claimed.
  auto other = std::make_shared<ScriptedSvc>();
  EXPECT_TRUE(ta::set_on(b.ctx, other, true, false));
  ASSERT_TRUE(b.gate.wait_sleeps(1));
  EXPECT_TRUE(other->seen().empty());
  go.set_value();
  ASSERT_TRUE(eventually([&] {
    const Json last = b.schedule("s1")["last"];
    return last.is_object() && last["status"] == "running";
  }));
  EXPECT_EQ(slow->seen().size(), 1u);
  EXPECT_FALSE(Json::parse(*qov::fs::read_file(b.file)).contains("on"));  // remember false writes nothing
}

TEST(TimedAgentsLoop, StartUpTurnsTheLoopOnFromTheSwitchOrTheKeptChoice) {
  struct Case {
    const char* env;  // QOV_ENABLE_TIMED_AGENTS, or null
    Json kept;        // the store's "on", or null for none
    bool on;
  };
  for (const Case& c : {Case{nullptr, nullptr, false}, Case{nullptr, false, false}, Case{nullptr, true, true},
                        Case{"1", nullptr, true}, Case{"1", false, true}, Case{"yes", nullptr, false},
                        Case{"true", true, true}, Case{"0", true, true}}) {
    LoopBench b;
    qov::testing::ScopedEnv env("QOV_ENABLE_TIMED_AGENTS", c.env);
    b.store(Json::array(), c.kept.is_null() ? Json::object() : Json{{"on", c.kept}});
    const std::string before = *qov::fs::read_file(b.file);
    ta::start_if_enabled(b.ctx, b.svc);
    EXPECT_EQ(ta::running(), c.on) << (c.env ? c.env : "unset") << " " << c.kept;
    EXPECT_EQ(*qov::fs::read_file(b.file), before);  // never remembered
    EXPECT_TRUE(ta::_stop_loops(std::chrono::seconds(30)));
  }
}

TEST(TimedAgentsLoop, AFailingPassIsLoggedAndTheLoopGoesOn) {
  LoopBench b;
  // A store that is not an object of schedules fails the claim; the next pass, once it is fixed, works.
  (void)qov::fs::write_file(b.file, "[1, 2]", 0600);
  ta::set_on(b.ctx, b.svc, true, false);
  ASSERT_TRUE(b.gate.wait_sleeps(1));
  EXPECT_TRUE(ta::running());
  fs::remove(b.file);
  b.store(Json::array({every15("s1", "2026-12-17T08:00:00")}));
  b.gate.release();
  ASSERT_TRUE(b.gate.wait_sleeps(2));
  EXPECT_EQ(b.svc->seen().size(), 1u);
}

TEST(SlowTimedAgentsLoop, TheRealSleepEndsWhenTheLoopIsStopped) {
  Bench b;
  ta::set_waiter(nullptr);
  b.store(Json::array());
  ta::set_on(b.ctx, b.svc, true, false);
  ASSERT_TRUE(ta::running());
  // Let the first pass reach its 15 s sleep, then stop: the sleep ends with the stop, well before its time.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto t0 = std::chrono::steady_clock::now();
  ta::set_on(b.ctx, b.svc, false, false);
  EXPECT_TRUE(ta::_stop_loops(std::chrono::seconds(12)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
}

}  // namespace
