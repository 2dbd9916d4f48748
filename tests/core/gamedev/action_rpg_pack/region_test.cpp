// The painted region against the fake image service: the go-ahead, the files and the region record, the titles,
// the user's rooms, the pool of three and its failures.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/gamedev/action_rpg_pack/paint.h"
#include "core/gamedev/room_layout/room_layout.h"
#include "lib/image.h"
#include "lib/json.h"
#include "lib/py/num.h"
#include "tests/core/gamedev/action_rpg_pack/art_support.h"

namespace core::gamedev::action_rpg_pack::art_test {
namespace {

using qov::testing::FakeImages;
using qov::testing::ImageRequest;
namespace rl = core::gamedev::room_layout;

std::string read(const fs::path& p) {
  auto r = qov::fs::read_file(p);
  return r ? *r : "<unreadable>";
}

// The prompt's "Setting: ..." part, up to the style.
std::string setting_of(const ImageRequest& r) {
  const std::string prompt = r.fields.value("prompt", "");
  const size_t a = prompt.find("Setting: "), b = prompt.find(". Style: ");
  return a == std::string::npos || b == std::string::npos ? "" : prompt.substr(a + 9, b - a - 9);
}

// The file's record as Python's json.dumps writes it.
std::string python_dumps(const fs::path& file) {
  qov::proc::Options o;
  o.argv = {"python3", "-c",
            "import json,sys; t=open(sys.argv[1],encoding='ascii').read(); sys.stdout.write(json.dumps(json.loads(t)))",
            file.string()};
  o.timeout = std::chrono::seconds(60);
  auto py = qov::proc::run(o);
  return py.ok() ? py->out : py.error().message();
}

class RegionTest : public ArtTest {
 protected:
  // A plan holding only what the region reads.
  static Json plan_of(const std::vector<std::string>& settings, int rooms = -1) {
    Json p = {{"room_settings", settings}, {"style", "soft gouache"}};
    if (rooms >= 0) {
      p["rooms"] = rooms;
      p["seed"] = 4;
    }
    return p;
  }
  Json region(const Json& p, const Json& more = Json::object()) {
    Json args = {{"dest", dest_.string()}, {"p", p}, {"go_ahead", true}};
    for (const auto& [k, v] : more.items()) args[k] = v;
    return call("make_region", args);
  }
  // The user's rooms: n small rooms named r1.., joined in a row.
  static Json drawn(int n) {
    Json rooms = Json::object(), links = Json::array();
    for (int i = 1; i <= n; ++i) {
      rooms["r" + std::to_string(i)] = rl::parse(i == 1 ? "#D##\n#@E#\n####" : "#D##\n#.E#\n####", "r" + std::to_string(i), 32);
      if (i > 1) links.push_back({"r" + std::to_string(i - 1), "N", "r" + std::to_string(i), "N"});
    }
    return Json::array({rooms, links, "r1"});
  }
  fs::path room_dir() const { return dest_ / "room"; }
};

TEST_F(RegionTest, WithoutTheGoAheadNothingIsMadeOrAsked) {
  try {
    call("make_region", Json{{"dest", dest_.string()}, {"p", plan_of({"a"}, 1)}});
    ADD_FAILURE() << "no PermissionError";
  } catch (const py::PermissionError& e) {
    EXPECT_STREQ(e.what(), "painting rooms is paid — needs an explicit go-ahead");
  }
  EXPECT_FALSE(fs::exists(room_dir()));
  EXPECT_TRUE(images_.requests().empty());
  // Types are refused first; the go-ahead, the name and the rooms only by keyword.
  for (const Json& args : {Json{{"dest", "d"}, {"p", "plan"}, {"go_ahead", true}},
                           Json{{"dest", "d"}, {"p", Json::object()}, {"name", 3}},
                           Json{{"dest", "d"}, {"p", Json::object()}, {"given", "rooms"}},
                           Json::array({"d", Json::object(), true})}) {
    EXPECT_NE(kit_.type_error("make_region", args), "no TypeError") << args.dump();
  }
}

TEST_F(RegionTest, GeneratedRegionIsPaintedAndWritten) {
  const Json p = plan_of({"an old mill — where the river bends; calm", "a sunken ruin", "the stag's hollow"}, 3);
  const Json report = region(p);
  const Json generated = rl::generate_region(3, 4);

  // Plates in RGB and the sketches as they went into the painting.
  for (const auto& [name, r] : generated[0].items()) {
    const std::string plate = read(room_dir() / (name + ".png"));
    ASSERT_GT(plate.size(), 26u) << name;
    EXPECT_EQ(plate[25], 2) << name;  // PNG colour type 2: RGB, no alpha
    const auto decoded = qov::image::decode_png(plate);
    const auto sheet = qov::image::decode_png(FakeImages::sheet_png());
    EXPECT_EQ(decoded.width, sheet.width);
    std::string rows;
    for (const Json& row : r["rows"]) rows += (rows.empty() ? "" : "\n") + row.get<std::string>();
    EXPECT_EQ(read(room_dir() / (name + ".sketch.txt")), rows);
  }
  // Each room painted once, with its own setting, the plan's style and the sunburst model.
  std::multiset<std::string> settings;
  for (const ImageRequest& r : images_.requests()) {
    EXPECT_EQ(r.kind, "edits");
    EXPECT_EQ(r.fields["model"], "gpt-image-1");
    EXPECT_NE(r.fields["prompt"].get<std::string>().find("Style: soft gouache"), std::string::npos);
    settings.insert(setting_of(r));
  }
  EXPECT_EQ(settings, (std::multiset<std::string>{"an old mill — where the river bends; calm", "a sunken ruin",
                                                  "the stag's hollow"}));

  // The report: rooms in order, their costs, the region's test of the adopted rooms.
  ASSERT_EQ(report["rooms"].size(), 3u);
  std::map<std::string, Json> adopted;
  Json adopted_rooms = Json::object();
  double sum = 0;
  for (size_t i = 0; i < 3; ++i) {
    const Json& room = report["rooms"][i];
    const std::string name = "room_" + std::to_string(i + 1);
    EXPECT_EQ(room["room"], name);
    EXPECT_NEAR(room["usd"].get<double>(), 0.011, 0.0005);
    sum += room["usd"].get<double>();
    const std::string png = read(room_dir() / (name + ".png"));
    auto [a, cells] = rl::adopt_painting(generated[0][name], FakeImages::sheet_png());
    EXPECT_EQ(room["adopted"], cells.size());
    EXPECT_EQ(room["fit"], rl::fit(a, FakeImages::sheet_png()));
    adopted_rooms[name] = a;
  }
  EXPECT_EQ(report["usd"], py::round(sum, 3));
  EXPECT_EQ(report["check"], rl::check_region(adopted_rooms, generated[1], "room_1"));

  // The region file: the record with the titles, on one line as Python's json.dumps writes it.
  Json expected = rl::region_json(adopted_rooms, generated[1], "room_1");
  expected["rooms"]["room_1"]["title"] = "An old mill";
  expected["rooms"]["room_2"]["title"] = "A sunken ruin";
  expected["rooms"]["room_3"]["title"] = "The stag's hollow";
  const std::string file = read(room_dir() / "region.json");
  EXPECT_EQ(qov::parse_json(file), expected);
  EXPECT_EQ(python_dumps(room_dir() / "region.json"), file);
}

TEST_F(RegionTest, TitlesComeFromTheSettings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"an old mill — where the river bends; calm", "An old mill"},
      {"; only a mood", ""},
      {"   ", ""},
      {"  quiet lake  ", "Quiet lake"},
      {"ferns; moss — deep", "Ferns"},
      {"ärger im wald", "Ärger im wald"},
      {"ßtraße", "SStraße"},
      {"mill—no blanks around the dash", "Mill—no blanks around the dash"},
  };
  std::vector<std::string> settings;
  for (const auto& c : cases) settings.push_back(c.first);
  region(plan_of(settings), {{"given", drawn(static_cast<int>(cases.size()))}});
  const std::string file = read(room_dir() / "region.json");
  EXPECT_EQ(python_dumps(room_dir() / "region.json"), file);  // ASCII, with \u escapes
  EXPECT_NE(file.find(R"("title": "\u00c4rger im wald")"), std::string::npos);
  const Json rec = qov::parse_json(file);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rec["rooms"]["r" + std::to_string(i + 1)]["title"], cases[i].second) << cases[i].first;
  }
}

