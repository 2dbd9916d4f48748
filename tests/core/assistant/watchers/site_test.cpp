// The site health watcher against small web sites on loopback addresses: status, time, title, redirects (each hop
// asked of the public-site guard), certificates of a test authority with chosen end dates on port 443.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <system_error>

#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/test_site.h"

namespace {

namespace w = core::assistant::watchers;
using qov::Json;
using qov::testing::Page;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using qov::testing::TestCa;
using qov::testing::TestSite;
using qov::testing::WatchersFixture;

// The module clock starts at the real time (certificates are checked against it) and moves `step_ms` at each reading,
// so a check's time is the step between its two readings.
struct SiteWatch : WatchersFixture {
  // Read inside the clock callback, so a test can set it just before a check and that check's
  // measured time equals the new value.
  std::atomic<long long> step_ms{0};
  // Counts clock readings: reading n returns start + n × step_ms, so two readings in a row differ
  // by exactly step_ms whatever n is. For example, with step_ms 312, readings 5 and 6 give start +
  // 1560 ms and start + 1872 ms, which is 312 ms apart.
  std::atomic<long long> reads{0};
  // Taken from the real clock so that certificate end dates, which are set from the present
  // moment, are read against a time close to it.
  const std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  // Port 0 lets the system pick a free port, which site.port() then reports.
  TestSite site{"127.0.0.1", 0};
  // Lets only this site's host and port past the guard, so other loopback ports stay refused. It
  // is optional so that SiteCertificates can replace it with another address or reset it to drop
  // the allowance.
  std::optional<ScopedEnv> allow{std::in_place, "QOV_NET_GUARD_ALLOW", "127.0.0.1:" + std::to_string(site.port())};

