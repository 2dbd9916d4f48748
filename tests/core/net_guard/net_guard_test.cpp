// The public-site guard on address literals (no name server needed) and its allow-list from the environment.
#include "core/net_guard/net_guard.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace {

using core::net_guard::why_blocked;
using qov::testing::ScopedEnv;

TEST(NetGuard, RefusesEveryAddressThatIsNotPublic) {
  ScopedEnv none("QOV_NET_GUARD_ALLOW", nullptr);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1/", "loopback address 127.0.0.1"},
      {"https://127.9.9.9:8443/x", "loopback address 127.9.9.9"},
      {"http://localhost:8080/", "loopback address localhost"},
      {"http://app.localhost/", "loopback address app.localhost"},
      {"http://[::1]:80/", "loopback address ::1"},
      {"http://10.1.2.3/", "private address 10.1.2.3"},
      {"http://172.20.0.1/", "private address 172.20.0.1"},
      {"http://192.168.1.1/admin", "private address 192.168.1.1"},
      {"http://[fd00::1]/", "private address fd00::1"},
      {"http://[::ffff:10.0.0.1]/", "private address ::ffff:10.0.0.1"},
      {"http://169.254.169.254/latest/meta-data/", "cloud metadata address 169.254.169.254"},
      {"http://metadata.google.internal/", "cloud metadata address metadata.google.internal"},
      {"http://169.254.7.7/", "link-local address 169.254.7.7"},
      {"http://[fe80::1]/", "link-local address fe80::1"},
      {"http://0.0.0.0:80/", "unspecified address 0.0.0.0"},
      {"http://100.64.0.1/", "shared address 100.64.0.1"},
      {"ftp://8.8.8.8/", "not an http or https address"},
      {"file:///etc/passwd", "not a web address"},
      {"no address", "not a web address"},
  };
  for (const auto& [url, reason] : cases) EXPECT_EQ(why_blocked(url).value_or("(allowed)"), reason) << url;
  for (const char* url : {"http://8.8.8.8/", "https://172.32.0.1/", "http://[2606:4700::1111]/", "https://1.1.1.1"}) {
    EXPECT_EQ(why_blocked(url), std::nullopt) << url;
  }
}

TEST(NetGuard, AllowListComesFromTheEnvironmentAndCanNameAPort) {
  ScopedEnv allow("QOV_NET_GUARD_ALLOW", " 127.0.0.9 , 127.0.0.1:5000,[::1]:8080");
  EXPECT_EQ(why_blocked("http://127.0.0.9:1234/"), std::nullopt);
  EXPECT_EQ(why_blocked("https://127.0.0.9/"), std::nullopt);
  EXPECT_EQ(why_blocked("http://127.0.0.1:5000/"), std::nullopt);
  EXPECT_EQ(why_blocked("http://127.0.0.1:5001/").value_or(""), "loopback address 127.0.0.1");
  EXPECT_EQ(why_blocked("http://127.0.0.1/").value_or(""), "loopback address 127.0.0.1");
  EXPECT_EQ(why_blocked("http://[::1]:8080/"), std::nullopt);
  EXPECT_EQ(why_blocked("http://[::1]:8081/").value_or(""), "loopback address ::1");
  EXPECT_EQ(why_blocked("http://10.0.0.1/").value_or(""), "private address 10.0.0.1");
  // The approved address is the one a pinned connection goes to.
  EXPECT_EQ(core::net_guard::check("http://127.0.0.9:1/").address, "127.0.0.9");
}

}  // namespace