TEST_F(RegionTest, TheUsersRoomsAreTakenAsTheyAre) {
  // No rooms or seed in the plan: they are not read when the rooms are given.
  const Json given = drawn(2);
  const Json report = region(plan_of({"a", "b"}), {{"given", given}, {"name", "forest"}});
  EXPECT_TRUE(fs::exists(room_dir() / "forest.json"));
  EXPECT_FALSE(fs::exists(room_dir() / "region.json"));
  EXPECT_EQ(report["rooms"][0]["room"], "r1");
  EXPECT_EQ(report["rooms"][1]["room"], "r2");
  EXPECT_EQ(report["check"]["ok"], true) << report["check"].dump();
  const Json rec = qov::parse_json(read(room_dir() / "forest.json"));
  EXPECT_EQ(rec["links"], given[1]);
  EXPECT_EQ(rec["start"], "r1");

  // An empty `given` counts as none: the plan's rooms are generated.
  const Json generated = region(plan_of({"a", "b"}, 2), {{"given", Json::array()}});
  EXPECT_EQ(generated["rooms"][0]["room"], "room_1");
  // And without the plan's rooms that fails on the missing key.
  EXPECT_THROW(region(plan_of({"a"}), {{"given", Json::array()}}), py::KeyError);
}

TEST_F(RegionTest, NoRoomsStillWritesTheRegion) {
  const Json report = region(plan_of({}), {{"given", Json::array({Json::object(), Json::array(), ""})}});
  EXPECT_EQ(report["rooms"], Json::array());
  EXPECT_TRUE(report["usd"].is_number_integer());
  EXPECT_EQ(report["usd"], 0);
  EXPECT_TRUE(images_.requests().empty());
  EXPECT_EQ(qov::parse_json(read(room_dir() / "region.json"))["rooms"], Json::object());
  // So does a plan of no rooms.
  EXPECT_EQ(region(plan_of({}, 0))["rooms"], Json::array());
}

