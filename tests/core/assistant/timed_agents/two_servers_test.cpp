// Two `qov-server serve` processes sharing one schedule store, as two servers of one user may.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/client_keys.h"
#include "lib/json_fwd.h"
#include "tests/support/http_probe.h"
#include "tests/support/manual_clock.h"
#include "tests/support/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;
using qov::testing::RealHost;
using qov::testing::TempDir;

// A client key of `home`, asked for and approved as the user would from the command line.
std::string approved_key(const std::filesystem::path& home) {
  host::ClientKeys keys(home);
  auto asked = keys.request_key({{"name", "schedules test"}}, "", "uid:" + std::to_string(::geteuid()));
  // Anything but 202 gives an empty key, which the tests then refuse with ASSERT_FALSE.
  if (asked.status != 202) return {};
  // Approves the request with its code, as the user would, before polling for the key.
  keys.decide(asked.body["code"].get<std::string>(), true);
  auto got = keys.poll(asked.body["request_id"].get<std::string>(), {{"poll", asked.body["poll"]}});
  return got.body.value("key", std::string());
}

// One server of a home of its own, on the shared store.
struct Server {
  TempDir home{"qov-timed-srv"};
  RealHost host{home.dir()};
  // The key is asked for right after the home exists and before start, since it is made from files
  // in that home.
  std::string key = approved_key(home.path());

  void start(const std::string& store, std::vector<std::string> env = {}) {
    // Each server gets the shared store path and its own home as HOME.
    env.push_back("QOV_TIMED_AGENTS=" + store);
    env.push_back("HOME=" + home.dir());
    auto s = host.start(env);
    ASSERT_TRUE(s.ok()) << s.error().message();
  }
  qov::testing::ProbeAnswer call(const std::string& method, const std::string& target, const Json& body = nullptr) {
    // Every request carries the approved client key; a null body is sent as an empty string, with
    // a 60 s timeout.
    return qov::testing::http_request(host.port(), method, target, body.is_null() ? std::string() : body.dump(),
                                      {{"x-qov-client", key}, {"content-type", "application/json"}}, 60000);
  }
};

