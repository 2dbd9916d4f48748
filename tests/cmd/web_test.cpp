// `qov web`: the launch address, the web key, the launch code, the choice of browser and the whole launch against
// a real host opened by headless Chromium.
#include "cmd/web.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cmd/capture.h"
#include "cmd/root.h"
#include "internal/api/clientkey.h"
#include "internal/api/problem.h"
#include "lib/process.h"
#include "tests/cmd/command_run.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/fake_tools.h"
#include "tests/support/host_harness.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::FakeTools;
using qov::testing::HostHarness;
using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::TempDir;
using qov::testing::TempHome;

using WebRan = qov::testing::CommandRan;

WebRan web_run(std::vector<std::string> args) { return qov::testing::run_command(args); }

// webURL joins the base and "/app/launch" with exactly one slash, whether or not the base ends in
// "/". It puts the code in the fragment, form-encoded: "a+b/c d" becomes "a%2Bb%2Fc+d", a space
// turns into "+", and "~", "_", "." and "-" stay as they are.
TEST(Web, LaunchAddressEscapesTheCode) {
  EXPECT_EQ(webURL("http://127.0.0.1:47811/", "a+b/c d~e_f.g-h"),
            "http://127.0.0.1:47811/app/launch#code=a%2Bb%2Fc+d~e_f.g-h");
  // "&", "=" and "#" are escaped as %26, %3D and %23, so the whole code stays one value of the
  // "code" parameter in the fragment.
  EXPECT_EQ(webURL("http://localhost:5000", "x&y=z#"), "http://localhost:5000/app/launch#code=x%26y%3Dz%23");
}

// findAppBrowser gets the environment, the file test and the search-path lookup as callbacks, so
// each case describes a whole machine without touching the real one.
TEST(Web, ChoosingTheBrowser) {
  // An absent variable or command reads as "", and an absent file reads as false.
  struct Machine {
    std::set<std::string> files;
    std::map<std::string, std::string> path;  // command -> where the search path finds it
    std::map<std::string, std::string> env;
  };
  // Each case holds the flag value, the OS name, the machine, and the path that is wanted; ""
  // means no app-window browser was found.
  struct Case {
    const char* name;
    std::string flag;
    std::string os;
    Machine m;
    std::string want;
  };
  const std::string chrome = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
  const std::string brave = "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser";
  // The cases fix the search order: the flag as a file, then the flag as a command, then
  // QOV_BROWSER, then the OS's known commands and files. The fourth case resolves both
  // chromium-browser and chromium yet wants /b/chromium, so chromium is tried before
  // chromium-browser. On darwin only files count, and the first listed file that exists wins. On
  // windows the candidates are built from LOCALAPPDATA.
  const std::vector<Case> cases = {
      {"flag names a file", "/opt/b/chrome", "linux", {{"/opt/b/chrome"}, {{"chromium", "/usr/bin/chromium"}}, {}},
       "/opt/b/chrome"},
      {"flag names a command", "vivaldi", "linux", {{}, {{"vivaldi", "/usr/bin/vivaldi"}}, {}}, "/usr/bin/vivaldi"},
      {"missing flag falls to QOV_BROWSER", "nope", "linux",
       {{"/x/edge"}, {{"chromium", "/usr/bin/chromium"}}, {{"QOV_BROWSER", "/x/edge"}}}, "/x/edge"},
      {"then the known commands in order", "nope", "linux",
       {{}, {{"chromium-browser", "/b/chromium-browser"}, {"chromium", "/b/chromium"}}, {}}, "/b/chromium"},
      {"nothing on linux", "", "linux", {{}, {}, {}}, ""},
      {"mac files in order", "", "darwin", {{brave, chrome}, {{"google-chrome", "/usr/bin/google-chrome"}}, {}},
       chrome},
      {"mac ignores commands", "", "darwin", {{}, {{"google-chrome", "/usr/bin/google-chrome"}}, {}}, ""},
      {"windows folders", "", "windows",
       {{"C:\\Local\\Microsoft\\Edge\\Application\\msedge.exe"}, {}, {{"LOCALAPPDATA", "C:\\Local"}}},
       "C:\\Local\\Microsoft\\Edge\\Application\\msedge.exe"},
      {"a folder is not a browser", "/opt/dir", "linux", {{}, {}, {}}, ""},
  };
  // SCOPED_TRACE puts the case name on any failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Machine& m = c.m;
    std::string got = findAppBrowser(
        c.flag, c.os,
        [&](const std::string& k) {
          auto it = m.env.find(k);
          return it == m.env.end() ? std::string() : it->second;
        },
        [&](const std::string& f) { return m.files.count(f) > 0; },
        [&](const std::string& n) {
          auto it = m.path.find(n);
          return it == m.path.end() ? std::string() : it->second;
        });
    EXPECT_EQ(got, c.want);
  }
  // appBrowsers lists the candidate files and commands for an OS. On windows, with only
  // ProgramFiles set, it gives two files under "C:\PF" and no commands, and the unset LOCALAPPDATA
  // adds nothing.
  auto [files, commands] = appBrowsers("windows", [](const std::string& k) {
    return k == "ProgramFiles" ? std::string("C:\\PF") : std::string();
  });
  EXPECT_EQ(files, (std::vector<std::string>{"C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
                                             "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"}));
  EXPECT_TRUE(commands.empty());
}

