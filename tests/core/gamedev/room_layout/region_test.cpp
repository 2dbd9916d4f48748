// Regions of top-down rooms: generating them, the painting of one room against the fake image service, adopting
// and measuring a painting, the region record and its test.
#include <gtest/gtest.h>

#include "core/gamedev/room_layout/room_layout.h"
#include "lib/fs.h"
#include "lib/image.h"
#include "sdk/module_context.h"
#include "tests/support/fake_images.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::room_layout {
namespace {

using qov::Json;

// The first three bytes of kWall are the wall colour that the paint prompt names and that the
// sketch's wall cells carry.
constexpr std::uint32_t kWall = 0x3B4232FF, kGround = 0xC9B48AFF;

Json room(const std::string& id, const std::vector<std::string>& rows) {
  std::string text;
  // Rows are joined with newlines and no trailing newline, which is the text form parse reads.
  for (size_t i = 0; i < rows.size(); ++i) text += (i ? "\n" : "") + rows[i];
  return parse(text, id, CELL);
}

// A painting of `cols` by `rows` cells of 8 pixels, every cell ground but those `closed` says.
std::string painting(int cols, int rows, const std::function<bool(int, int)>& closed) {
  // Each cell is an 8 × 8 pixel square painted either wall or ground, so adopt_painting and fit
  // can read one colour per cell.
  qov::image::Rgba img = qov::image::Rgba::blank(cols * 8, rows * 8);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) qov::image::fill(img, {x * 8, y * 8, x * 8 + 8, y * 8 + 8}, closed(x, y) ? kWall : kGround);
  }
  return qov::image::encode_png(img);
}

// An open-rimmed room: ground on the west and south edges, a door on the west, the hero on the south edge.
const std::vector<std::string> kOpenRim = {
    "######",
    "D...E#",
    "..#..#",
    "@....#",
};

TEST(Region, GeneratedRegionsAreRepeatableAndPassTheirTest) {
  // generate_region takes a room count and a seed and returns [rooms, links, start]: the same seed
  // repeats the region exactly, and another seed changes it.
  const Json a = generate_region(5, 7);
  EXPECT_EQ(a, generate_region(5, 7));
  EXPECT_NE(a, generate_region(5, 8));
  const Json& rooms = a[0];
  ASSERT_EQ(rooms.size(), 5u);
  std::vector<std::string> names;
  for (const auto& [name, r] : rooms.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"room_1", "room_2", "room_3", "room_4", "room_5"}));
  // The rooms form a chain, each one's east side linked to the next one's west side.
  EXPECT_EQ(a[1], Json::parse(R"([["room_1","E","room_2","W"],["room_2","E","room_3","W"],["room_3","E","room_4","W"],
                                  ["room_4","E","room_5","W"]])"));
  EXPECT_EQ(a[2], "room_1");
  for (const auto& [name, r] : rooms.items()) {
    ASSERT_EQ(r["rows"].size(), 16u) << name;
    for (const Json& row : r["rows"]) EXPECT_EQ(row.get<std::string>().size(), 24u);
    std::string text;
    for (const Json& row : r["rows"]) text += (text.empty() ? "" : "\n") + row.get<std::string>();
    // Parsing a room's own rows again gives back its whole record, so nothing in the record lives
    // outside the rows.
    EXPECT_EQ(r, parse(text, name, CELL));
  }
  EXPECT_FALSE(rooms["room_1"]["start"].is_null());
  // The last room of the chain holds the boss.
  EXPECT_NE(rooms["room_5"]["rows"].dump().find('B'), std::string::npos);
  const Json check = check_region(a[0], a[1], a[2]);
  EXPECT_EQ(check["ok"], true) << check.dump();

  // Zero rooms is allowed and gives an empty region; a count of -1 or 65 is refused.
  EXPECT_EQ(generate_region(0, 1), Json::parse(R"([{}, [], ""])"));
  EXPECT_THROW(generate_region(-1, 1), py::ValueError);
  EXPECT_THROW(generate_region(65, 1), py::ValueError);
}

