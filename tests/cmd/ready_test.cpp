// `qov ready`, its helpers and the chat's get-ready offer, against a scripted server.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/capture.h"
#include "cmd/root.h"
#include "cmd/setup.h"
#include "tests/cmd/command_run.h"
#include "tests/cmd/qov_run.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/fake_tools.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::FakeTools;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;

// A plan that also holds a string entry among the packages and a number among the selected ids, so
// that both must be skipped.
const std::string kPlan = R"({
  "packages": [
    {"id": "web", "title": "Web tools", "for": "Websites and web apps", "ready": false, "download_mb": 512,
     "minutes": 0},
    "not a package",
    {"id": "apple", "title": "Xcode", "for": "iPhone and Mac apps", "ready": false, "download_mb": 12288,
     "minutes": 45, "app_store": {"url": "macappstore://apps.apple.com/app/id497799835",
                                  "web": "https://apps.apple.com/app/xcode/id497799835"}},
    {"id": "games", "title": "Game engine", "for": "Games", "ready": true, "download_mb": 900, "minutes": 9}
  ],
  "download_mb": 12800, "minutes": 46.9,
  "disk": {"ok": false, "message": "Only 10 GB free: Xcode does not fit."},
  "selected": ["web", 7, "apple"]
})";

std::vector<std::string> seen(const ScriptedServer& server) { return qov::testing::request_lines(server); }

TEST(Ready, SizeText) {
  struct Case {
    int64_t mb;
    std::string text;
  };
  // Values below 1 are shown as 1 MB. From 1024 MB the size is given in GB with one decimal, so
  // 1536 becomes 1.5.
  for (const Case& c : std::vector<Case>{{0, "about 1 MB"},
                                         {-5, "about 1 MB"},
                                         {512, "about 512 MB"},
                                         {1023, "about 1023 MB"},
                                         {1024, "about 1.0 GB"},
                                         {1536, "about 1.5 GB"}}) {
    EXPECT_EQ(sizeText(c.mb), c.text) << c.mb;
  }
}

TEST(Ready, PlanRows) {
  std::ostringstream out;
  // Only object packages are numbered, so the string entry is skipped and the game engine is
  // number 3. A package with 0 minutes is shown as about 1 min, and 12288 MB as 12.0 GB. The
  // totals show 12800 MB as 12.5 GB and 46.9 minutes as 46. The disk message is printed because
  // its `ok` is false.
  printReadyRows(out, Json::parse(kPlan));
  const std::string rule = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\u2500";
    return s;
  }();
  EXPECT_EQ(out.str(),
            "\n  Get Qov ready\n  " + rule +
                "\n"
                "  1. Web tools                about 512 MB, about 1 min\n"
                "     Websites and web apps\n"
                "  2. Xcode                    about 12.0 GB, about 45 min\n"
                "     iPhone and Mac apps\n"
                "     Xcode comes from the Mac App Store (https://apps.apple.com/app/xcode/id497799835); Qov carries "
                "on when it is installed.\n"
                "  3. Game engine              Ready\n"
                "     Games\n"
                "\n  In all: about 12.5 GB to download, about 46 min on a typical home connection.\n"
                "  Only 10 GB free: Xcode does not fit.\n");
}

TEST(Ready, StatusLines) {
  struct Case {
    std::string answer, want;
  };
  // An idle status prints nothing. For the running case, 0.426 becomes 43% and 7.9 minutes becomes
  // 7, and only the two object entries under `waiting` are counted. A progress that is not a
  // number shows as 0%, and this paused answer prints no time left.
  const std::vector<Case> cases = {
      {R"({"status":"idle","progress":0.5})", ""},
      {R"({"status":"running","progress":0.426,"minutes_left":7.9,
           "packages":[{"title":"Xcode","state":"downloading","detail":"3.1 of 12 GB"},{"title":"Web","state":"done"}],
           "waiting":[{"task":1},{"task":2},"x"]})",
       "\n  Downloads: running, 43%, about 7 min left\n"
       "    Xcode                    downloading  3.1 of 12 GB\n"
       "    Web                      done\n"
       "  2 task(s) wait for a package and go on by themselves when it is ready.\n"},
      {R"({"status":"paused","progress":"half","minutes_left":5})", "\n  Downloads: paused, 0%\n"},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    server.on("GET", "/assistant/get-ready/status", Reply{200, c.answer, {}});
    std::ostringstream out;
    ASSERT_TRUE(printReadyStatus(api::Client::New(server.base_url()), out).ok());
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(Ready, ActionsAndTheirRequests) {
  ScriptedServer server;
  server.on("GET", "/assistant/get-ready", Reply{200, kPlan, {}});
  server.on("GET", "/assistant/get-ready/status", Reply{200, R"({"status":"idle"})", {}});
  // The "*" route answers every POST under get-ready with an empty object.
  server.on("POST", "/assistant/get-ready/*", Reply{200, "{}", {}});
  const api::Client c = api::Client::New(server.base_url());

  std::ostringstream out;
  ASSERT_TRUE(readyRun(c, out, {"pause"}, false).ok());
  ASSERT_TRUE(readyRun(c, out, {"resume"}, false).ok());
  // Pause and resume each post an empty object and then fetch the status once.
  EXPECT_EQ(seen(server), (std::vector<std::string>{"POST /assistant/get-ready/pause {}",
                                                    "GET /assistant/get-ready/status",
                                                    "POST /assistant/get-ready/resume {}",
                                                    "GET /assistant/get-ready/status"}));

  // Action words are matched case by case: "START" and "Status" are refused even though their
  // lowercase forms are valid, and "stop" is not an action at all.
  for (const char* word : {"START", "stop", "Status"}) {
    Status s = readyRun(c, out, {word}, false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), std::string("unknown: ") + word + " (status, start, pause, resume)");
  }
}

