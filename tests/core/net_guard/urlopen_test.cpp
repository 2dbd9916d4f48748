// Fetching under the guard from scripted servers on 127.0.0.1 that the allow-list lets through: redirects asked
// about at every hop, credentials kept from other hosts, error statuses and the byte cap.
#include <gtest/gtest.h>

#include "core/net_guard/net_guard.h"
#include "sdk/module_context.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace core::net_guard;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using namespace std::chrono_literals;

struct Urlopen : ::testing::Test {
  ScriptedServer site, other, refused;
  ScopedEnv allow{"QOV_NET_GUARD_ALLOW",
                  ("127.0.0.1:" + std::to_string(site.port()) + ",127.0.0.1:" + std::to_string(other.port())).c_str()};

  qov::http::Request get(const std::string& url) {
    qov::http::Request r;
    r.url = url;
    r.headers = {{"User-Agent", "test"}, {"Authorization", "Bearer secret"}};
    return r;
  }
  std::string error_of(const std::string& url) {
    try {
      urlopen(get(url), 10s, 1000);
    } catch (const URLError& e) {
      return std::string(e.type()) + ": " + e.what();
    }
    return "no error";
  }
};

TEST_F(Urlopen, RedirectsAreFollowedWithTheGuardAskedAtEveryHop) {
  site.on("GET", "/a", Reply{302, "", {{"location", "/b"}}});
  site.on("GET", "/b", Reply{307, "", {{"location", other.base_url() + "/c"}}});
  other.on("GET", "/c", Reply{200, "landed", {{"content-type", "text/plain"}}});
  const Opened o = urlopen(get(site.base_url() + "/a"), 10s, 1000);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.url, other.base_url() + "/c");
  EXPECT_EQ(o.body, "landed");
  EXPECT_EQ(site.requests("GET", "/b").at(0).headers.at("authorization"), "Bearer secret");
  // The other host gets the User-Agent, not the credentials.
  const auto at_other = other.requests("GET", "/c").at(0).headers;
  EXPECT_EQ(at_other.at("user-agent"), "test");
  EXPECT_EQ(at_other.count("authorization"), 0u);

  site.on("GET", "/out", Reply{302, "", {{"location", refused.base_url() + "/"}}});
  EXPECT_EQ(error_of(site.base_url() + "/out"),
            "URLError: <urlopen error refused: loopback address 127.0.0.1>");
  EXPECT_TRUE(refused.journal().empty());
  EXPECT_EQ(error_of(refused.base_url() + "/"), "URLError: <urlopen error refused: loopback address 127.0.0.1>");

  site.on("GET", "/loop", Reply{302, "", {{"location", "/loop"}}});
  EXPECT_EQ(error_of(site.base_url() + "/loop"), "URLError: <urlopen error too many redirects>");
  EXPECT_EQ(site.requests("GET", "/loop").size(), 11u);
}

TEST_F(Urlopen, ErrorStatusesAndTheByteCap) {
  site.on("GET", "/missing", Reply{404, "no", {}});
  site.on("GET", "/teapot", Reply{418, "no", {}});
  EXPECT_EQ(error_of(site.base_url() + "/missing"), "HTTPError: HTTP Error 404: Not Found");
  try {
    urlopen(get(site.base_url() + "/teapot"), 10s, 10);
    ADD_FAILURE();
  } catch (const HTTPError& e) {
    EXPECT_EQ(e.code, 418);
  }
  site.on("GET", "/big", Reply{200, std::string(5000, 'x'), {}});
  EXPECT_EQ(urlopen(get(site.base_url() + "/big"), 10s, 1000).body, std::string(1000, 'x'));

  qov::testing::ModuleCalls call{module()};
  EXPECT_EQ(call("urlopen", qov::Json{{"request", site.base_url() + "/big"}, {"max_bytes", 3}})["body"], "xxx");
}

}  // namespace
