// Chat sentences read as timetables and the cards proposed for them, English and Turkish; every pattern checked
// against python3's re on the same folded texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/assistant/notify_channels/notify_channels.h"
#include "core/assistant/timed_agents/proposals.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/json_fwd.h"
#include "lib/process.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ta = core::assistant::timed_agents;
using qov::Json;

// 10 March 2025, 14:05, a local reading.
py::DateTime march_10() { return py::fromisoformat("2025-03-10T14:05:37"); }

// Builds a daily timetable with an explicit list of days, the shape the tables below expect.
Json daily(const char* time, Json days) { return {{"kind", "daily"}, {"time", time}, {"days", std::move(days)}}; }
// Day sets come back in this week order whatever order the sentence used, so "every sunday and
// every monday" gives mon, sun.
const Json kAll = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const Json kWeekdays = {"mon", "tue", "wed", "thu", "fri"};

// Returns [when, task] for a recognised timetable, or null, so each table row compares a single
// Json.
Json parsed(const std::string& text) {
  // The fixed reference time makes "tomorrow" resolve to 2025-03-11.
  auto found = ta::parse_when(text, march_10());
  if (!found) return nullptr;
  return Json::array({found->first, found->second});
}

TEST(TimedAgentsSentences, ParseWhenTable) {
  struct Case {
    const char* text;
    Json when;  // null: no timetable
    const char* task;
  };
  // Interval timetables are measured in minutes, so "every hour" and "saatte bir" both become 60.
  const Json every30 = {{"kind", "every"}, {"minutes", 30}};
  const Json hourly = {{"kind", "every"}, {"minutes", 60}};
  const Json once9 = {{"kind", "once"}, {"at", "2025-03-11T09:00"}};
  // Leftover words become the task with its first letter capitalised. "daily" or "günlük" used as
  // an adjective is no timetable, but "every day" later in the sentence is one. "Tomorrow" or "at
  // 9" alone gives nothing. When an interval comes first, a later "at 9" is dropped. "every
  // evening at 7" gives 07:00, not 19:00.
  const Case cases[] = {
      {"Every 30 minutes check my inbox for invoices", every30, "Check my inbox for invoices"},
      {"every 2 hours post a summary of sales", {{"kind", "every"}, {"minutes", 120}}, "Post a summary of sales"},
      {"every 3 hrs check the analytics", {{"kind", "every"}, {"minutes", 180}}, "Check the analytics"},
      {"Check the site every hour", hourly, "Check the site"},
      {"hourly: check the site", hourly, "Check the site"},
      {"saatte bir siteyi kontrol et", hourly, "Siteyi kontrol et"},
      {"her saat başı siteyi kontrol et", hourly, "Siteyi kontrol et"},
      {"her 15 dakikada bir siteyi kontrol et", {{"kind", "every"}, {"minutes", 15}}, "Siteyi kontrol et"},
      {"every 1 min ping the server", {{"kind", "every"}, {"minutes", 1}}, "Ping the server"},
      {"Every weekday at 6pm send a summary", daily("18:00", kWeekdays), "Send a summary"},
      {"On Mondays and Thursdays at 8:30 write the weekly report", daily("08:30", {"mon", "thu"}),
       "Write the weekly report"},
      {"every sunday and every monday check the site", daily("09:00", {"mon", "sun"}), "Check the site"},
      {"weekends and saturday check the site", daily("09:00", {"sat", "sun"}), "Saturday check the site"},
      {"every evening send me the numbers", daily("18:00", kAll), "Send me the numbers"},
      {"every night back up the database", daily("21:00", kAll), "Back up the database"},
      {"Every morning, summarize what came in overnight", daily("09:00", kAll), "Summarize what came in overnight"},
      {"every evening at 7 send me the numbers", daily("07:00", kAll), "Send me the numbers"},
      {"daily at 7 pm send numbers", daily("19:00", kAll), "Send numbers"},
      {"every morning at 12pm check the site", daily("12:00", kAll), "Check the site"},
      {"every day at 9.30 check the site", daily("09:30", kAll), "Check the site"},
      {"every day 21:15 check the site", daily("21:15", kAll), "Check the site"},
      {"Hafta içi saat 18:30 rapor gönder", daily("18:30", kWeekdays), "Rapor gönder"},
      {"Cumartesi günleri saat 10 yorumları oku", daily("10:00", {"sat"}), "Yorumları oku"},
      {"Her sabah satışları özetle", daily("09:00", kAll), "Satışları özetle"},
      {"ÇARŞAMBA GÜNLERİ SAAT 7 yedekleri kontrol et", daily("07:00", {"wed"}), "Yedekleri kontrol et"},
      {"Tomorrow at 9 remind me to renew the domain", once9, "Remind me to renew the domain"},
      {"Yarın saat 9 yedek al", once9, "Yedek al"},
      {"tomorrow at 12am deploy the new build", {{"kind", "once"}, {"at", "2025-03-11T00:00"}},
       "Deploy the new build"},
      {"Tomorrow write the release notes", nullptr, ""},
      {"at 9 write the release notes", nullptr, ""},
      {"every day from tomorrow at 9 write the plan", daily("09:00", kAll), "From tomorrow write the plan"},
      {"every 2 hours at 9 check the site", {{"kind", "every"}, {"minutes", 120}}, "Check the site"},
      {"daily budget planner for my app", nullptr, ""},
      {"günlük hedeflerimi yaz", nullptr, ""},
      {"daily goals review every day", daily("09:00", kAll), "Daily goals review"},
      {"every day at 12 am check", nullptr, ""},
      {"every 5 minutes and then check the site", {{"kind", "every"}, {"minutes", 5}}, "Then check the site"},
      {"every monday", nullptr, ""},
      {"Build me a landing page for my bakery", nullptr, ""},
      // An impossible stated time states no time: the daily default stands and the words stay in the task.
      {"every day at 25 check the site", daily("09:00", kAll), "At 25 check the site"},
      {"every day at 9:75 check the site", daily("09:00", kAll), "At 9:75 check the site"},
      {"every evening 9:30pm check the site", daily("18:00", kAll), "9:30pm check the site"},
      {"tomorrow at 25 deploy the new build", nullptr, ""},
      // An interval past the whole numbers is no interval.
      {"every 99999999999999999999 minutes check the site", nullptr, ""},
  };
  // SCOPED_TRACE labels any failure with the sentence that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json got = parsed(c.text);
    // A null expectation requires no timetable at all. Otherwise both the timetable and the
    // leftover task must match.
    if (c.when.is_null()) {
      EXPECT_TRUE(got.is_null()) << got.dump();
      continue;
    }
    ASSERT_FALSE(got.is_null());
    EXPECT_EQ(got[0], c.when);
    EXPECT_EQ(got[1], c.task);
  }
}

