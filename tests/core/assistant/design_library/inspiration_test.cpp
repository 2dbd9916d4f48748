// This week's design links: fixture feeds (RSS, Atom, broken XML), a trending page and a news module, all served
// or played locally; the description cleaner against Python's html.unescape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/assistant/design_library/update/update.h"
#include "core/news/news.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace up = core::assistant::design_library::update;
using qov::Json;
using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::StandIn;
using qov::testing::TempHome;

Reply xml(std::string body) { return Reply{200, std::move(body), {{"content-type", "application/xml"}}}; }

// Builds an RSS 2.0 channel of `items` entries numbered from `first`, so rss(2, 100) yields Post
// 100 and Post 101. Titles and links are padded with spaces to prove they get trimmed. The
// description is escaped twice: XML decoding leaves "<p>Read &amp; see n</p>", and only tag
// stripping plus HTML unescaping turns that into "Read & see n".
std::string rss(int items, int first = 1) {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Mag</title>";
  for (int i = first; i < first + items; ++i) {
    const std::string n = std::to_string(i);
    out += "<item><title> Post " + n + " </title><link> https://mag.example/" + n +
           " </link><description>&lt;p&gt;Read &amp;amp; see " + n + "&lt;/p&gt;</description></item>";
  }
  return out + "</channel></rss>";
}

// Five Atom entries, one rule each. The HTML-typed title must come out as literal markup. The
// alternate link with an href is the one chosen. The entry whose first link lacks an href is
// dropped. Xhtml-only content gives an empty line. A blank title survives. An entry with no link
// is dropped. That leaves the three links counted in the first test.
const char* kDevAtomFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Dev</title>
 <entry><title type="html">&lt;b&gt;Springs&lt;/b&gt;</title>
  <link rel="alternate" href="https://dev.example/springs"/><link rel="self" href="https://dev.example/self"/>
  <summary>Spring &amp;amp; damping</summary></entry>
 <entry><title>No href first</title><link rel="alternate"/><link href="https://dev.example/late"/></entry>
 <entry><title>Only xhtml</title><link href="https://dev.example/xhtml"/>
  <content type="xhtml">  <div xmlns="http://www.w3.org/1999/xhtml">inner</div></content></entry>
 <entry><title>   </title><link href="https://dev.example/blank"/></entry>
 <entry><title>No link</title></entry>
</feed>)";

// Builds `blocks` trending rows whose anchors hold relative paths, which must be joined onto the
// server's base URL. Row 2 gets no description paragraph, and a final row without any anchor must
// yield no link.
std::string trending(int blocks) {
  std::string out = "<html><body>";
  for (int i = 1; i <= blocks; ++i) {
    const std::string n = std::to_string(i);
    out += "<article class=\"Box-row\">\n<h2 class=\"h3 lh-condensed\">\n  <a data-x=\"1\" href=\"/owner" + n +
           "/repo" + n + "\">owner" + n + " / repo" + n + "</a></h2>\n";
    if (i != 2) out += "<p class=\"col-9 color-fg-muted my-1 pr-4\">\n  Pure CSS &amp; <em>zero</em> JS " + n + "\n</p>\n";
    out += "</article>\n";
  }
  return out + "<article class=\"Box-row\"><p>no path here</p></article></body></html>";
}

