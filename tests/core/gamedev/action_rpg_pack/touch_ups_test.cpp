// The paid touch-ups against the fake image service: what upgrade_art skips and makes, and repaint_weapon.
#include "core/gamedev/rig_parts/rig_parts.h"
#include "lib/image.h"
#include "tests/core/gamedev/action_rpg_pack/art_support.h"

namespace core::gamedev::action_rpg_pack::art_test {
namespace {

using qov::testing::FakeImages;
using qov::testing::ImageRequest;

class TouchUps : public ArtTest {
 protected:
  // Writes a file at a path relative to the destination and makes its parent folders first. The
  // default one-byte content is enough where only a file's presence matters, not its picture.
  // Because the helper returns void, a failed ASSERT_TRUE here ends only this helper, not the
  // calling test.
  void put(const std::string& relative, const std::string& bytes = "x") {
    fs::create_directories((dest_ / relative).parent_path());
    ASSERT_TRUE(qov::fs::write_file(dest_ / relative, bytes, 0644));
  }
  // Runs upgrade_art through the module call path with go_ahead set, so every call may pay for
  // requests. A JSON null canon is the case the tests treat as "no canon given".
  Json upgrade(const Json& canon = nullptr) {
    return call("upgrade_art", Json{{"dest", dest_.string()}, {"p", a_plan()}, {"go_ahead", true}, {"canon", canon}});
  }
};

// Both paid functions must refuse before doing any work when go_ahead is absent, and each has its
// own message.
TEST_F(TouchUps, WithoutTheGoAheadNothingIsTouched) {
  for (const char* fn : {"upgrade_art", "repaint_weapon"}) {
    try {
      call(fn, Json{{"dest", dest_.string()}, {"p", a_plan()}});
      // Reached only when the call returned instead of raising.
      ADD_FAILURE() << fn;
    } catch (const py::PermissionError& e) {
      EXPECT_STREQ(e.what(), std::string(fn) == "upgrade_art" ? "upgrading art is paid — needs an explicit go-ahead"
                                                               : "repainting the weapon is paid — needs an explicit go-ahead");
    }
  }
  // The destination was never created and the fake service logged no request, so the refusal
  // happens before any file or network work.
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_TRUE(images_.requests().empty());
  // type_error answers "no TypeError" when the arguments pass their type checks. A plain string
  // for p, or the integer 3 for canon, must be rejected even without a go-ahead.
  EXPECT_NE(kit_.type_error("upgrade_art", Json{{"dest", "x"}, {"p", "plan"}, {"go_ahead", true}}), "no TypeError");
  EXPECT_NE(kit_.type_error("upgrade_art", Json{{"dest", "x"}, {"p", a_plan()}, {"canon", 3}}), "no TypeError");
}

TEST_F(TouchUps, UpgradeMakesOnlyWhatIsMissing) {
  // Neither: the side view from the raw front sheet, then the interface.
  put("_raw/hero_parts.png", FakeImages::sheet_png());
  put("art_rig_side/notes.png");  // not an r_ piece: the side view still counts as missing
  // The first run has no side pieces and no interface pictures yet, so both steps are due.
  const Json both = upgrade();
  // The side view is made before the interface.
  EXPECT_EQ(step_names(both), (std::vector<std::string>{"hero_parts_side", "ui"}));
  // The side step alone costs 0.011 in the failure case below, so the interface accounts for the
  // other 0.011 of the 0.022 total.
  EXPECT_EQ(both["usd"], 0.022);
  const auto reqs = images_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The side view is an edit of the raw front sheet, sent byte for byte, with the side recipe as
  // its prompt. The interface is a fresh generation.
  EXPECT_EQ(reqs[0].kind, "edits");
  EXPECT_EQ(reqs[0].image, FakeImages::sheet_png());
  EXPECT_EQ(reqs[0].fields["prompt"], core::recipes::get("arpg_parts_side"));
  EXPECT_EQ(reqs[1].kind, "generations");
  // With no canon, the interface prompt falls back to a default palette and the setting "its
  // world".
  EXPECT_NE(reqs[1].fields["prompt"].get<std::string>().find("Palette: moss green, deep teal and warm amber."),
            std::string::npos);
  EXPECT_NE(reqs[1].fields["prompt"].get<std::string>().find("set in its world,"), std::string::npos);
  // The cut pieces land in art_rig_side and the interface pieces in art_ui, and both raw sheets
  // are kept under _raw.
  EXPECT_TRUE(files("art_rig_side").contains("r_head.png"));
  EXPECT_TRUE(files("art_ui").contains("orb_frame.png"));
  EXPECT_TRUE(files("_raw").contains("hero_parts_side.png"));
  EXPECT_TRUE(files("_raw").contains("ui_sheet.png"));

  // Both there: no call, nothing paid.
  const Json none = upgrade();
  // With both parts present the result is an empty step list at zero cost, and the request count
  // stays at two.
  EXPECT_EQ(none, (Json{{"steps", Json::array()}, {"usd", 0.0}}));
  EXPECT_EQ(images_.requests().size(), 2u);
}

TEST_F(TouchUps, NoRawFrontSheetMeansNoSideViewAndTheCanonColoursTheInterface) {
  // _raw holds a file, but not hero_parts.png, so there is no front sheet to build a side view
  // from.
  put("_raw/blade.png");
  put("art_ui/readme.txt");  // no picture: the interface counts as missing
  // Eight palette colours are given so that the cut to six shows in the prompt.
  const Json canon = {{"palette", {"a", "b", "c", "d", "e", "f", "g", "h"}}, {"tileset_plan", "salt flats"}};
  const Json cost = upgrade(canon);
  EXPECT_EQ(step_names(cost), (std::vector<std::string>{"ui"}));
  const std::string prompt = images_.requests().at(0).fields["prompt"];
  // Only the first six colours, a to f, reach the prompt.
  EXPECT_NE(prompt.find("Palette: a, b, c, d, e, f."), std::string::npos);
  EXPECT_NE(prompt.find("set in salt flats,"), std::string::npos);
  // Without a front sheet the side folder is not even created.
  EXPECT_FALSE(fs::exists(dest_ / "art_rig_side"));

  // The interface is complete once any picture is there.
  images_.fail_when([](const ImageRequest&) { return FakeImages::Failure{500, "should not be asked"}; });
  EXPECT_EQ(upgrade()["steps"], Json::array());
}

TEST_F(TouchUps, AFailedSideViewIsPaidForAgainNextTime) {
  put("_raw/hero_parts.png", FakeImages::sheet_png());
  // Only edits (the side view) are rate-limited; generations still succeed.
  images_.fail_when([](const ImageRequest& r) -> std::optional<FakeImages::Failure> {
    if (r.kind == "edits") return FakeImages::Failure{429, "Rate limit reached"};
    return std::nullopt;
  });
  try {
    // upgrade_art is called directly here so that PaidStepFailed, with its cost record, can be
    // caught.
    upgrade_art(ctx_, dest_, a_plan(), true, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const PaidStepFailed& e) {
    // The service error is prefixed with the name of the step that failed.
    EXPECT_STREQ(e.what(), "side: HTTP 429 from the image service: Rate limit reached");
    EXPECT_EQ(e.cost["steps"], Json::array());
  }
  // The side folder exists but holds no piece, so the next run still counts the side view as
  // missing.
  EXPECT_TRUE(fs::is_directory(dest_ / "art_rig_side"));
  EXPECT_TRUE(files("art_rig_side").empty());
  // The run stops at the first failed step.
  EXPECT_EQ(images_.requests().size(), 1u);  // the interface was not asked for

  images_.fail_when(nullptr);
  // Once the failure rule is cleared, the next run pays for both steps again.
  EXPECT_EQ(step_names(upgrade()), (std::vector<std::string>{"hero_parts_side", "ui"}));

  // A failed interface keeps the side pieces made before it, and carries what they cost.
  fs::remove_all(dest_);
  put("_raw/hero_parts.png", FakeImages::sheet_png());
  images_.fail_when([](const ImageRequest& r) -> std::optional<FakeImages::Failure> {
    if (r.kind == "generations") return FakeImages::Failure{400, "bad size"};
    return std::nullopt;
  });
  try {
    upgrade_art(ctx_, dest_, a_plan(), true, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const PaidStepFailed& e) {
    EXPECT_STREQ(e.what(), "ui: HTTP 400 from the image service: bad size");
    // The error carries the cost of the side step that finished before the failing interface step.
    EXPECT_EQ(e.cost, (Json{{"steps", {{{"step", "hero_parts_side"}, {"usd", 0.011}}}}, {"usd", 0.011}}));
  }
  EXPECT_TRUE(files("art_rig_side").contains("r_head.png"));
}

TEST_F(TouchUps, AMissingRawFolderIsFoundBeforePaying) {
  // With no destination folder at all, the missing _raw folder is reported before anything is
  // requested.
  EXPECT_THROW(upgrade(), py::FileNotFoundError);
  EXPECT_THROW(call("repaint_weapon", Json{{"dest", dest_.string()}, {"p", a_plan()}, {"go_ahead", true}}),
               py::FileNotFoundError);
  // _raw now exists, but art_rig does not.
  fs::create_directories(dest_ / "_raw");
  EXPECT_THROW(call("repaint_weapon", Json{{"dest", dest_.string()}, {"p", a_plan()}, {"go_ahead", true}}),
               py::FileNotFoundError);  // art_rig too
  Json p = a_plan();
  // A plan without a blade item raises KeyError.
  p["items"].erase("blade");
  fs::create_directories(dest_ / "art_rig");
  EXPECT_THROW(repaint_weapon(ctx_, dest_, p, true), py::KeyError);
  // A blade entry with an extra fifth field raises ValueError.
  p["items"]["blade"] = Json::array({"a", "flare", "1024x1024", "medium", "extra"});
  EXPECT_THROW(repaint_weapon(ctx_, dest_, p, true), py::ValueError);
  // None of these checks reached the image service.
  EXPECT_TRUE(images_.requests().empty());
}

TEST_F(TouchUps, RepaintWeaponPaysEachTimeAndReplacesBothBlades) {
  fs::create_directories(dest_ / "_raw");
  fs::create_directories(dest_ / "art_rig");
  const Json p = a_plan({{"weapon", "a bone club"}});
  // There is no skip rule: each round pays 0.002 again and overwrites the blade.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call("repaint_weapon", Json{{"dest", dest_.string()}, {"p", p}, {"go_ahead", true}}),
              (Json{{"usd", 0.002}}));
  }
  const auto reqs = images_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The prompt is the first field of the plan's blade entry, and size and quality are sent as
  // listed.
  EXPECT_EQ(reqs[1].fields["prompt"], p["items"]["blade"][0]);
  EXPECT_EQ(reqs[1].fields["model"], "gpt-image-1-mini");
  EXPECT_EQ(reqs[1].fields["size"], "1024x1024");
  EXPECT_EQ(reqs[1].fields["quality"], "medium");
  // The raw blade holds exactly the bytes the service returned.
  EXPECT_EQ(*qov::fs::read_file(dest_ / "_raw" / "blade.png"), FakeImages::sprite_png());
  // The art_rig blade is checked by decoding it as a PNG and reading its height.
  EXPECT_EQ(qov::image::decode_png(*qov::fs::read_file(dest_ / "art_rig" / "blade.png")).height, 43);

  images_.fail_when([](const ImageRequest&) { return FakeImages::Failure{500, "The server had an error"}; });
  // The raw blade is removed so the test can see whether a failed repaint writes one.
  fs::remove(dest_ / "_raw" / "blade.png");
  try {
    repaint_weapon(ctx_, dest_, p, true);
    ADD_FAILURE() << "no failure";
  } catch (const py::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "HTTP 500 from the image service: The server had an error");
  }
  // Nothing is written when the request fails.
  EXPECT_FALSE(fs::exists(dest_ / "_raw" / "blade.png"));
}

}  // namespace
}  // namespace core::gamedev::action_rpg_pack::art_test