// This overload reads the current time from ctx.clock. TZ is forced to UTC and tzset re-reads it,
// so the local reading does not depend on the machine's zone.
TEST(TimedAgentsSentences, TomorrowCountsFromTheModuleClock) {
  qov::testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  // The home path is never read; parsing needs only the clock.
  auto ctx = sdk::standalone_context("core.assistant.timed_agents", "/nonexistent");
  // 2025-12-31 22:10 UTC: tomorrow is in the next year.
  ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767219000)); };
  // The reference time crosses both a day and a year boundary. This checks that tomorrow is found
  // by date arithmetic, not by bumping the day number alone.
  const auto found = ta::parse_when(ctx, "tomorrow at 7:45 send the yearly numbers");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, Json({{"kind", "once"}, {"at", "2026-01-01T07:45"}}));
  EXPECT_EQ(found->second, "Send the yearly numbers");
}

// A home without Telegram, so that the cards' `telegram` is false.
struct CardHome {
  // Cards report whether Telegram is set up. With an empty home and notify_channels loaded,
  // telegram comes out false in every row.
  qov::testing::TempDir home{"qov-cards"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  CardHome() { core::assistant::notify_channels::_load(ctx); }
};

TEST(TimedAgentsSentences, ProposalTable) {
  CardHome h;
  // Watcher cards carry a watch kind and a null module, and keep the trimmed text as their task.
  // Schedule cards carry a module and the capitalised leftover task from parse_when.
  auto every = [](int m) { return Json{{"kind", "every"}, {"minutes", m}}; };
  auto at = [](const char* t) { return Json{{"kind", "daily"}, {"time", t}}; };
  auto watcher = [](const char* name, const char* text, const char* kind, Json when, const char* when_text) {
    return Json{{"name", name},          {"task", text},       {"module", nullptr}, {"watch", {{"kind", kind}}},
                {"when", std::move(when)}, {"when_text", when_text}, {"scheduler_on", false}, {"telegram", false}};
  };
  auto schedule = [](const char* name, const char* task, const char* module, Json when, const char* when_text) {
    return Json{{"name", name},          {"task", task},           {"module", module},       {"when", std::move(when)},
                {"when_text", when_text}, {"scheduler_on", false}, {"telegram", false}};
  };
  struct Case {
    const char* text;
    Json card;
  };
  // A watcher keeps its own check cadence even when the text names another ("check every 5
  // minutes" still gives 15 min). A brief takes its timetable from the text when one is given and
  // otherwise defaults to 08:00. A sentence with neither a watch intent nor a timetable gives
  // null.
  const Case cases[] = {
      {"tell me when an email from my bank arrives",
       watcher("Email watch", "tell me when an email from my bank arrives", "email", every(5), "Checks every 5 min")},
      {"let me know when someone books a table",
       watcher("New bookings and messages", "let me know when someone books a table", "forms", every(5),
               "Checks every 5 min")},
      {"  alert me if my site goes down  ",
       watcher("Site health", "alert me if my site goes down", "site", every(15), "Checks every 15 min")},
      {"alert me if my site goes down, check every 5 minutes",
       watcher("Site health", "alert me if my site goes down, check every 5 minutes", "site", every(15),
               "Checks every 15 min")},
      {"notify me when spending passes $100",
       watcher("Spending watch", "notify me when spending passes $100", "spend", every(60), "Checks every 1 h")},
      {"tell me when my API keys expire",
       watcher("Keys and logins", "tell me when my API keys expire", "keys", at("07:30"),
               "Checks every day at 07:30")},
      {"tell me the tech news every morning",
       watcher("Tech news", "tell me the tech news every morning", "news", at("07:00"), "Checks every day at 07:00")},
      {"send me a morning brief",
       watcher("Morning brief", "send me a morning brief", "brief", at("08:00"), "Every day at 08:00")},
      {"send me a morning brief every day at 7:30",
       watcher("Morning brief", "send me a morning brief every day at 7:30", "brief", daily("07:30", kAll),
               "Every day at 07:30")},
      {"send me a morning brief on weekdays at 7",
       watcher("Morning brief", "send me a morning brief on weekdays at 7", "brief", daily("07:00", kWeekdays),
               "Weekdays at 07:00")},
      {"Bana banka e-postası gelince haber ver",
       watcher("Email watch", "Bana banka e-postası gelince haber ver", "email", every(5), "Checks every 5 min")},
      {"sitem çökerse uyar", watcher("Site health", "sitem çökerse uyar", "site", every(15), "Checks every 15 min")},
      {"tell me the weather every morning at 7",
       schedule("Tell me the weather", "Tell me the weather", "code", daily("07:00", kAll), "Every day at 07:00")},
      {"every monday research what competitors shipped",
       schedule("Research", "Research what competitors shipped", "code", daily("09:00", {"mon"}), "Mon at 09:00")},
      {"every day check my shop site is up and working",
       schedule("Site check", "Check my shop site is up and working", "web", daily("09:00", kAll),
                "Every day at 09:00")},
      {"Every Friday at 5pm write the newsletter",
       schedule("Newsletter", "Write the newsletter", "retention", daily("17:00", {"fri"}), "Fri at 17:00")},
      {"Every day count sign-ups and sales",
       schedule("Numbers", "Count sign-ups and sales", "analytics", daily("09:00", kAll), "Every day at 09:00")},
      {"every 2 hours post on instagram",
       schedule("Social posts", "Post on instagram", "growth", every(120), "Every 2 h")},
      {"Build me a landing page for my bakery", nullptr},
      {"tell me a joke", nullptr},
  };
  // Whole cards are compared, so an extra or missing key fails the row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ta::proposal(h.ctx, c.text), c.card);
  }
}

