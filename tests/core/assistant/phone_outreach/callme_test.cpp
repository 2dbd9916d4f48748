// The call-me form's consent words, the look-up of an agent's call-request table, and the snippet's escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::phone_outreach {
namespace {

using qov::testing::ScopedEnv;
using qov::testing::TempDir;

TEST(CallMeConsent, TheSentenceAndItsTest) {
  EXPECT_EQ(consent_text("Acme"),
            "I ask Acme to call me at this number about my request. I understand the call is made by an AI assistant "
            "and is recorded. This is not a condition of any purchase. I can take this back at any time by saying "
            "stop on the call or by contacting Acme.");
  struct Case {
    std::string text;
    bool ok;
  };
  // Consent is judged by phrases, whatever their case, so any company name passes, including an
  // empty one. Dropping "not" from "not a condition" fails. The last text fails for lack of "not a
  // condition" even though it has the other phrases.
  const std::vector<Case> cases = {
      {consent_text("Acme"), true},
      {consent_text(""), true},
      {py::upper(consent_text("Acme")), true},
      {"", false},
      {py::replace(consent_text("Acme"), "not a condition", "a condition"), false},
      {"Please CALL ME. An Ai Assistant; recorded; not a condition.", true},
      {"call me ai assistant recorded", false},
  };
  for (const Case& c : cases) EXPECT_EQ(_consent_ok(c.text), c.ok) << c.text;
}

TEST(CallMeConsent, SiteTable) {
  // The built project has a backend file naming site "bakery", while the bare one has no such
  // file.
  TempDir built("qov-site");
  built.write("qov-backend.js", "window.QOV_BACKEND = {\n  \"site\": \"bakery\",\n  \"url\": \"x\"\n};\n");
  TempDir bare("qov-site");
  struct Case {
    Json agent;
    std::optional<std::string> table;
  };
  // The table is the site plus "_call_requests". The agent's own non-empty site wins over the
  // project file. An empty site falls back to the file. No file, a null project or no site at all
  // give no table, and the company name is never used.
  const std::vector<Case> cases = {
      {{{"site", "acme"}, {"company", "Other"}}, "acme_call_requests"},
      {{{"site", "acme"}, {"project", {{"path", built.path().string()}}}}, "acme_call_requests"},
      {{{"site", ""}, {"project", {{"path", built.path().string()}}}}, "bakery_call_requests"},
      {{{"project", {{"path", bare.path().string()}}}}, std::nullopt},
      {{{"project", nullptr}}, std::nullopt},
      {{{"company", "Acme"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(site_table(c.agent), c.table) << c.agent.dump();
  // An agent that is not an object raises TypeError.
  EXPECT_THROW(site_table(Json("acme")), py::TypeError);
}

// The text of the inline script: what lies between the last "<script>" and its "</script>".
std::string inline_script(const std::string& snippet) {
  // rfind picks the last script tag, which is the inline one after the external client tag. The +9
  // skips "<script>" and its newline.
  const size_t open = snippet.rfind("<script>\n");
  const size_t close = snippet.rfind("</script>");
  return snippet.substr(open + 9, close - open - 9);
}

// The JSON literal that follows `before` in `text`, decoded.
Json literal_after(const std::string& text, const std::string& before) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return nullptr;
  const size_t start = at + before.size();
  size_t end = start + 1;
  while (end < text.size() && !(text[end] == '"' && text[end - 1] != '\\')) ++end;
  // The slice keeps both quotes, so decoding it as JSON gives back the original string.
  return py::json::loads(text.substr(start, end - start + 1));
}

TEST(CallMeSnippet, MarkupAndScriptValuesCannotBreakOut) {
  // Clearing both variables makes the snippet use its built-in pinned client.
  ScopedEnv js{"QOV_SUPABASE_JS", std::nullopt};
  ScopedEnv sri{"QOV_SUPABASE_JS_INTEGRITY", std::nullopt};
  // Each value is hostile: markup characters, a URL that closes the script, a key with line and
  // paragraph separators, and a non-ASCII table name.
  const std::string company = "Tom & \"Jerry\" <b>";
  const std::string url = "https://x.example/</script><script>alert(1)</script><!--";
  const std::string key = "k\u2028\u2029&>";
  const std::string table = "caf\u00e9_call_requests";
  const std::string s = callme_snippet(company, consent_text(company), url, key, "qov_sites", table);

  // The company name is HTML-escaped both in the leading comment and in the consent text.
  EXPECT_TRUE(py::startswith(s, "<!-- Call me form by Qov: an AI assistant from Tom &amp; &quot;Jerry&quot; &lt;b&gt; "
                                "calls the visitor back -->\n<form id=\"qov-callme\" "
                                "style=\"display:grid;gap:10px;max-width:420px;font:15px system-ui\">\n"))
      << s;
  EXPECT_NE(s.find("<span>I ask Tom &amp; &quot;Jerry&quot; &lt;b&gt; to call me at this number"), std::string::npos);
  // Pinned: one release of the client, with the hash the browser checks it against.
  EXPECT_NE(s.find("<script src=\"https://cdn.jsdelivr.net/npm/@supabase/supabase-js@2.120.0/dist/umd/supabase.js\" "
                   "integrity=\"sha384-52qrr4g2otI6DO3GY9aVkrMvpcIQmZsUFXzMF3SqV/x7cWDxfdXmNBaNj1lio1MV\" "
                   "crossorigin=\"anonymous\"></script>\n"),
            std::string::npos);

  const std::string script = inline_script(s);
  // These characters never appear raw in the inline script, so no value can end the script early.
  // Non-ASCII text is escaped as well.
  for (const char* bad : {"<", ">", "&", "\u2028", "\u2029", "\u00e9"}) {
    EXPECT_EQ(script.find(bad), std::string::npos) << bad;
  }
  // Decoding each literal gives back the exact input, so the escaping loses nothing.
  EXPECT_EQ(literal_after(script, "supabase.createClient("), url);
  EXPECT_EQ(literal_after(script, "{db: {schema: "), "qov_sites");
  EXPECT_EQ(literal_after(script, "db.from("), table);
  EXPECT_NE(script.find(", \"k\\u2028\\u2029\\u0026\\u003e\", {db: {schema: \"qov_sites\"}});"), std::string::npos);

  // The texts the visitor reads.
  for (const char* text : {"placeholder=\"Your name\" required>", "type=\"tel\" placeholder=\"Phone number\" required>",
                           "type=\"email\" placeholder=\"Email (optional)\">", "placeholder=\"What is it about?\">",
                           "placeholder=\"Best time to call\">", "<button type=\"submit\">Call me back</button>",
                           "<p class=\"qov-callme-note\" role=\"status\"></p>",
                           "\"Sorry, that did not go through. Please try again.\"",
                           "\"Thanks. We will call you during business hours.\""}) {
    // These are the placeholders, button, status line and messages that the visitor sees.
    EXPECT_NE(s.find(text), std::string::npos) << text;
  }
}

TEST(CallMeSnippet, TheClientIsASetting) {
  // The client URL from the environment is HTML-escaped inside the attribute, and the integrity
  // value is trimmed of spaces.
  ScopedEnv js{"QOV_SUPABASE_JS", "https://cdn.example/supabase.js?a=1&b=\"2\""};
  ScopedEnv sri{"QOV_SUPABASE_JS_INTEGRITY", " sha384-abc "};
  const std::string s = callme_snippet("A", consent_text("A"), "u", "k", "s", "t");
  EXPECT_NE(s.find("<script src=\"https://cdn.example/supabase.js?a=1&amp;b=&quot;2&quot;\" integrity=\"sha384-abc\" "
                   "crossorigin=\"anonymous\"></script>"),
            std::string::npos);
}

// HOME points at an empty temporary directory and the dev-tools and CLI-token variables are unset,
// so no database project is connected.
class CallMeRoute : public ::testing::Test {
 protected:
  TempDir user_;
  ScopedEnv home_{"HOME", user_.dir()};
  ScopedEnv dev_{"QOV_DEV_TOOLS", std::nullopt};
  ScopedEnv owner_{"SUPABASE_CLI_TOKEN", std::nullopt};
  qov::testing::HostHarness host_;
  qov::testing::KeyStandIn keys_;
};

TEST_F(CallMeRoute, UnknownAgentAndNoDatabase) {
  // An agent id that does not exist gets 404.
  EXPECT_EQ(host_.post("/assistant/sales/agents/0123456789/callme_embed", Json::object()).status, 404);
  auto saved = host_.post("/assistant/sales/agents?sync=false", Json{{"persona", "Orrin"}, {"company", "Chair Co"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string aid = py::json::loads(saved.body)["id"];
  // A known agent with no project connected is refused with 400 and a readable message.
  auto refused = host_.post("/assistant/sales/agents/" + aid + "/callme_embed", Json::object());
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("No Supabase project is connected."), std::string::npos) << refused.body;
  // The refused embed leaves no site field saved on the agent.
  EXPECT_EQ(py::json::loads(host_.get("/assistant/sales/agents/" + aid).body).count("site"), 0u);
}

}  // namespace
}  // namespace core::assistant::phone_outreach
