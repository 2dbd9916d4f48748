// Refresh runs with the model played by the ASK hook and the library's checks by stand-ins: the files a run
// writes, its log and status, the permission, the one run thread and its end at host stop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/update/update.h"
#include "core/assistant/design_library/verify/verify.h"
#include "lib/fs.h"
#include "lib/py/json.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/fake_provider.h"
#include "tests/support/manual_clock.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace up = core::assistant::design_library::update;
namespace lib = core::assistant::design_library;
using qov::Json;
using qov::testing::eventually;
using qov::testing::FakeProvider;
using qov::testing::ModuleCalls;
using qov::testing::ProviderEnv;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::StandIn;
using qov::testing::TempHome;
using qov::testing::UtcZone;

// 2026-05-06 08:00:00 UTC.
constexpr long long kMorning = 1778054400;
const std::string kPreview = "<!doctype html><html><body><p>demo</p></body></html>";

// Builds an item answer in four sections, each opened by a "=== NAME" line: META as JSON, then
// preview HTML, web code and a Godot script. META's kind is "x", yet the run record keeps the
// idea's kind. META's name "Good-looking card" is recorded as "Good looking card".
std::string item_answer(const std::string& name, const std::string& kind) {
  const Json meta = {{"name", name}, {"kind", kind}, {"summary", "Caf\u00e9 card"}, {"inspired_by", {"https://a"}}};
  return "=== META\n" + meta.dump() + "\n=== PREVIEW_HTML\n" + kPreview +
         "\n=== WEB\n<div class=\"x\">enough web code here</div>\n=== GODOT\nextends Node2D\nfunc go(): pass\n";
}

// Gives null when the file can't be read, so a test can look at a file's fields without first
// checking that the file exists.
Json read_json(const std::filesystem::path& p) {
  auto text = qov::fs::read_file(p);
  return text ? py::json::loads(*text) : Json(nullptr);
}

struct LibraryRun : ::testing::Test {
  UtcZone zone;
  TempHome home{"qov-librun"};
  ScriptedServer feeds;
  // SetUp routes only the /sm and /wd prefixes. The three sources pointed at /none find nothing,
  // which is why a run records just two sources and three links.
  ScopedEnv smashing{"QOV_SMASHING_URL", feeds.base_url() + "/sm"};
  ScopedEnv tricks{"QOV_CSS_TRICKS_URL", feeds.base_url() + "/none"};
  ScopedEnv dev{"QOV_DEV_COMMUNITY_URL", feeds.base_url() + "/none"};
  ScopedEnv webdev{"QOV_WEB_DEV_URL", feeds.base_url() + "/wd"};
  ScopedEnv github{"QOV_GITHUB_URL", feeds.base_url() + "/none"};
  // Left unset so that permission depends on feed.json unless a test sets it.
  ScopedEnv dev_tools{"QOV_DEV_TOOLS", std::nullopt};
  // Atomic because the thread started by start() reads the clock while the test moves it.
  std::atomic<long long> now{kMorning};
  // The context's clock reads now, so a test moves time by adding seconds. Record "at" stamps and
  // the minutes figure follow it.
  sdk::ModuleContext ctx = [this] {
    sdk::ModuleContext c = sdk::standalone_context("core.assistant.design_library.update", home.path());
    c.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    return c;
  }();
  std::filesystem::path dir = home.path() / "data" / "design_library";

  std::mutex mu;
  std::string ideas_answer = "[]";
  std::vector<std::string> prompts;      // guarded by mu
  std::function<void()> on_ideas;        // runs inside the ideas call (on the run's thread)
  Json verdicts = Json::object();        // item id -> checks; passes when absent
  // Returns one verdict, keyed by the id of the first item in the first argument. An id with no
  // entry in verdicts passes with preview true and empty notes.
  StandIn verify{"core.assistant.design_library.verify", "verify", [this](const sdk::Args& a) -> Json {
                   const std::string id = a.positional[0][0]["id"];
                   return Json{{id, verdicts.value(id, Json{{"preview", true}, {"notes", Json::object()}})}};
                 }};
  // Calls the real passed check, so only the verdicts are faked.
  StandIn passed{"core.assistant.design_library.verify", "passed",
                 [](const sdk::Args& a) -> Json { return lib::verify::passed(a.positional[0]); }};