// The limit is 600 characters, counted before any trimming. The padded ask at exactly 600 still
// gets a card, and one more space makes it a long brief with no card.
TEST(TimedAgentsSentences, LongBriefsAreNeverCards) {
  CardHome h;
  const std::string ask = "tell me when an email from my bank arrives";
  const std::string padded = ask + std::string(600 - ask.size(), ' ');
  ASSERT_EQ(py::len(padded), 600u);
  EXPECT_FALSE(ta::proposal(h.ctx, padded).is_null());
  EXPECT_TRUE(ta::proposal(h.ctx, padded + " ").is_null());
  // Length counts characters, not bytes: 600 Turkish letters are no long brief.
  std::string turkish = "her gün saat 9 ";
  while (py::len(turkish) < 600) turkish += "ş";
  EXPECT_FALSE(ta::is_long_brief(turkish));
  // The same four lines with one trailing newline more give no card, so newlines count towards a
  // long brief, not length alone.
  EXPECT_FALSE(ta::proposal(h.ctx, "every day at 9\ncheck the site\nand the shop\nthen mail me").is_null());
  EXPECT_TRUE(ta::proposal(h.ctx, "every day at 9\ncheck the site\nand the shop\nthen mail me\n").is_null());
}

TEST(TimedAgentsSentences, KindNamesTheJob) {
  // _kind returns a short name and a module. The name is cut at the first comma, punctuation-only
  // text falls back to "Scheduled job", and the module defaults to "code".
  EXPECT_EQ(ta::_kind("Summarize the week: users, sessions."), std::make_pair(std::string("Summarize the week: users"),
                                                                              std::string("code")));
  EXPECT_EQ(ta::_kind("...."), std::make_pair(std::string("Scheduled job"), std::string("code")));
  EXPECT_EQ(ta::_kind("Fix the postgres backups").second, "growth");  // "post" is found anywhere
  // The Turkish research wording maps to the same "Research" name as the English one.
  EXPECT_EQ(ta::_short_name("Rakiplerimizi araştır"), "Research");
}

