// The News page: feeds read into items, each link new once, sources that fail named, and words matched whole.
#include <gtest/gtest.h>

#include "core/news/news.h"
#include "lib/feed.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/module_calls.h"
#include "tests/support/scripted_server.h"

namespace {

using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::WatchersFixture;

// Two items: the first title has a double space and its description is HTML inside CDATA with an
// escaped ampersand, so refresh must collapse spaces, strip tags and decode entities to get the
// expected "what"; the second item has no description at all.
const char* kRss = R"(<?xml version="1.0"?>
<rss version="2.0"><channel><title>HN</title>
<item><title>Robots learn  to walk</title><link>https://n.example/robots</link>
<description><![CDATA[<p>A <b>robot</b> &amp; its legs</p>]]></description></item>
<item><title>Rust 2.0</title><link>https://n.example/rust</link></item>
</channel></rss>)";

// The entry carries a rel="replies" link before a plain one, and the parser must pick the plain
// link, not the first; the summary becomes the item's summary.
const char* kAtom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Lobsters</title>
<entry><title>Trusty tools</title><link rel="replies" href="https://l.example/c"/><link href="https://l.example/t"/>
<summary>About AI-assisted editing</summary></entry>
</feed>)";

// The parser returns an empty result for anything that is not a complete RSS or Atom document, and
// a list of items otherwise.
TEST(FeedParse, RssAtomAndWhatIsRefused) {
  auto rss = qov::feed::parse(kRss);
  ASSERT_TRUE(rss);
  ASSERT_EQ(rss->size(), 2u);
  EXPECT_EQ((*rss)[0].link, "https://n.example/robots");
  auto atom = qov::feed::parse(kAtom);
  ASSERT_TRUE(atom);
  ASSERT_EQ(atom->size(), 1u);
  EXPECT_EQ((*atom)[0].link, "https://l.example/t");
  EXPECT_EQ((*atom)[0].summary, "About AI-assisted editing");
  // Well-formed HTML is still refused, because only RSS and Atom roots count as feeds.
  EXPECT_FALSE(qov::feed::parse("<html><body>not a feed</body></html>"));
  // Truncated XML with unclosed elements is refused whole, not parsed up to the break.
  EXPECT_FALSE(qov::feed::parse("<rss><channel><item>"));
  // A document that declares its own entity in the DOCTYPE is refused as a whole, even though its
  // feed part is otherwise valid.
  EXPECT_FALSE(qov::feed::parse(R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa">]>)"
                                R"(<rss><channel><item><title>&a;&a;</title></item></channel></rss>)"));
  // A document naming an external DTD still parses, and its item keeps its literal title; the DTD
  // points at port 1, where nothing listens.
  EXPECT_FALSE(qov::feed::parse(R"(<!DOCTYPE rss SYSTEM "http://127.0.0.1:1/x.dtd"><rss><channel>)"
                                R"(<item><title>x</title></item></channel></rss>)")
                   ->front()
                   .title.empty());
}

// The feed list mixes comma-and-space, newline and plain-space separators, so all three must split
// the setting; of the four sources, two are good feeds, one answers 503 and one is an HTML page.
struct News : WatchersFixture {
  ScriptedServer sources;
  ScopedEnv feeds{"QOV_NEWS_FEEDS",
                  (sources.base_url() + "/hn.xml, " + sources.base_url() + "/lobsters.xml\n" + sources.base_url() +
                   "/down.xml " + sources.base_url() + "/page.html")
                      .c_str()};
  // Every source is scripted up front; the content types match each body, so the HTML page fails
  // on its content rather than its header.
  News() {
    sources.on("GET", "/hn.xml", qov::testing::Reply{200, kRss, {{"content-type", "application/rss+xml"}}});
    sources.on("GET", "/lobsters.xml", qov::testing::Reply{200, kAtom, {{"content-type", "application/atom+xml"}}});
    sources.on("GET", "/down.xml", qov::testing::reply(503, "busy"));
    sources.on("GET", "/page.html", qov::testing::Reply{200, "<html></html>", {{"content-type", "text/html"}}});
  }
};

