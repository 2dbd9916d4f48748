// The sound plan, the action-RPG plan and the catalogue of sound sources.
#include <gtest/gtest.h>

#include "core/byok/byok.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Setup shared by the plan tests. Members are built in declaration order, so home exists before
// ctx takes its path; putting ctx above home would hand standalone_context the path of an unbuilt
// TempDir. ELEVENLABS_API_KEY is given nullptr for the setup's lifetime, and the sources test
// expects "not_yet" until a key is stored under home.
struct Planner {
  TempDir home{"qov-home"};
  ScopedEnv no_key{"ELEVENLABS_API_KEY", nullptr};
  sdk::ModuleContext ctx = sdk::standalone_context("core.gamedev.sound_canon", home.path());
};

// Collects the top-level keys in the Json's own order. The tests compare the result with ordered
// vectors, so they pin the key order and not only the key set.
std::vector<std::string> keys(const Json& rec) {
  std::vector<std::string> out;
  for (const auto& [k, v] : rec.items()) out.push_back(k);
  return out;
}

// Flattens track tempos and state tempos into one map. State names get a "state:" prefix so a
// state cannot collide with a track of the same name. std::map sorts its keys, so comparisons
// ignore the plan's own order.
std::map<std::string, int64_t> tempi(const Json& p) {
  std::map<std::string, int64_t> out;
  for (const auto& [k, v] : p["tracks"].items()) out[k] = v["bpm"];
  for (const auto& [k, v] : p["states"].items()) out["state:" + k] = v["bpm"];
  return out;
}

// The expected moods show the word lists applied to tone, genre and core_loop after lower-casing,
// with title ignored. "Dark HORROR" gives tense, and a tone given as an array is searched too, so
// ["calm","dread"] gives tense. Null, an empty object and non-string values fall back to cozy.
TEST(SoundMood, WordListsInOrderOverThreeKeys) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {nullptr, "cozy"},
      {Json::object(), "cozy"},
      {{{"tone", "Dark HORROR"}, {"genre", "arcade"}}, "tense"},
      {{{"genre", "faction wars"}}, "upbeat"},
      {{{"tone", "breakfast club"}}, "upbeat"},
      {{{"title", "Scary Night"}}, "cozy"},
      {{{"tone", Json::array({"calm", "dread"})}}, "tense"},
      {{{"core_loop", "ENERGETIC runs"}}, "upbeat"},
      {{{"tone", 5}, {"genre", nullptr}}, "cozy"},
  };
  for (const auto& [canon, mood] : cases) EXPECT_EQ(sc::_mood(canon), mood) << canon;
  // An array canon is refused with TypeError, while null and objects are accepted.
  EXPECT_THROW(sc::_mood(Json::array()), py::TypeError);
}

TEST(SoundPlan, EmptyCanonPlansTheCozyCoreSet) {
  Planner t;
  // With a null canon the cozy defaults apply, and title and win run ten beats below the main
  // tempo: 66 against 76.
  const Json p = sc::plan(t.ctx, nullptr);
  // The key order is part of the result, because keys() compares as a vector.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"version", "mood", "sfx_style", "ambience", "bpm", "tracks", "states",
                                               "threats", "events", "sounds", "buses", "targets", "sources"}));
  EXPECT_EQ(p["mood"], "cozy");
  EXPECT_EQ(p["bpm"], 76);
  EXPECT_EQ(p["ambience"], "night_forest");
  EXPECT_EQ(p["sfx_style"], "soft");
  EXPECT_EQ(p["tracks"].dump(),
            R"({"title":{"mood":"title","bpm":66,"bass":false},"default":{"mood":"cozy","bpm":76,"bass":true},)"
            R"("win":{"mood":"title","bpm":66,"bass":false}})");
  EXPECT_EQ(p["states"], Json::object());
  EXPECT_EQ(p["sounds"], Json({"checkpoint", "collect", "goal", "hurt", "jump", "land", "menu_move", "menu_select",
                               "respawn", "step", "stomp"}));
  EXPECT_EQ(p["buses"], sc::BUSES());
  EXPECT_EQ(p["targets"], sc::TARGET_LUFS());
  // These are the same four sources that the sources test lists by id.
  EXPECT_EQ(p["sources"].size(), 4u);
  // A null "levels" list adds no level tracks, which leaves title, default and win.
  EXPECT_EQ(sc::plan(t.ctx, nullptr, nullptr, nullptr, Json{{"levels", nullptr}})["tracks"].size(), 3u);
}

