// Finding, building and serving a project's site: fixture projects made in a temporary folder, npm builds that
// need no network (no registry packages; `next` is a local file: package).
#include <gtest/gtest.h>

#include <fstream>

#include "core/assistant/deliver/deliver.h"
#include "lib/browser.h"
#include "lib/process.h"
#include "tests/support/http_probe.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/browser/files.h"

namespace core::assistant::deliver {
namespace {

namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using qov::testing::put;

// A package whose build writes index.html into each of `outs` (through node, offline).
std::string built_package(const std::vector<std::string>& outs, const std::string& deps = "{}") {
  // The script is one line of JavaScript run by `node -e` inside double quotes, so it uses only
  // single quotes. For example, outs {"build", "dist"} makes both folders, each with an index.html
  // naming its folder, and then prints "built ok", which the tests look for in the log.
  std::string js = "const fs=require('fs');";
  for (const auto& o : outs) js += "fs.mkdirSync('" + o + "',{recursive:true});fs.writeFileSync('" + o + "/index.html','<p>" + o + "</p>');";
  js += "console.log('built ok')";
  // `deps` becomes devDependencies. The default "{}" leaves npm install nothing to fetch.
  return Json{{"name", "site"}, {"version", "1.0.0"}, {"scripts", {{"build", "node -e \"" + js + "\""}}},
              {"devDependencies", Json::parse(deps)}}
      .dump();
}

// Each test gets a fresh temporary project and a caller into the deliver module. `find` passes the
// folder as the only positional argument of find_site and returns its kind, root and log.
class FindSite : public ::testing::Test {
 protected:
  Json find(const fs::path& cwd) { return call("find_site", Json::array({cwd.string()})); }
  TempDir project{"qov-site"};
  ModuleCalls call{module()};
};

TEST_F(FindSite, PlainFilesNeedNoBuild) {
  put(project / "index.html", "<p>top</p>");
  // A sub-folder's package.json without a build script is passed over.
  put(project / "tools" / "package.json", R"({"name": "tools"})");
  // An index.html at the top with no package.json there gives a static site rooted at the project
  // with an empty log, because nothing is built.
  EXPECT_EQ(find(project.path()), (Json{{"kind", "static"}, {"root", project.dir()}, {"log", ""}}));
}

TEST_F(FindSite, CandidatesSkipHiddenNodeModulesAndExpoFolders) {
  for (const char* skipped : {".next", ".git", "node_modules", "node_modules_old"})
    put(project / skipped / "index.html", "x");
  // Every folder above is skipped, including node_modules_old. With nothing else to serve, the
  // result is an error that names both missing files, and the root stays the project folder.
  EXPECT_EQ(find(project.path()),
            (Json{{"kind", "error"}, {"root", project.dir()}, {"log", "no index.html and no package.json"}}));
  // An Expo app (even the project folder itself) is not a website; the match is case-sensitive.
  put(project / "index.html", "x");
  put(project / "app.json", R"({"expo": {"name": "a"}})");
  put(project / "mobile" / "app.json", R"({"expo": {}})");
  put(project / "mobile" / "index.html", "x");
  put(project / "web" / "app.json", R"({"name": "Expo-like"})");
  put(project / "web" / "index.html", "x");
  // The project folder and mobile hold app.json with an "expo" key, so both are passed over. web's
  // app.json has no such key, so web is the root found.
  EXPECT_EQ(find(project.path())["root"], (project / "web").string());
}

TEST_F(FindSite, AStaticRootWithALinkOutOfTheProjectIsRefused) {
  TempDir outside{"qov-outside"};
  put(outside / "secret.txt", "s");
  put(project / "index.html", "x");
  // assets is a directory link to a folder outside the project, so serving the project folder
  // would expose files beyond it.
  fs::create_directory_symlink(outside.path(), project / "assets");
  Json site = find(project.path());
  EXPECT_EQ(site["kind"], "error");
  // The refusal is an error whose log names the link.
  EXPECT_NE(site["log"].get<std::string>().find("link leads out of the project"), std::string::npos);
  // A link that stays inside is fine.
  fs::remove(project / "assets");
  put(project / "real" / "a.txt", "a");
  fs::create_directory_symlink(project / "real", project / "assets");
  EXPECT_EQ(find(project.path())["kind"], "static");
}

TEST_F(FindSite, NpmProjectsAreBuiltAndTheirOutputFolderServed) {
  // Two sub-folders with build scripts: name order picks app; dist wins over build.
  put(project / "web" / "package.json", built_package({"dist"}));
  put(project / "app" / "package.json", built_package({"build", "dist"}));
  Json site = find(project.path());
  EXPECT_EQ(site["kind"], "static");
  // The root is the output folder inside the chosen sub-folder, not the sub-folder itself.
  EXPECT_EQ(site["root"], (project / "app" / "dist").string());
  // The build's printed output is carried into the log.
  EXPECT_NE(site["log"].get<std::string>().find("built ok"), std::string::npos);

  TempDir only_public{"qov-site"};
  put(only_public / "package.json", built_package({"public"}));
  // A build that writes only public/ still has its output served.
  EXPECT_EQ(find(only_public.path())["root"], (only_public / "public").string());

  TempDir nothing{"qov-site"};
  put(nothing / "package.json", built_package({"elsewhere"}));
  Json none = find(nothing.path());
  EXPECT_EQ(none["kind"], "error");
  EXPECT_EQ(none["root"], nothing.dir());
  // The output lands in a folder the search does not look in. The root falls back to the project
  // folder, and the log starts with the message (rfind at 0 is a starts-with test), followed by
  // the build output.
  EXPECT_EQ(none["log"].get<std::string>().rfind("built, but no index.html in dist/out/build\n", 0), 0u);
}

TEST_F(FindSite, NextIsServedByItsOwnServerUnlessExportedToOut) {
  put(project / "fake-next" / "package.json", R"({"name": "next", "version": "14.0.0"})");
  // `next` is installed from a local file: package, so npm needs no network. The build writes no
  // output folder.
  put(project / "package.json", built_package({}, R"({"next": "file:./fake-next"})"));
  Json next = find(project.path());
  EXPECT_EQ(next["kind"], "next");
  // With no exported output, the root is the project folder itself, for Next's own server.
  EXPECT_EQ(next["root"], project.dir());
  EXPECT_NE(next["log"].get<std::string>().find("built ok"), std::string::npos);

  TempDir exported{"qov-site"};
  put(exported / "fake-next" / "package.json", R"({"name": "next", "version": "14.0.0"})");
  put(exported / "package.json", built_package({"out"}, R"({"next": "file:./fake-next"})"));
  // When the build writes out/, that folder becomes the root.
  EXPECT_EQ(find(exported.path())["root"], (exported / "out").string());
}

TEST_F(FindSite, FailedInstallOrBuildIsAnErrorWithItsOutput) {
  // The project folder's own package.json is chosen even without a build script; the build then fails.
  put(project / "index.html", "x");
  put(project / "package.json", R"({"name": "top"})");
  Json site = find(project.path());
  EXPECT_EQ(site["kind"], "error");
  // The log starts with the failing step's message, followed by its output.
  EXPECT_EQ(site["log"].get<std::string>().rfind("npm run build failed\n", 0), 0u);

  // npm missing: the start error follows the message.
  TempDir bin{"qov-bin"};
  // An empty folder as PATH means npm cannot be started for the rest of this test.
  ScopedEnv path("PATH", bin.dir());
  Json missing = find(project.path());
  EXPECT_EQ(missing["kind"], "error");
  // Install runs before build, so its failure is the one reported.
  EXPECT_EQ(missing["log"].get<std::string>().rfind("npm install failed\n", 0), 0u);
  EXPECT_NE(missing["log"].get<std::string>().find("npm"), std::string::npos);
}

TEST(DeliverRun, KeepsTheTailOfOutputAndReportsFailuresAsCodeOne) {
  ModuleCalls call{module()};
  TempDir dir{"qov-run"};
  // The key is set only in the test's own environment. The second run checks that the child does
  // not inherit it.
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test-secret");
  // Standard output first, then standard error; only the last 4000 characters (not bytes) are kept.
  Json r = call("_run", Json::array({Json::array({"python3", "-c",
                                                  "import sys; print('START' + 'é' * 5000); "
                                                  "sys.stderr.write('END')"}),
                                     dir.dir()}));
  ASSERT_EQ(r[0], 0);
  std::string out = r[1];
  EXPECT_EQ(out.find("START"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "\nEND");
  // The output is 'START', 5000 'é', a newline and 'END', which is 5009 characters. Keeping the
  // last 4000 leaves 3996 'é' (2 bytes each in UTF-8) plus "\nEND", so 3996*2+4 = 7996 bytes, and
  // START is gone.
  EXPECT_EQ(out.size(), 3996u * 2 + 4);
  // No keys and no standard input reach the child.
  Json env = call("_run", Json::array({Json::array({"python3", "-c",
                                                    "import os, sys; print(os.environ.get('ANTHROPIC_API_KEY'), "
                                                    "repr(sys.stdin.read()))"}),
                                       dir.dir()}));
  EXPECT_EQ(env, Json::array({0, "None ''\n"}));
  // The child's own exit code is passed back unchanged.
  EXPECT_EQ(call("_run", Json::array({Json::array({"python3", "-c", "raise SystemExit(3)"}), dir.dir()}))[0], 3);
  Json missing = call("_run", Json::array({Json::array({"no-such-program-qov"}), dir.dir()}));
  EXPECT_EQ(missing[0], 1);
  // A program that cannot be started reports code 1 and an output that names it.
  EXPECT_NE(missing[1].get<std::string>().find("no-such-program-qov"), std::string::npos);
  // Here the arguments are given by name, with a one-second timeout. sleep 30 is stopped and
  // reported as code 1 with the timeout message.
  Json late = call("_run", Json{{"cmd", {"sleep", "30"}}, {"cwd", dir.dir()}, {"timeout", 1}});
  EXPECT_EQ(late[0], 1);
  EXPECT_NE(late[1].get<std::string>().find("timed out after 1 seconds"), std::string::npos);
}

TEST(DeliverServe, ServesTheFolderOnLoopbackAndStopsItsGroup) {
  TempDir site{"qov-site"};
  put(site / "index.html", "<p>served</p>");
  ModuleCalls call{module()};
  int port = call("_free_port", Json::array()).get<int>();
  EXPECT_GT(port, 1024);
  int pid = 0;
  {
    auto served = _serve(FoundSite{"static", site.dir(), ""});
    // The pid is kept so the group can be checked after the handle is gone.
    pid = served->pid();
    ASSERT_TRUE(served->ready());
    const std::string& url = served->url();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(url.back(), '/');
    int served_port = std::stoi(url.substr(17));
    auto answer = qov::testing::http_request(served_port, "GET", "/index.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<p>served</p>");
  }
  // Once `served` leaves its block, its whole process group has stopped.
  EXPECT_FALSE(qov::proc::group_alive(pid));
}

TEST(DeliverServe, AServerThatDiesIsNotWaitedForTwoMinutes) {
  TempDir site{"qov-site"};
  put(site / "package.json", R"({"name": "s", "scripts": {"start": "exit 3"}})");
  auto start = std::chrono::steady_clock::now();
  // The "next" kind is started through the package's start script, which here exits at once with
  // code 3.
  auto served = _serve(FoundSite{"next", site.dir(), ""});
  EXPECT_FALSE(served->ready());
  // Without the check of the child each try, the 120 tries cost at least 60 s of pauses.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  // A static root that does not exist throws instead of returning a handle.
  EXPECT_THROW(_serve(FoundSite{"static", (site / "missing").string(), ""}), py::FileNotFoundError);
}

}  // namespace
}  // namespace core::assistant::deliver