// The 503 source and the HTML page both fail, and each is named by host only, so the errors list
// holds the same host twice; the three new items are the two from RSS plus the one from Atom.
TEST_F(News, EachLinkIsNewOnceAndFailingSourcesAreNamed) {
  const Json first = core::news::refresh(ctx);
  EXPECT_EQ(first["new"], 3);
  EXPECT_EQ(first["total"], 3);
  EXPECT_EQ(first["errors"], (Json{"127.0.0.1", "127.0.0.1"}));
  // The stamp is compared exactly, so it comes from the fixture rather than the wall clock.
  EXPECT_EQ(first["refreshed"], "2026-05-06T08:00:00");
  // The item shows the cleaning: the title's double space becomes one, the source is the host, and
  // "what" is the description with tags removed and the entity decoded.
  EXPECT_EQ(first["new_items"][0], (Json{{"title", "Robots learn to walk"},
                                         {"url", "https://n.example/robots"},
                                         {"source", "127.0.0.1"},
                                         {"what", "A robot & its legs"}}));
  // A second refresh sees the same links, so none counts as new and the total stays at 3 instead
  // of doubling; new_items is an empty array, not null.
  const Json again = core::news::refresh(ctx);
  EXPECT_EQ(again["new"], 0);
  EXPECT_EQ(again["total"], 3);
  EXPECT_EQ(again["new_items"], Json::array());
}

// matching keeps an item when any of the words appears as a whole word, in any case, in its title
// or summary, and keeps the items in their original order.
TEST_F(News, WordsMatchWholeInAnyCase) {
  const Json items = core::news::refresh(ctx)["new_items"];
  auto titles = [&](const Json& words) {
    std::vector<std::string> out;
    for (const Json& i : core::news::matching(words, items)) out.push_back(i["title"]);
    return out;
  };
  // "Robots" in the title is not the whole word "robot", so the match comes only from the
  // description.
  EXPECT_EQ(titles({"ROBOT"}), (std::vector<std::string>{"Robots learn to walk"}));  // in its summary
  EXPECT_EQ(titles({"rust"}), (std::vector<std::string>{"Rust 2.0"}));                // not "Trusty"
  // The words combine as "or": "walk" matches the first title, and "ai" matches "AI-assisted"
  // because the hyphen ends a word.
  EXPECT_EQ(titles({"ai", "walk"}), (std::vector<std::string>{"Robots learn to walk", "Trusty tools"}));
  // A prefix of a word is not a match.
  EXPECT_EQ(titles({"robo"}), std::vector<std::string>{});
  // Words that carry punctuation match nothing here and raise no error.
  EXPECT_EQ(titles({"c++", "a.b"}), std::vector<std::string>{});
}

// items filters the page kept by the last refresh and never fetches; before any refresh, it
// answers an empty list under "items".
TEST_F(News, ItemsAreTheKeptPageFilteredByEveryWordOfTheQuery) {
  EXPECT_EQ(core::news::items(ctx, "robot"), (Json{{"items", Json::array()}}));  // nothing kept yet
  core::news::refresh(ctx);
  // The first feed is broken after the refresh, and the request journal size is taken here so that
  // any fetch by items would show up.
  sources.on("GET", "/hn.xml", qov::testing::reply(503, "gone"));  // items reads the page, never the feeds
  const size_t asked = sources.journal().size();
  auto titles = [&](const std::string& q) {
    std::vector<std::string> out;
    const Json found = core::news::items(ctx, q);
    for (const Json& i : found["items"]) out.push_back(i["title"]);
    return out;
  };
  const std::vector<std::string> all = {"Robots learn to walk", "Rust 2.0", "Trusty tools"};
  // Unlike matching, the query words match as substrings and combine as "and"; they are split on
  // runs of spaces, and an empty or blank query returns the whole kept page in order.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"ROBOT", {"Robots learn to walk"}},         // any case, inside a longer word
      {"rust", {"Rust 2.0", "Trusty tools"}},      // anywhere in the text
      {"legs  robot", {"Robots learn to walk"}},   // every word, the second only in `what`
      {"robot rust", {}},
      {"ai-assisted", {"Trusty tools"}},
      {"", all},
      {"  ", all},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(titles(q), want) << q;
  // The journal has not grown, so none of the queries above reached a source.
  EXPECT_EQ(sources.journal().size(), asked);
  // Items from the kept page have the same four fields, with the same cleaned values, as the ones
  // refresh reported as new.
  EXPECT_EQ(core::news::items(ctx, "robot")["items"][0],
            (Json{{"title", "Robots learn to walk"},
                  {"url", "https://n.example/robots"},
                  {"source", "127.0.0.1"},
                  {"what", "A robot & its legs"}}));
  // The same filter is reached through the module's "items" call, with the query under "q",
  // against the same home directory.
  qov::testing::ModuleCalls calls(core::news::module(), home.path());
  EXPECT_EQ(calls("items", Json{{"q", "walk"}})["items"].size(), 1u);
}

}  // namespace