// From the numbers, with tense at 92 bpm, level n plays at 92 + 4·(n−1). The last of several
// levels becomes a finale at 92 + 12 = 104. A lone level keeps the plain mood and the base tempo.
TEST(SoundPlan, LevelTracksFinaleStatesAndStingers) {
  Planner t;
  auto levels = [](Json list) { return Json{{"levels", std::move(list)}}; };
  const Json tense = {{"tone", "tense"}};
  const Json three = sc::plan(t.ctx, tense, nullptr, nullptr, levels({{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}));
  EXPECT_EQ(keys(three["tracks"]),
            (std::vector<std::string>{"title", "default", "level_1", "level_2", "level_3", "win"}));
  EXPECT_EQ(three["tracks"]["level_2"].dump(), R"({"mood":"tense","bpm":96,"bass":true,"shaker":false})");
  EXPECT_EQ(three["tracks"]["level_3"]["mood"], "finale");
  EXPECT_EQ(tempi(three), (std::map<std::string, int64_t>{
                              {"title", 82}, {"default", 92}, {"level_1", 92}, {"level_2", 96}, {"level_3", 104},
                              {"win", 82}}));

  const Json one = sc::plan(t.ctx, nullptr, nullptr, nullptr, levels({{{"n", 1}}}));
  EXPECT_EQ(one["tracks"]["level_1"]["mood"], "cozy");
  EXPECT_EQ(one["tracks"]["level_1"]["bpm"], 76);

  const Json up = {{"genre", "action"}};
  // For action the base is 110, as the ARPG cases show. So level_5 is 110 + 16 = 126, while the
  // finale level_6 is 110 + 12 = 122, slower than the level before it.
  const Json six = sc::plan(t.ctx, up, nullptr, nullptr, levels(Json::array({Json::object(), Json::object(), Json::object(), Json::object(), Json::object(), Json::object()})));
  EXPECT_EQ(tempi(six)["level_5"], 126);
  EXPECT_EQ(tempi(six)["level_6"], 122);
  EXPECT_EQ(six["tracks"]["level_6"]["mood"], "finale");

  // A level's "n" names its track whether it is a number or a string, so "2" and 2 both give
  // level_2. A level without n takes its 1-based place, so the third gives level_3. level_2 at 80
  // is cozy 76 + 4.
  const Json named = sc::plan(t.ctx, nullptr, nullptr, nullptr, levels(Json::array({{{"n", "2"}}, {{"n", 2}}, Json::object()})));
  EXPECT_EQ(keys(named["tracks"]), (std::vector<std::string>{"title", "default", "level_2", "level_3", "win"}));
  EXPECT_EQ(named["tracks"]["level_2"]["bpm"], 80);  // the later level replaces it in the first one's place

  // A chase mechanic adds a danger state at 100 bpm (cozy 76 + 24) but adds no boss sounds.
  const Json chase = sc::plan(t.ctx, nullptr, nullptr, nullptr, levels({{{"mechanics", {"chase"}}}}));
  EXPECT_EQ(chase["states"].dump(), R"({"danger":{"mood":"danger","bpm":100}})");
  EXPECT_FALSE(chase["sounds"].contains("boss_intro"));
  // A boss mechanic adds a boss state at 124 and brackets the sound list with boss_intro and
  // victory. A level whose mechanics is null is tolerated.
  const Json boss = sc::plan(t.ctx, nullptr, nullptr, nullptr, levels({{{"mechanics", {"boss"}}}, {{"mechanics", nullptr}}}));
  EXPECT_EQ(boss["states"].dump(), R"({"boss":{"mood":"boss","bpm":124}})");
  EXPECT_EQ(boss["sounds"].front(), "boss_intro");
  EXPECT_EQ(boss["sounds"].back(), "victory");
  // The threats argument on its own adds the boss state, and the threat rows are passed through
  // unchanged.
  const Json threat = sc::plan(t.ctx, nullptr, nullptr, nullptr, nullptr, nullptr, Json::array({{{"state", "boss"}}}));
  EXPECT_EQ(keys(threat["states"]), std::vector<std::string>{"boss"});
  EXPECT_EQ(threat["threats"], Json::array({{{"state", "boss"}}}));
}

TEST(SoundPlan, StyleLookAndEvents) {
  Planner t;
  // Only the exact lower-case names pixel_8 and ascii select 8bit; "PIXEL_8" and every other style
  // fall back to soft.
  const std::vector<std::pair<Json, std::string>> styles = {
      {{{"art_style", "pixel_8"}}, "8bit"}, {{{"art_style", "ascii"}}, "8bit"}, {{{"art_style", "PIXEL_8"}}, "soft"},
      {{{"art_style", "hand_drawn_2d"}}, "soft"}, {nullptr, "soft"}};
  for (const auto& [style, want] : styles) EXPECT_EQ(sc::plan(t.ctx, nullptr, nullptr, style)["sfx_style"], want);
  // The look's "time" picks the ambience with case counting: day gives day_forest and interior
  // gives cave. Anything else, including "Day", "dusk" or no time at all, gives night_forest.
  const std::vector<std::pair<Json, std::string>> looks = {
      {{{"time", "day"}}, "day_forest"}, {{{"time", "Day"}}, "night_forest"}, {{{"time", "interior"}}, "cave"},
      {{{"time", "dusk"}}, "night_forest"}, {Json::object(), "night_forest"}};
  for (const auto& [look, want] : looks) EXPECT_EQ(sc::plan(t.ctx, nullptr, look)["ambience"], want);

  // Event rows are copied into the plan as given, extra keys such as "file" included. Their names
  // join the sound list, which stays sorted and free of repeats: bloom lands first, while jump and
  // land appear once.
  const Json events = Json::array({{{"event", "jump"}, {"file", "a"}}, {{"event", "bloom"}}, {{"event", "land"}}});
  const Json p = sc::plan(t.ctx, nullptr, nullptr, nullptr, nullptr, events);
  EXPECT_EQ(p["events"], events);
  EXPECT_EQ(p["sounds"], Json({"bloom", "checkpoint", "collect", "goal", "hurt", "jump", "land", "menu_move",
                               "menu_select", "respawn", "step", "stomp"}));
}

// Type errors raised through the module call name the offending parameter: canon as an array,
// levels as an array instead of an object, events as an object, and cinema (the look argument) as
// a string.
TEST(SoundPlan, WrongKindsAndMissingKeys) {
  Planner t;
  ModuleCalls call(sc::module(), t.home.path());
  EXPECT_NE(call.type_error("plan", Json::array({Json::array()})).find("'canon'"), std::string::npos);
  EXPECT_NE(call.type_error("plan", Json{{"canon", nullptr}, {"levels", Json::array()}}).find("'levels'"),
            std::string::npos);
  EXPECT_NE(call.type_error("plan", Json{{"canon", nullptr}, {"events", Json::object()}}).find("'events'"),
            std::string::npos);
  EXPECT_NE(call.type_error("plan", Json{{"canon", nullptr}, {"cinema", "night"}}).find("'cinema'"),
            std::string::npos);
  EXPECT_NE(call.type_error("plan", Json::array()), "no TypeError");  // canon is required
  // An event row without "event" and a threat row without "state" raise KeyError instead of being
  // skipped. A level that is a bare number raises TypeError.
  EXPECT_THROW(sc::plan(t.ctx, nullptr, nullptr, nullptr, nullptr, Json::array({Json::object()})), py::KeyError);
  EXPECT_THROW(sc::plan(t.ctx, nullptr, nullptr, nullptr, nullptr, nullptr, Json::array({Json::object()})), py::KeyError);
  EXPECT_THROW(sc::plan(t.ctx, nullptr, nullptr, nullptr, Json{{"levels", Json::array({1})}}), py::TypeError);
  // Named arguments reach plan as well, and "scary" in the tone gives tense.
  EXPECT_EQ(call("plan", Json{{"canon", {{"tone", "scary"}}}})["mood"], "tense");
}

// ARPG state tempos sit at fixed offsets from the main tempo: danger +20 and boss +44. So cozy 76
// gives 96 and 120, tense 92 gives 112 and 136, and upbeat 110 gives 130 and 154. Darker words in
// tone or title (which _mood ignores) turn a cozy canon tense while win stays at 66; "horror"
// instead lifts win to 82 along with title. Dark words in genre or core_loop change nothing, and
// an upbeat genre outranks a dark title.
TEST(SoundPlanArpg, DarkerToneRuleAndFixedSet) {
  Planner t;
  const std::vector<std::tuple<Json, std::string, std::map<std::string, int64_t>>> cases = {
      {Json::object(), "cozy",
       {{"title", 66}, {"default", 76}, {"win", 66}, {"state:danger", 96}, {"state:boss", 120}}},
      {{{"tone", "grim and quiet"}}, "tense",
       {{"title", 82}, {"default", 92}, {"win", 66}, {"state:danger", 112}, {"state:boss", 136}}},
      {{{"title", "The Haunted Mill"}}, "tense",
       {{"title", 82}, {"default", 92}, {"win", 66}, {"state:danger", 112}, {"state:boss", 136}}},
      {{{"genre", "hand-painted action RPG"}, {"title", "Dark Keep"}}, "upbeat",
       {{"title", 100}, {"default", 110}, {"win", 100}, {"state:danger", 130}, {"state:boss", 154}}},
      {{{"tone", "horror"}}, "tense",
       {{"title", 82}, {"default", 92}, {"win", 82}, {"state:danger", 112}, {"state:boss", 136}}},
      {{{"genre", "dark"}, {"core_loop", "cursed"}}, "cozy",
       {{"title", 66}, {"default", 76}, {"win", 66}, {"state:danger", 96}, {"state:boss", 120}}},
  };
  for (const auto& [canon, mood, want] : cases) {
    const Json p = sc::plan_arpg(t.ctx, canon);
    EXPECT_EQ(p["mood"], mood) << canon;
    EXPECT_EQ(tempi(p), want) << canon;
  }
  const Json p = sc::plan_arpg(t.ctx, {{"tone", "dark"}}, {{"time", "day"}});
  // The ARPG plan appends genre and topdown after the common keys. It keeps only the title,
  // default and win tracks, always has danger and boss states, and uses the fixed ARPG sound list;
  // the look still chooses the ambience.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"version", "mood", "sfx_style", "ambience", "bpm", "tracks", "states",
                                               "threats", "events", "sounds", "buses", "targets", "sources", "genre",
                                               "topdown"}));
  EXPECT_EQ(keys(p["tracks"]), (std::vector<std::string>{"title", "default", "win"}));
  EXPECT_EQ(p["tracks"]["default"].dump(), R"({"mood":"tense","bpm":92,"bass":true})");
  EXPECT_EQ(keys(p["states"]), (std::vector<std::string>{"danger", "boss"}));
  EXPECT_EQ(p["sounds"], sc::ARPG_SOUNDS());
  EXPECT_EQ(p["sfx_style"], "soft");
  EXPECT_EQ(p["ambience"], "day_forest");
  EXPECT_EQ(p["threats"], Json::array());
  EXPECT_EQ(p["events"], Json::array());
  EXPECT_EQ(p["genre"], "action_rpg");
  EXPECT_EQ(p["topdown"], true);
  EXPECT_EQ(sc::plan_arpg(t.ctx, nullptr)["ambience"], "night_forest");
  ModuleCalls call(sc::module(), t.home.path());
  // A string canon is refused naming 'canon', and an array in the second position is refused
  // naming 'cinema'.
  EXPECT_NE(call.type_error("plan_arpg", Json::array({"canon"})).find("'canon'"), std::string::npos);
  EXPECT_NE(call.type_error("plan_arpg", Json::array({nullptr, Json::array()})).find("'cinema'"), std::string::npos);
}

