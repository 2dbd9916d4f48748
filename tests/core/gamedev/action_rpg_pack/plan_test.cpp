// The action-RPG kit's planning, reached as `qov-server call` reaches it: the tables, the know-how hook, reading the
// design, the style line, the weapon, the boss's body and the priced plan.
#include <gtest/gtest.h>

#include <atomic>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/recipes/recipes.h"
#include "sdk/registry.h"
#include "tests/support/module_calls.h"

namespace core::gamedev::action_rpg_pack {
namespace {

using qov::testing::ModuleCalls;

// One ModuleCalls, built on first use and shared by every test here; a function-local static is
// initialised once, even with threads.
const ModuleCalls& kit() {
  static const ModuleCalls calls(module());
  return calls;
}

Json call(const std::string& function, const Json& args) { return kit()(function, args); }

// Returns what() for an exception of type E, or "no error"; any other exception type escapes and
// fails the test.
template <class E>
std::string error_of(const std::string& function, const Json& args) {
  try {
    call(function, args);
  } catch (const E& e) {
    return e.what();
  }
  return "no error";
}

// The setting used when the canon gives none; every room gets it, and the boss suffix below is
// added only to the last room.
const std::string kDefaultSetting = "an ancient overgrown ruin in a forest";
const std::string kBossSuffix = "; where the boss waits, darker and eerie";

// ---- Tables and know-how ---------------------------------------------------------------------------------------

TEST(ActionRpgTables, TurkishWeaponsShareTheirSistersAndLengthsDefault) {
  // Fifteen entries, the Turkish names holding exactly the descriptions of their English
  // counterparts.
  const Json weapons = call("WEAPONS", Json::array());
  ASSERT_EQ(weapons.size(), 15u);
  EXPECT_EQ(weapons["mızrak"], weapons["spear"]);
  EXPECT_EQ(weapons["balta"], weapons["axe"]);
  EXPECT_EQ(weapons["kılıç"], weapons["sword"]);
  EXPECT_EQ(weapons["asa"], weapons["staff"]);
  // These weapons have no length entry, so weapon_length falls back to 0.62 for their
  // descriptions.
  const Json lengths = call("WEAPON_LENGTH", Json::array());
  for (const char* w : {"axe", "hammer", "mace", "sword", "katana"}) {
    EXPECT_FALSE(lengths.contains(w)) << w;
    EXPECT_EQ(call("weapon_length", Json::array({weapons[w]})), 0.62) << w;
  }
  EXPECT_EQ(call("QUADRUPED_WORDS", Json::array()).back(), "ayi");
  EXPECT_EQ(call("SKILL_ICONS", Json::array())[1], "DASH — a streak of motion and a leaping figure's blur");
  // The same display text the install test expects in project.godot.
  EXPECT_EQ(call("_DISPLAY", Json::array()).get<std::string>(),
            "window/size/viewport_width=640\nwindow/size/viewport_height=360\n"
            "window/size/window_width_override=1280\nwindow/size/window_height_override=720\n"
            "window/stretch/mode=\"canvas_items\"\n");
}

// The recipe store's `get` replaced for the life of the object (the one registered before comes back after).
class RecipeGet {
 public:
  // Keeps the earlier "get" so the destructor can restore it, as StandIn does in the install test,
  // but records no calls.
  explicit RecipeGet(sdk::Function fn) {
    if (const sdk::Function* old = sdk::Registry::instance().find("core.recipes", "get")) before_ = *old;
    sdk::Registry::instance().add("core.recipes", "get", std::move(fn));
  }
  ~RecipeGet() {
    if (before_) {
      sdk::Registry::instance().add("core.recipes", "get", before_);
    } else {
      sdk::Registry::instance().remove("core.recipes", "get");
    }
  }