// waitForQov probes /health until the answer names the qov service. Here the port answers as
// "other", so it must give up once the limit has passed.
TEST(Web, WaitingForAnotherProgramOnThePortGivesUp) {
  ScriptedServer server;
  server.on("GET", "/health", Reply{200, R"({"service":"other"})", {}});
  int waits = 0;
  qov::testing::ManualClock clock;
  // The limit is measured on the manual clock. The wait callback ran once over the whole wait,
  // although /health was probed three times.
  EXPECT_FALSE(waitForQov(WebClient{}, server.base_url(), std::chrono::milliseconds(1000), [&] { ++waits; }, clock));
  EXPECT_GE(clock.elapsed(), std::chrono::milliseconds(1000));
  EXPECT_EQ(waits, 1);
  // The third probe, at 1.4 s, is already past the 1000 ms limit, so there is no fourth.
  EXPECT_EQ(server.journal().size(), 3u);  // at 0, 0.7 and 1.4 s

  // Once /health says qov, the first probe succeeds and the callback never runs; this call uses
  // the default clock.
  server.on("GET", "/health", Reply{200, R"({"service":"qov"})", {}});
  waits = 0;
  EXPECT_TRUE(waitForQov(WebClient{}, server.base_url(), std::chrono::milliseconds(1000), [&] { ++waits; }));
  EXPECT_EQ(waits, 0);
}