TEST_F(RegionTest, BadRegionsAreRefusedBeforeAnythingIsPaid) {
  const std::vector<std::pair<Json, Json>> cases = {
      // (plan, more arguments)
      {plan_of({"a"}), {{"given", drawn(2)}}},                                      // too few settings
      {plan_of({"a", "b"}), {{"given", Json::array({Json::object(), Json::array()})}}},  // not a triple
      {plan_of({"a"}), {{"given", Json::array({{{"../up", drawn(1)[0]["r1"]}}, Json::array(), "../up"})}}},
      {plan_of({"a"}), {{"given", Json::array({{{"a/b", drawn(1)[0]["r1"]}}, Json::array(), "a/b"})}}},
      {plan_of({"a"}), {{"given", Json::array({{{"..", drawn(1)[0]["r1"]}}, Json::array(), ".."})}}},
      {plan_of({"a"}), {{"given", Json::array({{{"r1", {{"id", "r1"}}}}, Json::array(), "r1"})}}},  // no rows
      {plan_of({"a"}), {{"given", drawn(1)}, {"name", "../region"}}},
      {plan_of({"a"}), {{"given", drawn(1)}, {"name", ""}}},
  };
  for (const auto& [p, more] : cases) {
    EXPECT_THROW(region(p, more), py::ValueError) << more.dump();
  }
  Json no_style = plan_of({"a"});
  no_style.erase("style");
  EXPECT_THROW(region(no_style, {{"given", drawn(1)}}), py::KeyError);
  EXPECT_TRUE(images_.requests().empty());
  EXPECT_FALSE(fs::exists(dest_.parent_path() / "up.png"));
}