  void SetUp() override {
    // Clears the library's cached read so that items written by an earlier test don't appear in
    // this one.
    lib::_load_cache_clear();
    feeds.on("GET", "/sm/feed/",
             Reply{200,
                   "<rss><channel><item><title>Anchors</title><link>https://sm/1</link></item>"
                   "<item><title>Views</title><link>https://sm/2</link></item></channel></rss>",
                   {{"content-type", "application/xml"}}});
    feeds.on("GET", "/wd/static/blog/feed.xml",
             Reply{200, "<rss><channel><item><title>Popover</title><link>https://wd/1</link></item></channel></rss>",
                   {{"content-type", "application/xml"}}});
    // The hook tells calls apart by max_tokens. A value of 3000 is the ideas call, priced as 1000
    // input tokens (0.002). Any other value is an item call, priced as 1000 in and 1000 out
    // (0.012).
    up::set_ASK([this](const std::string& prompt, int64_t max_tokens) -> Json {
      std::function<void()> hook;
      std::string answer;
      {
        // The prompt is stored, and the hook and answer are copied, under mu. The hook runs only
        // after the lock is released, so a hook that blocks, like the gate in OneRunThreadAtATime,
        // leaves prompt_count free to read.
        std::lock_guard lock(mu);
        prompts.push_back(prompt);
        hook = on_ideas;
        answer = ideas_answer;
      }
      if (max_tokens == 3000) {
        if (hook) hook();
        return Json::array({answer, {{"input_tokens", 1000}, {"output_tokens", 0}}});
      }
      // The idea's JSON is in the prompt: answer by its id.
      std::string text;
      // An idea whose id matches neither check, such as "mute", gets empty text, which the run
      // records as a format failure.
      if (prompt.find("\"id\": \"good-card\"") != std::string::npos) text = item_answer("Good-looking card", "x");
      if (prompt.find("\"id\": \"weak-fade\"") != std::string::npos) text = item_answer("Weak fade", "x");
      return Json::array({text, {{"input_tokens", 1000}, {"output_tokens", 1000}}});
    });
  }
  void TearDown() override {
    // Expects every run thread to end within 60 seconds before the hook is cleared; a thread still
    // running would call a hook that captures this fixture.
    EXPECT_TRUE(up::stop_runs(std::chrono::seconds(60)));
    up::set_ASK(nullptr);
    lib::_load_cache_clear();
  }
  size_t prompt_count() {
    std::lock_guard lock(mu);
    return prompts.size();
  }
};

