// The platformer room drawn with a pen: the strokes read from the canvas within their bounds, and the level made of
// marks, strokes, look and brief, the same for the same drawing.
#include <gtest/gtest.h>

#include "core/assistant/sketch/sketch.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace core::assistant::sketch {
sdk::Module module();
}

namespace {

namespace platformer = core::assistant::sketch::platformer;
using qov::Json;

TEST(PlatformerStrokes, TheCanvasStrokesAreReadInEitherFormAndBounded) {
  const Json canvas = {{"strokes",
                        {Json::array({Json::array({1, 2}), {{"x", 3.5}, {"y", 4}}}),
                         {{"points", Json::array({Json::array({5, 6}), Json::array({true, 1}), "x", Json::array({7})})}},
                         {{"points", Json::array({"no point at all"})}},
                         "not a stroke",
                         Json::array()}}};
  EXPECT_EQ(platformer::strokes_of(canvas), Json::parse("[[[1,2],[3.5,4]],[[5,6]]]"));
  for (const Json& none : {Json(nullptr), Json("x"), Json::object(), Json{{"strokes", "x"}}}) {
    EXPECT_EQ(platformer::strokes_of(none), Json::array()) << none.dump();
  }
  Json many = Json::array();
  Json long_stroke = Json::array();
  for (std::size_t i = 0; i < platformer::MAX_POINTS + 5; ++i) long_stroke.push_back({i, 1});
  for (std::size_t i = 0; i < platformer::MAX_STROKES + 5; ++i) many.push_back(long_stroke);
  const Json read = platformer::strokes_of({{"strokes", many}});
  ASSERT_EQ(read.size(), platformer::MAX_STROKES);
  EXPECT_EQ(read[0].size(), platformer::MAX_POINTS);
}

Json ground_row(const Json& level, int r) { return level["ground"][r]; }

TEST(PlatformerLevel, StrokesLayTheGroundAndMarksStandOnIt) {
  // A floor along the bottom row (y 530 is row 16) and a slope from (320, 400) to (448, 272).
  const Json strokes = Json::parse("[[[0,530],[959,530]],[[320,400],[448,272]],[[2000,-50]]]");
  const Json marks = {{{"kind", "hero"}, {"x", 40}, {"y", 530}},   // drawn in the floor: stands on it
                      {{"kind", "hero"}, {"x", 900}, {"y", 10}},   // a second hero is not one
                      {{"kind", "coin"}, {"x", 100}, {"y", 100}},
                      {{"kind", "enemy"}, {"x", 400}, {"y", 500}},
                      {{"kind", "goal"}, {"x", 940}, {"y", 500}},
                      {{"kind", "cloud"}, {"x", 1}, {"y", 1}},
                      {{"kind", "coin"}, {"x", "far"}, {"y", 1}}};
  const Json level = platformer::level_of(marks, strokes, "blocks", "Jump", nullptr);
  EXPECT_EQ(level["title"], "Jump");
  EXPECT_EQ(level["style"], "blocks");
  EXPECT_FALSE(level.contains("theme"));
  EXPECT_EQ(level["cols"], 30);
  EXPECT_EQ(level["rows"], 17);
  EXPECT_EQ(level["cell"], 32);
  ASSERT_EQ(level["ground"].size(), 17u);
  EXPECT_EQ(ground_row(level, 16), std::string(30, '#'));
  EXPECT_EQ(ground_row(level, 0), std::string(29, '.') + "#") << "a point outside lies on the nearest edge cell";
  // The slope passes through every cell between its ends: no gap in it.
  EXPECT_EQ(ground_row(level, 12), std::string(10, '.') + "#" + std::string(19, '.'));
  EXPECT_EQ(ground_row(level, 8), std::string(14, '.') + "#" + std::string(15, '.'));
  for (int r = 9; r <= 11; ++r) EXPECT_NE(ground_row(level, r).get<std::string>().find('#'), std::string::npos) << r;
  EXPECT_EQ(level["hero"], Json::array({1, 15}));
  EXPECT_EQ(level["things"], Json::parse(R"([{"kind":"coin","x":3,"y":3},{"kind":"enemy","x":12,"y":15},)"
                                         R"({"kind":"goal","x":29,"y":15}])"));
  // The same drawing makes the same room.
  EXPECT_EQ(platformer::level_of(marks, strokes, "blocks", "Jump", nullptr), level);
}

TEST(PlatformerLevel, TheLookFollowsTheAskAndTheBrief) {
  const Json strokes = Json::parse("[[[0,530],[959,530]]]");
  const struct {
    std::string look;
    Json brief;
    const char* style;
    Json theme;  // null: no theme key
  } cases[] = {
      {"blocks", nullptr, "blocks", nullptr},
      {"art", nullptr, "art", nullptr},
      {"art", {{"theme", "cave"}}, "art", "cave"},
      {"blocks", {{"theme", "cave"}}, "blocks", nullptr},      // a theme only paints the painted look
      {"blocks", {{"painted", true}, {"theme", "snow"}}, "art", "snow"},
      {"art", {{"painted", false}, {"theme", ""}}, "art", nullptr},
      {"crayon", nullptr, platformer::DEFAULT_STYLE.c_str(), nullptr},
      {"", nullptr, platformer::DEFAULT_STYLE.c_str(), nullptr},
  };
  for (const auto& c : cases) {
    const Json level = platformer::level_of(Json::array(), strokes, c.look, "Room", c.brief);
    EXPECT_EQ(level["style"], c.style) << c.look << " " << c.brief.dump();
    if (c.theme.is_null()) {
      EXPECT_FALSE(level.contains("theme")) << c.look << " " << c.brief.dump();
    } else {
      EXPECT_EQ(level["theme"], c.theme) << c.look << " " << c.brief.dump();
    }
  }
  EXPECT_EQ(platformer::level_of(Json::array(), Json::array(), "blocks", "Room", nullptr)["hero"], Json::array({1, 0}));
}

TEST(PlatformerLevel, ArgumentsOfTheWrongTypeAreRefused) {
  EXPECT_THROW(platformer::level_of(Json::object(), Json::array(), "blocks", "R", nullptr), py::TypeError);
  EXPECT_THROW(platformer::level_of(Json::array(), nullptr, "blocks", "R", nullptr), py::TypeError);
  EXPECT_THROW(platformer::level_of(Json::array(), Json::array(), "blocks", "R", "brief"), py::TypeError);
  const qov::testing::ModuleCalls calls(core::assistant::sketch::module());
  EXPECT_THROW(calls("platformer.level_of", Json::array({Json::array(), Json::array(), 5, "R", nullptr})), py::TypeError);
  EXPECT_EQ(calls("platformer.DEFAULT_STYLE", Json::array()), platformer::DEFAULT_STYLE);
  EXPECT_EQ(calls("platformer.strokes_of", Json::array({nullptr})), Json::array());
}

TEST(PlatformerLevel, TheWordTablesHoldEveryLookTheLevelCanAnswer) {
  for (const Json& style : platformer::STYLES()) {
    EXPECT_TRUE(platformer::DETAIL_WORDS().contains("paint_" + style.get<std::string>())) << style;
  }
  EXPECT_NE(std::find(platformer::STYLES().begin(), platformer::STYLES().end(), Json(platformer::DEFAULT_STYLE)),
            platformer::STYLES().end());
}

}  // namespace