TEST_F(RegionTest, ThreeRoomsAreInFlightAtATime) {
  images_.delay(std::chrono::milliseconds(400));
  region(plan_of({"a", "b", "c", "d", "e", "f", "g"}, 7));
  EXPECT_EQ(images_.requests().size(), 7u);
  EXPECT_EQ(images_.max_in_flight(), 3);
}

TEST_F(RegionTest, AFailingRoomStopsTheRegion) {
  // Five rooms; the third fails while the first two are still being painted.
  std::mutex mu;
  std::condition_variable cv;
  bool third_answered = false;
  images_.fail_when([&](const ImageRequest& r) -> std::optional<FakeImages::Failure> {
    if (setting_of(r) != "three") return std::nullopt;
    std::lock_guard lock(mu);
    third_answered = true;
    cv.notify_all();
    return FakeImages::Failure{400, "the third room is refused"};
  });
  images_.hold_when([&](const ImageRequest& r) {
    const std::string s = setting_of(r);
    if (s == "one" || s == "two") {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return third_answered; });
    }
    return false;
  });
  Json cost;
  try {
    region(plan_of({"one", "two", "three", "four", "five"}), {{"given", drawn(5)}});
    ADD_FAILURE() << "no failure";
  } catch (const PaidStepFailed& e) {
    EXPECT_STREQ(e.what(), "room r3: HTTP 400 from the image service: the third room is refused");
    cost = e.cost;
  }
  // The rooms painted before carry their cost with the failure: the first two, and any room a freed painter took
  // before the refusal reached the pool (on a busy machine room four can be; that nothing starts after it is the
  // pool's own test, RegionPool.NoJobStartsAfterAFailure).
  std::vector<std::string> painted;
  for (const char* room : {"r1", "r2", "r4", "r5"}) {
    if (fs::exists(room_dir() / (std::string(room) + ".png"))) {
      painted.push_back(room);
      EXPECT_TRUE(fs::exists(room_dir() / (std::string(room) + ".sketch.txt"))) << room;
    }
  }
  ASSERT_GE(painted.size(), 2u);
  EXPECT_EQ(painted[0], "r1");
  EXPECT_EQ(painted[1], "r2");
  ASSERT_TRUE(cost.is_object());
  EXPECT_EQ(cost["steps"].size(), painted.size()) << cost.dump();
  EXPECT_NEAR(cost["usd"].get<double>(), 0.011 * static_cast<double>(painted.size()), 0.001);
  EXPECT_FALSE(fs::exists(room_dir() / "r3.png"));
  EXPECT_FALSE(fs::exists(room_dir() / "region.json"));
}

// The pool itself, with jobs that wait for the failure: nothing starts after it, and the first failure in index
// order is raised whatever order they failed in.
TEST(RegionPool, NoJobStartsAfterAFailure) {
  std::mutex mu;
  std::vector<size_t> started;
  try {
    paint::run_pool(6, 3, [&](size_t i, std::stop_token stop) {
      {
        std::lock_guard lock(mu);
        started.push_back(i);
      }
      if (i == 2) throw py::ValueError("job 2");
      if (i == 1) {
        // Fails too, but only once job 2 has: the lower index is still the one raised.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !stop.stop_requested() && std::chrono::steady_clock::now() < until;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw py::KeyError("job 1");
      }
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           !stop.stop_requested() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    ADD_FAILURE() << "no failure";
  } catch (const py::KeyError& e) {
    EXPECT_STREQ(e.what(), "job 1");
  }
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<size_t>{0, 1, 2}));

  // Without failures every job runs once.
  std::atomic<int> runs{0};
  paint::run_pool(10, 3, [&](size_t, std::stop_token) { ++runs; });
  EXPECT_EQ(runs, 10);
  paint::run_pool(0, 3, [&](size_t, std::stop_token) { ++runs; });
  EXPECT_EQ(runs, 10);
}

}  // namespace
}  // namespace core::gamedev::action_rpg_pack::art_test