// Points every source's environment variable at the local scripted server, so no request leaves
// the machine. `server` is declared before the ScopedEnv members because their initialisers read
// its base_url, and members are built in declaration order.
struct LibraryInspiration : ::testing::Test {
  TempHome home{"qov-insp"};
  ScriptedServer server;
  ScopedEnv smashing{"QOV_SMASHING_URL", server.base_url() + "/sm"};
  ScopedEnv tricks{"QOV_CSS_TRICKS_URL", server.base_url() + "/ct"};
  ScopedEnv dev{"QOV_DEV_COMMUNITY_URL", server.base_url() + "/dev"};
  ScopedEnv webdev{"QOV_WEB_DEV_URL", server.base_url() + "/wd"};
  ScopedEnv github{"QOV_GITHUB_URL", server.base_url() + "/gh"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.design_library.update", home.path());
  Json news_items = Json::array();
  // Answers core.news "items" calls with whatever news_items holds at call time. It is kept in
  // std::optional so a test can reset() it and leave no news module at all.
  std::optional<StandIn> news{std::in_place, "core.news", "items",
                              [this](const sdk::Args&) -> Json { return {{"items", news_items}}; }};

  // The magazine serves 30 items to show the per-feed cap, while the second feed is cut off
  // mid-element and must contribute nothing. The web.dev route redirects twice: first to a
  // relative location resolved against /wd/static/blog/, then to an absolute path.
  void SetUp() override {
    server.on("GET", "/sm/feed/", xml(rss(30)));
    server.on("GET", "/ct/feed/", xml("<rss><channel><item><title>cut"));
    server.on("GET", "/dev/feed/tag/animation", xml(kDevAtomFeed));
    server.on("GET", "/wd/static/blog/feed.xml", Reply{301, "", {{"location", "moved/feed.xml"}}});
    server.on("GET", "/wd/static/blog/moved/feed.xml", Reply{302, "", {{"location", "/wd/final.xml"}}});
    server.on("GET", "/wd/final.xml", xml(rss(2, 100)));
    server.on("GET", "/gh/trending/css", Reply{200, trending(25), {{"content-type", "text/html"}}});
  }

  // Reduces links to their "from" fields so a test can compare source order and per-source counts
  // in one assertion.
  static std::vector<std::string> froms(const Json& links) {
    std::vector<std::string> out;
    for (const Json& l : links) out.push_back(l["from"]);
    return out;
  }
};

TEST_F(LibraryInspiration, ReadsEverySourceInOrderWithinItsLimits) {
  news_items = {{{"title", " Design news "}, {"url", "https://news.example/1"}, {"what", "A new colour tool"}},
                {{"title", "Second"}, {"url", "https://news.example/2"}}};
  // With default limits the indexes run: 0-7 magazine, 8-10 DEV, 11-12 web.dev, 13-22 trending,
  // 23-24 news.
  const Json links = up::inspiration(ctx);
  // 8 from the magazine, none from the broken feed, 3 Atom entries with title and link, 2 after redirects,
  // 10 trending blocks, 2 news items.
  ASSERT_EQ(links.size(), 8u + 3u + 2u + 10u + 2u);
  EXPECT_EQ(links[0], (Json{{"from", "Smashing Magazine"},
                            {"title", "Post 1"},
                            {"url", "https://mag.example/1"},
                            {"line", "Read & see 1"}}));
  EXPECT_EQ(links[7]["title"], "Post 8");
  // The title is only XML-decoded and never run through the cleaner, so its tags survive. The
  // summary's "&amp;amp;" is decoded once by XML and once by the cleaner, ending as "&".
  EXPECT_EQ(links[8], (Json{{"from", "DEV animation"},
                            {"title", "<b>Springs</b>"},
                            {"url", "https://dev.example/springs"},
                            {"line", "Spring & damping"}}));
  EXPECT_EQ(links[9]["title"], "Only xhtml");  // the entry whose first link has no href is skipped
  EXPECT_EQ(links[9]["line"], "");
  EXPECT_EQ(links[10]["title"], "");  // a title of blanks passes and is stored trimmed
  EXPECT_EQ(links[10]["url"], "https://dev.example/blank");
  EXPECT_EQ(links[11]["from"], "web.dev");
  EXPECT_EQ(links[11]["title"], "Post 100");
  EXPECT_EQ(links[13], (Json{{"from", "GitHub CSS this week"},
                             {"title", "owner1/repo1"},
                             {"url", server.base_url() + "/gh/owner1/repo1"},
                             {"line", "Pure CSS & zero JS 1"}}));
  EXPECT_EQ(links[14]["line"], "");  // no col-9 paragraph
  EXPECT_EQ(links[22]["title"], "owner10/repo10");
  // News titles are kept exactly as given, untrimmed, unlike feed titles; the news "what" field
  // becomes the line.
  EXPECT_EQ(links[23], (Json{{"from", "News"},
                             {"title", " Design news "},
                             {"url", "https://news.example/1"},
                             {"line", "A new colour tool"}}));
  EXPECT_EQ(links[24]["line"], "");
  // The news module is queried once per run, with the keyword q set to "design".
  ASSERT_EQ(news->calls().size(), 1u);
  EXPECT_EQ(news->calls()[0].keywords, (Json{{"q", "design"}}));
  for (const Recorded& r : server.journal()) EXPECT_EQ(r.headers.at("user-agent"), "Mozilla/5.0 (Macintosh) Qov/1.0");
  // The trending page is always asked for the weekly range through its query string.
  EXPECT_EQ(server.requests("GET", "/gh/trending/css").at(0).query, "since=weekly");
}

TEST_F(LibraryInspiration, PerFeedLimitsOnlyTheFeeds) {
  // With per_feed 3 the DEV feed gives only two links. The cap counts entries looked at, and the
  // second of its first three entries is dropped. Trending stays at 10 because the cap applies
  // only to feeds. News adds nothing here because news_items is empty.
  EXPECT_EQ(froms(up::inspiration(ctx, 3)),
            (std::vector<std::string>{"Smashing Magazine", "Smashing Magazine", "Smashing Magazine", "DEV animation",
                                      "DEV animation", "web.dev", "web.dev", "GitHub CSS this week",
                                      "GitHub CSS this week", "GitHub CSS this week", "GitHub CSS this week",
                                      "GitHub CSS this week", "GitHub CSS this week", "GitHub CSS this week",
                                      "GitHub CSS this week", "GitHub CSS this week", "GitHub CSS this week"}));
  // A cap of zero silences every feed but leaves the ten trending rows.
  const Json none = up::inspiration(ctx, 0);
  ASSERT_EQ(none.size(), 10u);
  EXPECT_EQ(none[0]["from"], "GitHub CSS this week");
  // Through the module-call layer, per_feed 1 gives one each from the magazine, DEV and web.dev
  // plus 10 trending rows, for 13.
  qov::testing::ModuleCalls calls(up::module(), home.path());
  EXPECT_EQ(calls("inspiration", Json{{"per_feed", 1}}).size(), 13u);
  // A string where the count belongs must raise TypeError, not be converted.
  EXPECT_NE(calls.type_error("inspiration", Json::array({"8"})), "no TypeError");
}

TEST_F(LibraryInspiration, FailingSourcesDropOnlyTheirOwnLinks) {
  // Every source fails differently here: an HTTP 500, a feed declaring its own entity, a body just
  // over 5 MiB, and a trending page with no rows.
  server.on("GET", "/sm/feed/", Reply{500, "<html>error</html>", {{"content-type", "text/html"}}});
  server.on("GET", "/dev/feed/tag/animation",
            xml("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss><channel><item><title>&a;</title>"
                "<link>https://x.example</link></item></channel></rss>"));
  // Leading spaces push the body 10 bytes past 5 MiB, so the valid RSS after them must never be
  // read.
  server.on("GET", "/wd/static/blog/feed.xml", xml(std::string(5 * 1024 * 1024 + 10, ' ') + rss(1)));
  server.on("GET", "/gh/trending/css", Reply{200, "<html>no rows any more</html>", {{"content-type", "text/html"}}});
  // Only "Kept" is expected: the item without a title is dropped and "Never", third in line, is
  // not taken.
  news_items = {{{"title", "Kept"}, {"url", "https://news.example/k"}}, {{"url", "https://news.example/no-title"}},
                {{"title", "Never"}, {"url", "https://news.example/n"}}};
  const Json links = up::inspiration(ctx);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["title"], "Kept");
  news.reset();  // no news module at all
  // With the news module gone the run still returns, just with an empty list.
  EXPECT_EQ(up::inspiration(ctx), Json::array());
}