 private:
  sdk::Function before_;
};

// Each __getattr__ access calls the store again; nothing is cached.
TEST(ActionRpgKnowHow, EveryAccessAsksTheStoreAgain) {
  std::atomic<int> asked{0};
  RecipeGet store([&asked](const sdk::Args& args) {
    ++asked;
    return Json("text of " + args.positional.at(0).get<std::string>());
  });
  // The keyword form "name" reaches the same text and costs a second store call.
  EXPECT_EQ(call("__getattr__", Json::array({"_VFX"})), "text of arpg_vfx_sheet");
  EXPECT_EQ(call("__getattr__", Json{{"name", "_VFX"}}), "text of arpg_vfx_sheet");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(call("__getattr__", Json::array({"_QUAD"})), "text of arpg_parts_quadruped");
  // Unknown names, lowercase _vfx and the empty string among them, raise AttributeError without
  // asking the store: asked goes from 3 to 3, the _QUAD call being the third.
  for (const char* name : {"_vfx", "PRICE", "_HERE", ""}) {
    EXPECT_EQ(error_of<py::AttributeError>("__getattr__", Json::array({name})),
              std::string("module 'core.gamedev.action_rpg_pack' has no attribute '") + name + "'");
  }
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(kit().type_error("__getattr__", Json::array({5})),
            "Argument 'name' has incorrect type (expected str, got int)");
}

TEST(ActionRpgKnowHow, TheStoresTextsTakeTheFieldsTheArtStepFills) {
  {
    // Forwards to the real recipes, so __getattr__ called directly from C++ must give the real
    // recipe text.
    RecipeGet store([](const sdk::Args& args) {
      return Json(core::recipes::get(args.positional.at(0).get<std::string>()));
    });
    EXPECT_EQ(__getattr__("_VFX"), core::recipes::get("arpg_vfx_sheet"));
  }
  // The placeholders of each text; the art step must fill exactly these, and the three parts
  // sheets need none.
  EXPECT_EQ(core::recipes::fields("arpg_vfx_sheet"), (std::vector<std::string>{"death", "pal"}));
  EXPECT_EQ(core::recipes::fields("arpg_ui_sheet"), (std::vector<std::string>{"setting", "s1", "s2", "s3", "pal"}));
  for (const char* id : {"arpg_parts_back", "arpg_parts_side", "arpg_parts_quadruped"}) {
    EXPECT_TRUE(core::recipes::fields(id).empty()) << id;
  }
  // An error of the store reaches the caller unchanged.
  RecipeGet failing([](const sdk::Args&) -> Json { throw py::KeyError("'arpg_ui_sheet'"); });
  EXPECT_THROW(__getattr__("_UI"), py::KeyError);
}

// ---- Reading the design ----------------------------------------------------------------------------------------

TEST(ActionRpgDesign, ReadsCanonAndDesign) {
  // 300 characters, longer than both cuts: the enemy keeps the first 120 of the sentence, the boss
  // the first 100.
  const std::string long_sentence(300, 'x');
  struct Case {
    Json canon, design, want;
  };
  // hero_silhouette wins over hero and tileset_plan over setting; an empty title is dropped; canon
  // boss and enemy win over the design's; a boss title keeps the text after its last comma, so
  // "Final boss, The Ember Warden" gives The Ember Warden; stages of 0 fall back to 3, "4" gives 4
  // and 4.9 gives 4.
  const std::vector<Case> cases = {
      {nullptr, nullptr, {{"rooms", 3}}},
      {{{"hero_silhouette", "a tall knight in ash armour"}, {"hero", "a knight"}, {"tileset_plan", "crypt tiles"},
        {"setting", "a crypt"}, {"title", ""}, {"tone", "grim"}},
       Json::object(),
       {{"tone", "grim"}, {"hero", "a tall knight in ash armour"}, {"setting", "crypt tiles"}, {"rooms", 3}}},
      {{{"hero", "a knight"}, {"setting", "a crypt"}}, nullptr,
       {{"hero", "a knight"}, {"setting", "a crypt"}, {"rooms", 3}}},
      {nullptr, {{"sentence", "A fox thief escapes a burning castle"}},
       {{"enemy", "a hostile creature of this world (A fox thief escapes a burning castle), knee-high, glowing eyes, "
                  "big claws"},
        {"rooms", 3}}},
      {nullptr, {{"sentence", long_sentence}, {"aspects", {{"boss", {{"title", "Boss"}}}}}},
       {{"enemy", "a hostile creature of this world (" + long_sentence.substr(0, 120) +
                      "), knee-high, glowing eyes, big claws"},
        {"boss", "Boss, " + long_sentence.substr(0, 100)},
        {"rooms", 3}}},
      {nullptr, {{"sentence", "Escape the forge"}, {"aspects", {{"boss", {{"title", "Final boss, The Ember Warden"}}}}}},
       {{"enemy", "a hostile creature of this world (Escape the forge), knee-high, glowing eyes, big claws"},
        {"boss", "The Ember Warden, Escape the forge"},
        {"rooms", 3}}},
      {{{"boss", "a lich"}, {"enemy", "a rat"}},
       {{"sentence", "Escape"}, {"aspects", {{"boss", {{"title", "The Ember Warden"}}}}}},
       {{"enemy", "a rat"}, {"boss", "a lich"}, {"rooms", 3}}},
      {nullptr, {{"aspects", {{"boss", {{"title", "The Ember Warden"}}}}}},
       {{"boss", "The Ember Warden, "}, {"rooms", 3}}},
      {nullptr, {{"stages", 5}}, {{"rooms", 5}}},
      {nullptr, {{"stages", 0}}, {{"rooms", 3}}},
      {nullptr, {{"stages", "4"}}, {{"rooms", 4}}},
      {nullptr, {{"stages", 4.9}}, {{"rooms", 4}}},
      {nullptr,
       {{"aspects",
         {{"level_3", {{"text", "Room three. Where: the flooded crypt below the chapel. The boss waits."}}},
          {"level_1", {{"text", "Where:the bell tower"}}},
          {"level_2", {{"text", "where: the bell tower"}}},
          {"level_4", {{"text", "Where: ."}}},
          {"level_5", {{"text", "Where:\n  the long\nhall"}}},
          {"level_6_b", {{"text", "Where: a side room"}}},
          {"intro", {{"text", "Where: not a level"}}}}}},
       {{"rooms", 3},
        {"room_3", "the flooded crypt below the chapel"},
        {"room_1", "the bell tower"},
        {"room_5", "the long\nhall"},
        {"room_6", "a side room"}}},
      {nullptr,
       {{"aspects", {{"level_2", {{"text", "Where: first"}}}, {"level_2_b", {{"text", "Where: second"}}}}}},
       {{"rooms", 3}, {"room_2", "second"}}},
  };
  // The dump comparison fixes the key order as well as the values.
  for (const auto& c : cases) {
    const Json got = call("from_design", Json::array({c.canon, c.design}));
    EXPECT_EQ(got, c.want) << c.canon.dump() << " " << c.design.dump();
    EXPECT_EQ(got.dump(), c.want.dump()) << "key order";
  }
  // The two arguments may be given by keyword, in either order.
  EXPECT_EQ(call("from_design", Json{{"design", nullptr}, {"canon", {{"title", "T"}}}}),
            (Json{{"title", "T"}, {"rooms", 3}}));
}

TEST(ActionRpgDesign, WrongKindsAreRefused) {
  EXPECT_EQ(kit().type_error("from_design", Json::array({"canon", nullptr})),
            "Argument 'canon' has incorrect type (expected dict, got str)");
  EXPECT_EQ(kit().type_error("from_design", Json::array({nullptr, Json::array()})),
            "Argument 'design' has incorrect type (expected dict, got list)");
  // design is required, even as null.
  EXPECT_NE(kit().type_error("from_design", Json::array({nullptr})), "no TypeError");
  for (const Json& design : {Json{{"aspects", Json::array({1})}}, Json{{"aspects", {{"boss", "x"}}}},
                             Json{{"aspects", {{"level_1", {{"text", 5}}}}}}, Json{{"sentence", 5}}}) {
    EXPECT_NE(kit().type_error("from_design", Json::array({nullptr, design})), "no TypeError") << design.dump();
  }
  // A stage count that is text but not a number is a ValueError, not a TypeError.
  EXPECT_NE(error_of<py::ValueError>("from_design", Json::array({nullptr, {{"stages", "four"}}})), "no error");
  EXPECT_EQ(error_of<py::ValueError>("from_design", Json::array({nullptr, {{"stages", -2}}})),
            "stages cannot be negative: -2");
}

// ---- Style, weapon, boss body ----------------------------------------------------------------------------------

TEST(ActionRpgStyle, PaletteAndTone) {
  const std::string open =
      "Hand-painted 2D action-RPG game art in one consistent style: soft painterly brushwork with clean readable "
      "shapes, warm top-left key light with a gentle rim light, a harmonious palette of ";
  const std::string close = ", medium detail (reads well when small). Not pixel art, no text, no UI.";
  // A list palette is joined with ", " and cut to six colours; a trimmed tone adds " mood"; an
  // empty list and a blank tone fall back to the default; a string palette is used untrimmed;
  // numbers are written as text; a null tone is ignored.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "moss green, deep teal and warm amber"},
      {{{"palette", {"ash grey", "ember red"}}, {"tone", "  grim "}}, "ash grey, ember red, grim mood"},
      {{{"palette", {"a", "b", "c", "d", "e", "f", "g", "h"}}}, "a, b, c, d, e, f"},
      {{{"palette", Json::array()}, {"tone", "   "}}, "moss green, deep teal and warm amber"},
      {{{"palette", " dusk "}}, " dusk "},
      {{{"palette", {1, "x"}}}, "1, x"},
      {{{"palette", 7}, {"tone", nullptr}}, "7"},
  };
  for (const auto& [canon, middle] : cases) {
    EXPECT_EQ(call("_style", Json::array({canon})), open + middle + close) << canon.dump();
  }
  // A tone that isn't text raises AttributeError rather than being written as text.
  EXPECT_THROW(call("_style", Json::array({{{"tone", 3}}})), py::AttributeError);
  EXPECT_NE(kit().type_error("_style", Json::array({nullptr})), "no TypeError");
}

TEST(ActionRpgWeapon, WholeWordsLongestFirst) {
  const Json w = call("WEAPONS", Json::array());
  const std::vector<std::pair<Json, Json>> cases = {
      {Json::array({"Kılıç ustası bir kahraman", ""}), w["kılıç"]},
      {Json::array({"KILIÇ ustası", ""}), nullptr},
      {Json::array({"kılıçla savaşır"}), nullptr},
      {Json::array({"a sword and a halberd"}), w["halberd"]},
      {Json::array({"a spear or a sword"}), w["spear"]},
      {Json::array({"twin daggers"}), nullptr},
      {Json::array({"a greatsword"}), w["greatsword"]},
      {Json::array({"a SWORD_x", "the (axe)"}), w["axe"]},
      {Json::array({"2sword", "sword2"}), nullptr},
      {Json::array({"a mızrak-bearer"}), w["mızrak"]},
      {Json::array({"the", "spear"}), w["spear"]},
      {Json::array({"the spe", "ar"}), nullptr},
      {Json::array({nullptr, "", "a mace", nullptr}), w["mace"]},
      {Json::array(), nullptr},
      {Json::array({"", ""}), nullptr},
  };
  for (const auto& [texts, want] : cases) EXPECT_EQ(call("weapon_of", texts), want) << texts.dump();
  // Non-text items are refused even after a text that matches.
  EXPECT_EQ(kit().type_error("weapon_of", Json::array({"a sword", 5})),
            "sequence item 1: expected str instance, int found");
  // The texts are positional only; a keyword is a TypeError.
  EXPECT_EQ(kit().type_error("weapon_of", Json{{"texts", Json::array({"x"})}}),
            "weapon_of() got an unexpected keyword argument 'texts'");
}

TEST(ActionRpgWeapon, LengthsAndBossBodies) {
  const Json w = call("WEAPONS", Json::array());
  // Length matching differs from weapon_of: "Twin daggers" gets 0.4 though weapon_of finds no
  // weapon there, and when two weapons are named the table's order decides, so spear's 1.0 wins
  // over dagger.
  const std::vector<std::pair<Json, double>> lengths = {
      {"a single curved blade with a wrapped leather grip", 0.62},
      {"Twin daggers", 0.4},
      {w["staff"], 0.95},
      {"", 0.62},
      {"A GREATSWORD", 0.8},
      {"a spear and a dagger", 1.0},  // table order, not the first named
      {w["kılıç"], 0.62},
  };
  for (const auto& [desc, want] : lengths) EXPECT_EQ(call("weapon_length", Json::array({desc})), want) << desc;
  EXPECT_NE(kit().type_error("weapon_length", Json::array({nullptr})), "no TypeError");

  // Quadruped words match regardless of case, in the boss, the boss name or the title; values that
  // are not text count as nothing.
  const std::vector<std::pair<Json, std::string>> bodies = {
      {Json::object(), "creature"},
      {{{"boss", "a huge corrupted forest beast"}}, "quadruped"},
      {{{"title", "Rebellion"}}, "quadruped"},
      {{{"boss", "a lich"}}, "creature"},
      {{{"boss", "a lich"}, {"boss_name", "Old WOLF"}}, "quadruped"},
      {{{"boss", "Dev AYI"}}, "quadruped"},
      {{{"boss", "a fo"}, {"boss_name", "x"}}, "creature"},
      {{{"boss", false}, {"title", 0}}, "creature"},
  };
  for (const auto& [canon, want] : bodies) EXPECT_EQ(call("boss_body", Json::array({canon})), want) << canon.dump();
}

// ---- The plan --------------------------------------------------------------------------------------------------

TEST(ActionRpgPlan, EmptyCanonTakesEveryFallBack) {
  const Json p = call("plan", Json::array({Json::object()}));
  const std::string style = call("_style", Json::array({Json::object()}));
  const std::string cam = call("CAM", Json::array());
  const std::string sprite = call("SPRITE", Json::array());
  // The tail ends every figure and scenery prompt; the blade's prompt leaves out CAM.
  const std::string tail = cam + " " + sprite + " " + style;
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // The plan's key order is fixed.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "boss_name", "weapon_length", "style", "items", "sheets",
                                            "quadruped_boss", "rooms", "room_settings", "seed", "cost_usd"}));
  EXPECT_EQ(p["title"], "Untitled");
  // With no boss in the canon the boss name is the default boss description itself.
  EXPECT_EQ(p["boss_name"], "a huge corrupted forest beast");
  EXPECT_EQ(p["weapon_length"], 0.62);
  EXPECT_EQ(p["style"], style);
  EXPECT_EQ(p["quadruped_boss"], false);
  EXPECT_EQ(p["rooms"], 3);
  EXPECT_EQ(p["room_settings"], (Json{kDefaultSetting, kDefaultSetting, kDefaultSetting + kBossSuffix}));
  EXPECT_EQ(p["seed"], 1);
  EXPECT_EQ(p["cost_usd"], 0.65);
  // Each item is [prompt, "flare", size, quality]: the boss and the ruin are wide at 1536x1024,
  // and only the boss asks for high quality.
  const Json want_items = {
      {"hero",
       {"a young hooded wanderer in a cloak, a small lantern on the belt; full body, standing relaxed, hands EMPTY "
        "(no weapon), facing the viewer and slightly right. " + tail,
        "flare", "1024x1024", "medium"}},
      {"blade",
       {"a single curved blade with a wrapped leather grip, lying perfectly horizontal, grip on the LEFT, tip on the "
        "right. Game item. " + sprite + " " + style,
        "flare", "1024x1024", "medium"}},
      {"enemy",
       {"a knee-high mischievous swamp creature with glowing eyes and big claws; full body, crouching ready to "
        "pounce, facing the viewer and slightly left. " + tail,
        "flare", "1024x1024", "medium"}},
      {"boss",
       {"a huge corrupted forest beast, the boss; full body, menacing, facing the viewer and slightly left, " + tail,
        "flare", "1536x1024", "high"}},
      {"stone",
       {"A mossy ancient carved standing stone about as tall as a person, from " + kDefaultSetting + ". " + tail,
        "flare", "1024x1024", "medium"}},
      {"tree",
       {"A twisted old tree with a thick trunk and a small canopy, from " + kDefaultSetting +
            ", much taller than a person. " + tail,
        "flare", "1024x1024", "medium"}},
      {"ruin",
       {"A small ruined stone shrine / hut from " + kDefaultSetting +
            ": broken walls, a collapsed arched doorway, about twice as wide as deep. " + tail,
        "flare", "1536x1024", "medium"}},
  };
  EXPECT_EQ(p["items"].dump(), want_items.dump());
  // Each sheet names its source item and the body kind; the back and side views come from
  // hero_parts, and vfx has no source item.
  EXPECT_EQ(p["sheets"].dump(),
            R"({"hero_parts":["hero","humanoid"],"hero_parts_back":["hero_parts","back"],)"
            R"("hero_parts_side":["hero_parts","side"],"enemy_parts":["enemy","creature"],)"
            R"("boss_parts":["boss","creature"],"vfx":[null,"vfx"]})");
  EXPECT_EQ(p["items"]["blade"][0].get<std::string>().find(cam), std::string::npos);
}

