// `qov ollama`, `qov game` and `qov platforms` against a real `qov-server serve`: Ollama through the fake Ollama,
// a fixture Godot project detected, and the clouds' status and refusals as the host answers them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/cmd/qov_run.h"
#include "tests/support/fake_provider.h"
#include "tests/support/fake_tools.h"
#include "tests/support/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::testing::QovRan;

TEST(LocalToolsRoundTrip, OllamaGameAndPlatformsAgainstTheHost) {
  qov::testing::TempDir home{"qov-tools-rt"};
  qov::testing::TempDir work{"qov-tools-game"};
  // The fake serves Ollama 0.5.7 with one model. FakeTools puts an `ollama` program first on the
  // host's PATH, and its call log is checked after `ollama start`.
  qov::testing::FakeProvider ollama;
  qov::testing::FakeTools tools;
  tools.add("ollama");
  ollama.ollama_serves("0.5.7", {"llama3:latest"});
  qov::testing::RealHost host{home.path().string()};
  qov::Status s = host.start({"OLLAMA_HOST=" + ollama.ollama_host(), "PATH=" + tools.dir() + ":/usr/bin:/bin",
                              "QOV_GODOT_BIN="});
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto qov = [&](const std::vector<std::string>& args) { return qov::testing::qov_at(home.dir(), host.port(), args); };

  QovRan r = qov({"ollama", "status"});
  EXPECT_EQ(r.out, "Ollama Status\n─────────────────────────────\n  Installation: ✓ Installed  (0.5.7)\n"
                   "  Service:      ✓ Running\n  Models (1):\n    • llama3:latest\n")
      << r.err;
  // The pull adds the model to the fake, so the listing then shows both models in the order they
  // arrived.
  EXPECT_EQ(qov({"ollama", "pull", "codellama:13b"}).out,
            "Pulling codellama:13b (this may take a while)...\n✓ codellama:13b downloaded successfully\n");
  EXPECT_EQ(qov({"ollama", "models"}).out, "Installed models:\n  • llama3:latest\n  • codellama:13b\n");
  EXPECT_EQ(qov({"ollama", "delete", "llama3:latest"}).out, "✓ llama3:latest deleted\n");
  // Deleting the same model a second time fails with exit 1 and the delete prefix on standard
  // error.
  r = qov({"ollama", "delete", "llama3:latest"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("failed to delete model: ", 0), 0u) << r.err;
  r = qov({"ollama", "start"});
  EXPECT_EQ(r.out, "Starting Ollama...\n✓ Ollama started\n") << r.err;  // already running: nothing started
  // The fake program's call log must be empty: start only found the running service.
  EXPECT_TRUE(tools.calls("ollama").empty());

  // A game: the fixture Godot project in a registered project's folder.
  std::filesystem::copy(std::filesystem::path(QOV_SOURCE_DIR) / "tests/fixtures/gamedev/godot_game",
                        work.path() / "moss", std::filesystem::copy_options::recursive);
  qov::proc::Options o;
  // The project is made by a direct `qov-server call` under the same home, with the copied fixture
  // inside its location, so `--path moss` below is relative to that folder.
  o.argv = {QOV_BINARY_DIR "/bin/qov-server", "call", "core.db.models", "create_project",
            qov::Json{{"name", "Moss"}, {"location", work.dir()}}.dump()};
  o.env = {"QOV_HOME=" + home.dir()};
  o.timeout = std::chrono::seconds(30);
  auto made = qov::proc::run(o);
  ASSERT_TRUE(made.ok() && made->success()) << (made.ok() ? made->err : made.error().message());
  // The call's standard output is the new row as JSON; its numeric id is turned into the text the
  // CLI takes.
  const std::string id = std::to_string(qov::Json::parse(made->out)["id"].get<int64_t>());
  r = qov({"game", "detect", "-p", id, "--path", "moss"});
  ASSERT_EQ(r.code, 0) << r.err;
  // `game detect` prints its result as JSON. The fixture reads as a Godot project named Moss
  // Runner, and engine_installed is false on this host.
  const qov::Json detected = qov::Json::parse(r.out);
  EXPECT_EQ(detected["engine"], "godot");
  EXPECT_EQ(detected["name"], "Moss Runner");
  EXPECT_EQ(detected["engine_installed"], false);
  // The host refuses the build: exit 1, and a message starting with the build prefix.
  r = qov({"game", "build", "-p", id, "--path", "moss", "--target", "Web"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("build failed: This is not ready yet.", 0), 0u) << r.err;

  // Platforms: the list asks nothing; AWS says what is stored; Netlify is the host's refusal.
  EXPECT_EQ(qov({"platforms", "list"}).code, 0);
  EXPECT_EQ(qov({"platforms", "aws", "status"}).out,
            "✗ AWS is not configured: store aws_access_key_id and aws_secret_access_key\n");
  // The "Deploying to Netlify..." line reaches standard output before the host's refusal lands on
  // standard error.
  r = qov({"platforms", "netlify", "deploy", "-p", id});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Deploying to Netlify...\n");
  EXPECT_EQ(r.err.rfind("netlify deploy failed: This is not ready yet.", 0), 0u) << r.err;
}

}  // namespace