TEST_F(LibraryInspiration, NewsLinksComeFromTheNewsPage) {
  // Drops the fixture's news answer so the real news module, registered below, serves the "items"
  // calls.
  news.reset();
  const std::string page = R"(<?xml version="1.0"?><rss version="2.0"><channel><title>HN</title>
<item><title>Designers and type</title><link>https://hn.example/type</link>
<description>&lt;p&gt;Variable fonts in &lt;b&gt;UI&lt;/b&gt;&lt;/p&gt;</description></item>
<item><title>A database engine</title><link>https://hn.example/db</link></item>
<item><title>Motion</title><link>https://hn.example/motion</link><description>Design of springs</description></item>
</channel></rss>)";
  server.on("GET", "/hn.xml", xml(page));
  ScopedEnv feeds{"QOV_NEWS_FEEDS", server.base_url() + "/hn.xml"};
  const sdk::ModuleContext news_ctx = sdk::standalone_context("core.news", home.path());
  sdk::register_module(sdk::Registry::instance(), core::news::module(), news_ctx);
  // Removes the three news functions from the process-wide registry when the test leaves scope,
  // even after a failed ASSERT, so later tests do not see them.
  struct Unregister {
    ~Unregister() {
      for (const char* f : {"refresh", "matching", "items"}) sdk::Registry::instance().remove("core.news", f);
    }
  } unregister;
  // Refresh must have stored all three items before inspiration asks; of these only the two
  // mentioning design in title or description are expected back.
  ASSERT_EQ(core::news::refresh(news_ctx)["new"], 3);
  Json news_links = Json::array();
  // per_feed 0 keeps feed links out, leaving trending and news to filter.
  for (const Json& l : up::inspiration(ctx, 0)) {
    if (l["from"] == "News") news_links.push_back(l);
  }
  EXPECT_EQ(news_links, (Json{{{"from", "News"},
                               {"title", "Designers and type"},
                               {"url", "https://hn.example/type"},
                               {"line", "Variable fonts in UI"}},
                              {{"from", "News"},
                               {"title", "Motion"},
                               {"url", "https://hn.example/motion"},
                               {"line", "Design of springs"}}}));
}

