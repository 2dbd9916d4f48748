// Cutting part sheets into pieces: by separate shapes in reading order, and by a grid.
#include "core/gamedev/rig_parts/rig_parts.h"

#include <gtest/gtest.h>

#include "lib/fs.h"
#include "lib/image.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/fake_images.h"
#include "tests/support/module_calls.h"

namespace core::gamedev::rig_parts {
namespace {

using qov::Json;
using qov::image::Rgba;

std::vector<std::string> names(const std::vector<Piece>& pieces) {
  std::vector<std::string> out;
  for (const auto& [n, png] : pieces) out.push_back(n);
  return out;
}

TEST(RigParts, ShapesAreNamedInReadingOrderAndCutClean) {
  // Three rows: a tall shape at the left of row one sits lower than its neighbour's top but is still in row one.
  Rgba sheet = Rgba::blank(120, 90);
  qov::image::fill(sheet, {70, 5, 100, 25}, 0xff0000ff);   // row 1, right
  qov::image::fill(sheet, {10, 10, 30, 40}, 0x00ff00ff);   // row 1, left
  qov::image::fill(sheet, {40, 55, 60, 75}, 0x0000ffff);   // row 2
  qov::image::fill(sheet, {100, 60, 101, 61}, 0xffffffff); // a speck, dropped as the smallest
  sheet.at(31, 40)[3] = 10;                                 // a faint edge pixel of the green shape
  const auto pieces = split(qov::image::encode_png(sheet), {"a", "b", "c"}, false);
  EXPECT_EQ(names(pieces), (std::vector<std::string>{"a", "b", "c"}));
  const Rgba a = qov::image::decode_png(pieces[0].second);
  EXPECT_EQ(a.width, 24);  // 20 wide with a margin of 2 each side
  EXPECT_EQ(a.height, 34);
  EXPECT_EQ(a.at(10, 10)[1], 255);
  EXPECT_EQ(a.at(23, 32)[3], 10);  // the faint edge stays
  EXPECT_EQ(qov::image::decode_png(pieces[1].second).at(2, 2)[0], 255);
  EXPECT_EQ(qov::image::decode_png(pieces[2].second).at(2, 2)[2], 255);

  // Fewer shapes than names: fewer pieces. More: the largest are kept.
  EXPECT_EQ(names(split(qov::image::encode_png(sheet), {"a", "b", "c", "d", "e", "f"}, false)).size(), 4u);
  EXPECT_EQ(names(split(qov::image::encode_png(sheet), {"x"}, false)), (std::vector<std::string>{"x"}));
  EXPECT_EQ(qov::image::decode_png(split(qov::image::encode_png(sheet), {"x"}, false)[0].second).width, 34);

  // Shapes reaching into a piece's box are cleared from it.
  Rgba close = Rgba::blank(40, 20);
  qov::image::fill(close, {2, 2, 20, 18}, 0xff0000ff);
  qov::image::fill(close, {21, 2, 30, 18}, 0x00ff00ff);  // one clear column between them
  const auto two = split(qov::image::encode_png(close), {"big", "small"}, false);
  ASSERT_EQ(two.size(), 2u);
  const Rgba big = qov::image::decode_png(two[0].second);
  EXPECT_EQ(big.width, 22);
  EXPECT_EQ(big.at(21, 5)[3], 0);  // the green shape's first column, cleared
}

TEST(RigParts, GridCellsAndTheFakeSheet) {
  EXPECT_EQ(grid_shape(8, 1536, 1024), (std::pair{4, 2}));
  EXPECT_EQ(grid_shape(8, 1024, 1024), (std::pair{3, 3}));
  EXPECT_EQ(grid_shape(1, 10, 1000), (std::pair{1, 1}));
  EXPECT_EQ(grid_shape(3, 1000, 10), (std::pair{3, 1}));

  Rgba sheet = Rgba::blank(80, 40);
  qov::image::fill(sheet, {5, 5, 10, 15}, 0xff0000ff);  // cell 0 (0..20 x 0..20)
  qov::image::fill(sheet, {62, 22, 78, 38}, 0x00ff00ff);  // cell 7
  const auto cells = split(qov::image::encode_png(sheet), {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"}, true);
  ASSERT_EQ(cells.size(), 8u);
  const Rgba c0 = qov::image::decode_png(cells[0].second);
  EXPECT_EQ(std::pair(c0.width, c0.height), (std::pair{5, 10}));
  const Rgba c1 = qov::image::decode_png(cells[1].second);  // clear: the whole cell
  EXPECT_EQ(std::pair(c1.width, c1.height), (std::pair{20, 20}));
  const Rgba c7 = qov::image::decode_png(cells[7].second);
  EXPECT_EQ(std::pair(c7.width, c7.height), (std::pair{16, 16}));

  // The fake service's sheet gives every humanoid part, named from the top left.
  const auto parts = split(qov::testing::FakeImages::sheet_png(), HUMANOID(), false);
  EXPECT_EQ(names(parts), HUMANOID());
  EXPECT_GT(qov::image::decode_png(parts[0].second).width, qov::image::decode_png(parts[9].second).width);
}

TEST(RigParts, PromptsAndTheCallSeam) {
  EXPECT_NE(prompt("humanoid").find("head, torso, pelvis"), std::string::npos);
  EXPECT_NE(prompt("creature").find("head, body, front_leg, back_leg, tail"), std::string::npos);
  EXPECT_THROW(prompt("quadruped"), py::ValueError);
  EXPECT_THROW(split("not a png", {"a"}, false), py::ValueError);

  qov::testing::ModuleCalls call(module());
  Rgba sheet = Rgba::blank(20, 20);
  qov::image::fill(sheet, {3, 3, 8, 8}, 0xffffffff);
  const Json out = call("split", Json{{"png", qov::fs::base64_encode(qov::image::encode_png(sheet))},
                                      {"order", {"only"}}, {"grid", false}});
  ASSERT_TRUE(out.contains("only"));
  EXPECT_EQ(qov::image::decode_png(*qov::fs::base64_decode(out["only"].get<std::string>())).width, 9);
  EXPECT_EQ(call("HUMANOID", Json::array()).size(), HUMANOID().size());
  EXPECT_NE(call.type_error("split", Json::array({"", Json::array(), true})), "no TypeError");  // grid by keyword only
}

}  // namespace
}  // namespace core::gamedev::rig_parts