// ensureWebKey tests the stored key with GET /app/api/hello. On a 401 it registers a new key
// through POST /assistant/client-key, stores it and returns it; on success it keeps the stored
// key.
TEST(Web, WebKeyIsReusedOrRegisteredAgain) {
  TempHome home;
  ScriptedServer server;
  // Only "good-key" in x-qov-client passes, so the stale key fails and the freshly registered one
  // succeeds.
  server.on("GET", "/app/api/hello", [](const Recorded& r) {
    auto it = r.headers.find("x-qov-client");
    const bool ok = it != r.headers.end() && it->second == "good-key";
    return Reply{ok ? 200 : 401, "{}", {}};
  });
  server.on("POST", "/assistant/client-key", Reply{200, R"({"key":"good-key"})", {}});
  // The proof goes only to the server that server.json describes.
  server.on("GET", "/health", Reply{200, R"({"service":"qov","instance":"inst-1"})", {}});
  home.write("server.json", Json{{"service", "qov"}, {"port", server.port()}, {"instance", "inst-1"}}.dump());
  const WebClient client;

  // The padded stale key is rejected and then overwritten: the file afterwards holds exactly
  // "good-key", with no whitespace.
  home.write("keys/web_client_key", "  stale-key\n");
  auto key = ensureWebKey(client, server.base_url(), home.path());
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "good-key");
  EXPECT_EQ(home.read("keys/web_client_key"), "good-key");
  // The key file is readable and writable by its owner only (mode 0600).
  struct stat st {};
  ASSERT_EQ(::stat(webKeyFile(home.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto posts = server.requests("POST", "/assistant/client-key");
  ASSERT_EQ(posts.size(), 1u);
  // The registration body is exactly {"name":"Qov web app"}, sent as JSON.
  EXPECT_EQ(Json::parse(posts[0].body), (Json{{"name", "Qov web app"}}));
  EXPECT_EQ(posts[0].headers["content-type"], "application/json");
  EXPECT_FALSE(posts[0].headers["x-qov-bootstrap"].empty());  // the local proof
  EXPECT_FALSE(std::filesystem::exists(home.path() / "keys/app_bootstrap.json"));  // cleaned up

  // The stored key works now: no second registration.
  auto again = ensureWebKey(client, server.base_url(), home.path());
  // The second call makes no further POST, which shows the stored key was accepted by hello.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(server.requests("POST", "/assistant/client-key").size(), 1u);
}

// Every registration answer below is refused, and no refusal may leave a key file behind.
TEST(Web, WebKeyRefusals) {
  TempHome home;
  // These globals set how long a pending approval is polled. They are shortened so the 202 case
  // ends in about 200 ms, and they are restored after the loop.
  const auto saved_limit = api::approvalTimeLimit;
  const auto saved_interval = api::approvalPollInterval;
  api::approvalTimeLimit = std::chrono::milliseconds(200);
  api::approvalPollInterval = std::chrono::milliseconds(20);
  struct Case {
    int status;
    std::string body;
    std::string message;
    std::string kind;  // of the problem, "" for a plain error
  };
  // A message is checked only where one is given. An empty kind means the error must not be an
  // api::Problem. A 202 "pending" answer leads to polling request r1 until the time limit; a 202
  // that isn't JSON, or a 200 with an empty key, counts as an unexpected answer.
  const std::vector<Case> cases = {
      {409, "{}", "Qov is working on a task right now. Run qov web again when it finishes, or stop the task first", ""},
      {202, R"({"status":"pending","request_id":"r1","poll":"p1","code":"ABCD","name":"Qov web app"})",
       "Qov did not allow the window yet. Allow it in the Qov app, then run qov web again", ""},
      {202, "not json", "", "unexpected_answer"},
      {200, R"({"key":""})", "", "unexpected_answer"},
      {403, R"({"detail":"no"})", "", "not_allowed"},
      {500, R"({"detail":"boom"})", "", "server_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedServer server;
    // hello always answers 401, so every case goes on to registration.
    server.on("GET", "/app/api/hello", Reply{401, "{}", {}});
    server.on("POST", "/assistant/client-key", Reply{c.status, c.body, {}});
    // The poll for r1 stays pending forever, so only approvalTimeLimit ends the 202 case.
    server.on("POST", "/assistant/client-key/requests/r1/poll", Reply{200, R"({"status":"pending"})", {}});
    auto key = ensureWebKey(WebClient{}, server.base_url(), home.path());
    ASSERT_FALSE(key.ok());
    if (!c.message.empty()) {
      EXPECT_EQ(key.error().message(), c.message);
    }
    const api::Problem* p = api::AsProblem(key.error());
    if (c.kind.empty()) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Kind, c.kind);
    }
    EXPECT_FALSE(std::filesystem::exists(webKeyFile(home.path())));
  }
  api::approvalTimeLimit = saved_limit;
  api::approvalPollInterval = saved_interval;
}

// launchCode posts an empty body with the web key in x-qov-client. It returns the code, or an
// error built from the status and the body.
TEST(Web, LaunchCodeAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string code;     // a success
    std::string message;  // else the error's text, or
    std::string kind;     // the problem's kind
  };
  // A 200 with a non-empty code succeeds. An empty code is an unexpected_answer problem. A 404
  // becomes a plain error asking for an update. A 401 whose body carries a problem passes that
  // problem's kind through.
  const std::vector<Case> cases = {
      {200, R"({"code":"c0de","expires_in":120})", "c0de", "", ""},
      {200, R"({"code":""})", "", "", "unexpected_answer"},
      {404, R"({"detail":"Not Found"})", "", "this Qov is older than the qov command; update Qov and run qov web again",
       ""},
      {401, R"({"problem":{"kind":"web_app_key","title":"This window needs a fresh start."}})", "", "", "web_app_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedServer server;
    server.on("POST", "/app/api/launch", Reply{c.status, c.body, {}});
    auto code = launchCode(WebClient{}, server.base_url(), "k1");
    auto sent = server.requests("POST", "/app/api/launch");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers["x-qov-client"], "k1");
    EXPECT_EQ(sent[0].body, "");
    if (!c.code.empty()) {
      ASSERT_TRUE(code.ok());
      EXPECT_EQ(*code, c.code);
      // A success has no error to inspect, so the rest of the loop body is skipped.
      continue;
    }
    ASSERT_FALSE(code.ok());
    if (!c.message.empty()) {
      EXPECT_EQ(code.error().message(), c.message);
    }
    if (!c.kind.empty()) {
      const api::Problem* p = api::AsProblem(code.error());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Kind, c.kind);
    }
  }
  // No answer at all is a transport problem.
  auto refused = launchCode(WebClient{}, "http://127.0.0.1:1", "k1");
  ASSERT_FALSE(refused.ok());
  // Unlike the 404 case, the error when nothing answers is an api::Problem.
  EXPECT_NE(api::AsProblem(refused.error()), nullptr);
}