// A chain of 302s, hop0 to hop7, is used to count how many redirects a fetch follows.
TEST_F(LibraryInspiration, RedirectsEndAfterFive) {
  for (int i = 0; i < 7; ++i) {
    server.on("GET", "/wd/hop" + std::to_string(i), Reply{302, "", {{"location", "/wd/hop" + std::to_string(i + 1)}}});
  }
  // Re-registering a path replaces its route, so hop5 and hop6 now serve feeds instead of
  // redirecting.
  server.on("GET", "/wd/hop5", xml(rss(1, 500)));
  server.on("GET", "/wd/hop6", xml(rss(1, 600)));
  server.on("GET", "/wd/static/blog/feed.xml", Reply{302, "", {{"location", "/wd/hop1"}}});  // five hops to hop5
  Json links = up::inspiration(ctx, 1);
  // With per_feed 1, index 2 is the web.dev link: magazine at 0, DEV at 1.
  EXPECT_EQ(links[2]["title"], "Post 500");
  server.on("GET", "/wd/static/blog/feed.xml", Reply{302, "", {{"location", "/wd/hop0"}}});  // six hops
  links = up::inspiration(ctx, 1);
  // The sixth redirect is not followed, so web.dev drops out and trending moves up to index 2.
  EXPECT_EQ(links[2]["from"], "GitHub CSS this week");
}