  SiteWatch() {
    // Replaces the fixed clock that WatchersFixture installs with one that starts at `start` and
    // steps.
    ctx.clock = [this] {
      const long long n = reads++;
      return start + std::chrono::milliseconds(n * step_ms.load());
    };
  }
  std::string at(const std::string& path) const { return site.base() + path; }
  Json check(const std::string& url) { return w::check_url(ctx, Json(url)); }
};

// With step_ms set before each check, the check's "ms" is that step. A plain http URL always gives
// a null ssl_days.
TEST_F(SiteWatch, ChecksStatusTimeAndTitle) {
  site.set("/", {200, "<html><head><title>Shop of Ada</title></head><body>hi</body></html>", {}});
  step_ms = 312;
  EXPECT_EQ(check(at("/")), (Json{{"url", at("/")}, {"ok", true}, {"code", 200}, {"ms", 312}, {"ssl_days", nullptr},
                                  {"problem", ""}, {"title", "Shop of Ada"}}));

  struct Case {
    Page page;
    long long ms;
    std::string problem, title;
  };
  // The cases mark these edges. The slow mark starts above 4000 ms and 4001 ms shows as "4.0 s". A
  // 500 reports its status rather than its slowness. Error pages give an empty title. The tag is
  // matched in any case, and a tag with attributes gives no title. The title is cut to 80
  // characters, a bad byte becomes U+FFFD, and entities and spaces are kept as they are.
  const std::vector<Case> cases = {
      {{404, "<title>Missing</title>", {}}, 20, "returns 404", ""},
      {{200, "<title>x</title>", {}}, 4001, "is slow (4.0 s)", "x"},
      {{200, "<title>x</title>", {}}, 4000, "", "x"},
      {{500, "oops", {}}, 6000, "returns 500", ""},
      {{200, "<TITLE>Two\nlines</TiTlE>", {}}, 5, "", "Two\nlines"},
      {{200, "<title lang=\"en\">With attributes</title>", {}}, 5, "", ""},
      {{200, "<title>" + std::string(100, 'a') + "</title>", {}}, 5, "", std::string(80, 'a')},
      {{200, "<title>bad \xff byte</title>", {}}, 5, "", "bad \xef\xbf\xbd byte"},
      {{200, "<title> &amp; kept </title>", {}}, 5, "", " &amp; kept "},
      // Only the first 200000 bytes are read: a title past them is not seen.
      {{200, std::string(200000, ' ') + "<title>late</title>", {}}, 5, "", ""},
  };
  for (const Case& c : cases) {
    site.set("/case", c.page);
    step_ms = c.ms;
    const Json r = check(at("/case"));
    // The first 40 bytes of the body name the failing case in the message.
    EXPECT_EQ(r["code"], c.page.status) << c.page.body.substr(0, 40);
    EXPECT_EQ(r["ms"], c.ms);
    EXPECT_EQ(r["problem"], c.problem) << c.page.body.substr(0, 40);
    // "ok" is true exactly when "problem" is empty.
    EXPECT_EQ(r["ok"], c.problem.empty());
    EXPECT_EQ(r["title"], c.title) << c.page.body.substr(0, 40);
  }
}

TEST_F(SiteWatch, FollowsRedirectsButNeverToAnAddressTheGuardRefuses) {
  site.set("/old", {301, "", {{"Location", "/new"}}});
  site.set("/new", {200, "<title>New home</title>", {}});
  // The reported url is the one asked for, not where the redirect ended.
  Json r = check(at("/old"));
  EXPECT_EQ(r["url"], at("/old"));
  EXPECT_EQ(r["code"], 200);
  EXPECT_EQ(r["title"], "New home");

  // A second site on another port: the guard allows only the first site's port, so a redirect
  // there must be refused.
  TestSite inner("127.0.0.1", 0);
  inner.set("/", {200, "<title>admin</title>", {}});
  site.set("/steer", {302, "", {{"Location", inner.base() + "/"}}});
  r = check(at("/steer"));
  // A refused hop gives the short form, with no code, title or ssl_days and a null ms.
  EXPECT_EQ(r, (Json{{"url", at("/steer")}, {"ok", false}, {"problem", "is not a public site (loopback address 127.0.0.1)"},
                     {"ms", nullptr}}));
  site.set("/meta", {307, "", {{"Location", "http://169.254.169.254/latest/meta-data/"}}});
  EXPECT_EQ(check(at("/meta"))["problem"], "is not a public site (cloud metadata address 169.254.169.254)");
  // Zero hits shows the guard refused the inner site before any request reached it.
  EXPECT_EQ(inner.hits(), 0);

  site.set("/loop", {302, "", {{"Location", "/loop"}}});
  // A redirect to itself ends with the error's class name in parentheses, not in an endless loop.
  EXPECT_EQ(check(at("/loop"))["problem"], "does not answer (TooManyRedirects)");
}

TEST_F(SiteWatch, AddressesThatAreNotPublicOrDoNotAnswerGiveTheShortForm) {
  EXPECT_EQ(check("http://10.0.0.7/"),
            (Json{{"url", "http://10.0.0.7/"}, {"ok", false}, {"problem", "is not a public site (private address 10.0.0.7)"},
                  {"ms", nullptr}}));
  // Without a scheme the address is taken as https.
  EXPECT_EQ(check("192.168.0.1/x")["url"], "https://192.168.0.1/x");

  // The port of a site that is destroyed at the end of the block, so nothing listens on it
  // afterwards.
  int closed = 0;
  {
    TestSite gone("127.0.0.1", 0);
    closed = gone.port();
  }
  ScopedEnv both("QOV_NET_GUARD_ALLOW", "127.0.0.1");
  const std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  EXPECT_EQ(check(url), (Json{{"url", url}, {"ok", false}, {"problem", "does not answer (ConnectionRefused)"},
                              {"ms", nullptr}}));
  // The .invalid top-level domain is reserved and never resolves.
  EXPECT_EQ(check("http://no-such-host.invalid/")["problem"], "does not answer (NameResolutionError)");
  // A URL that is not a string, and a null host given to _ssl_days, both raise TypeError.
  EXPECT_THROW(w::check_url(ctx, Json(7)), py::TypeError);
  EXPECT_THROW(w::_ssl_days(ctx, Json(nullptr)), py::TypeError);
}

TEST_F(SiteWatch, TellsWhenAnAddressTurnsBadAndOnceWhenItIsBack) {
  const std::string up = at("/up"), flaky = at("/flaky");
  site.set("/up", {200, "<title>up</title>", {}});
  site.set("/flaky", {503, "", {}});
  step_ms = 231;
  const Json cfg = {{"urls", {up, flaky}}};
  // An entry for an address that is not in the list, used to show that run keeps entries it does
  // not check.
  Json state = {{"https://old.example/", {{"ok", false}}}};

  Json r = w::run(ctx, "site", cfg, state, nullptr);
  // Only the failing address alerts: an address that is fine on its first check gives no alert.
  ASSERT_EQ(r["alerts"].size(), 1u);
  EXPECT_EQ(r["alerts"][0]["title"], flaky + " returns 503");
  const std::string body = r["alerts"][0]["body"].get<std::string>();
  // 58 is "Checked at " (11) plus a five-character HH:MM (16 so far) plus the 42-character closing
  // sentence. Only the colon of the time is checked, because the clock starts at the real time.
  ASSERT_EQ(body.size(), 58u) << body;
  EXPECT_EQ(body.substr(0, 11), "Checked at ");
  EXPECT_EQ(body[13], ':');
  EXPECT_EQ(body.substr(16), ". Qov will tell you again when it is back.");
  // Each address adds "url: fine|problem, N ms" and the parts are joined with "; ".
  EXPECT_EQ(r["summary"], up + ": fine, 231 ms; " + flaky + ": returns 503, 231 ms");
  EXPECT_EQ(r["state"]["https://old.example/"], (Json{{"ok", false}}));  // other entries are carried over
  // Stored per address: ok, code, ms and ssl_days; problem and title are not kept.
  EXPECT_EQ(r["state"][flaky], (Json{{"ok", false}, {"code", 503}, {"ms", 231}, {"ssl_days", nullptr}}));

  // Still down, now slow instead: no second alert.
  const Json only_flaky = {{"urls", {flaky}}};
  site.set("/flaky", {200, "", {}});
  // A 200 that takes 5200 ms is slow, so the address is still not ok. It gives no alert because
  // the stored state is already not ok, and the stored code is updated to 200.
  step_ms = 5200;
  r = w::run(ctx, "site", only_flaky, r["state"], nullptr);
  EXPECT_EQ(r["alerts"], Json::array());
  EXPECT_EQ(r["state"][flaky]["code"], 200);

  step_ms = 312;
  r = w::run(ctx, "site", only_flaky, r["state"], nullptr);
  EXPECT_EQ(r["alerts"], Json::array({{{"title", flaky + " is back"}, {"body", "It answers again (200, 312 ms)."}}}));
  EXPECT_EQ(r["state"][flaky]["ok"], true);

  // A first check that does not answer alerts; the summary then has no time for it.
  ScopedEnv closed_too("QOV_NET_GUARD_ALLOW", "127.0.0.1");
  step_ms = 0;
  const Json bad = {{"urls", {"http://127.0.0.1:1/"}}};
  // Calls watch_site directly with empty state, so this is the address's first check.
  r = w::watch_site(ctx, bad, Json::object());
  EXPECT_EQ(r["alerts"][0]["title"], "http://127.0.0.1:1/ does not answer (ConnectionRefused)");
  EXPECT_EQ(r["summary"], "http://127.0.0.1:1/: does not answer (ConnectionRefused)");
  // A check that does not answer stores null code and ms.
  EXPECT_EQ(r["state"]["http://127.0.0.1:1/"], (Json{{"ok", false}, {"code", nullptr}, {"ms", nullptr}, {"ssl_days", nullptr}}));
}

TEST_F(SiteWatch, EmptyListsAndWrongTypes) {
  const Json state = {{"a", 1}};
  // A missing list, a null list and an empty list give the same answer, and the state comes back
  // unchanged.
  for (const Json& cfg : {Json::object(), Json{{"urls", nullptr}}, Json{{"urls", Json::array()}}}) {
    EXPECT_EQ(w::watch_site(ctx, cfg, state), (Json{{"alerts", Json::array()}, {"summary", "No addresses to check."},
                                                    {"state", state}}));
  }
  // A non-string address, a config that is not an object and a state that is not an object each
  // raise TypeError.
  EXPECT_THROW(w::watch_site(ctx, {{"urls", {5}}}, state), py::TypeError);
  EXPECT_THROW(w::watch_site(ctx, Json::array(), state), py::TypeError);
  EXPECT_THROW(w::watch_site(ctx, Json::object(), Json("x")), py::TypeError);
}

// Certificates on port 443 of a loopback address of this test's own, which needs the right to bind low ports.
struct SiteCertificates : SiteWatch {
  TestCa ca;
  TempDir dir{"qov-site-ca"};
  std::optional<ScopedEnv> trust;
  const std::string address = "127.0.83." + std::to_string(2 + ::getpid() % 250);