// openWebWindow first tries the given browser as an app window. Failing that, it falls back to the
// system opener, and it reports which way it took in the returned text.
TEST(Web, OpeningTheWindow) {
  FakeTools tools;  // PATH holds only the fakes: no installed browser is found
  TempDir dir("qov-browser");
  const std::string browser = dir.file("my-browser");
  {
    std::ofstream s(browser);
    s << "#!/bin/sh\necho \"$*\" > '" << dir.file("args") << "'\n";
  }
  ::chmod(browser.c_str(), 0755);
  auto how = openWebWindow("http://127.0.0.1:9/app/launch#code=x", browser);
  ASSERT_TRUE(how.ok());
  EXPECT_EQ(*how, "in its own window");
  // The browser may run after openWebWindow has returned, so the test waits for the file to
  // appear.
  qov::testing::eventually([&] { return !dir.read("args").empty(); });
  // echo joins the arguments with spaces: first "--app=" with the URL, then "--new-window".
  EXPECT_EQ(dir.read("args"), "--app=http://127.0.0.1:9/app/launch#code=x --new-window\n");

  // No app-window browser: the system's opener, never a bare `open` here.
  tools.add("xdg-open");
  tools.add("open");
  // "no-such-browser" doesn't resolve, and the PATH holds only the fakes, so the call falls back
  // to the opener.
  how = openWebWindow("http://127.0.0.1:9/app/launch#code=y", "no-such-browser");
  ASSERT_TRUE(how.ok());
  EXPECT_EQ(*how, "in your browser");
  qov::testing::eventually([&] { return !tools.calls("xdg-open").empty(); });
  EXPECT_EQ(tools.calls("xdg-open"), std::vector<std::string>{"http://127.0.0.1:9/app/launch#code=y"});
  EXPECT_TRUE(tools.calls("open").empty());

  // Nothing to open with at all.
  tools.remove("xdg-open");
  // With no opener and no browser, opening fails instead of reporting success.
  EXPECT_FALSE(openWebWindow("http://127.0.0.1:9/", "").ok());
  // An address that would read as an option is never handed to the opener.
  tools.add("xdg-open");
  // An address that starts with "-" is refused before any process runs, both here and through
  // openBrowser.
  EXPECT_FALSE(runOpener("--help"));
  openBrowser("-x");
  EXPECT_TRUE(runOpener("http://127.0.0.1:9/"));
  // The two calls are the fallback above and the valid address just opened; neither "--help" nor
  // "-x" added one.
  EXPECT_EQ(tools.calls("xdg-open").size(), 2u);
}