// The functions as `qov-server call` reaches them.
TEST(TimedAgentsSentences, CallShapes) {
  qov::testing::TempDir home("qov-cards-call");
  // ModuleCalls invokes the module's exported functions by name, with a positional array or a
  // named-argument object, the way the call command would.
  qov::testing::ModuleCalls call(ta::module(), home.path());
  const Json found = call("parse_when", Json::array({"Her sabah satışları özetle"}));
  EXPECT_EQ(found, Json::array({daily("09:00", kAll), "Satışları özetle"}));
  // A named text argument works as well as a positional one, and plain chat gives null.
  EXPECT_TRUE(call("parse_when", Json{{"text", "hello there"}}).is_null());
  EXPECT_EQ(call("proposal", Json::array({"alert me if my site goes down"}))["watch"], Json({{"kind", "site"}}));
  EXPECT_EQ(call("is_long_brief", Json::array({std::string(601, 'a')})), true);
  // The private tables can be called too: there are six kinds, and the watch intent at index 3 is
  // email.
  EXPECT_EQ(call("_KINDS", Json::array()).size(), 6u);
  EXPECT_EQ(call("_WATCH_INTENTS", Json::array())[3]["kind"], "email");
  EXPECT_EQ(call("_tg_ready", Json::array()), false);
}

// ---- python3's re as the oracle -------------------------------------------------------------------------------------