// The fourth source, elevenlabs, follows the key store under home: "not_yet" before a key is set
// and "full" after. The first three entries do not change when the key is added.
TEST(SoundSources, ElevenLabsEntryFollowsTheKeyStore) {
  Planner t;
  const Json without = sc::sources(t.ctx);
  std::vector<std::string> ids;
  for (const auto& s : without) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"qov_free", "own_files", "cc0", "elevenlabs"}));
  EXPECT_EQ(keys(without[0]), (std::vector<std::string>{"id", "label", "support", "cost", "blurb"}));
  EXPECT_EQ(without[2]["cost"], "next update \u00b7 $0, asks before downloading");
  EXPECT_EQ(without[3]["support"], "not_yet");
  EXPECT_EQ(without[3]["cost"], "add your ElevenLabs key in Settings");

  core::byok::set_key(t.ctx, "elevenlabs_api_key", "sk-test");
  const Json with = sc::sources(t.ctx);
  EXPECT_EQ(with[3]["support"], "full");
  EXPECT_EQ(with[3]["cost"], "your ElevenLabs credits \u00b7 music needs a paid plan");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(with[i], without[i]);
  // The stored key text must not appear anywhere in the sources output.
  EXPECT_EQ(with.dump().find("sk-test"), std::string::npos);

  // A key store that cannot be read counts as no key.
  std::filesystem::remove(core::byok::key_file(t.home.path(), "elevenlabs_api_key"));
  // Putting a folder where the key file was is how the key store is made unreadable here; sources
  // still returns instead of raising.
  std::filesystem::create_directories(core::byok::key_file(t.home.path(), "elevenlabs_api_key"));
  EXPECT_EQ(sc::sources(t.ctx)[3]["support"], "not_yet");
}

}  // namespace