TEST(Region, AdoptionTakesClosedGroundOnTheRimOnly) {
  const Json r = room("a", kOpenRim);
  // Closed everywhere on the painting: only rim ground cells are taken; the door, the hero, the enemy and the
  // inside stay.
  const std::string dark = painting(6, 4, [](int, int) { return true; });
  // Cells are [x, y] pairs. The open rim ground is (0, 2) on the west and (1, 3) to (4, 3) on the
  // south. The door at (0, 1) and the hero at (0, 3) are not taken, and interior ground stays open
  // even where it is painted dark.
  auto [adopted, cells] = adopt_painting(r, dark);
  EXPECT_EQ(cells, Json::parse("[[0,2],[1,3],[2,3],[3,3],[4,3]]"));
  EXPECT_EQ(adopted["rows"], Json::parse(R"(["######","D...E#","#.#..#","@#####"])"));
  EXPECT_EQ(adopted["id"], "a");
  EXPECT_EQ(adopted["doors"], r["doors"]);

  // A painting that keeps the rim open takes nothing.
  auto [same, none] = adopt_painting(r, painting(6, 4, [](int x, int y) { return y == 0 || x == 5; }));
  EXPECT_EQ(same, r);
  EXPECT_TRUE(none.empty());
  // The painting's size need not be the room's: cells are measured in proportion.
  qov::image::Rgba big = qov::image::Rgba::blank(600, 400, kGround);
  qov::image::fill(big, {0, 200, 100, 300}, kWall);  // the cell (0, 2)
  EXPECT_EQ(adopt_painting(r, qov::image::encode_png(big)).second, Json::parse("[[0,2]]"));
  EXPECT_THROW(adopt_painting(r, "not a png"), py::ValueError);
}

TEST(Region, FitCountsCellsWhosePaintedLookAgrees) {
  // The room has twelve wall cells, one water cell and three walkable cells (two dots and the
  // hero), and the water is left out of the count.
  const Json r = room("a", {"####", "#~.#", "#.@#", "####"});
  const auto walls = [](int x, int y) { return x == 0 || y == 0 || x == 3 || y == 3; };
  EXPECT_EQ(fit(r, painting(4, 4, walls)), Json::parse(R"({"ok": true, "score": 1.0, "blocked": 0})"));
  // Everything painted closed: the walls agree but the three walkable cells are blocked; water is not counted.
  EXPECT_EQ(fit(r, painting(4, 4, [](int, int) { return true; })),
            Json::parse(R"({"ok": false, "score": 0.8, "blocked": 3})"));
  // One walkable cell of ten blocked is still a fit.
  const Json wide = room("w", {"#######", "#.....#", "#..@..#", "#######"});
  // The room has 18 walls and 10 walkable cells. One walkable cell is painted closed, so 27 of 28
  // agree, which rounds to 0.964. ok stays true with that one block, yet the all-open case below
  // is not ok with none blocked, so ok also depends on the score.
  EXPECT_EQ(fit(wide, painting(7, 4, [](int x, int y) { return x == 0 || y == 0 || x == 6 || y == 3 || (x == 1 && y == 1); })),
            Json::parse(R"({"ok": true, "score": 0.964, "blocked": 1})"));
  // Everything open: only the three walkable cells agree.
  EXPECT_EQ(fit(r, painting(4, 4, [](int, int) { return false; })),
            Json::parse(R"({"ok": false, "score": 0.2, "blocked": 0})"));
}

TEST(Region, RecordAndTest) {
  const Json rooms = {{"hall", room("hall", {"##D#", "#@E#", "####"})},
                      {"den", room("den", {"#D##", "#.B#", "####"})},
                      {"attic", room("attic", {"####", "D.##", "####"})}};
  const Json links = Json::parse(R"([["hall", "N", "den", "N"]])");
  // region_json adds the cell size to the rooms, links and start it is given, and it keeps the
  // rooms in the order they were inserted.
  const Json rec = region_json(rooms, links, "hall");
  EXPECT_EQ(rec["start"], "hall");
  EXPECT_EQ(rec["cell"], 32);
  EXPECT_EQ(rec["links"], links);
  // A door takes its side from the edge it sits on: "D" on the top row is N, and the attic's "D"
  // on the west column is W. Each "E" becomes an enemy position.
  EXPECT_EQ(rec["rooms"]["hall"], Json::parse(R"({"width": 4, "height": 3, "rows": ["##D#", "#@E#", "####"],
      "hero": [1, 1], "boss": null, "doors": [[2, 0, "N"]], "enemies": [[2, 1]], "lights": []})"));
  std::vector<std::string> order;
  for (const auto& [name, r] : rec["rooms"].items()) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"hall", "den", "attic"}));
  EXPECT_EQ(rec["rooms"]["attic"]["doors"], Json::parse(R"([[0, 1, "W"]])"));

  Json check = check_region(rooms, links, "hall");
  EXPECT_EQ(check["ok"], false);
  // Only hall and den are linked, so the attic is reported as unreachable.
  EXPECT_EQ(check["problems"], Json::parse(R"(["attic cannot be reached from the start room"])"));
  EXPECT_EQ(check["rooms"]["hall"]["warnings"], Json::array());

  Json broken = rooms;
  // Walling off den's middle cell leaves the boss at (2, 1) cut off from the door at (1, 0).
  broken["den"] = room("den", {"#D##", "##B#", "####"});
  check = check_region(broken, Json::parse(R"([["hall","N","den","N"],["den","S","attic","W"],["hall","E","cellar","W"], 7])"),
                       "nowhere");
  // Problems come in a fixed order: the start room first, then each room's own problems, then the
  // links in their given order.
  EXPECT_EQ(check["problems"], Json::parse(R"([
      "the start room 'nowhere' is not in the region",
      "den: the boss cannot be reached from the way in",
      "a link names a room that is not in the region: 'cellar'",
      "a link is not [room, side, room, side]: 7"])"));
  EXPECT_EQ(check_region(Json::object(), Json::array(), "")["problems"], Json::parse(R"(["the region has no rooms"])"));
  // A bare record that has rows but was never parsed is still checked, and it fails because it has
  // neither a start nor a door.
  Json unreadable = {{"void", {{"rows", Json::array({"###"})}}}};
  EXPECT_EQ(check_region(unreadable, Json::array(), "void")["problems"],
            Json::parse(R"(["void: room void needs an @ start or a door"])"));
}

