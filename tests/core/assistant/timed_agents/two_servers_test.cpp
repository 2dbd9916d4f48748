// Two `qov-server serve` processes sharing one schedule store, as two servers of one user may.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/client_keys.h"
#include "lib/json.h"
#include "tests/support/http_probe.h"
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
  if (asked.status != 202) return {};
  keys.decide(asked.body["code"].get<std::string>(), true);
  auto got = keys.poll(asked.body["request_id"].get<std::string>(), {{"poll", asked.body["poll"]}});
  return got.body.value("key", std::string());
}

// One server of a home of its own, on the shared store.
struct Server {
  TempDir home{"qov-timed-srv"};
  RealHost host{home.dir()};
  std::string key = approved_key(home.path());

  void start(const std::string& store, std::vector<std::string> env = {}) {
    env.push_back("QOV_TIMED_AGENTS=" + store);
    env.push_back("HOME=" + home.dir());
    auto s = host.start(env);
    ASSERT_TRUE(s.ok()) << s.error().message();
  }
  qov::testing::ProbeAnswer call(const std::string& method, const std::string& target, const Json& body = nullptr) {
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

  auto creates = [](Server& s, const char* who, std::vector<int>* statuses) {
    for (int i = 0; i < 200; ++i) {
      statuses->push_back(
          s.call("POST", "/assistant/schedules", {{"task", std::string(who) + " " + std::to_string(i)}}).status);
    }
  };
  std::vector<int> sa, sb;
  std::thread ta([&] { creates(a, "from a", &sa); });
  std::thread tb([&] { creates(b, "from b", &sb); });
  ta.join();
  tb.join();
  EXPECT_EQ(std::count(sa.begin(), sa.end(), 200), 200);
  EXPECT_EQ(std::count(sb.begin(), sb.end(), 200), 200);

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