TEST(ActionRpgPlan, RoomsPlacesAndPrice) {
  const Json canon5 = {{"rooms", 5}};
  struct Case {
    Json args;
    int64_t rooms;
    double cost;
  };
  // The rooms argument wins unless it is 0 or null; then the design's stages, then the canon's
  // rooms. Each extra room adds about five and a half cents, rounded to the cent: 0.54 at one
  // room, 0.65 at three, 1.15 at twelve.
  const std::vector<Case> cases = {
      {Json{{"canon", canon5}, {"rooms", 2}}, 2, 0.6},
      {Json{{"canon", canon5}, {"rooms", 0}}, 5, 0.76},
      {Json{{"canon", canon5}, {"rooms", nullptr}}, 5, 0.76},
      {Json{{"canon", canon5}, {"design", {{"stages", 4}}}}, 4, 0.71},
      {Json{{"canon", canon5}, {"design", Json::object()}}, 5, 0.76},
      {Json{{"canon", {{"rooms", "6"}}}}, 6, 0.82},
      {Json{{"canon", {{"rooms", 2.7}}}}, 2, 0.6},
      {Json{{"canon", Json::object()}, {"rooms", 1}}, 1, 0.54},
      {Json{{"canon", Json::object()}, {"rooms", 12}}, 12, 1.15},
      {Json{{"canon", Json::object()}, {"rooms", 3.9}}, 3, 0.65},
  };
  for (const auto& c : cases) {
    const Json p = call("plan", c.args);
    EXPECT_EQ(p["rooms"], c.rooms) << c.args.dump();
    // One room setting per room.
    EXPECT_EQ(p["room_settings"].size(), static_cast<size_t>(c.rooms)) << c.args.dump();
    EXPECT_EQ(p["cost_usd"], c.cost) << c.args.dump();
  }

  const Json canon = {{"setting", "a drowned city"}, {"room_2", "the flooded crypt"}};
  // A canon room_2 is placed before the setting with " — ", and as the last of two rooms it also
  // gets the boss suffix.
  EXPECT_EQ(call("plan", Json{{"canon", canon}, {"rooms", 2}})["room_settings"],
            (Json{"a drowned city", "the flooded crypt — a drowned city" + kBossSuffix}));
  // As the second of three rooms it is not the last, so no suffix.
  EXPECT_EQ(call("plan", Json{{"canon", canon}, {"rooms", 3}})["room_settings"][1], "the flooded crypt — a drowned city");
  // The design's level places reach the rooms.
  const Json p = call("plan", Json{{"canon", {{"world", "a marsh"}}},
                                   {"design", {{"aspects", {{"level_1", {{"text", "Where: the reed maze."}}}}}}}});
  // With no setting the canon's world fills in, and the design's Where of level 1 names the first
  // room.
  EXPECT_EQ(p["room_settings"][0], "the reed maze — a marsh");
}

