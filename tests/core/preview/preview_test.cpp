// Live previews through the host: a static folder and an npm start script served on loopback, reached with curl,
// stopped; a server that never answers; a folder outside every project.
#include <gtest/gtest.h>

#include "core/preview/preview.h"
#include "lib/process.h"
#include "tests/support/host_harness.h"
#include "tests/support/temp_dir.h"

namespace core::preview {
namespace {

namespace fs = std::filesystem;
using qov::testing::json_of;

// What curl fetches from `url` ("" when it cannot connect).
std::string curl(const std::string& url) {
  // Runs curl as a child process and returns its body, or "" when it could not fetch.
  qov::proc::Options o;
  o.argv = {"curl", "-s", "--max-time", "20", url};
  // The process timeout is longer than curl's own 20 s limit, so curl normally gives up first and
  // reports failure through its exit code.
  o.timeout = std::chrono::seconds(30);
  auto r = qov::proc::run(o);
  // Any failure to start curl or any nonzero exit, such as a refused connection, yields "", which
  // the tests use to show that a preview has stopped.
  return r.ok() && r->exit_code == 0 ? r->out : std::string();
}

struct PreviewFixture : ::testing::Test {
  qov::testing::HostHarness host;
  qov::testing::TempDir work{"qov-preview"};
  // The destructor body runs before any member is destroyed, so previews a test leaves running end
  // while the host and the work folder still exist.
  ~PreviewFixture() override { stop_all(); }
  fs::path project(const std::string& name) {
    const fs::path p = work.path() / name;
    fs::create_directories(p);
    // Previews are only started inside folders registered as projects, which is why each project
    // is created through the host first.
    EXPECT_EQ(host.post("/projects", Json{{"name", name}, {"location", p.string()}}).status, 201);
    return p;
  }
};

TEST_F(PreviewFixture, StaticFilesAndAStartScriptAreServedUntilStopped) {
  const fs::path site = project("site");
  work.write("site/public/index.html", "<h1>Static shop</h1>");
  // project_id is sent as the string "1" here and as the number 2 below; both forms must be
  // accepted.
  auto started = host.post("/preview/start", Json{{"project_path", site.string()}, {"project_id", "1"}});
  ASSERT_EQ(started.status, 200) << started.body;
  Json s = json_of(started);
  ASSERT_EQ(s["success"], true) << s.dump();
  EXPECT_EQ(s["kind"], "static");
  const std::string url = s["url"];
  // rfind at position 0 is a prefix test: the preview must be served on the loopback address.
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(curl(url + "/index.html").find("Static shop"), std::string::npos);
  EXPECT_EQ(json_of(host.get("/preview/status/1"))["url"], url);

  const fs::path app = project("app");
  work.write("app/package.json", R"({"name":"app","scripts":{"start":"node server.js"}})");
  work.write("app/server.js",
             "require('http').createServer((q, r) => r.end('node says hi ' + (process.env.OPENAI_API_KEY || 'no key')))"
             ".listen(+process.env.PORT, process.env.HOST);\n");
  // The key is set in the test's own environment only around the start call; the expected "no key"
  // reply shows that the child server must not inherit it.
  setenv("OPENAI_API_KEY", "sk-secret", 1);
  auto node = json_of(host.post("/preview/start", Json{{"project_path", app.string()}, {"project_id", 2}}));
  // Unset at once so no later request or test sees the variable.
  unsetenv("OPENAI_API_KEY");
  ASSERT_EQ(node["success"], true) << node.dump();
  EXPECT_EQ(node["kind"], "script");
  // The server listens on the PORT and HOST it is given, so this reply shows that the preview
  // passed both to the child.
  EXPECT_EQ(curl(node["url"].get<std::string>()), "node says hi no key");

  EXPECT_EQ(json_of(host.post("/preview/stop/1", nullptr))["success"], true);
  // A second stop of the same id reports false because nothing is left to stop.
  EXPECT_EQ(json_of(host.post("/preview/stop/1", nullptr))["success"], false);
  EXPECT_EQ(json_of(host.get("/preview/status/1"))["success"], false);
  EXPECT_EQ(curl(url + "/index.html"), "");

  // The host's stop ends the rest.
  stop_all();
  // The script preview is gone after stop_all, both in the host's status and on the wire.
  EXPECT_EQ(json_of(host.get("/preview/status/2"))["success"], false);
  EXPECT_EQ(curl(node["url"].get<std::string>()), "");
}

TEST_F(PreviewFixture, AServerThatEndsAtOnceIsReportedAndOutsideFoldersRefused) {
  const fs::path app = project("broken");
  // A "dev" script that writes "cannot start" to stderr and exits with code 3; start must fail and
  // carry that text in its error.
  work.write("broken/package.json", R"({"scripts":{"dev":"node -e \"console.error('cannot start'); process.exit(3)\""}})");
  Json failed = json_of(host.post("/preview/start", Json{{"project_path", app.string()}, {"project_id", "5"}}));
  EXPECT_EQ(failed["success"], false);
  EXPECT_NE(failed["error"].get<std::string>().find("cannot start"), std::string::npos) << failed.dump();
  EXPECT_EQ(json_of(host.get("/preview/status/5"))["success"], false);

  // The work folder holds the projects but is not itself a project, so starting there is refused
  // with 403.
  auto outside = host.post("/preview/start", Json{{"project_path", work.path().string()}, {"project_id", "6"}});
  EXPECT_EQ(outside.status, 403);
  // An id shaped like a path, such as "../x", is rejected with 422 even for a valid project
  // folder.
  auto bad_id = host.post("/preview/start", Json{{"project_path", app.string()}, {"project_id", "../x"}});
  EXPECT_EQ(bad_id.status, 422);
}

}  // namespace
}  // namespace core::preview
