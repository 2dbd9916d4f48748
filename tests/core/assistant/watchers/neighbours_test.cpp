// The watchers that read other modules: keys and logins, the news page, the design library's feed, sales calls.
#include <gtest/gtest.h>

#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "lib/py/time.h"
#include "tests/core/assistant/watchers/watch_fixture.h"

namespace {

namespace w = core::assistant::watchers;
using qov::Json;
using qov::testing::StandIn;
using qov::testing::WatchersFixture;

// ---- Keys -------------------------------------------------------------------------------------------------------

struct WatchersKeyCheck : WatchersFixture {
  Json keys = Json::array();
  Json days = Json::object();  // expires -> days left
  Json findings = Json::array();
  Json reminders = Json::array();
  // Answers null and exists only so that the number of check calls per run can be counted.
  StandIn check{"core.key_inventory", "check", [](const sdk::Args&) -> Json { return nullptr; }};
  StandIn inventory{"core.key_inventory", "inventory", [this](const sdk::Args&) -> Json {
                      return {{"keys", keys},
                              {"summary", {{"ok", 3}, {"failing", 1}, {"expiring", 2}, {"in_code", 0}}}};
                    }};
  StandIn days_left{"core.key_inventory", "_days", [this](const sdk::Args& a) -> Json {
                      return days.value(a.positional[0].get<std::string>(), Json(nullptr));
                    }};
  StandIn scan{"core.key_inventory", "scan", [this](const sdk::Args&) -> Json { return {{"new_findings", findings}}; }};
  // Held in an optional so a test can reset it and remove the reminders source entirely.
  std::optional<StandIn> connect{std::in_place, "core.connect_browser", "reminders",
                                 [this](const sdk::Args&) -> Json { return reminders; }};