TEST(Ready, StartSendsTheSelectedPackagesAndOpensTheAppStore) {
  FakeTools tools;
  // xdg-open exits 1 on the store's own address, so the web address is tried next with the same
  // tool, and `open` is never used.
  tools.add("xdg-open", 1);  // the store's own address fails; the web page is the fallback
  tools.add("open", 0);
  ScriptedServer server;
  server.on("GET", "/assistant/get-ready", Reply{200, kPlan, {}});
  server.on("POST", "/assistant/get-ready/start", Reply{200, R"({"started":true})", {}});
  std::ostringstream out;
  Status s = readyRun(api::Client::New(server.base_url()), out, {"start"}, false);
  ASSERT_TRUE(s.ok()) << s.error().message();
  // The number among the selected ids is skipped.
  EXPECT_EQ(seen(server), (std::vector<std::string>{"GET /assistant/get-ready", "GET /assistant/get-ready?selected=web,apple",
                                                    R"(POST /assistant/get-ready/start {"force":false,"selected":["web","apple"]})"}));
  EXPECT_EQ(out.str(),
            "  Downloading in the background. You can use Qov now; /ready in the chat (or `qov ready`) shows how far "
            "it is.\n"
            "  The Mac App Store opened on Xcode: press Get there. Qov carries on when it is installed.\n");
  EXPECT_EQ(tools.calls("xdg-open"), (std::vector<std::string>{"macappstore://apps.apple.com/app/id497799835",
                                                              "https://apps.apple.com/app/xcode/id497799835"}));
  EXPECT_TRUE(tools.calls("open").empty());
}

TEST(Ready, ARefusedStartSuggestsWhatFitsAndFails) {
  ScriptedServer server;
  server.on("GET", "/assistant/get-ready", Reply{200, kPlan, {}});
  server.on("POST", "/assistant/get-ready/start",
            Reply{200, R"({"started":false,"reason":"not enough disk space","disk":{"leave_out":["android"]}})", {}});
  std::ostringstream out;
  // Passing true adds "force":true to the start request, and the ids given are sent as they stand.
  // A refused start prints the reason and suggests the ids without those in `leave_out`, then
  // fails with exit code 1.
  Status s = readyRun(api::Client::New(server.base_url()), out, {"start", "web", "android"}, true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "the downloads did not start");
  EXPECT_EQ(exitCodeOf(s.error()), 1);
  EXPECT_EQ(out.str(), "  Not started: not enough disk space\n  Try: qov ready start web   (or --force)\n");
  EXPECT_EQ(seen(server).back(), R"(POST /assistant/get-ready/start {"force":true,"selected":["web","android"]})");
}

TEST(Ready, NothingRecommendedSendsNoStart) {
  ScriptedServer server;
  server.on("GET", "/assistant/get-ready", Reply{200, R"({"packages":[],"selected":[]})", {}});
  std::ostringstream out;
  // A plan with no packages prints "Everything is ready." and sends no start request.
  ASSERT_TRUE(readyRun(api::Client::New(server.base_url()), out, {"start"}, false).ok());
  EXPECT_EQ(out.str(), "  Everything is ready.\n");
  EXPECT_EQ(seen(server), std::vector<std::string>{"GET /assistant/get-ready"});
}

TEST(Ready, ServerErrorsEndTheCommand) {
  ScriptedServer server;
  // The "*" method and the trailing "*" make every get-ready route answer 503. The error is an API
  // problem, and nothing is printed.
  server.on("*", "/assistant/get-ready*", Reply{503, R"({"detail":"busy"})", {}});
  std::ostringstream out;
  Status s = readyRun(api::Client::New(server.base_url()), out, {}, false);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(api::AsProblem(s.error()), nullptr);
  EXPECT_EQ(out.str(), "");
}

