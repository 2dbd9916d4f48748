// The sales settings through the server program, as `qov-server call` reaches them on a fresh home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;

class SalesProgram : public ::testing::Test {
 protected:
  // Runs the built server binary's call subcommand on one function of the phone_outreach module,
  // with the arguments as JSON. HOME and QOV_HOME both point into the temp dir. A process that
  // cannot start throws; a nonzero exit is returned for the test to check.
  qov::proc::Outcome call(const std::string& function, const Json& args) {
    qov::proc::Options o;
    o.argv = {std::string(QOV_BINARY_DIR) + "/bin/qov-server", "call", "core.assistant.phone_outreach", function,
              args.dump()};
    o.env = {"HOME=" + home.dir(), "QOV_HOME=" + qov_home.string()};
    o.timeout = std::chrono::seconds(60);
    auto r = qov::proc::run(o);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
  }
  qov::testing::TempDir home{"qov-sales-call"};
  std::filesystem::path qov_home = home.path() / ".qov";
  std::filesystem::path sales = qov_home / "data" / "sales";
};

TEST_F(SalesProgram, SaveSettingsNormalisesWritesPrivatelyAndSetsADamagedFileAside) {
  std::filesystem::create_directories(sales);
  // Truncated JSON, so the save must handle a settings file that does not parse.
  std::ofstream(sales / "settings.json") << "{\"daily_cap\": ";
  // The reply shows what was stored. The string "80" comes back as a daily_cap of 50, the -2 as a
  // requested_daily_cap of 0, and the other keys take their defaults.
  const auto r = call("save_settings", Json::array({{{"daily_cap", "80"}, {"requested_daily_cap", -2}}}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Json::parse(r.out).dump(),
            R"({"cold_enabled":false,"daily_cap":50,"test_numbers":[],"rules":{},"requested_daily_cap":0})");
  struct stat st {};
  ASSERT_EQ(::stat((sales / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sales)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Exactly two entries: the new settings file and the damaged one renamed with a
  // "settings.json.bad-" prefix. Sorting puts the renamed one second.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "settings.json");
  EXPECT_TRUE(names[1].starts_with("settings.json.bad-")) << names[1];
  EXPECT_NE(r.err.find("did not parse"), std::string::npos) << r.err;
}

}  // namespace