  // Writes the chosen CA's PEM, points SSL_CERT_FILE at it and allows the address (host only, so
  // any port) before binding port 443 with a leaf signed by `ca`. With trusted false, the file
  // holds another CA, so the leaf fails verification. A bind that fails with system_error returns
  // null.
  std::unique_ptr<TestSite> serve(long seconds_left, bool trusted = true) {
    const std::string pem = dir.dir() + "/ca.pem";
    TestCa other;
    std::ofstream(pem) << (trusted ? ca.pem() : other.pem());
    trust.emplace("SSL_CERT_FILE", pem);
    allow.emplace("QOV_NET_GUARD_ALLOW", address);
    try {
      auto s = std::make_unique<TestSite>(address, 443, ca.leaf(address, seconds_left));
      s->set("/", {200, "<title>secure</title>", {}});
      return s;
    } catch (const std::system_error&) {
      return nullptr;
    }
  }
};

// Skips the test, rather than failing it, when serve could not bind port 443.
#define SERVE_OR_SKIP(var, ...)                                                                   \
  auto var = serve(__VA_ARGS__);                                                                 \
  if (!var) GTEST_SKIP() << "binding port 443 on " << address << " needs root (or CAP_NET_BIND_SERVICE)"

TEST_F(SiteCertificates, ReadsTheDaysLeftAndWarnsUnderTwoWeeks) {
  // 13 days and one hour left reads as 13, so the partial day is dropped.
  SERVE_OR_SKIP(s, 13L * 86400 + 3600);
  EXPECT_EQ(w::_ssl_days(ctx, Json(address)), 13);
  Json r = check(address);  // no scheme: https, and the certificate is read
  EXPECT_EQ(r["url"], "https://" + address);
  EXPECT_EQ(r["ssl_days"], 13);
  EXPECT_EQ(r["title"], "secure");
  EXPECT_EQ(r["problem"], "its SSL certificate runs out in 13 days");
  // With an explicit port the host holds it, so no certificate is read.
  EXPECT_EQ(check("https://" + address + ":443/")["ssl_days"], nullptr);
  EXPECT_EQ(w::_ssl_days(ctx, Json(address + ":443")), nullptr);
}

TEST_F(SiteCertificates, FourteenDaysIsFine) {
  // Exactly 14 whole days left is no longer under two weeks, so the check is ok.
  SERVE_OR_SKIP(s, 14L * 86400 + 3600);
  const Json r = check("https://" + address + "/");
  EXPECT_EQ(r["ssl_days"], 14);
  EXPECT_EQ(r["ok"], true);
}

TEST_F(SiteCertificates, AnUntrustedCertificateDoesNotAnswer) {
  SERVE_OR_SKIP(s, 90L * 86400, false);
  // A certificate that fails verification counts as not answering, and its days are not read
  // either.
  EXPECT_EQ(check(address)["problem"], "does not answer (SSLError)");
  EXPECT_EQ(w::_ssl_days(ctx, Json(address)), nullptr);
}

TEST_F(SiteCertificates, TheGuardAlsoKeepsTheCertificateReadAway) {
  SERVE_OR_SKIP(s, 90L * 86400);
  // Dropping the allowance makes the guard refuse the loopback address, and _ssl_days then gives
  // null instead of reading the certificate.
  allow.reset();
  EXPECT_EQ(w::_ssl_days(ctx, Json(address)), nullptr);
}

}  // namespace
