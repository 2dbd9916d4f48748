// The Ollama routes against the fake Ollama of tests/support: installed (the program on PATH) and running (the API
// answers) told apart, models listed, pulled and removed, Ollama's refusals passed on, and a start that runs
// `ollama serve` and waits for it to answer.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "core/config/config.h"
#include "core/ollama/ollama.h"
#include "lib/process.h"
#include "sdk/module_context.h"
#include "tests/support/fake_provider.h"
#include "tests/support/fake_tools.h"
#include "tests/support/host_harness.h"
#include "tests/support/manual_clock.h"
#include "tests/support/real_host.h"

namespace core::ollama {
namespace {

using qov::testing::json_of;

// env hands the home directory and the fake provider to the code under test, so host and fake are
// declared before it.
class Ollama : public ::testing::Test {
 protected:
  qov::testing::FakeProvider fake;
  qov::testing::HostHarness host;
  qov::testing::ProviderEnv env{host.home().dir(), &fake};
  qov::testing::FakeTools tools;  // no ollama program unless a test adds one
};

// "Installed" depends only on the program being found and "running" only on the API answering, so
// each is set up on its own.
TEST_F(Ollama, StatusTellsInstalledFromRunning) {
  // A 500 from the version endpoint counts as not running; install_url is present either way, and
  // version appears only while the API answers.
  fake.reply("/api/version", 500, "{}");
  auto r = host.get("/ollama/status");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), (Json{{"is_installed", false}, {"is_running", false}, {"models", Json::array()},
                              {"install_url", "https://ollama.com/download"}}));

  tools.add("ollama");
  // Models are listed in the order the fake serves them.
  fake.ollama_serves("0.5.7", {"llama3:latest", "codellama:13b"});
  EXPECT_EQ(json_of(host.get("/ollama/status")),
            (Json{{"is_installed", true}, {"is_running", true}, {"version", "0.5.7"},
                  {"models", {"llama3:latest", "codellama:13b"}}, {"install_url", "https://ollama.com/download"}}));
  EXPECT_EQ(json_of(host.get("/ollama/models")), (Json{{"models", {"llama3:latest", "codellama:13b"}}}));
}

// A pull is a single request to /api/pull with streaming off; afterwards the model shows in the
// list.
TEST_F(Ollama, ModelsArePulledAndDeleted) {
  fake.ollama_serves("0.5.7", {});
  auto r = host.post("/ollama/models/pull", {{"model", "codellama:13b"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), (Json{{"model", "codellama:13b"}, {"status", "success"}}));
  EXPECT_EQ(fake.bodies("/api/pull").back(), (Json{{"model", "codellama:13b"}, {"stream", false}}));
  EXPECT_EQ(json_of(host.get("/ollama/models"))["models"], Json({"codellama:13b"}));

  // Ollama's own error text for an unknown model is passed through under a 502.
  r = host.post("/ollama/models/pull", {{"model", "missing-model"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(json_of(r)["detail"], "pull model manifest: file does not exist");
  // A model name that looks like a path or like a command-line option is refused as a 422.
  EXPECT_EQ(host.post("/ollama/models/pull", {{"model", "../etc"}}).status, 422);
  EXPECT_EQ(host.post("/ollama/models/pull", {{"model", "-rf"}}).status, 422);

  // Deleting the same model twice gives 404 the second time, so Ollama's "not found" is passed on.
  r = host.handle("DELETE", "/ollama/models", {}, R"({"model":"codellama:13b"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), (Json{{"model", "codellama:13b"}, {"deleted", true}}));
  EXPECT_EQ(host.handle("DELETE", "/ollama/models", {}, R"({"model":"codellama:13b"})").status, 404);
}

// The base URL comes from the ollama_base_url setting, with any trailing slash removed.
TEST_F(Ollama, NotRunningIsServerDownAndTheBaseIsASetting) {
  sdk::ModuleContext ctx = sdk::standalone_context("core.ollama", host.home().path());
  // A free, unbound port makes every call fail to connect, which the routes report as a 503 of
  // kind server_down.
  const int closed = qov::testing::free_port();
  core::config::repository(ctx)->set("ollama_base_url", "http://127.0.0.1:" + std::to_string(closed) + "/");
  EXPECT_EQ(_base_url(ctx), "http://127.0.0.1:" + std::to_string(closed));
  auto r = host.get("/ollama/models");
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(json_of(r)["problem"]["kind"], "server_down");
  EXPECT_EQ(host.handle("DELETE", "/ollama/models", {}, R"({"model":"llama3"})").status, 503);
  // A base URL with a scheme other than http is refused as a 422 rather than tried.
  core::config::repository(ctx)->set("ollama_base_url", "ftp://127.0.0.1:1");
  EXPECT_EQ(host.get("/ollama/models").status, 422);
}

// Without the program on the path, start cannot run anything and answers 501 of kind
// not_ready_yet.
TEST_F(Ollama, StartRunsServeAndWaitsForItToAnswer) {
  fake.reply("/api/version", 500, "{}");
  auto r = host.post("/ollama/start", nullptr);
  EXPECT_EQ(r.status, 501) << r.body;
  EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet");

  // The stand-in says it started, then stays up; the API answers once it has.
  const std::string marker = tools.dir() + "/serving";
  // The script creates the marker and then sleeps, so its process stays alive while start waits.
  tools.add_script("ollama", ": > '" + marker + "'\nexec /bin/sleep 120");
  // The API answers only after the script has run, so start has to keep polling after it launches
  // serve; if the marker never appears, the fake never serves and the status assertion below
  // fails.
  std::thread flip([&] {
    if (qov::testing::eventually([&] { return std::filesystem::exists(marker); })) {
      fake.ollama_serves("0.5.7", {});
    }
  });
  r = host.post("/ollama/start", nullptr);
  flip.join();
  ASSERT_EQ(r.status, 200) << r.body;
  const Json started = json_of(r);
  EXPECT_EQ(started["started"], true);
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(tools.calls("ollama"), std::vector<std::string>{"serve"});
  // The returned pid leads a process group, and ending that group stops the sleeping script.
  const pid_t pid = started["pid"].get<pid_t>();
  EXPECT_TRUE(qov::proc::terminate_group(pid, std::chrono::seconds(5)).ok());
  // Running already: nothing more is started.
  EXPECT_EQ(json_of(host.post("/ollama/start", nullptr)), (Json{{"started", false}, {"running", true}}));
  EXPECT_EQ(tools.calls("ollama").size(), 1u);
}

}  // namespace
}  // namespace core::ollama
