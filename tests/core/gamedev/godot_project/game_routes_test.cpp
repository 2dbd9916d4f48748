// The game routes: a fixture Godot project detected from its files, the platforms, builds and GUT runs through the
// engine's stand-in inside the registered project's folder only, 501 where the engine or an uploader is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/db/models/models.h"
#include "core/gamedev/godot_project/godot_project.h"
#include "lib/py/url.h"
#include "tests/support/fake_godot.h"
#include "tests/support/fake_tools.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::godot_project {
namespace {

using qov::Json;
using qov::testing::json_of;

class GameRoutes : public ::testing::Test {
 protected:
  qov::testing::HostHarness host;
  qov::testing::TempDir work{"qov-game-work"};
  std::filesystem::path game = work.path() / "moss runner";

  GameRoutes() {
    std::filesystem::copy(std::filesystem::path(QOV_SOURCE_DIR) / "tests/fixtures/gamedev/godot_game", game,
                          std::filesystem::copy_options::recursive);
  }
  int64_t project() {
    return core::db::models::create_project(*host.database(), "Moss Runner", "", work.dir(), "game").id;
  }
};

TEST_F(GameRoutes, DetectsTheFixtureGodotProject) {
  qov::testing::FakeTools tools;  // no engine on PATH
  qov::testing::ScopedEnv no_bin("QOV_GODOT_BIN", nullptr);
  const int64_t id = project();
  auto r = host.handle("POST", "/game/detect/" + std::to_string(id) + "?project_path=" + py::quote_plus("moss runner"),
                       {}, "null");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), (Json{{"project_id", id},
                              {"project_path", game.string()},
                              {"name", "Moss Runner"},
                              {"main_scene", "res://main.tscn"},
                              {"engine_version", "4.2"},
                              {"export_presets",
                               {{{"name", "Web"}, {"platform", "Web"}}, {{"name", "Linux"}, {"platform", "Linux"}}}},
                              {"test_framework", "gut"},
                              {"engine_installed", false},
                              {"engine", "godot"}}));
  // Without a project, an absolute folder is read; a relative one, or one outside the project, is refused.
  r = host.handle("POST", "/game/detect/0?project_path=" + py::quote_plus(game.string()), {}, "null");
  EXPECT_EQ(json_of(r)["engine"], "godot");
  EXPECT_EQ(host.handle("POST", "/game/detect/0?project_path=.", {}, "null").status, 422);
  EXPECT_EQ(host.handle("POST", "/game/detect/" + std::to_string(id) + "?project_path=..", {}, "null").status, 422);
  EXPECT_EQ(host.handle("POST", "/game/detect/" + std::to_string(id) + "?project_path=%2Fetc", {}, "null").status, 422);
  EXPECT_EQ(host.handle("POST", "/game/detect/99?project_path=.", {}, "null").status, 404);
  work.write("web/index.html", "<canvas></canvas>");
  r = host.handle("POST", "/game/detect/" + std::to_string(id) + "?project_path=web", {}, "null");
  EXPECT_EQ(json_of(r)["engine"], "web");

  // No engine: builds and tests are 501; the uploads are 501 whatever is installed.
  r = host.post("/game/build/" + std::to_string(id), {{"project_path", "moss runner"}, {"target_platform", "Web"}});
  EXPECT_EQ(r.status, 501) << r.body;
  EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet");
  EXPECT_EQ(host.post("/game/test/" + std::to_string(id), {{"project_path", "moss runner"}}).status, 501);
  EXPECT_NE(host.post("/game/deploy/steam/1", {{"project_path", "."}}).body.find("SteamCMD"), std::string::npos);
  EXPECT_NE(host.post("/game/deploy/itch/1", {{"project_path", "."}}).body.find("butler"), std::string::npos);
  const Json platforms = json_of(host.get("/game/platforms"));
  EXPECT_EQ(platforms["engine_installed"], false);
  EXPECT_EQ(platforms["platforms"][0]["target"], "web");
  EXPECT_EQ(platforms["platforms"][0]["available"], false);
}

TEST_F(GameRoutes, BuildsAndTestsRunTheEngineInTheProjectsFolder) {
  qov::testing::FakeGodot godot;
  const int64_t id = project();
  const std::string base = std::to_string(id);
  auto r = host.post("/game/build/" + base, {{"project_path", "moss runner"}, {"target_platform", "StandaloneLinux64"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json built = json_of(r);
  EXPECT_EQ(built["success"], true);
  EXPECT_EQ(built["preset"], "Linux");
  EXPECT_EQ(built["output"], (game / "build/linux/Moss_Runner.x86_64").string());
  ASSERT_EQ(godot.argvs().size(), 1u);
  EXPECT_EQ(godot.argvs()[0], (Json{"godot", "--headless", "--path", game.string(), "--export-release", "Linux",
                                    (game / "build/linux/Moss_Runner.x86_64").string()}));
  EXPECT_TRUE(godot.calls()[0]["secrets"].empty());

  // The default target of the command line (StandaloneOSX) has no preset in this project.
  r = host.post("/game/build/" + base, {{"project_path", "moss runner"}, {"target_platform", "StandaloneOSX"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(json_of(r)["detail"].get<std::string>().find("no export preset for macOS"), std::string::npos) << r.body;
  EXPECT_EQ(host.post("/game/build/" + base, {{"project_path", "moss runner"}, {"target_platform", "PS5"}}).status, 422);
  EXPECT_EQ(host.post("/game/build/0", {{"project_path", game.string()}, {"target_platform", "Web"}}).status, 422);

  godot.scenario("1 failing test\n", "", 1);
  r = host.post("/game/test/" + base, {{"project_path", "moss runner"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json tested = json_of(r);
  EXPECT_EQ(tested["success"], false);
  EXPECT_EQ(tested["returncode"], 1);
  EXPECT_EQ(tested["log"], "1 failing test");
  EXPECT_EQ(godot.argvs().back(), (Json{"godot", "--headless", "--path", game.string(), "-s",
                                        "res://addons/gut/gut_cmdln.gd", "-gdir=res://test", "-gexit"}));
  EXPECT_EQ(json_of(host.get("/game/platforms"))["engine_installed"], true);
}

}  // namespace
}  // namespace core::gamedev::godot_project