TEST_F(LibraryRun, RunWritesItemsCandidatesAndItsLog) {
  ideas_answer =
      "[{\"id\": \"good-card\", \"name\": \"Good card\", \"kind\": \"component\"},"
      " {\"id\": \"weak-fade\", \"name\": \"Weak f\u00e4de\", \"kind\": \"animation\"},"
      " {\"id\": \"mute\", \"name\": \"Silent\", \"kind\": \"layout\"}]";
  // Only weak-fade's preview fails; good-card falls back to the passing default.
  verdicts["weak-fade"] = {{"preview", false}, {"notes", {{"preview", "the preview shows nothing"}}}};
  // Seeds two entries out of order. The file is later rewritten with sorted keys, and these
  // entries are kept.
  home.write("data/design_library/verified.json", R"({"zzz": {"preview": true}, "aaa": {"preview": true}})");
  // Of the three ideas, only good-card is added. weak-fade fails with its verdict notes, and mute
  // fails on format. The usd is 0.002 + 5 × 0.012 = 0.062, and minutes is 0.0 because the clock
  // doesn't move.
  const Json rec = up::run(ctx, 3);
  EXPECT_EQ(rec, (Json{{"at", "2026-05-06T08:00:00"},
                       {"state", "done"},
                       {"step", "Done"},
                       {"sources", {"Smashing Magazine", "web.dev"}},
                       {"added", {{{"id", "good-card"},
                                   {"name", "Good looking card"},
                                   {"kind", "component"},
                                   {"inspired_by", {"https://a"}}}}},
                       {"failed", {{{"id", "weak-fade"},
                                    {"name", "Weak f\u00e4de"},
                                    {"why", {{"preview", "the preview shows nothing"}}}},
                                   {{"id", "mute"},
                                    {"name", "Silent"},
                                    {"why", {{"format", "the answer did not follow the layout"}}}}}},
                       {"usd", 0.062},
                       {"minutes", 0.0}}));
  // 1 ideas call (0.002) + good 1 call + weak 2 calls + mute 2 calls (0.012 each).
  EXPECT_EQ(prompt_count(), 6u);
  // Each link appears in the ideas prompt as "- [source] title (url) ", with a space before the
  // newline.
  EXPECT_NE(prompts[0].find("- [Smashing Magazine] Anchors (https://sm/1) \n"), std::string::npos);

  const Json item = read_json(dir / "items" / "good-card.json");
  EXPECT_EQ(item["added"], "2026-05-06");
  EXPECT_EQ(item["kind"], "component");
  auto text = qov::fs::read_file(dir / "items" / "good-card.json");
  EXPECT_NE(text->find("\n \"id\": \"good-card\""), std::string::npos);  // one space per level
  EXPECT_NE(text->find("Caf\u00e9"), std::string::npos);                 // kept as written

  auto verified = qov::fs::read_file(dir / "verified.json");
  EXPECT_EQ(*verified, "{\n \"aaa\": {\n  \"preview\": true\n },\n \"good-card\": {\n  \"notes\": {},\n  "
                       "\"preview\": true\n },\n \"zzz\": {\n  \"preview\": true\n }\n}");

  auto candidate = qov::fs::read_file(dir / "candidates" / "weak-fade.json");
  ASSERT_TRUE(candidate.ok());
  EXPECT_NE(candidate->find("Caf\\u00e9"), std::string::npos);  // escaped
  EXPECT_EQ(py::json::loads(*candidate)["checks"], verdicts["weak-fade"]);
  // mute's answer gave nothing to check, so unlike weak-fade it leaves no candidate file.
  EXPECT_FALSE(qov::fs::exists(dir / "candidates" / "mute.json"));

  // The log holds only the final record: the run's earlier running record had the same at and was
  // replaced.
  EXPECT_EQ(up::read_log(ctx), Json::array({rec}));
  EXPECT_EQ(lib::_all(ctx).count("good-card"), 1u);  // the library's next read sees it

  const Json st = up::status(ctx);
  EXPECT_EQ(st["state"], "done");
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["history"], Json::array({rec}));
}

TEST_F(LibraryRun, ArgumentsKindsAndAnEmptyWeek) {
  feeds.on("GET", "/sm/feed/", Reply{404, "gone", {}});
  feeds.on("GET", "/wd/static/blog/feed.xml", Reply{404, "gone", {}});
  ModuleCalls calls(up::module(), home.path());
  // Bad arguments raise before the run starts: a string n, a string kinds, and an array n for
  // start.
  EXPECT_NE(calls.type_error("run", Json::array({"3"})), "no TypeError");
  EXPECT_NE(calls.type_error("run", Json{{"kinds", "layout"}}), "no TypeError");
  EXPECT_NE(calls.type_error("start", Json::array({Json::array()})), "no TypeError");
  EXPECT_FALSE(qov::fs::exists(up::_logf(ctx)));  // refused before anything happened

  // An n of 3.9 becomes 3 ("Pick 3 NEW items"), and an empty kinds list offers all six kinds. Both
  // feeds return 404 and the ideas answer is "[]", so only the ideas call is paid: 0.002.
  const Json rec = calls("run", Json{{"n", 3.9}, {"kinds", Json::array()}});
  EXPECT_EQ(rec["sources"], Json::array());
  EXPECT_EQ(rec["added"], Json::array());
  EXPECT_EQ(rec["failed"], Json::array());
  EXPECT_EQ(rec["usd"], 0.002);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find("\n\nPick 3 NEW items"), std::string::npos);
  EXPECT_NE(prompts[0].find("kind is one of [\"animation\", \"transition\", \"component\", \"layout\", "
                            "\"interaction\", \"game_fx\"]"),
            std::string::npos);
  // Moves the clock one second so the second run's record gets a different at. With the same at,
  // it would replace the first run's record.
  now += 1;
  up::run(ctx, 2, Json::array({"layout"}));
  EXPECT_NE(prompts[1].find("kind is one of [\"layout\"]"), std::string::npos);
  EXPECT_EQ(calls("_logf", Json::array()), (dir / "updates.json").string());
  EXPECT_EQ(calls("_cand", Json::array()), (dir / "candidates").string());
}

