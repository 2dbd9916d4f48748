// Sample videos: fetched once into ~/.qov/samples, kept only when whole, tried again after a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/assistant/build_cards/build_cards.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/slow_source.h"
#include "tests/support/temp_dir.h"

namespace {

namespace cards = core::assistant::build_cards;
using qov::Json;
using qov::testing::Reply;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Members are built in declaration order, and that order matters. HOME points into a fresh
// temporary folder before the module can read it. The server is running before url_env asks it for
// base_url(). The samples path is where the module's "~/.qov/samples" lands under that HOME.
class SampleVideo : public ::testing::Test {
 protected:
  qov::testing::TempDir home{"samples-home"};
  qov::testing::ScopedEnv home_env{"HOME", home.path().string()};
  qov::testing::ScriptedServer server;
  qov::testing::ScopedEnv url_env{"QOV_SAMPLE_VIDEOS_URL", server.base_url() + "/videos/"};
  qov::testing::ModuleCalls call{cards::module()};
  std::filesystem::path samples = home.path() / ".qov" / "samples";
};

// "people" maps to people_walk.mp4 under the URL prefix. The first request is answered with a 302,
// so the body only arrives if the download follows Location to /cdn. The user-agent check is on
// the request the redirect leads to.
TEST_F(SampleVideo, FetchesOnceFollowingRedirects) {
  server.on("GET", "/videos/people_walk.mp4", Reply{302, "", {{"Location", "/cdn/people.mp4"}}});
  server.on("GET", "/cdn/people.mp4", Reply{200, "MP4DATA", {{"Content-Type", "video/mp4"}}});
  const Json path = call("sample_video", Json::array({"people"}));
  EXPECT_EQ(path, (samples / "people_walk.mp4").string());
  EXPECT_EQ(read(samples / "people_walk.mp4"), "MP4DATA");
  const auto first = server.requests("GET", "/cdn/people.mp4");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].headers.at("user-agent"), "Mozilla/5.0");
  call("sample_video", Json::array({"people"}));  // already there: no second download
  EXPECT_EQ(server.requests("GET", "/cdn/people.mp4").size(), 1u);
}

TEST_F(SampleVideo, OtherTargetsTakeTheTrafficVideo) {
  server.on("GET", "/videos/traffic_highway.mp4", Reply{200, "CARS", {{"Content-Type", "video/mp4"}}});
  for (const char* t : {"drones", "any", "custom:bees::small", "vehicles"}) {
    EXPECT_EQ(call("sample_video", Json::array({t})), (samples / "traffic_highway.mp4").string()) << t;
  }
  EXPECT_EQ(read(samples / "traffic_highway.mp4"), "CARS");
  // A non-string target is refused with a type error that names the 'target' parameter.
  EXPECT_NE(call.type_error("sample_video", Json::array({1})).find("'target'"), std::string::npos);
}

// A 404 still returns the path the file would have. std::filesystem::is_empty throws on a missing
// path, so the module must have created the samples folder while leaving no partial or temporary
// file inside it. The second call finds nothing cached and asks again.
TEST_F(SampleVideo, FailureLeavesNoFileAndIsTriedAgain) {
  server.on("GET", "/videos/traffic_highway.mp4", Reply{404, "not found", {}});
  const Json path = call("sample_video", Json::array({"vehicles"}));
  EXPECT_EQ(path, (samples / "traffic_highway.mp4").string());
  EXPECT_FALSE(std::filesystem::exists(samples / "traffic_highway.mp4"));
  EXPECT_TRUE(std::filesystem::is_empty(samples));
  server.on("GET", "/videos/traffic_highway.mp4", Reply{200, "LATER", {{"Content-Type", "video/mp4"}}});
  call("sample_video", Json::array({"vehicles"}));
  EXPECT_EQ(read(samples / "traffic_highway.mp4"), "LATER");
}

// With no server the connection fails, yet the call still answers with the path and writes no
// file.
TEST_F(SampleVideo, NoServer) {
  server.stop();
  EXPECT_EQ(call("sample_video", Json::array({"people"})), (samples / "people_walk.mp4").string());
  EXPECT_FALSE(std::filesystem::exists(samples / "people_walk.mp4"));
}

// A zero-byte file already in place counts as present. It is neither replaced nor checked, and the
// empty journal shows no request was made.
TEST_F(SampleVideo, ExistingFileIsKeptAsItIs) {
  std::filesystem::create_directories(samples);
  std::ofstream(samples / "people_walk.mp4") << "";
  EXPECT_EQ(call("sample_video", Json::array({"people"})), (samples / "people_walk.mp4").string());
  EXPECT_EQ(read(samples / "people_walk.mp4"), "");
  EXPECT_TRUE(server.journal().empty());
}

// The limit bounds each wait on the connection, not the download: a source that sends steadily for longer than the
// limit gives the whole file; one that stalls leaves none.
TEST_F(SampleVideo, SlowTheLimitBoundsEachWaitNotTheWholeDownload) {
  // sample_wait_limit is process-wide, so it is put back on leaving the test whatever way the test
  // ends.
  struct Restore {
    std::chrono::milliseconds saved = cards::sample_wait_limit;
    ~Restore() { cards::sample_wait_limit = saved; }
  } restore;
  cards::sample_wait_limit = std::chrono::seconds(2);
  const std::string video(4000, 'v');
  {
    // Each pause here (200 ms) is far below the 2 s limit, while the whole transfer takes about
    // twice the limit.
    qov::testing::SlowSource steady(video, 20, std::chrono::milliseconds(200));  // 4 s in all
    qov::testing::ScopedEnv url("QOV_SAMPLE_VIDEOS_URL", steady.url("/videos/"));
    call("sample_video", Json::array({"people"}));
    EXPECT_EQ(read(samples / "people_walk.mp4"), video);
  }
  // The inner scope above has already restored the URL. This source, given true as its last
  // argument, stops sending partway.
  qov::testing::SlowSource stalled(video, 20, std::chrono::milliseconds(200), true);
  qov::testing::ScopedEnv url("QOV_SAMPLE_VIDEOS_URL", stalled.url("/videos/"));
  call("sample_video", Json::array({"vehicles"}));
  EXPECT_FALSE(std::filesystem::exists(samples / "traffic_highway.mp4"));
  EXPECT_EQ(stalled.answered(), 0);  // given up while the source still held the rest
}

}  // namespace