// English and Turkish sentences made of timing words, day words, times and tasks, deterministic.
std::vector<std::string> generated_sentences(size_t n) {
  // Empty leads and timings written with and without capitals cover both the bare and the
  // qualified forms of each timing word.
  const std::vector<std::string> lead = {"", "every ", "Every ", "her ", "Her ", "each ", "on ", "On ", "ve ", "and "};
  const std::vector<std::string> timing = {
      "30 minutes", "2 hours", "3 hrs", "1 min", "15 dakikada bir", "2 saatte bir", "hour", "saat başı", "weekday",
      "weekdays", "weekend", "hafta içi", "hafta sonları", "Pazartesi günleri", "salı", "Çarşamba", "perşembe günü",
      "cuma", "Cumartesileri", "pazar", "monday", "Tuesdays", "wednesday", "thursday", "Friday", "saturday",
      "sunday", "day", "morning", "evening", "night", "sabah", "akşam", "gece", "gün", "daily", "daily budget",
      "daily goals", "günlük", "günlük hedef", "günlük özet", "tomorrow", "yarın", "Yarın", "hourly", "saatte bir"};
  // The times include impossible ones (25, 99:99) and a non-ASCII digit, so each pattern's
  // rejection paths are compared as well.
  const std::vector<std::string> when = {"",         " at 9",     " at 6pm",  " at 12 am", " saat 18:30", " 21:15",
                                         " at 9.30", " 7pm",      " at 25",   " 9:30pm",   " saat 10",    " at 7:05",
                                         " at 12pm", " at 00:00", " at 99:99", " ٣pm"};
  const std::vector<std::string> task = {
      " check the site",       " send me the numbers",        " rapor gönder",  " satışları özetle",
      " tell me when an email from my bank arrives",             " sitem çökerse uyar",
      " notify me when spending passes $100",                    " let me know when someone books a table",
      " send me a morning brief", " tell me the tech news",      " my API keys expire",   " İstanbul ŞUBESİ",
      ", then write the plan",  " - back up the database.",      " haber ver",            " bildirimleri kontrol et",
      " tell me if the site goes down", " e-posta gelince yaz",   " ping the server"};
  std::vector<std::string> out;
  // A fixed seed yields the same 1500 sentences on every run, so a failure can be reproduced.
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  // Each pick advances a shift-and-xor generator, then indexes by the remainder modulo the list
  // size.
  auto pick = [&](const std::vector<std::string>& v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return v[x % v.size()];
  };
  for (size_t i = 0; i < n; ++i) {
    // One sentence in three puts the task first, without its leading space, and the timing after
    // it. The others put the timing first.
    std::string s = i % 3 == 0 ? pick(task).substr(1) + " " + pick(lead) + pick(timing) + pick(when)
                               : pick(lead) + pick(timing) + pick(when) + pick(task);
    out.push_back(s);
  }
  return out;
}

// Hand-picked sentences from the tables above, plus one made of compatibility characters,
// full-width digits and Turkish dotted and dotless i's, to stress the folding.
std::vector<std::string> spec_sentences() {
  return {"Every 30 minutes check my inbox for invoices", "her saat başı siteyi kontrol et",
          "On Mondays and Thursdays at 8:30 write the weekly report", "Hafta içi saat 18:30 rapor gönder",
          "Cumartesi günleri saat 10 yorumları oku", "Yarın saat 9 yedek al", "daily budget planner for my app",
          "every evening 9:30pm check", "Bana banka e-postası gelince haber ver", "sitem çökerse uyar",
          "ﬁve ｐｍ ﬂights at １０:３０ İİ ıı ǅ"};
}

// Every pattern, as python3 and we compile it: name -> (pattern, flags).
std::vector<std::pair<std::string, std::string>> all_patterns() {
  // Gathers every regex: the sentence patterns, one pattern per day word, and each watch intent's
  // subject plus its trigger where it has one.
  std::vector<std::pair<std::string, std::string>> out = ta::sentence_patterns();
  for (auto it = ta::_DAY_WORDS().begin(); it != ta::_DAY_WORDS().end(); ++it) {
    for (const Json& w : it.value()) out.emplace_back("day " + w.get<std::string>(), ta::day_pattern(w.get<std::string>()));
  }
  for (const Json& row : ta::_WATCH_INTENTS()) {
    out.emplace_back("subject " + row["kind"].get<std::string>(), row["subject"].get<std::string>());
    // Some intents have no trigger pattern, so only string triggers are added.
    if (row["trigger"].is_string()) {
      out.emplace_back("trigger " + row["kind"].get<std::string>(), row["trigger"].get<std::string>());
    }
  }
  return out;
}