TEST_F(LibraryRun, TheLogKeepsTwentyRecordsOnePerRun) {
  Json old = Json::array();
  for (int i = 0; i < 20; ++i) old.push_back(Json{{"at", "2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)}});
  home.write("data/design_library/updates.json", old.dump());
  std::vector<Json> seen;
  // Captures the log from inside the ideas call, which comes after the run's first write.
  on_ideas = [&] { seen.push_back(up::read_log(ctx)); };
  up::run(ctx);
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].size(), 20u);
  EXPECT_EQ(seen[0][0]["at"], "2026-01-02");  // the oldest went at the run's first write
  // That first write is the running record. Its 3 links are the two Smashing items and the one
  // web.dev item.
  EXPECT_EQ(seen[0][19]["step"], "Picking new ideas from 3 links");
  const Json log = up::read_log(ctx);
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log[0]["at"], "2026-01-02");
  // The final record replaced the running one because they share an at, so the count stays at
  // twenty.
  EXPECT_EQ(log[19]["state"], "done");

  up::_log(ctx, Json{{"at", "2026-01-05"}, {"note", "again"}});  // replaces and moves to the end
  const Json moved = up::read_log(ctx);
  EXPECT_EQ(moved.size(), 20u);
  EXPECT_EQ(moved[19], (Json{{"at", "2026-01-05"}, {"note", "again"}}));
  EXPECT_EQ(moved[18]["state"], "done");
  up::_log(ctx, Json{{"state", "x"}});  // no at: counts as null
  // A second record without at matches the first one's null at and replaces it. The count stays at
  // twenty, and only y remains.
  up::_log(ctx, Json{{"state", "y"}});
  EXPECT_EQ(up::read_log(ctx).back(), (Json{{"state", "y"}}));
  EXPECT_EQ(up::read_log(ctx).size(), 20u);
  ModuleCalls calls(up::module(), home.path());
  // _log takes only an object; a string raises TypeError.
  EXPECT_NE(calls.type_error("_log", Json::array({"text"})), "no TypeError");
}

TEST_F(LibraryRun, StatusNeverFailsOnABadLog) {
  // With no log file, status reports never, running false and an empty history.
  EXPECT_EQ(up::status(ctx), (Json{{"state", "never"}, {"running", false}, {"history", Json::array()}}));
  // Broken JSON, a lone object and a cut-off array all read as no log rather than as an error.
  for (const char* bad : {"{not json", "{\"at\": \"x\"}", "[1,"}) {
    home.write("data/design_library/updates.json", bad);
    EXPECT_EQ(up::status(ctx), (Json{{"state", "never"}, {"running", false}, {"history", Json::array()}})) << bad;
  }
  Json log = Json::array();
  for (int i = 0; i < 7; ++i) log.push_back(Json{{"at", std::to_string(i)}, {"state", "done"}});
  home.write("data/design_library/updates.json", log.dump());
  const Json st = up::status(ctx);
  // Status takes the latest record's fields (at "6") and shows the last five records, here "2" to
  // "6".
  EXPECT_EQ(st["at"], "6");
  EXPECT_EQ(st["history"].size(), 5u);
  EXPECT_EQ(st["history"][0]["at"], "2");
}

TEST_F(LibraryRun, StartIsOffUnlessAllowed) {
  EXPECT_FALSE(up::allowed(ctx));
  // When updates aren't allowed, start returns the off status with a message, writes no log and
  // sends no prompt.
  const Json off = up::start(ctx);
  EXPECT_EQ(off, (Json{{"state", "off"},
                       {"running", false},
                       {"history", Json::array()},
                       {"message", "New examples come from Qov's published feed; writing them on this computer is "
                                   "turned off."}}));
  EXPECT_FALSE(qov::fs::exists(up::_logf(ctx)));
  EXPECT_EQ(prompt_count(), 0u);
  // Updates are allowed when feed.json sets allow_user_updates to true. Setting QOV_DEV_TOOLS to "
  // Yes " also allows them, even while feed.json says false.
  home.write("data/design_library/feed.json", R"({"allow_user_updates": true})");
  EXPECT_TRUE(up::allowed(ctx));
  home.write("data/design_library/feed.json", R"({"allow_user_updates": false})");
  ScopedEnv on("QOV_DEV_TOOLS", " Yes ");
  EXPECT_TRUE(up::allowed(ctx));
}