TEST(Web, RemoteServerIsRefusedBeforeAnyCall) {
  TempHome home;
  // A --host other than this computer makes web fail at once, with nothing printed to stdout.
  WebRan r = web_run({"--no-server", "--host", "qov.example.org", "--port", "8080", "web", "--print"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "qov web opens the Qov running on this computer; the configured server is elsewhere");
  EXPECT_EQ(r.out, "");
}

// The headless browser of this machine, or "" when none is installed.
std::string headlessChromium() {
  // The first of these names found on the search path wins.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    if (auto p = proc::find_executable(name)) return p->string();
  }
  return "";
}

// The page's text after its scripts ran, as headless Chromium renders it.
std::string openHeadless(const std::string& chromium, const std::string& url) {
  // Each run gets its own throwaway profile directory, also used as HOME, so the two openings
  // below share no browser state.
  TempDir profile("qov-chromium");
  proc::Options o;
  // --virtual-time-budget lets the page's scripts run before --dump-dom prints the resulting DOM
  // to stdout; stderr is thrown away.
  o.argv = {chromium,
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--disable-dev-shm-usage",
            "--user-data-dir=" + profile.dir(),
            "--virtual-time-budget=10000",
            "--dump-dom",
            url};
  o.env = {"HOME=" + profile.dir()};
  o.stderr_to = proc::Redirect::discard();
  o.timeout = std::chrono::seconds(90);
  auto r = proc::run(o);
  // A failed run gives "", so the callers' text checks fail and show what came back.
  if (!r) return "";
  return r->out;
}

// This is the full path: a real host is listening, `qov web --print` registers a key and prints a
// launch address, and Chromium opens that address twice.
TEST(Web, LaunchInHeadlessChromiumRedeemsTheCodeOnce) {
  const std::string chromium = headlessChromium();
  if (chromium.empty()) GTEST_SKIP() << "no Chromium on this machine";
  HostHarness host;  // its runtime home is QOV_HOME while it lives
  const int port = host.listen();
  // As `qov-server serve` does: proofs are bound to this server, and server.json describes it.
  host.app().keys().bind_server("inst-test", port);
  std::ofstream(host.home().path() / "server.json")
      << Json{{"service", "qov"}, {"port", port}, {"instance", "inst-test"}}.dump();
  WebRan r = web_run({"--no-server", "--host", "127.0.0.1", "--port", std::to_string(port), "web", "--print"});
  ASSERT_FALSE(r.error) << r.error->message();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/app/launch#code=";
  // The output must begin with the launch address for this port.
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  // The first line is the address; the rest is the one-time-use warning.
  const std::string url = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(r.out.substr(url.size()),
            "\n  This address opens your Qov once, in the next two minutes. Keep it to yourself.\n");
  // The web key was registered through the local proof and stored apart from the CLI's own.
  EXPECT_FALSE(host.home().read("keys/web_client_key").empty());

  // The first opening redeems the code. The second must be refused, because each code works only
  // once.
  const std::string first = openHeadless(chromium, url);
  EXPECT_NE(first.find("The launch code was accepted."), std::string::npos) << first;
  const std::string second = openHeadless(chromium, url);
  EXPECT_NE(second.find("This launch address was used already or has expired."), std::string::npos) << second;

  // A second run reuses the stored key and gets a fresh code.
  WebRan again = web_run({"--no-server", "--host", "127.0.0.1", "--port", std::to_string(port), "web", "--print"});
  ASSERT_FALSE(again.error) << again.error->message();
  // A fresh code gives a different address, even though the key is reused.
  EXPECT_NE(again.out.substr(0, again.out.find('\n')), url);
}

}  // namespace
}  // namespace qov::cmd