// [span start, span end, group 1, ...] of the leftmost match (null groups where none took part), or null.
Json our_match(const py::re::Pattern& p, const std::string& text) {
  // search finds the leftmost match anywhere in the text, the same as Python's re.search, so spans
  // can be compared directly.
  auto m = p.search(text);
  if (!m) return nullptr;
  Json out = Json::array({m->start(), m->end()});
  // Groups that took no part become null, matching the None that Python's m.groups() yields.
  for (const auto& g : m->groups()) out.push_back(g ? Json(*g) : Json(nullptr));
  return out;
}

TEST(TimedAgentsSentences, PatternsAndFoldingAgreeWithPython) {
  std::vector<std::string> texts = spec_sentences();
  // The 1500 generated sentences come after the hand-written ones, and their order matches the
  // order of Python's results.
  for (const std::string& s : generated_sentences(1500)) texts.push_back(s);
  const auto patterns = all_patterns();
  Json job = {{"patterns", Json::array()}, {"texts", texts}};
  // Each pattern goes with a flag that is true only for "connector", the one pattern compiled
  // case-insensitively on both sides.
  for (const auto& [name, p] : patterns) job["patterns"].push_back({name, p, name == "connector"});

  qov::proc::Options o;
  // The Python side folds each text the same way _fold should: lowercase, dotless i to i, NFKD,
  // then drop combining marks. For every pattern it records the same span-and-groups array that
  // our_match builds.
  o.argv = {"python3", "-c", R"(
import json, re, sys, unicodedata
job = json.load(sys.stdin)
def fold(s):
    s = unicodedata.normalize("NFKD", s.lower().replace("ı", "i"))
    return "".join(c for c in s if unicodedata.combining(c) == 0)
out = {"folded": [], "matches": []}
compiled = [re.compile(p, re.I if ci else 0) for _, p, ci in job["patterns"]]
for t in job["texts"]:
    f = fold(t)
    out["folded"].append(f)
    row = []
    for c in compiled:
        m = c.search(f)
        row.append(None if m is None else [m.start(), m.end(), *m.groups()])
    out["matches"].append(row)
json.dump(out, sys.stdout)
)"};
  o.input = job.dump();
  // Every text is run against every pattern in a single process, and the two-minute limit bounds
  // that run.
  o.timeout = std::chrono::minutes(2);
  auto done = qov::proc::run(o);
  // A missing python3 or a failed run stops the test instead of comparing against nothing.
  ASSERT_TRUE(done.ok());
  ASSERT_EQ(done->exit_code, 0) << done->err;
  const Json python = Json::parse(done->out);

  std::vector<py::re::Pattern> ours;
  // Our side compiles with the same case flag, so both engines see identical pattern text and
  // flags.
  for (const auto& [name, p] : patterns) ours.push_back(py::re::compile(p, name == "connector" ? py::re::I : 0));
  size_t matched = 0;
  for (size_t t = 0; t < texts.size(); ++t) {
    // Folding is compared first, so a mismatch in matches cannot come from the two sides seeing
    // different inputs.
    const std::string folded = ta::_fold(texts[t]);
    ASSERT_EQ(folded, python["folded"][t]) << texts[t];
    for (size_t i = 0; i < patterns.size(); ++i) {
      const Json got = our_match(ours[i], folded);
      matched += got.is_null() ? 0 : 1;
      // ASSERT stops at the first disagreement and names the pattern and the folded text.
      ASSERT_EQ(got, python["matches"][t][i]) << patterns[i].first << " on " << folded;
    }
  }
  // More matches than texts shows that the patterns actually fired. Agreement would otherwise be
  // possible with every search returning null.
  EXPECT_GT(matched, texts.size());  // the texts do exercise the patterns
}

}  // namespace