TEST_F(LibraryRun, OneRunThreadAtATime) {
  ScopedEnv on("QOV_DEV_TOOLS", "1");
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  // Holds the run thread inside the ideas call until the gate opens, so the second start arrives
  // while the first run is still going.
  on_ideas = [&] {
    std::unique_lock lock(gate_mu);
    gate_cv.wait(lock, [&] { return open; });
  };
  const Json first = up::start(ctx, 2);
  EXPECT_EQ(first["running"], true);
  ASSERT_TRUE(eventually([&] { return prompt_count() == 1; }));
  // A second start during a run returns that run's status, showing it running at its ideas step.
  const Json second = up::start(ctx, 2);
  EXPECT_EQ(second["running"], true);
  EXPECT_EQ(second["state"], "running");
  EXPECT_EQ(second["step"], "Picking new ideas from 3 links");
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(eventually([&] { return up::status(ctx)["running"] == false; }));
  // A single ideas prompt and a single log record show that the second start ran nothing.
  EXPECT_EQ(prompt_count(), 1u);  // no second run asked for ideas
  EXPECT_EQ(up::status(ctx)["state"], "done");
  EXPECT_EQ(up::read_log(ctx).size(), 1u);
}

TEST_F(LibraryRun, AFailedStartedRunLeavesAFailureRecord) {
  ScopedEnv on("QOV_DEV_TOOLS", "1");
  // Advances the clock 5 seconds before failing. The failure record then gets its own at and
  // doesn't replace the running record.
  on_ideas = [this] {
    now += 5;
    throw py::ValueError("no ideas today");
  };
  up::start(ctx);
  ASSERT_TRUE(eventually([&] { return up::status(ctx)["running"] == false; }));
  const Json st = up::status(ctx);
  EXPECT_EQ(st["state"], "failed");
  // The error is recorded as the exception's type name, a colon, and its message.
  EXPECT_EQ(st["error"], "ValueError: no ideas today");
  EXPECT_EQ(st["at"], "2026-05-06T08:00:05");
  ASSERT_EQ(st["history"].size(), 2u);
  EXPECT_EQ(st["history"][0]["state"], "running");
  EXPECT_EQ(st["history"][0]["step"], "Picking new ideas from 3 links");
}

TEST_F(LibraryRun, HostStopEndsTheRunThread) {
  ScopedEnv on("QOV_DEV_TOOLS", "1");
  // With the hook cleared, _ask goes to the fake provider, which holds the request open for five
  // minutes.
  up::set_ASK(nullptr);
  FakeProvider fake;
  ProviderEnv env(home.dir(), &fake);
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test");
  StandIn vault{"core.owner_vault", "secret", [](const sdk::Args&) -> Json { return nullptr; }};
  fake.hang(FakeProvider::kMessages, "{}", std::chrono::minutes(5));
  up::start(ctx);
  ASSERT_TRUE(eventually([&] { return !fake.requests(FakeProvider::kMessages).empty(); }));
  // stop_runs ends the thread while its request still hangs, and no failure record is written. So
  // the log keeps only the running record, and status shows state running with running false.
  EXPECT_TRUE(up::stop_runs(std::chrono::seconds(60)));
  // Lets the held reply go once the thread has ended.
  fake.release();
  const Json st = up::status(ctx);
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["state"], "running");  // stopped with the host: no failure record
  EXPECT_EQ(up::read_log(ctx).size(), 1u);
}

TEST_F(LibraryRun, RoutesStartAndReport) {
  std::vector<sdk::Route> routes = up::module().routes(ctx);
  auto route = [&routes](const std::string& method) -> sdk::Route& {
    for (sdk::Route& r : routes) {
      if (r.method == method && r.path == "/discover/update") return r;
    }
    throw std::runtime_error("no " + method + " /discover/update");
  };
  sdk::RequestContext c;
  // A non-numeric n is refused with 422 before anything runs.
  c.body = Json{{"n", "many"}};
  try {
    route("POST").handler(c);
    ADD_FAILURE() << "a bad n was taken";
  } catch (const sdk::HTTPException& e) {
    EXPECT_EQ(e.status_code, 422);
  }
  // A null body asks for a run with defaults. Updates aren't allowed in this test, so the answer
  // is the off status.
  c.body = nullptr;
  EXPECT_EQ(route("POST").handler(c).body["state"], "off");
  // Starting a run needs the spend permission, while GET on the same path just returns status.
  EXPECT_EQ(route("POST").permission, "spend");
  EXPECT_EQ(route("GET").handler(c).body, up::status(ctx));
}

}  // namespace
