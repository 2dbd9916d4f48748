// The watcher dispatcher and the configuration a watcher takes from the user's own sentence.
#include <gtest/gtest.h>

#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/module_calls.h"

namespace {

namespace w = core::assistant::watchers;
using qov::Json;
using qov::testing::StandIn;
using qov::testing::WatchersFixture;

// Each address is kept with its case and path; only trailing "." and "," are cut off, repeats
// stay, and any dotted word such as "notes.txt" counts.
TEST(WatchersConfig, SiteAddressesAreTakenAsWritten) {
  const struct {
    const char* text;
    Json urls;
  } cases[] = {
      {"watch Foo.COM and https://shop.example.com/a/b., then x.com,,", {"Foo.COM", "https://shop.example.com/a/b", "x.com"}},
      {"a.io and a.io again", {"a.io", "a.io"}},
      {"see notes.txt", {"notes.txt"}},
      {"mail bob.smith@mail.example.org or ann@x.io", {"bob.smith", "mail.example.org", "x.io"}},
      {"version 1.2 of nothing", Json::array()},
      {"http://a.example/p?q=1,b.example", {"http://a.example/p?q=1", "b.example"}},
  };
  // Every result is an object holding only "urls"; the text is streamed on failure to name the
  // row.
  for (const auto& c : cases) EXPECT_EQ(w::config_from_text("site", c.text), (Json{{"urls", c.urls}})) << c.text;
}

// The amount may come after "$" (a space allowed) or before "dollars", "USD" or "Dolar"; only the
// first one counts, so "$ 7 or 9 usd" gives 7.
TEST(WatchersConfig, SpendReadsTheFirstAmountElseAHundred) {
  const struct {
    const char* text;
    Json usd;
  } cases[] = {{"tell me above $25.50 a month", 25.5}, {"over 40 dollars", 40.0}, {"40USD", 40.0},
               {"$ 7 or 9 usd", 7.0},                   {"no amount here", 100},  {"12 Dolar", 12.0}};
  for (const auto& c : cases) {
    const Json cfg = w::config_from_text("spend", c.text);
    EXPECT_EQ(cfg, (Json{{"monthly_usd", c.usd}})) << c.text;
  }
  // The fallback 100 is an integer while found amounts are floats; Json equality above treats 100
  // and 100.0 alike, so only this check pins the integer.
  EXPECT_TRUE(w::config_from_text("spend", "nothing")["monthly_usd"].is_number_integer());
}

// Site names for forms are taken only in the shape of lowercase letters, digits and "_" with an
// underscore in them, so "Cafe_Two" is skipped.
TEST(WatchersConfig, FormsEmailNewsAndTheRest) {
  EXPECT_EQ(w::config_from_text("forms", "new entries on bakery_shop or Cafe_Two and shop_2_b"),
            (Json{{"sites", {"bakery_shop", "shop_2_b"}}}));
  const std::string long_rule(5000, 'x');
  // The email rule is the whole text as given, leading space included, with no length cut at 5000
  // characters.
  EXPECT_EQ(w::config_from_text("email", " tell me " + long_rule), (Json{{"rule", " tell me " + long_rule}}));
  // News words follow "about", split at commas, "or" and "and", with the final "." dropped.
  EXPECT_EQ(w::config_from_text("news", "tell me about AI, robots or space."),
            (Json{{"words", {"AI", "robots", "space"}}}));
  // "MENTIONING" is matched regardless of case, the trailing newline is trimmed, and the
  // one-letter "x" is dropped.
  EXPECT_EQ(w::config_from_text("news", "Anything MENTIONING rust and x and go\n"), (Json{{"words", {"rust", "go"}}}));
  // With "hakkında" the words come after it when any follow; "haber" is what is left here.
  EXPECT_EQ(w::config_from_text("news", "yapay zeka ve robotlar hakkında haber"), (Json{{"words", {"haber"}}}));
  // Here the words after "hakkında" are split at "ve", and the two-word phrase is kept whole.
  EXPECT_EQ(w::config_from_text("news", "haberler hakkında yapay zeka ve robotlar"),
            (Json{{"words", {"yapay zeka", "robotlar"}}}));
  // Twelve words are given but only the first eight are kept.
  EXPECT_EQ(w::config_from_text("news", "tell me about a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12"),
            (Json{{"words", {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}}}));
  EXPECT_EQ(w::config_from_text("news", "nothing to look for"), (Json{{"words", Json::array()}}));
  // These kinds, and the unknown "weather", take no configuration: whatever the text holds, the
  // result is an empty object.
  for (const char* kind : {"brief", "keys", "library", "calls", "cleanup", "weather"}) {
    EXPECT_EQ(w::config_from_text(kind, "about x.com, $40, my_site"), Json::object()) << kind;
  }
}

// The order of KINDS is fixed, since callers index and list it as given.
TEST(WatchersConfig, ConstantsAsTheirCallersReadThem) {
  EXPECT_EQ(Json(w::KINDS()),
            (Json{"email", "forms", "site", "spend", "brief", "keys", "news", "library", "calls", "cleanup"}));
  EXPECT_EQ(w::HAIKU(), "claude-haiku-4-5-20251001");
  // The first address to skip is the delivery module's test address, so mail from it is not
  // treated as real mail.
  EXPECT_STREQ(w::SKIP_EMAILS[0], core::assistant::deliver::TEST_EMAIL);
}

using WatchersRun = WatchersFixture;

TEST_F(WatchersRun, AnUnknownKindGivesBackItsStateAndTypesAreChecked) {
  const Json state{{"kept", {1, 2}}};
  // An unknown kind yields no alerts, a summary naming the kind, and the incoming state unchanged.
  EXPECT_EQ(w::run(ctx, "weather", Json::object(), state, Json::array({Json::object()})),
            (Json{{"alerts", Json::array()}, {"summary", "unknown watcher weather"}, {"state", state}}));
  // The kind must be a string, cfg and state must be objects, and a null schedules argument is
  // accepted.
  EXPECT_THROW(w::run(ctx, 7, Json::object(), state, nullptr), py::TypeError);
  EXPECT_THROW(w::run(ctx, "spend", nullptr, state, nullptr), py::TypeError);
  EXPECT_THROW(w::run(ctx, "spend", Json::object(), Json::array(), nullptr), py::TypeError);
}

TEST_F(WatchersRun, OnlyTheBriefSeesTheSchedules) {
  // runs_root in the run log module is replaced so that runs are kept under the fixture's home.
  StandIn runs{"core.assistant.run_log", "runs_root", [this](const sdk::Args&) -> Json { return home.file("runs"); }};
  const Json schedules = Json::array({Json{{"name", "Shop inbox"},
                                           {"history", {{{"ended", "2026-05-06T07:00:00"},
                                                         {"alerts", {{{"title", "a new order"}}}}}}}}});
  // The brief reads each schedule's history and lists its alerts as "name: title" lines; the
  // summary counts them.
  const Json brief = w::run(ctx, "brief", Json::object(), Json::object(), schedules);
  EXPECT_EQ(brief["summary"], "1 items");
  EXPECT_NE(brief["alerts"][0]["body"].get<std::string>().find("Shop inbox: a new order"), std::string::npos);

  // The retention run is replaced by one that echoes its keyword arguments, so the call the
  // cleanup makes can be checked.
  StandIn retention{"core.retention", "run", [](const sdk::Args& a) -> Json {
                      return {{"summary", a.keywords.dump()}};
                    }};
  const Json cleanup = w::run(ctx, "cleanup", Json::object(), Json{{"k", 1}}, schedules);
  // Cleanup calls retention with apply=true only, uses the returned summary as its own, raises no
  // alerts, and hands back the state as it was.
  EXPECT_EQ(cleanup, (Json{{"alerts", Json::array()}, {"summary", R"({"apply":true})"}, {"state", {{"k", 1}}}}));
  ASSERT_EQ(retention.calls().size(), 1u);
  // The retention call gets keywords only, no positional arguments, and the schedules are not
  // passed on.
  EXPECT_TRUE(retention.calls()[0].positional.empty());
}

TEST_F(WatchersRun, ReachableByNameWithTheirParameterNames) {
  // The module is called by name with home's path, so file lookups stay inside the fixture.
  qov::testing::ModuleCalls call(w::module(), home.path());
  const std::string text = "about robots, $12 on a.example for shop_one";
  for (const std::string& kind : w::KINDS()) {
    // For each kind, the by-name call must match the direct call on the same text.
    EXPECT_EQ(call("config_from_text", Json{{"kind", kind}, {"text", text}}), w::config_from_text(kind, text)) << kind;
  }
  // Positional order is kind, then text.
  EXPECT_EQ(call("config_from_text", Json::array({"site", "see a.example"})), (Json{{"urls", {"a.example"}}}));
  // schedules may be left out of a by-name run call.
  EXPECT_EQ(call("run", Json{{"kind", "weather"}, {"cfg", Json::object()}, {"state", {{"a", 1}}}})["summary"],
            "unknown watcher weather");
  // KINDS is called with no arguments and lists ten kinds.
  EXPECT_EQ(call("KINDS", Json::array()).size(), 10u);
  EXPECT_EQ(call("SKIP_EMAILS", Json::array()), Json::array({core::assistant::deliver::TEST_EMAIL}));
}

}  // namespace