TEST(DesignFeedLinks, RssWinsOverAtomAndRss1MatchesNeither) {
  const std::string both =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>A</title><link href=\"https://a\"/></entry>"
      "<x xmlns=\"\"><item><title>R</title><link>https://r</link></item></x></feed>";
  // The document mixes an Atom entry with an unnamespaced RSS item. Only the RSS item is expected,
  // so RSS items are chosen over Atom entries when both are present.
  const Json links = up::feed_links(both, "L", 8);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["title"], "R");
  const std::string rss1 =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
      "<item><title>T</title><link>https://t</link></item></rdf:RDF>";
  // Items in the RSS 1.0 namespace match neither form and yield nothing.
  EXPECT_EQ(up::feed_links(rss1, "L", 8), Json::array());
  // A document whose rss and channel are never closed is not well-formed and yields no links.
  EXPECT_EQ(up::feed_links("<rss><channel><item><title>T</title><link>https://t</link></item>", "L", 8), Json::array());
  const std::string cdata =
      "<rss><channel><item><title><![CDATA[Fast <b>]]> now</title><link>https://c</link>"
      "<description><![CDATA[<p>One&nbsp;two</p>]]></description></item></channel></rss>";
  // CDATA text is taken literally, so the title keeps "<b>". In the description, &nbsp; becomes a
  // non-breaking space that the whitespace collapse turns into a plain space.
  EXPECT_EQ(up::feed_links(cdata, "L", 8)[0], (Json{{"from", "L"}, {"title", "Fast <b> now"}, {"url", "https://c"},
                                                    {"line", "One two"}}));
}

TEST(DesignFeedLinks, LineIsCutAt220Characters) {
  std::string long_desc;
  // "élé " is four characters but six UTF-8 bytes, since each é takes two bytes.
  for (int i = 0; i < 100; ++i) long_desc += "\u00e9l\u00e9 ";  // 4 characters, 6 bytes each time
  const Json links = up::feed_links(
      "<rss><channel><item><title>T</title><link>https://t</link><description>" + long_desc +
          "</description></item></channel></rss>",
      "L", 8);
  const std::string line = links[0]["line"];
  // 100 repetitions clean to 399 characters, cut to 220, which is exactly 55 repetitions, or 330
  // bytes. This shows the cut counts characters rather than bytes and keeps the space that ends
  // the 220th character.
  EXPECT_EQ(line.size(), 220u / 4 * 6);
}

// Checks the description cleaner against a Python reference over edge cases of tags, named and
// numeric entities, and Unicode whitespace. The test is skipped where python3 cannot run.
TEST(DesignClean, AgreesWithPythonsUnescape) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const Json cases = {
      "<p>One&nbsp;<b>two</b></p>\n\n  three",
      "&lt;b&gt;bold&lt;/b&gt; stays",
      "&amp;amp; &amp &ampx &notin; &notit; &noti &AMP &copy2026",
      "&#65;&#x42;&#X43;&#0;&#128;&#150;&#x110000;&#xD800;&#1;&#11;&#65534;&#99999999999999999999;",
      "&#38 &#x26 &unknownname; &; & alone &#; &#x;",
      "\t tabs\u2003em\u00a0space\u3000ideographic \r\n end ",
      "<a href=\"x\">link</a><br/>text<img src=x>",
      "a < b > c",
      "&lt;<i>x</i>&gt;",
      "&ThickSpace;&NotEqualTilde;&acE;",
      "",
  };
  // The reference replaces every tag with a space, unescapes entities, then collapses runs of
  // whitespace and trims, and _clean is expected to match it case by case.
  const std::string script =
      "import html, json, re, sys\n"
      "def clean(s):\n"
      "    s = s or ''\n"
      "    s = re.sub(r'<[^>]+>', ' ', s)\n"
      "    s = html.unescape(s)\n"
      "    return re.sub(r'\\s+', ' ', s).strip()\n"
      "print(json.dumps([clean(c) for c in json.load(sys.stdin)]))\n";
  // The cases travel to Python as JSON on stdin and come back as a JSON array in the same order.
  auto out = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(out.has_value());
  const Json expected = Json::parse(*out);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(up::_clean(cases[i]), expected[i]) << cases[i].dump();
  // A null input is treated like an empty string.
  EXPECT_EQ(up::_clean(nullptr), "");
}

}  // namespace
