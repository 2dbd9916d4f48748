// Making the art against the fake image service: the go-ahead, the stages and their order, the files, failures that
// stop the stages, and the sprite trimmer.
#include <chrono>

#include "core/gamedev/rig_parts/rig_parts.h"
#include "lib/image.h"
#include "tests/core/gamedev/action_rpg_pack/art_support.h"

namespace core::gamedev::action_rpg_pack::art_test {
namespace {

using qov::testing::FakeImages;
using qov::testing::ImageRequest;

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The piece files a folder gets for a part order: prefix + name + ".png", as many as the fake sheet has shapes.
std::set<std::string> pieces(const std::vector<std::string>& order, const std::string& prefix) {
  std::set<std::string> out;
  for (const std::string& n : order) out.insert(prefix + n + ".png");
  return out;
}

const std::vector<std::string> kItems = {"hero", "blade", "enemy", "boss", "stone", "tree", "ruin"};

TEST_F(ArtTest, WithoutTheGoAheadNothingIsMadeOrAsked) {
  for (const Json& args : {Json{{"dest", dest_.string()}, {"p", a_plan()}},
                           Json{{"dest", dest_.string()}, {"p", a_plan()}, {"go_ahead", false}}}) {
    try {
      call("make_art", args);
      ADD_FAILURE() << "no PermissionError";
    } catch (const py::PermissionError& e) {
      EXPECT_STREQ(e.what(), "making art is paid — needs an explicit go-ahead");
    }
  }
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_TRUE(images_.requests().empty());
  // A go-ahead may not be given by position.
  EXPECT_NE(kit_.type_error("make_art", Json::array({dest_.string(), a_plan(), true})), "no TypeError");
}

TEST_F(ArtTest, PaintsEveryStageInOrderAndFilesEverything) {
  images_.delay(std::chrono::milliseconds(1000));
  const Json p = a_plan({{"boss", "a giant boar"}});
  ASSERT_EQ(p["quadruped_boss"], true);
  const Json cost = call("make_art", Json{{"dest", dest_.string()}, {"p", p}, {"go_ahead", true}});

  // One step per call, stage by stage; within a stage in finishing order.
  const std::vector<std::string> steps = step_names(cost);
  ASSERT_EQ(steps.size(), 14u);
  EXPECT_EQ(as_set({steps.begin(), steps.begin() + 7}), as_set(kItems));
  EXPECT_EQ(as_set({steps.begin() + 7, steps.begin() + 10}), as_set({"hero_parts", "enemy_parts", "boss_parts"}));
  EXPECT_EQ(steps[10], "vfx");
  EXPECT_EQ(steps[11], "ui");
  EXPECT_EQ(as_set({steps.begin() + 12, steps.end()}), as_set({"hero_parts_back", "hero_parts_side"}));
  // gpt-image-1-mini at 50 text tokens in and 272 out: 0.0023 dollars, 0.002 to three places; gpt-image-1: 0.011.
  double sum = 0;
  for (const Json& s : cost["steps"]) {
    const bool sunburst = s["step"] != "hero" && s["step"] != "blade" && s["step"] != "enemy" && s["step"] != "boss" &&
                          s["step"] != "stone" && s["step"] != "tree" && s["step"] != "ruin";
    EXPECT_EQ(s["usd"], sunburst ? 0.011 : 0.002) << s.dump();
    sum += s["usd"].get<double>();
  }
  EXPECT_NEAR(cost["usd"].get<double>(), sum, 1e-9);
  EXPECT_EQ(cost["usd"], 0.091);
  // Stage 1 ran its seven calls at once, and nothing ran beside a later stage's calls.
  EXPECT_EQ(images_.max_in_flight(), 7);

  // What was asked: the plan's prompts at the provider's models, the part sheets from their pictures.
  const std::vector<ImageRequest> reqs = images_.requests();
  ASSERT_EQ(reqs.size(), 14u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(reqs[i].kind, "generations");
    EXPECT_EQ(reqs[i].fields["model"], "gpt-image-1-mini");
    EXPECT_EQ(reqs[i].fields["background"], "transparent");
    EXPECT_EQ(reqs[i].authorization, "Bearer sk-test-kit");
  }
  bool saw_quad = false;
  for (const ImageRequest& r : reqs) {
    if (r.kind != "edits") continue;
    EXPECT_EQ(r.fields["model"], "gpt-image-1");
    EXPECT_EQ(r.fields["size"], "1536x1024");
    EXPECT_EQ(r.fields["quality"], "high");
    EXPECT_FALSE(r.image.empty());
    if (r.fields["prompt"] == core::recipes::get("arpg_parts_quadruped")) {
      saw_quad = true;
      EXPECT_EQ(r.image, FakeImages::sprite_png());
    }
  }
  EXPECT_TRUE(saw_quad);
  const std::string vfx = reqs[10].fields["prompt"];
  EXPECT_NE(vfx.find("moss green, deep teal and warm amber"), std::string::npos);
  EXPECT_NE(vfx.find("sickly spore"), std::string::npos);
  const std::string ui = reqs[11].fields["prompt"];
  EXPECT_NE(ui.find("set in its world,"), std::string::npos);
  EXPECT_NE(ui.find("WHIRL — a blade spinning in a circle of light"), std::string::npos);

  // Every folder, every raw picture, every piece.
  EXPECT_EQ(files("art_gpt"), (std::set<std::string>{"g_hero.png", "g_enemy.png", "g_stone.png", "g_tree.png",
                                                      "g_ruin.png"}));
  std::set<std::string> rig = pieces(rig_parts::HUMANOID(), "r_");
  rig.insert("blade.png");
  EXPECT_EQ(files("art_rig"), rig);
  EXPECT_EQ(files("art_rig_back"), pieces(rig_parts::HUMANOID(), "r_"));
  EXPECT_EQ(files("art_rig_side"), pieces(rig_parts::HUMANOID(), "r_"));
  EXPECT_EQ(files("art_rig_imp"), pieces(rig_parts::CREATURE(), "r_"));
  EXPECT_EQ(files("art_rig_stag"), pieces(QUAD_ORDER(), "r_"));
  EXPECT_EQ(files("art_vfx"), pieces(VFX_ORDER(), ""));
  EXPECT_EQ(files("art_ui"), pieces(UI_ORDER(), ""));
  std::set<std::string> raw = {"hero_parts.png", "enemy_parts.png", "boss_parts.png", "hero_parts_back.png",
                               "hero_parts_side.png", "ui_sheet.png"};
  for (const auto& i : kItems) raw.insert(i + ".png");
  EXPECT_EQ(files("_raw"), raw);
  EXPECT_EQ(*qov::fs::read_file(dest_ / "_raw" / "hero.png"), FakeImages::sprite_png());
  const auto hero = qov::image::decode_png(*qov::fs::read_file(dest_ / "art_gpt" / "g_hero.png"));
  EXPECT_EQ(hero.height, 160);
  EXPECT_EQ(qov::image::decode_png(*qov::fs::read_file(dest_ / "art_rig" / "blade.png")).height, 43);
  EXPECT_EQ(pngcheck(dest_ / "art_gpt" / "g_ruin.png"), "");
  EXPECT_EQ(pngcheck(dest_ / "art_rig_stag" / "r_head.png"), "");
}

TEST_F(ArtTest, AnUprightBossAndACanonSettingAndASecondCallPaysAgain) {
  const Json p = a_plan();
  ASSERT_EQ(p["quadruped_boss"], false);
  fs::create_directories(dest_ / "art_gpt");
  ASSERT_TRUE(qov::fs::write_file(dest_ / "art_gpt" / "old.png", "x", 0644));
  const Json canon = {{"tileset_plan", "mossy crypt tiles"}};
  const Json first = call("make_art", Json{{"dest", dest_.string()}, {"p", p}, {"go_ahead", true}, {"canon", canon}});
  const std::vector<ImageRequest> reqs = images_.requests();
  EXPECT_NE(reqs[11].fields["prompt"].get<std::string>().find("set in mossy crypt tiles,"), std::string::npos);
  const std::string creature = rig_parts::prompt("creature");
  int creature_edits = 0;
  for (const auto& r : reqs) creature_edits += r.kind == "edits" && r.fields["prompt"] == creature;
  EXPECT_EQ(creature_edits, 2);  // the enemy and the boss
  EXPECT_EQ(files("art_rig_stag"), pieces(rig_parts::CREATURE(), "r_"));
  EXPECT_TRUE(files("art_gpt").contains("old.png"));

  ASSERT_TRUE(qov::fs::write_file(dest_ / "art_gpt" / "g_hero.png", "stale", 0644));
  const Json second = call("make_art", Json{{"dest", dest_.string()}, {"p", p}, {"go_ahead", true}});
  EXPECT_EQ(images_.requests().size(), 28u);
  EXPECT_EQ(second["steps"].size(), 14u);
  EXPECT_EQ(second["usd"], first["usd"]);
  EXPECT_NE(*qov::fs::read_file(dest_ / "art_gpt" / "g_hero.png"), "stale");
}

TEST_F(ArtTest, AFailedEffectSheetStopsTheLaterStagesAndCarriesWhatWasPaid) {
  images_.fail_when([](const ImageRequest& r) -> std::optional<FakeImages::Failure> {
    if (r.fields.value("prompt", "").find("game effects") != std::string::npos) {
      return FakeImages::Failure{400, "Your request was rejected by the safety system."};
    }
    return std::nullopt;
  });
  try {
    make_art(ctx_, dest_, a_plan(), true, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const PaidStepFailed& e) {
    EXPECT_STREQ(e.what(), "vfx: HTTP 400 from the image service: Your request was rejected by the safety system.");
    EXPECT_EQ(e.cost["steps"].size(), 10u);
    EXPECT_EQ(e.cost["usd"], 0.047);
  }
  EXPECT_EQ(images_.requests().size(), 11u);  // no interface sheet, no hero views
  for (const char* folder : {"art_gpt", "art_rig", "art_rig_back", "art_rig_side", "art_rig_imp", "art_rig_stag",
                             "art_vfx", "art_ui"}) {
    EXPECT_TRUE(fs::is_directory(dest_ / folder)) << folder;
    EXPECT_TRUE(files(folder).empty()) << folder;
  }
  EXPECT_EQ(files("_raw").size(), 10u);
  // Through `call` the failure is a RuntimeError with the same words.
  try {
    call("make_art", Json{{"dest", dest_.string()}, {"p", a_plan()}, {"go_ahead", true}});
    ADD_FAILURE() << "no failure";
  } catch (const py::RuntimeError& e) {
    EXPECT_EQ(std::string(e.type()), "RuntimeError");
  }
}

TEST_F(ArtTest, TheFirstFailureAbortsTheCallsInFlight) {
  // The stone fails at once; the other six are held until the fake ends.
  const auto is_stone = [](const ImageRequest& r) {
    return r.fields.value("prompt", "").starts_with("A mossy ancient carved standing stone");
  };
  images_.fail_when([&](const ImageRequest& r) -> std::optional<FakeImages::Failure> {
    if (is_stone(r)) return FakeImages::Failure{500, "stone broke"};
    return std::nullopt;
  });
  images_.hold_when([&](const ImageRequest& r) { return !is_stone(r); });
  const auto start = std::chrono::steady_clock::now();
  try {
    make_art(ctx_, dest_, a_plan(), true, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const PaidStepFailed& e) {
    EXPECT_STREQ(e.what(), "stone: HTTP 500 from the image service: stone broke");
    EXPECT_EQ(e.cost["steps"], Json::array());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  // Only the first stage was asked for (some of its calls may not have gone out before the stop).
  const auto reqs = images_.requests();
  EXPECT_LE(reqs.size(), 7u);
  for (const auto& r : reqs) EXPECT_EQ(r.kind, "generations");
}

TEST_F(ArtTest, APlanThatWouldFailAfterPayingIsRefusedFirst) {
  Json p = a_plan();
  p["items"].erase("tree");
  EXPECT_THROW(make_art(ctx_, dest_, p, true, nullptr), py::KeyError);
  p = a_plan();
  p["items"]["blade"] = Json::array({"x", "flare", "1024x1024"});
  EXPECT_THROW(make_art(ctx_, dest_, p, true, nullptr), py::ValueError);
  p = a_plan();
  p["items"]["hero"][1] = "moonbeam";
  EXPECT_THROW(make_art(ctx_, dest_, p, true, nullptr), py::ValueError);
  p = a_plan();
  p["items"]["../escape"] = p["items"]["hero"];
  EXPECT_THROW(make_art(ctx_, dest_, p, true, nullptr), py::ValueError);
  EXPECT_TRUE(images_.requests().empty());
  EXPECT_FALSE(fs::exists(dest_));
}

// ---- _trim -----------------------------------------------------------------------------------------------------

TEST_F(ArtTest, TrimKeepsTheVisibleBoxAndTheHeight) {
  using qov::image::Rgba;
  auto trimmed = [&](const Rgba& img, int height) {
    const std::string b64 = call("_trim", Json::array({qov::fs::base64_encode(qov::image::encode_png(img)), height}));
    const std::string png = *qov::fs::base64_decode(b64);
    EXPECT_TRUE(qov::fs::write_file(dir_.path() / "t.png", png, 0644));
    EXPECT_EQ(pngcheck(dir_.path() / "t.png"), "");
    return qov::image::decode_png(png);
  };
  // Alpha 20 counts toward the box, 19 does not; faint pixels inside the box stay.
  Rgba img = Rgba::blank(100, 100);
  qov::image::fill(img, {40, 30, 60, 70}, 0x2040c014);
  img.at(5, 5)[3] = 19;
  img.at(50, 50)[3] = 3;
  const Rgba a = trimmed(img, 40);  // the box's own height: the pixels come through unchanged
  EXPECT_EQ(a.width, 20);
  EXPECT_EQ(a.height, 40);
  EXPECT_EQ(a.at(10, 20)[3], 3);
  EXPECT_EQ(a.at(0, 0)[3], 20);
  EXPECT_EQ(trimmed(img, 80).width, 40);
  img.at(5, 5)[3] = 20;  // now the box runs from (5,5) to (60,70)
  EXPECT_EQ(trimmed(img, 65).width, 55);
  // Wholly clear: not cropped, just resized.
  const Rgba clear = trimmed(Rgba::blank(100, 50), 10);
  EXPECT_EQ(clear.width, 20);
  EXPECT_EQ(clear.height, 10);
  // A sliver much taller than wide is still one pixel wide; a width rounds halves to even.
  Rgba sliver = Rgba::blank(30, 300);
  qov::image::fill(sliver, {10, 0, 11, 300}, 0xffffffff);
  EXPECT_EQ(trimmed(sliver, 43).width, 1);
  Rgba wide = Rgba::blank(5, 2, 0xffffffff);
  EXPECT_EQ(trimmed(wide, 1).width, 2);  // 2.5 -> 2
  EXPECT_EQ(trimmed(Rgba::blank(7, 2, 0xffffffff), 1).width, 4);  // 3.5 -> 4

  EXPECT_THROW(call("_trim", Json::array({"bm90IGEgcG5n", 10})), py::ValueError);
  EXPECT_THROW(call("_trim", Json::array({"%%", 10})), py::ValueError);
}

}  // namespace
}  // namespace core::gamedev::action_rpg_pack::art_test
