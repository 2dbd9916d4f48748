// The build brief and the agent tools through the server program, with every module of the host behind them: the
// brief a turn service gets from `qov-server call`, and the tool commands the brief names, run as the agent runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/process.h"
#include "lib/py/str.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;

const std::string kServerProgram = std::string(QOV_BINARY_DIR) + "/bin/qov-server";

class ServerProgram : public ::testing::Test {
 protected:
  qov::proc::Outcome run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    qov::proc::Options o;
    o.argv = {kServerProgram};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = cwd.empty() ? home.path() : cwd;
    o.env = {"HOME=" + home.dir(), "QOV_HOME=" + (home.path() / ".qov").string(),
             "QOV_SAMPLE_VIDEOS_URL=http://127.0.0.1:9/none"};
    o.timeout = std::chrono::seconds(60);
    auto r = qov::proc::run(o);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
  }
  qov::testing::TempDir home{"qov-brief-cmd"};
  qov::testing::TempDir project{"qov-brief-project"};
};

TEST_F(ServerProgram, CallGivesTheBriefWithCommandsThatRun) {
  const Json args = {{"vertical", "web"},
                     {"picks", {{"type", "other"},
                                {"sections", Json::array({"hero", "callme"})},
                                {"data", "qov"},
                                {"payments", "stripe"},
                                {"_text", {{"type", "a bakery \"with\" cakes"}}}}},
                     {"prompt", "A site for my bakery"},
                     {"repo", project.dir()}};
  const auto r = run({"call", "core.assistant.build_cards", "brief", args.dump()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string text = Json::parse(r.out).get<std::string>();
  const auto lines = py::split(text, "\n");
  EXPECT_EQ(lines[0], "BUILD BRIEF (the user's picks on Qov's choice card) \u2014 A site for my bakery");
  EXPECT_EQ(lines[3], "  - What kind of product, their own answer: \"a bakery \\\"with\\\" cakes\"");
  EXPECT_TRUE(lines[4].starts_with("- Language:"));
  // Nobody holds the owner right here: Qov's own test database is not used.
  EXPECT_EQ(text.find("--target qov"), std::string::npos);

  // Each tool command the brief names is this program's tool command and runs from the project folder.
  const std::string command = kServerProgram + " tool ";
  for (const char* tool : {"qov_backend", "qov_payments"}) {
    EXPECT_NE(text.find("`" + command + tool), std::string::npos) << tool;
  }
  std::ofstream(project.path() / "qov-tables.json") << "{\"contact\": {\"name\": \"text\"}}";
  const auto setup = run({"tool", "qov_backend", "setup"}, project.path());
  EXPECT_EQ(setup.exit_code, 3) << setup.err;
  EXPECT_NE(setup.err.find("not ready yet"), std::string::npos);
  const auto create = run({"tool", "qov_payments", "create", "--name", "Cake box", "--price", "12", "--currency", "eur"},
                          project.path());
  EXPECT_EQ(create.exit_code, 3) << create.err;
  const auto image = run({"tool", "qov_image", "--prompt", "a cake", "--out", "images/cake.png"}, project.path());
  EXPECT_EQ(image.exit_code, 3) << image.err;
  EXPECT_NE(image.err.find("picture maker is not installed"), std::string::npos);
}

TEST_F(ServerProgram, ToolUsage) {
  const auto help = run({"tool", "qov_image", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with(kServerProgram + " tool qov_image --prompt")) << help.out;
  EXPECT_EQ(run({"tool"}).exit_code, 2);
  const auto unknown = run({"tool", "qov_teleport"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("no tool named 'qov_teleport'"), std::string::npos);
  EXPECT_EQ(run({"tool", "qov_backend", "--target", "mine", "check"}).exit_code, 2);
}

}  // namespace
