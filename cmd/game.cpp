// `qov game`: build, test and publish the user's games through the local server's game routes. Each subcommand
// sends one request on the package's default client and prints the server's answer as indented JSON.
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/helpers.h"
#include "internal/api/client.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

namespace {

// Long help for the group. Its subcommand list is a fixed string, not built from the registrations
// below, so it must be edited when they change.
constexpr const char* kGameLong =
    "Qov works out by itself how a game is made, from its files, and gets the tools it needs (see\n"
    "qov setup --for games). Publish a build to your Steam page or to your itch.io page.\n"
    "\n"
    "Subcommands:\n"
    "  detect        Find out how the game is made\n"
    "  build         Build the game for a computer, a phone or the web\n"
    "  test          Run the game's automated tests\n"
    "  deploy-steam  Publish to Steam\n"
    "  deploy-itch   Publish to itch.io\n"
    "  platforms     List what the game can be built for";

// Prints the answer, or wraps the failure in the subcommand's sentence.
Status show(const Result<Json>& answer, std::string_view fails) {
  // fails is a format holding %w, so a failure reads like "build failed: " followed by the cause.
  // A success prints the whole answer as JSON.
  if (!answer) return Error::wrap(fails, answer.error());
  printJSON(*answer);
  return {};
}

// Gives the route suffix for the --project flag, so project 7 gives "/7".
std::string projectPath(Command& c) { return "/" + std::to_string(c.GetInt64("project")); }

// The routes passed here end in '/', so "game/build/" with project 7 posts to "game/build/7".
Status post(Command& c, const std::string& route, const Json& body, std::string_view fails) {
  return show(api::Post(route + std::to_string(c.GetInt64("project")), body), fails);
}

}  // namespace

void registerGame(Command& root) {
  // project and path are persistent, so every subcommand below accepts -p and --path, and --path
  // defaults to the current directory.
  Command& game = root.add({
      .use = "game",
      .short_help = "Build, test and publish your games",
      .long_help = kGameLong,
      .persistent_flags = {flags::Int64("project", "Project ID").Short("p"),
                           flags::String("path", "Project path on disk", ".")},
  });
  game.add({.use = "detect",
            .short_help = "Find out how the game is made, from its files",
            .args = ArbitraryArgs,
            .run = [](Command& c, const Args&) -> Status {
              std::string path = c.GetString("path");
              // An explicitly empty --path falls back to "." as well.
              if (path.empty()) path = ".";
              // detect sends the escaped path in the query and posts a null body. With project 7
              // and the default path, the route is "game/detect/7?project_path=.".
              return show(api::Post("game/detect" + projectPath(c) + "?project_path=" + api::QueryEscape(path),
                                    nullptr),
                          "detect failed: %w");
            }});
  game.add({.use = "build",
            .short_help = "Build game for target platform",
            .args = ArbitraryArgs,
            .flags = {flags::String("target", "Target platform (e.g. StandaloneWindows64, macOS, Web)", "StandaloneOSX")},
            .run = [](Command& c, const Args&) -> Status {
              // The build target comes from --target, StandaloneOSX when not given, and is sent
              // with the project path.
              return post(c, "game/build/",
                          {{"project_path", c.GetString("path")}, {"target_platform", c.GetString("target")}},
                          "build failed: %w");
            }});
  game.add({.use = "test",
            .short_help = "Run automated game tests",
            .args = ArbitraryArgs,
            .run = [](Command& c, const Args&) -> Status {
              // test sends only the project path in its body.
              return post(c, "game/test/", {{"project_path", c.GetString("path")}}, "test failed: %w");
            }});
  game.add({.use = "deploy-steam",
            .short_help = "Deploy build to Steam via SteamCMD",
            .args = ArbitraryArgs,
            .flags = {flags::String("build-path", "Path to built game files"),
                      flags::String("steam-user", "Steam username"), flags::String("app-id", "Steam App ID")},
            .run = [](Command& c, const Args&) -> Status {
              // The flag names differ from the body keys: steam-user goes as steam_username,
              // build-path as build_path and app-id as app_id.
              return post(c, "game/deploy/steam/",
                          {{"project_path", c.GetString("path")},
                           {"build_path", c.GetString("build-path")},
                           {"steam_username", c.GetString("steam-user")},
                           {"app_id", c.GetString("app-id")}},
                          "steam deploy failed: %w");
            }});
  game.add({.use = "deploy-itch",
            .short_help = "Deploy build to itch.io via butler",
            .args = ArbitraryArgs,
            .flags = {flags::String("build-path", "Path to built game files"),
                      flags::String("itch-user", "itch.io username"),
                      flags::String("game-name", "Game name on itch.io (its address slug)"),
                      flags::String("channel", "itch.io channel (windows, mac, linux, web)", "windows")},
            .run = [](Command& c, const Args&) -> Status {
              // The itch.io channel defaults to windows. The other flags go under their
              // underscored keys.
              return post(c, "game/deploy/itch/",
                          {{"project_path", c.GetString("path")},
                           {"build_path", c.GetString("build-path")},
                           {"itch_user", c.GetString("itch-user")},
                           {"game_name", c.GetString("game-name")},
                           {"channel", c.GetString("channel")}},
                          "itch deploy failed: %w");
            }});
  game.add({.use = "platforms",
            .short_help = "List what the game can be built for",
            .args = ArbitraryArgs,
            .run = [](Command&, const Args&) -> Status {
              // platforms is the one subcommand that uses neither the project nor the path, and it
              // sends a GET instead of a POST.
              return show(api::Get("game/platforms"), "failed to list platforms: %w");
            }});
}

}  // namespace qov::cmd