// The offer, answered as a person at the terminal would.
struct Offer {
  std::string out;
  std::vector<std::string> requests;
};
// Answers the offer with `typed` as standard input against a fresh scripted server. That server
// refuses every start with the reason "test", so a started offer ends with "Not started: test".
// Returns what was printed and the requests the server saw.
Offer offer(const std::string& typed, const std::string& plan = kPlan) {
  ScriptedServer server;
  server.on("GET", "/assistant/get-ready", Reply{200, plan, {}});
  server.on("POST", "/assistant/get-ready/start", Reply{200, R"({"started":false,"reason":"test"})", {}});
  std::istringstream in(typed);
  std::ostringstream out;
  offerGetReadyOn(api::Client::New(server.base_url()), in, out);
  return {out.str(), seen(server)};
}

TEST(Ready, OfferAnswers) {
  TempHome home;
  const std::string start = "POST /assistant/get-ready/start ";
  struct Case {
    std::string typed;
    std::string start_body;  // "" when nothing is started
    std::string tail;        // the end of the output
  };
  // An empty line, the end of input and a padded "YES" all accept the recommended selection. After
  // "c", only the numbers 1 to 3 are kept, duplicates included, so "2 x 9 2" sends apple twice and
  // "0 -1 4" keeps nothing, which starts nothing. "n" declines.
  const std::vector<Case> cases = {
      {"\n", R"({"force":false,"selected":["web","apple"]})", "  Not started: test\n\n"},
      {"", R"({"force":false,"selected":["web","apple"]})", "  Not started: test\n\n"},  // end of input
      {"  YES\n", R"({"force":false,"selected":["web","apple"]})", "  Not started: test\n\n"},
      {"c\n2 x 9 2\n", R"({"force":false,"selected":["apple","apple"]})", "  Not started: test\n\n"},
      {"choose\n0 -1 4\n", "", "  Numbers to get, for example 1 3 5:   Everything is ready.\n\n"},
      {"n\n", "", "  Not now. `qov ready` shows the packages any time.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The marker is removed before each case, so every case gets the offer.
    std::filesystem::remove(home.path() / ".get_ready_offered");
    Offer o = offer(c.typed);
    EXPECT_EQ(home.read(".get_ready_offered"), "ok");
    ASSERT_GE(o.out.size(), c.tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - c.tail.size()), c.tail) << o.out;
    EXPECT_NE(o.out.find("[Y]es, [c]hoose, [n]ot now: "), std::string::npos);
    // The offer counts as started when the last request is the start POST.
    const bool started = !o.requests.empty() && o.requests.back().rfind(start, 0) == 0;
    if (c.start_body.empty()) {
      EXPECT_FALSE(started) << o.requests.back();
    } else {
      ASSERT_TRUE(started);
      EXPECT_EQ(o.requests.back(), start + c.start_body);
    }
  }
}

TEST(Ready, OfferIsMadeOncePerRuntimeHome) {
  TempHome home;
  Offer first = offer("n\n");
  EXPECT_FALSE(first.out.empty());
  // With the marker written by the first offer, the second prints nothing and sends no request.
  Offer again = offer("n\n");
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(again.requests.empty());

  // Nothing recommended: the marker is written, nothing is shown.
  TempHome other;
  // A second TempHome made in the same test: an empty plan shows nothing but still writes the
  // marker into it.
  Offer none = offer("y\n", R"({"packages":[],"selected":[]})");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(other.read(".get_ready_offered"), "ok");
}

TEST(Ready, OfferWithoutAPlanTriesAgainNextTime) {
  TempHome home;
  ScriptedServer server;
  // The plan request fails, so no marker is written and the offer is made again next time.
  server.on("GET", "/assistant/get-ready", Reply{500, "{}", {}});
  std::istringstream in("y\n");
  std::ostringstream out;
  offerGetReadyOn(api::Client::New(server.base_url()), in, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".get_ready_offered"));
}

TEST(Ready, OfferNeedsATerminal) {
  TempHome home;
  // The test's standard input and output are no terminal: nothing is asked and no marker is written.
  StdoutCapture capture;
  ASSERT_TRUE(capture.start().ok());
  offerGetReady();
  EXPECT_EQ(capture.finish(), "");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".get_ready_offered"));
}

TEST(Ready, CommandUsesTheConfiguredServer) {
  TempHome home;
  ScriptedServer server;
  server.on("GET", "/assistant/get-ready", Reply{200, R"({"packages":[{"title":"Web tools","ready":true}]})", {}});
  server.on("GET", "/assistant/get-ready/status", Reply{200, R"({"status":"idle"})", {}});
  // Runs the root command in-process with these arguments. Host and port point at the scripted
  // server, and with no action `ready` fetches the plan and then the status.
  const auto [out, error] =
      qov::testing::run_command({"--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "ready"});
  ASSERT_FALSE(error) << error->message();
  EXPECT_NE(out.find("  1. Web tools                Ready\n"), std::string::npos) << out;
  EXPECT_EQ(seen(server), (std::vector<std::string>{"GET /assistant/get-ready", "GET /assistant/get-ready/status"}));
}

}  // namespace
}  // namespace qov::cmd
