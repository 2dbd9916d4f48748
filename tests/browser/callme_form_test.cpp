// The call-me snippet in a real headless Chromium: a page holding it, the database client played by a stand-in
// script (loaded through the snippet's own pinned address and integrity hash) that records each insert.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/browser.h"
#include "lib/fs.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using qov::Json;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;

// Records createClient's arguments and every insert; answers with an error while window.callmeFails is true.
const char* kClientStandIn = R"(window.callmeRows = []; window.callmeFails = false;
window.supabase = {createClient: function (url, key, options) {
  window.callmeClient = [url, key, options];
  return {from: function (table) { return {insert: async function (row) {
    window.callmeRows.push({table: table, row: row});
    return window.callmeFails ? {error: {message: "too many submissions, try again later"}} : {data: null, error: null};
  }}; }};
}};
)";

// The hex digest is turned back into raw bytes two digits at a time ("ff01" becomes 0xff, 0x01),
// then base64-encoded with the "sha256-" prefix used by integrity attributes.
std::string sri_sha256(const std::string& body) {
  const std::string hex = qov::fs::sha256_hex(body);
  std::string raw;
  for (size_t i = 0; i < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return "sha256-" + qov::fs::base64_encode(raw);
}

struct CallMeForm : ::testing::Test {
  ScriptedServer site;
  ScopedEnv js{"QOV_SUPABASE_JS", site.base_url() + "/client.js"};
  ScopedEnv sri{"QOV_SUPABASE_JS_INTEGRITY", sri_sha256(kClientStandIn)};
  // Both values hold characters that are special in HTML and inline scripts. The first test
  // expects url back unchanged among createClient's arguments.
  std::string company = "Tom & Jerry <Plumbing>";
  std::string url = "https://p.example/</script><!--\u2028";

  std::unique_ptr<qov::browser::Page> open(qov::browser::Browser& browser) {
    using namespace core::assistant::phone_outreach;
    const std::string snippet =
        callme_snippet(company, consent_text(company), url, "sb_publishable_k", "qov_sites", "acme_call_requests");
    // Routes and the page are set up only when open is called, which comes after any override a
    // test has placed on the environment.
    site.on("GET", "/client.js", Reply{200, kClientStandIn, {{"content-type", "text/javascript"}}});
    site.on("GET", "/contact", Reply{200, "<!doctype html><html><body>" + snippet + "</body></html>",
                                     {{"content-type", "text/html"}}});
    auto page = browser.new_page(qov::browser::ContextOptions{});
    page->goto_url(site.base_url() + "/contact", 60s);
    return page;
  }
  // The message line once it says something (null when it stays empty for 30 seconds).
  static Json note(qov::browser::Page& page) {
    // Polls up to 600 times at 50 ms, about 30 s, and returns the first non-empty text.
    return page.evaluate("async () => { const n = document.querySelector('.qov-callme-note');"
                         " for (let i = 0; i < 600 && !n.textContent; i++) await new Promise(r => setTimeout(r, 50));"
                         " return n.textContent || null; }");
  }
};

TEST_F(CallMeForm, SendsOneRowOnlyWithNamePhoneAndTheBox) {
  auto browser = qov::browser::Browser::launch();
  auto page = open(*browser);
  // createClient receives the url, the key and options that select the qov_sites schema.
  EXPECT_EQ(page->evaluate("window.callmeClient"),
            (Json::array({url, "sb_publishable_k", {{"db", {{"schema", "qov_sites"}}}}})));

  // The browser refuses to send the form without a name, a number and the ticked box.
  page->click("button", 30s);
  page->fill("input[name=name]", "Ann", 30s);
  page->click("button", 30s);
  page->fill("input[name=phone]", "415 555 0101", 30s);
  page->click("button", 30s);
  EXPECT_EQ(page->evaluate("window.callmeRows.length"), 0);

  page->check("input[name=consent]", 30s);
  page->click("button", 30s);
  EXPECT_EQ(note(*page), "Thanks. We will call you during business hours.");
  const Json rows = page->evaluate("window.callmeRows");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["table"], "acme_call_requests");
  // An empty email is sent as null, while an empty topic and best_time are sent as empty strings.
  EXPECT_EQ(rows[0]["row"], (Json{{"name", "Ann"},
                                  {"phone", "415 555 0101"},
                                  {"email", nullptr},
                                  {"topic", ""},
                                  {"best_time", ""},
                                  {"consent", true},
                                  {"consent_text", core::assistant::phone_outreach::consent_text(company)},
                                  {"page", site.base_url() + "/contact"}}));
  EXPECT_EQ(page->evaluate("document.querySelector('input[name=name]').value"), "");  // cleared after success
}

TEST_F(CallMeForm, ARefusedInsertKeepsWhatWasTyped) {
  auto browser = qov::browser::Browser::launch();
  auto page = open(*browser);
  page->evaluate("window.callmeFails = true");
  page->fill("input[name=name]", "Bo", 30s);
  page->fill("input[name=phone]", "+1 415 555 0102", 30s);
  page->fill("input[name=email]", "bo@example.org", 30s);
  page->fill("input[name=topic]", "a quote", 30s);
  page->check("input[name=consent]", 30s);
  page->click("button", 30s);
  EXPECT_EQ(note(*page), "Sorry, that did not go through. Please try again.");
  // After the refusal the name stays, the button is enabled again, and the row that was sent still
  // held the email and topic.
  EXPECT_EQ(page->evaluate("[document.querySelector('input[name=name]').value, "
                           "document.querySelector('button').disabled, window.callmeRows[0].row.email, "
                           "window.callmeRows[0].row.topic]"),
            (Json::array({"Bo", false, "bo@example.org", "a quote"})));
}

TEST_F(CallMeForm, AClientThatDoesNotMatchItsHashNeverRuns) {
  ScopedEnv wrong{"QOV_SUPABASE_JS_INTEGRITY", sri_sha256("something else")};
  auto browser = qov::browser::Browser::launch();
  auto page = open(*browser);
  EXPECT_EQ(page->evaluate("typeof window.callmeClient"), "undefined");
}

}  // namespace