TEST(ActionRpgPlan, NegativeRoomCountsAreRefused) {
  EXPECT_EQ(error_of<py::ValueError>("plan", Json{{"canon", Json::object()}, {"rooms", -1}}), "rooms cannot be negative: -1");
  EXPECT_EQ(error_of<py::ValueError>("plan", Json{{"canon", {{"rooms", -4}}}}), "rooms cannot be negative: -4");
  // A negative count is refused even when written as text.
  EXPECT_EQ(error_of<py::ValueError>("plan", Json{{"canon", {{"rooms", "-4"}}}}), "rooms cannot be negative: -4");
  EXPECT_EQ(error_of<py::ValueError>("plan", Json{{"canon", Json::object()}, {"design", {{"stages", -3}}}}),
            "stages cannot be negative: -3");
  EXPECT_NE(error_of<py::ValueError>("plan", Json{{"canon", {{"rooms", "many"}}}}), "no error");
}

TEST(ActionRpgPlan, BossWeaponSeedAndDesign) {
  // The boss name is the text before the first comma, kept only when it is shorter than 40
  // characters: 39 a's stay, 40 give "".
  EXPECT_EQ(call("plan", Json::array({{{"boss", "Old Tusk, a giant boar of the marsh"}}}))["boss_name"], "Old Tusk");
  EXPECT_EQ(call("plan", Json::array({{{"boss", std::string(40, 'a') + ", b"}}}))["boss_name"], "");
  EXPECT_EQ(call("plan", Json::array({{{"boss", std::string(39, 'a') + ", b"}}}))["boss_name"], std::string(39, 'a'));

  const Json quad = call("plan", Json::array({{{"boss", "a giant boar"}}}));
  EXPECT_EQ(quad["quadruped_boss"], true);
  // A quadruped boss gets the quadruped parts sheet and a profile prompt facing right.
  EXPECT_EQ(quad["sheets"]["boss_parts"], (Json{"boss", "quadruped"}));
  EXPECT_EQ(quad["items"]["boss"][0].get<std::string>().rfind("a giant boar, the boss; standing four-legged in profile "
                                                              "facing RIGHT, Seen from", 0),
            0u);

  const Json own = call("plan", Json{{"canon", {{"weapon", "a glass whip"}, {"hero", "a knight with a spear"}}}});
  // The canon's weapon is used as-is for the blade; not being in the table, it keeps the 0.62
  // length, whatever weapon the hero names.
  EXPECT_EQ(own["items"]["blade"][0].get<std::string>().rfind("a glass whip, lying", 0), 0u);
  EXPECT_EQ(own["weapon_length"], 0.62);
  const Json from_hero = call("plan", Json{{"canon", {{"hero", "a knight with a spear"}}}});
  // With no canon weapon, the spear named by the hero sets the length to 1.0.
  EXPECT_EQ(from_hero["weapon_length"], 1.0);
  const Json halberd = call("plan", Json{{"canon", Json::object()}, {"design", {{"sentence", "A guard with a halberd"}}}});
  // A weapon found in the design's sentence brings its table description and length.
  EXPECT_EQ(halberd["items"]["blade"][0].get<std::string>().rfind("a halberd with a crescent axe head, lying", 0), 0u);
  EXPECT_EQ(halberd["weapon_length"], 1.0);

  const Json canon = {{"title", "Ashes"}, {"hero", "a fox"}};
  const Json before = canon;
  const Json with_design = call("plan", Json{{"canon", canon}, {"design", {{"stages", 2}}}});
  // plan leaves the caller's canon unchanged.
  EXPECT_EQ(canon, before);
  EXPECT_EQ(with_design["title"], "Ashes");
  const Json base = call("plan", Json{{"canon", canon}});
  Json seven = call("plan", Json{{"canon", canon}, {"seed", 7}});
  EXPECT_EQ(seven["seed"], 7);
  seven["seed"] = 1;
  // The seed changes only the seed field; everything else matches the plan made with seed 1.
  EXPECT_EQ(seven, base);
  // A fractional seed is cut to its whole part.
  EXPECT_EQ(call("plan", Json{{"canon", canon}, {"seed", 7.8}})["seed"], 7);
  EXPECT_EQ(call("plan", Json{{"canon", canon}, {"design", Json::object()}}), base);
}

TEST(ActionRpgPlan, WrongArgumentKindsAreRefused) {
  EXPECT_EQ(kit().type_error("plan", Json::array({nullptr})), "Argument 'canon' has incorrect type (expected dict, got NoneType)");
  // Text for rooms or seed is refused here, unlike a text rooms value inside the canon, which is
  // parsed.
  EXPECT_NE(kit().type_error("plan", Json{{"canon", Json::object()}, {"rooms", "3"}}), "no TypeError");
  EXPECT_NE(kit().type_error("plan", Json{{"canon", Json::object()}, {"seed", "1"}}), "no TypeError");
  EXPECT_EQ(kit().type_error("plan", Json{{"canon", Json::object()}, {"design", "x"}}),
            "Argument 'design' has incorrect type (expected dict, got str)");
}

}  // namespace
}  // namespace core::gamedev::action_rpg_pack
