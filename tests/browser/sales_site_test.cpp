// Reading a sales agent's website through a real headless Chromium: pages whose words a script writes, an empty
// rendered body, and a page whose requests to an address the guard refuses fail through the page hook.
#include <gtest/gtest.h>

#include "core/assistant/phone_outreach/drafts.h"
#include "lib/log.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace core::assistant::phone_outreach;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;

Reply page(std::string body) { return Reply{200, std::move(body), {{"content-type", "text/html"}}}; }

struct SalesSiteRender : ::testing::Test {
  qov::testing::TempHome home{"qov-sales-render"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.phone_outreach", home.path());
  ScriptedServer site;
  ScriptedServer refused;  // on loopback, outside the guard's allow-list
  int closed_port = [] {
    ScriptedServer gone;
    const int port = gone.port();
    gone.stop();
    return port;
  }();
  ScopedEnv allow{"QOV_NET_GUARD_ALLOW",
                  ("127.0.0.1:" + std::to_string(site.port()) + ",127.0.0.1:" + std::to_string(closed_port)).c_str()};
  qov::log::Capture log;

  std::string url(const std::string& path) const { return site.base_url() + path; }
  bool logged(const std::string& prefix) const {
    for (const std::string& line : log.lines()) {
      if (py::startswith(line, "INFO qov.sales: " + prefix)) return true;
    }
    return false;
  }
};

TEST_F(SalesSiteRender, WordsAScriptWritesAreRead) {
  const std::string said = "Lumen Bakery bakes sourdough and rye for cafes across Leeds every morning.";
  site.on("GET", "/", page("<html><body><div id=app></div><script>"
                           "setTimeout(() => { document.getElementById('app').innerText = '" + said + "\\n\\n  Order by six.'; }, 50);"
                           "</script></body></html>"));
  EXPECT_EQ(fetch_site_text(ctx, url("/")), said + " Order by six.");
  EXPECT_FALSE(logged("site render")) << ::testing::PrintToString(log.lines());
}

TEST_F(SalesSiteRender, AnEmptyRenderedBodyKeepsThePlainWords) {
  const std::string plain(120, 'p');
  site.on("GET", "/", page("<html><body><p>" + plain + "</p><script>document.body.innerHTML = '';</script></body></html>"));
  EXPECT_EQ(fetch_site_text(ctx, url("/")), plain);
}

TEST_F(SalesSiteRender, ThePagesRequestsToRefusedAddressesFail) {
  refused.on("GET", "/*", page("<p>private</p>"));
  site.on("GET", "/", page("<html><body><p>Short page.</p><img src='" + refused.base_url() +
                           "/pixel.png'><iframe src='" + refused.base_url() + "/frame'></iframe><script>"
                           "fetch('" + refused.base_url() + "/api').catch(() => {});"
                           "</script></body></html>"));
  EXPECT_EQ(fetch_site_text(ctx, url("/")), "Short page.");
  EXPECT_TRUE(refused.journal().empty());
  // A redirect of the page itself to a refused address ends the rendered read.
  site.on("GET", "/moved", Reply{302, "", {{"location", refused.base_url() + "/"}}});
  EXPECT_EQ(fetch_site_text(ctx, url("/moved")), "");
  EXPECT_TRUE(logged("site render " + url("/moved") + ": "));
  EXPECT_TRUE(refused.journal().empty());
}

TEST_F(SalesSiteRender, AFailingSiteGivesNothingAfterOneLineOfEachKind) {
  const std::string down = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  EXPECT_EQ(fetch_site_text(ctx, down), "");
  EXPECT_TRUE(logged("site " + down + ": "));
  EXPECT_TRUE(logged("site render " + down + ": "));

  // An error status fails the plain read only: the browser shows the page's body, and its words are the answer.
  site.on("GET", "/", Reply{500, "<p>broken</p>", {{"content-type", "text/html"}}});
  EXPECT_EQ(fetch_site_text(ctx, url("/")), "broken");
  EXPECT_TRUE(logged("site " + url("/") + ": HTTP Error 500: Internal Server Error"));
}

}  // namespace