// Members are built in the order they are declared, so the fake service exists before its URL goes
// into the environment, and the module calls are made after both variables are set.
class PaintTest : public ::testing::Test {
 protected:
  qov::testing::FakeImages images_;
  qov::testing::ScopedEnv base_{"OPENAI_BASE_URL", images_.base_url()};
  qov::testing::ScopedEnv key_{"OPENAI_API_KEY", "sk-test-rooms"};
  qov::testing::TempDir dir_{"qov-rooms"};
  qov::testing::ModuleCalls calls_{module(), dir_.path() / "home"};
};

TEST_F(PaintTest, OneEditOfTheSketchPicture) {
  // One generated room with seed 3 serves as the sketch.
  const Json r = generate_region(1, 3)[0]["room_1"];
  const Json answer = calls_("paint", Json{{"sketch", r},
                                           {"canon", {{"setting", "an old mill by the river"}}},
                                           {"style", "soft gouache, warm light"},
                                           {"go_ahead", true}});
  // The answer is [base64 picture, cost].
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(qov::fs::base64_decode(answer[0].get<std::string>()), qov::testing::FakeImages::sheet_png());
  EXPECT_NEAR(answer[1].get<double>(), 0.011, 0.0005);  // gpt-image-1 at 50 text tokens in and 272 out

  const auto reqs = images_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].kind, "edits");
  // The requested size matches the sketch: 24 cells × 64 pixels by 16 cells × 64 pixels.
  EXPECT_EQ(reqs[0].fields["size"], "1536x1024");
  EXPECT_EQ(reqs[0].fields["background"], "opaque");
  const std::string prompt = reqs[0].fields["prompt"];
  EXPECT_NE(prompt.find("Setting: an old mill by the river."), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Style: soft gouache, warm light"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("wall #3B4232"), std::string::npos) << prompt;
  // The sketch picture: 24 by 16 cells of 64 pixels, each its tile's colour.
  const qov::image::Rgba sent = qov::image::decode_png(reqs[0].image);
  ASSERT_EQ(sent.width, 1536);
  ASSERT_EQ(sent.height, 1024);
  // Pixel (10, 10) falls inside cell (0, 0), which is drawn in the wall colour.
  const std::uint8_t* corner = sent.at(10, 10);
  EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{0x3B, 0x42, 0x32}));
  const Json start = r["start"];
  // The centre pixel of the start cell: cell × 64 + 32 on each axis.
  const std::uint8_t* hero = sent.at(start[0].get<int>() * 64 + 32, start[1].get<int>() * 64 + 32);
  EXPECT_EQ((std::vector<int>{hero[0], hero[1], hero[2]}), (std::vector<int>{0x36, 0xD1, 0xB4}));
}