  // Builds one inventory entry; every entry gets the same refusal detail.
  static Json key(const std::string& name, const std::string& fp, const std::string& project, const std::string& status,
                  const std::string& renew, const std::string& expires) {
    return {{"name", name},     {"fingerprint", fp},      {"project", project}, {"status", status},
            {"detail", "401 from the provider"}, {"renew", renew}, {"expires", expires}};
  }
  // Collects the alert titles in the order the watcher emitted them.
  static std::vector<std::string> titles(const Json& r) {
    std::vector<std::string> out;
    for (const Json& a : r["alerts"]) out.push_back(a["title"]);
    return out;
  }
  // Passes the config before the state, which is the order watch_keys takes them.
  Json watch(const Json& state, const Json& cfg = Json::object()) { return w::watch_keys(ctx, cfg, state); }
};

// Alerts come in groups: refused keys first, then keys running out, then login reminders, then
// high-risk code findings. The low-risk finding is dropped. Each alert leaves a state mark so it
// is not told twice, and state keys already present are kept.
TEST_F(WatchersKeyCheck, FirstRunTellsEverythingOnce) {
  keys = {key("Claude", "ab12", "", "rejected", "https://console.example/keys", ""),
          key("Stripe", "cd34", "shop", "rejected", "", "2026-05-20"),
          key("OpenAI", "ef56", "", "ok", "", "2026-05-21"), key("Maps", "0000", "", "ok", "", "no-date")};
  // The key with 15 days left gets no alert, while the one with 14 days gets one; the threshold is
  // 14 days.
  days = {{"2026-05-20", 14}, {"2026-05-21", 15}};
  reminders = {{{"platform", "netlify"}, {"renews_on", "2026-05-10"}, {"name", "Netlify"},
                {"reminder", "Your Netlify login ends on 10 May."}}};
  findings = {{{"risk", "high"}, {"provider", "google_maps"}, {"project", "Bakery"}, {"file", "src/app.js"},
               {"line", 12}, {"in_git", true}},
              {{"risk", "low"}, {"provider", "x"}, {"project", "Bakery"}, {"file", "a"}, {"line", 1}}};
  const Json r = watch({{"old", true}});
  EXPECT_EQ(titles(r), (std::vector<std::string>{"Claude no longer works", "Stripe (shop) no longer works",
                                                 "Stripe (shop) runs out in 14 days", "Netlify: connect again soon",
                                                 "A google maps key is written in Bakery's code"}));
  // A renew link is put into the body only when the key has one, as the second body shows.
  EXPECT_EQ(r["alerts"][0]["body"],
            "401 from the provider. Renew it at https://console.example/keys and paste the new one on the Keys screen.");
  EXPECT_EQ(r["alerts"][1]["body"], "401 from the provider. Renew it and paste the new one on the Keys screen.");
  EXPECT_EQ(r["alerts"][2]["body"], "Renew it before then and paste the new one on the Keys screen.");
  EXPECT_EQ(r["alerts"][3]["body"],
            "Your Netlify login ends on 10 May. Open Settings, API Keys and press Connect again with your browser.");
  // Underscores in the provider become spaces in the title, and "(in git)" is added when in_git is
  // set.
  EXPECT_EQ(r["alerts"][4]["body"],
            "src/app.js line 12 (in git). Anyone with the app or the repo can use it. Move it to the vault and give a "
            "new one.");
  EXPECT_EQ(r["summary"], "3 keys work, 1 refused, 2 running out, 0 written in code");
  // Marks are keyed by name and fingerprint. The expiry mark ends in the band, here 14 / 7 = 2.
  // The reminder mark uses platform and renews_on. scan_week records the ISO week of the run.
  EXPECT_EQ(r["state"], (Json{{"old", true},
                              {"bad:Claude:ab12", true},
                              {"bad:Stripe:cd34", true},
                              {"exp:Stripe:cd34:2", true},
                              {"conn:netlify:2026-05-10", true},
                              {"scan_week", "2026-19"}}));
  EXPECT_EQ(check.calls().size(), 1u);
  // A key with an empty expires is never looked up; the key whose expires is not a date is looked
  // up and gets null.
  EXPECT_EQ(days_left.calls().size(), 3u);  // never for a key without a date

  // The same day again: nothing new, and no scan in the same week.
  const Json again = watch(r["state"]);
  EXPECT_TRUE(again["alerts"].empty());
  EXPECT_EQ(again["summary"], r["summary"]);
  EXPECT_EQ(scan.calls().size(), 1u);
  // scan_now forces a scan within the same week. The same high finding is reported again, because
  // findings get no state mark.
  EXPECT_EQ(watch(r["state"], {{"scan_now", true}})["alerts"].size(), 1u);
  EXPECT_EQ(scan.calls().size(), 2u);
}

TEST_F(WatchersKeyCheck, RunningOutIsToldOncePerBandAndARunOutKeyOnce) {
  keys = {key("Resend", "9f", "", "ok", "", "soon")};
  Json state = {{"scan_week", "2026-19"}};
  std::vector<std::string> told;
  // The band is days / 7 in whole numbers: 14 gives band 2, 13 through 7 give band 1, and 6 gives
  // band 0. A new alert comes only when the band changes, so 8 and 7 stay silent.
  for (int d : {15, 14, 13, 8, 7, 6, 0, -1, -3, -8, -30}) {
    days = {{"soon", d}};
    const Json r = watch(state);
    for (const auto& t : titles(r)) told.push_back(t);
    state = r["state"];
  }
  // A single "has run out" follows the last band and is not repeated for later negative counts.
  EXPECT_EQ(told, (std::vector<std::string>{"Resend runs out in 14 days", "Resend runs out in 13 days",
                                            "Resend runs out in 6 days", "Resend has run out"}));
  EXPECT_TRUE(state["exp:Resend:9f:out"]);
  // A replaced key (new fingerprint) is a new key.
  keys = {key("Resend", "a0", "", "ok", "", "soon")};
  EXPECT_EQ(titles(watch(state)), (std::vector<std::string>{"Resend has run out"}));
}

TEST_F(WatchersKeyCheck, ScansWeeklyFiveFindingsAtMostAndRemindersAreOptional) {
  // Six high-risk findings, one more than the cap.
  for (int i = 0; i < 6; ++i) {
    findings.push_back({{"risk", "high"}, {"provider", "p" + std::to_string(i)}, {"project", "X"}, {"file", "f"},
                        {"line", i}});
  }
  connect.reset();
  // An older stored week triggers the scan, and the state moves to the current week.
  Json r = watch({{"scan_week", "2026-18"}});
  // At most five findings are alerted.
  EXPECT_EQ(r["alerts"].size(), 5u);
  EXPECT_EQ(r["state"]["scan_week"], "2026-19");
  StandIn failing{"core.connect_browser", "reminders",
                  [](const sdk::Args&) -> Json { throw py::RuntimeError("browser gone"); }};
  // A reminders source that throws is ignored just like an absent one, and the current week skips
  // the scan, so nothing is alerted.
  EXPECT_EQ(watch({{"scan_week", "2026-19"}})["alerts"], Json::array());
}

TEST_F(WatchersKeyCheck, FailuresOfTheInventoryEndTheRun) {
  // Unlike the reminders source, a missing inventory is not caught: the ImportError ends the run.
  sdk::Registry::instance().remove("core.key_inventory", "inventory");
  EXPECT_THROW(watch(Json::object()), py::ImportError);
}

TEST(WatchersWeek, IsoWeeksAtTheYearsEdges) {
  const struct {
    const char* day;
    const char* week;
  } cases[] = {{"2026-05-06", "2026-19"}, {"2027-01-01", "2026-53"}, {"2026-12-28", "2026-53"},
               {"2020-12-31", "2020-53"}, {"2025-12-29", "2026-01"}, {"2024-01-01", "2024-01"}};
  for (const auto& c : cases) EXPECT_EQ(w::iso_week(py::fromisoformat(c.day)), c.week) << c.day;
}

// ---- News and library -------------------------------------------------------------------------------------------

struct WatchersNews : WatchersFixture {
  // The new and total counts and the error names feed the news summary; refreshed is copied into
  // state.
  Json refreshed = {{"new_items", Json::array()}, {"errors", Json::array()}, {"refreshed", "2026-05-06T08:00:00"},
                    {"new", 12}, {"total", 80}};
  Json hits = Json::array();
  StandIn refresh{"core.news", "refresh", [this](const sdk::Args&) -> Json { return refreshed; }};
  StandIn matching{"core.news", "matching", [this](const sdk::Args&) -> Json { return hits; }};
};

// With no words in the config, matching is never called. Feeds that could not be read are listed
// in parentheses, and the old state gains only the refreshed time.
TEST_F(WatchersNews, WithoutWordsNothingIsMatched) {
  refreshed["errors"] = {"Product Hunt", "Lobsters"};
  const Json r = w::watch_news(ctx, Json::object(), {{"k", 1}});
  EXPECT_EQ(r, (Json{{"alerts", Json::array()},
                     {"summary", "12 new items, 80 in all (Product Hunt, Lobsters could not be read)"},
                     {"state", {{"k", 1}, {"refreshed", "2026-05-06T08:00:00"}}}}));
  EXPECT_TRUE(matching.calls().empty());
}

TEST_F(WatchersNews, FiveAlertsOfTheHits) {
  for (int i = 0; i < 7; ++i) {
    Json item = {{"title", std::string(100, 'T')}, {"url", "https://n.example/" + std::to_string(i)}};
    if (i == 0) item["what"] = "A new robot";
    hits.push_back(item);
  }
  // Seven hits give five alerts, but the summary counts all seven.
  const Json r = w::watch_news(ctx, {{"words", {"robots", "AI"}}}, Json::object());
  ASSERT_EQ(r["alerts"].size(), 5u);
  // The title is cut to 80 characters after the prefix. The body is "what" followed by the URL
  // when "what" is present, and only the URL otherwise.
  EXPECT_EQ(r["alerts"][0], (Json{{"title", "In the news: " + std::string(80, 'T')},
                                  {"body", "A new robot https://n.example/0"}}));
  EXPECT_EQ(r["alerts"][1]["body"], "https://n.example/1");
  EXPECT_EQ(r["summary"], "12 new items, 80 in all; 7 about robots, AI");
  // matching gets the words and the refreshed new_items list as its two positional arguments.
  EXPECT_EQ(matching.calls()[0].positional, Json::array({Json{"robots", "AI"}, Json::array()}));
  hits = Json::array();
  EXPECT_EQ(w::watch_news(ctx, {{"words", {"rust"}}}, Json::object())["summary"],
            "12 new items, 80 in all; 0 about rust");
}

TEST_F(WatchersNews, TheLibraryNeverAlerts) {
  Json checked = {{"checked_at", "2026-05-06T08:00:00"}, {"library_version", 7}};
  // The library check is always forced, and its result never produces an alert.
  StandIn check{"core.assistant.design_library.feed", "check", [&checked](const sdk::Args&) { return checked; }};
  Json r = w::watch_library(ctx, Json::object(), {{"k", 1}});
  EXPECT_EQ(r, (Json{{"alerts", Json::array()},
                     {"summary", "Checked the Discover feed"},
                     {"state", {{"k", 1}, {"checked", "2026-05-06T08:00:00"}, {"version", 7}}}}));
  EXPECT_EQ(check.calls()[0].keywords, (Json{{"force", true}}));
  checked = {{"message", "3 new examples"}, {"added", Json::array()}};
  for (int i = 1; i <= 8; ++i) checked["added"].push_back({{"name", "n" + std::to_string(i)}});
  r = w::watch_library(ctx, Json::object(), Json::object());
  // The summary uses the feed's message and lists at most six added names.
  EXPECT_EQ(r["summary"], "3 new examples (n1, n2, n3, n4, n5, n6)");
  // Missing fields are stored as nulls, and the state keeps only what the check returned.
  EXPECT_EQ(r["state"], (Json{{"checked", nullptr}, {"version", nullptr}}));
  EXPECT_TRUE(r["alerts"].empty());
}

// ---- Calls ------------------------------------------------------------------------------------------------------

TEST_F(WatchersNews, OneAlertPerFinishedCall) {
  // Two of the three placed calls succeeded, so the summary says two were placed; taken is
  // reported as new call requests.
  Json tick = {{"taken", 2},
               {"placed", {{{"ok", true}}, {{"ok", false}, {"why", "outside calling hours"}}, {{"ok", true}}}},
               {"finished",
                {{{"lead", "L1"}, {"route", "requested"}, {"to", "+15550101"}, {"summary", std::string(400, 's')},
                  {"found", {{"interest_level", "high"}}},
                  {"follow_up", {{"step", "send_proposal"}, {"state", "waiting"}}}},
                 {{"lead", nullptr}, {"route", "test"}, {"to", "+15550102"}},
                 {{"lead", "gone"}, {"route", "callback"}, {"to", "+15550103"}, {"summary", "Call back Friday."},
                  {"found", {{"interest_level", ""}}}}}}};
  StandIn pass{"core.assistant.phone_outreach", "tick", [&tick](const sdk::Args&) { return tick; }};
  // Only the first lead is known; any other id gives null.
  StandIn lead{"core.assistant.phone_outreach", "get_lead", [](const sdk::Args& a) -> Json {
                 if (a.positional[0] == "L1") return {{"id", "L1"}, {"name", "Rosa's Bakery"}};
                 return nullptr;
               }};
  const Json r = w::watch_calls(ctx, Json::object(), {{"k", 1}});
  // The title uses the lead's name, or "your test call" for a test call without a lead, or the
  // phone number when the lookup gives null. The level reads "done" when interest_level is empty
  // or missing. The summary is cut to 300 characters, and a waiting follow-up adds its step with
  // underscores as spaces.
  EXPECT_EQ(r["alerts"], (Json{{{"title", "Call with Rosa's Bakery: high"},
                                {"body", std::string(300, 's') + " Waiting for your yes: send proposal."}},
                               {{"title", "Call with your test call: done"}, {"body", ""}},
                               {{"title", "Call with +15550103: done"}, {"body", "Call back Friday."}}}));
  EXPECT_EQ(r["summary"], "2 new call requests, 2 calls placed, 3 finished");
  // The call watcher returns the state it was given unchanged.
  EXPECT_EQ(r["state"], (Json{{"k", 1}}));
  // The finished call whose lead is null is never looked up, so only two lookups happen.
  EXPECT_EQ(lead.calls().size(), 2u);
  tick = {{"taken", 0}, {"placed", Json::array()}, {"finished", Json::array()}};
  EXPECT_EQ(w::watch_calls(ctx, Json::object(), Json::object()),
            (Json{{"alerts", Json::array()}, {"summary", "0 new call requests, 0 calls placed, 0 finished"},
                  {"state", Json::object()}}));
  tick.erase("finished");
  // A tick result without finished raises KeyError instead of being treated as no calls.
  EXPECT_THROW(w::watch_calls(ctx, Json::object(), Json::object()), py::KeyError);
}

}  // namespace