TEST(TimedAgentsTwoServers, TwoHundredCreatesEachLeaveFourHundredSchedules) {
  TempDir shared{"qov-timed-shared"};
  const std::string store = (shared / "timed_agents.json").string();
  Server a, b;
  a.start(store);
  b.start(store);
  ASSERT_FALSE(a.key.empty());
  ASSERT_FALSE(b.key.empty());

  // Each server takes 200 creates, each with a task of its own, so the tasks can be counted as
  // distinct afterwards.
  auto creates = [](Server& s, const char* who, std::vector<int>* statuses) {
    for (int i = 0; i < 200; ++i) {
      statuses->push_back(
          s.call("POST", "/assistant/schedules", {{"task", std::string(who) + " " + std::to_string(i)}}).status);
    }
  };
  std::vector<int> sa, sb;
  // The two threads talk to two separate server processes at once, so the only thing they share is
  // the store and its lock.
  std::thread ta([&] { creates(a, "from a", &sa); });
  std::thread tb([&] { creates(b, "from b", &sb); });
  ta.join();
  tb.join();
  EXPECT_EQ(std::count(sa.begin(), sa.end(), 200), 200);
  EXPECT_EQ(std::count(sb.begin(), sb.end(), 200), 200);

  // Each server must list all 400 schedules, including every one written by the other, with no id
  // or task lost or repeated.
  for (Server* s : {&a, &b}) {
    auto listed = s->call("GET", "/assistant/schedules");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const Json all = listed.json();
    ASSERT_EQ(all.size(), 400u);
    std::set<std::string> ids, tasks;
    for (const Json& x : all) {
      ids.insert(x["id"].get<std::string>());
      tasks.insert(x["task"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 400u);
    EXPECT_EQ(tasks.size(), 400u);
  }
}

}  // namespace

namespace {

using qov::Json;
using qov::testing::RealHost;
using qov::testing::TempDir;

Json read_store(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  // A missing or empty store reads as null instead of failing to parse.
  return ss.str().empty() ? Json(nullptr) : Json::parse(ss.str());
}

TEST(TimedAgentsTwoServers, TheSwitchSurvivesARestartAndTheEnvironmentStartsTheLoopWithoutKeepingIt) {
  TempDir shared{"qov-timed-shared"};
  const std::string store = (shared / "timed_agents.json").string();
  Server a;
  a.start(store);
  EXPECT_EQ(a.call("GET", "/assistant/schedules/on").json(), (Json{{"on", false}}));
  EXPECT_EQ(a.call("PUT", "/assistant/schedules/on", {{"on", true}}).json(), (Json{{"on", true}}));
  // Turning the switch on through the route writes "on": true into the store.
  EXPECT_EQ(read_store(store)["on"], true);
  a.host.stop_all();
  // After a restart the switch is read back from the store.
  a.start(store);
  EXPECT_EQ(a.call("GET", "/assistant/schedules/on").json(), (Json{{"on", true}}));
  EXPECT_EQ(a.call("PUT", "/assistant/schedules/on", {{"on", false}}).json(), (Json{{"on", false}}));
  a.host.stop_all();

  TempDir other{"qov-timed-shared"};
  const std::string fresh = (other / "timed_agents.json").string();
  Server b;
  // A fresh store with QOV_ENABLE_TIMED_AGENTS=1: the loop runs and the switch reads on.
  b.start(fresh, {"QOV_ENABLE_TIMED_AGENTS=1"});
  EXPECT_EQ(b.call("GET", "/assistant/schedules/on").json(), (Json{{"on", true}}));
  const Json doc = read_store(fresh);
  // The environment's "on" is never written: the store is still missing or has no "on" key.
  EXPECT_TRUE(doc.is_null() || !doc.contains("on")) << doc;
}

// Real time: both loops pass every 15 s, so the test waits through two of their passes.
TEST(SlowTimedAgentsTwoServers, BothLoopsOnEachOccurrenceStartsOnce) {
  TempDir shared{"qov-timed-shared"};
  const std::string store = (shared / "timed_agents.json").string();
  Json schedules = Json::array();
  // Forty hourly schedules with a next_run long past, so each is due on the first pass of either
  // loop.
  for (int i = 0; i < 40; ++i) {
    schedules.push_back({{"id", "s" + std::to_string(i)},
                         {"name", "Job " + std::to_string(i)},
                         {"task", "Look at the numbers"},
                         {"when", {{"kind", "every"}, {"minutes", 60}}},
                         {"enabled", true},
                         {"next_run", "2026-01-01T00:00:00"},
                         {"history", Json::array()},
                         {"last", nullptr}});
  }
  // Written with dump(1), the same indent the store itself uses.
  std::ofstream(store) << Json{{"schedules", schedules}}.dump(1);
  Server a, b;
  a.start(store, {"QOV_ENABLE_TIMED_AGENTS=1"});
  b.start(store, {"QOV_ENABLE_TIMED_AGENTS=1"});

  // Counts schedules whose history is not empty, that is, ones a loop has already claimed.
  auto claimed = [&] {
    const Json doc = read_store(store);
    int n = 0;
    for (const Json& s : doc["schedules"]) n += s["history"].empty() ? 0 : 1;
    return n;
  };
  // Up to 90 s for the first passes to claim all 40.
  ASSERT_TRUE(qov::testing::eventually([&] { return claimed() == 40; }, std::chrono::seconds(90)));
  // Both loops have started by now; let each make two more passes, then every occurrence must have run once.
  std::this_thread::sleep_for(std::chrono::seconds(2 * 15 + 5));
  const Json doc = read_store(store);
  for (const Json& s : doc["schedules"]) {
    // Exactly one history entry each: no occurrence was started by both servers, even after
    // several passes.
    EXPECT_EQ(s["history"].size(), 1u) << s["id"] << s["history"];
    // Claiming moved next_run forward, which is why a later pass does not find the same occurrence
    // due again.
    EXPECT_NE(s["next_run"], "2026-01-01T00:00:00") << s["id"];
  }
  // Even with both loops running from the variable, the store never gets an "on" key.
  EXPECT_FALSE(doc.contains("on"));
}

}  // namespace