TEST_F(PaintTest, RefusalsAndFailures) {
  const Json r = room("hall", {"#D#", "#@#"});
  try {
    calls_("paint", Json{{"sketch", r}, {"canon", {{"setting", "x"}}}});
    ADD_FAILURE() << "no PermissionError";
  } catch (const py::PermissionError& e) {
    // Without go_ahead the call is refused before any request is made, as the empty request list
    // below confirms.
    EXPECT_STREQ(e.what(), "painting a room is paid — needs an explicit go-ahead");
  }
  EXPECT_TRUE(images_.requests().empty());
  // A canon given as a plain string is rejected, and so are positional arguments.
  EXPECT_NE(calls_.type_error("paint", Json{{"sketch", r}, {"canon", "mill"}, {"go_ahead", true}}), "no TypeError");
  EXPECT_NE(calls_.type_error("paint", Json::array({r, Json::object()})), "no TypeError");  // keywords only

  // From here on every image request gets a 400 back, and the error names the room it failed on.
  images_.fail_when([](const qov::testing::ImageRequest&) {
    return qov::testing::FakeImages::Failure{400, "Your request was rejected by the safety system."};
  });
  try {
    calls_("paint", Json{{"sketch", r}, {"go_ahead", true}});
    ADD_FAILURE() << "no RuntimeError";
  } catch (const py::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "room hall: HTTP 400 from the image service: Your request was rejected by the safety system.");
  }
}

TEST_F(PaintTest, PicturesCrossCallsAsBase64) {
  const Json r = room("a", kOpenRim);
  const std::string dark = qov::fs::base64_encode(painting(6, 4, [](int, int) { return true; }));
  const Json adopted = calls_("adopt_painting", Json::array({r, dark}));
  EXPECT_EQ(adopted[1].size(), 5u);
  // With everything dark, every non-wall cell of kOpenRim counts as blocked: 5 in the second row
  // (the door and enemy included), 4 in the third and 5 in the fourth, which makes 14.
  EXPECT_EQ(calls_("fit", Json::array({r, dark}))["blocked"], 14);
  // Input that is not valid base64 is refused with a ValueError.
  EXPECT_THROW(calls_("fit", Json::array({r, "%%%"})), py::ValueError);
}

}  // namespace
}  // namespace core::gamedev::room_layout
