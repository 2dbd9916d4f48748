// The level plan card: folding, the block header scan and badges, theme mechanics, proposed plans, the review of
// any plan, and the chat's topic test; through the module's declared functions and `qov-server call`.
#include "core/gamedev/level_plan_cards/level_plan_cards.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/process.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace lp = core::gamedev::level_plan_cards;
using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// A block folder of the test's own, named by QOV_BLOCKS_DIR while the object lives.
struct Blocks {
  // `dir` is declared first, so it exists when `env` is built from its path.
  TempDir dir{"qov-blocks"};
  ScopedEnv env{"QOV_BLOCKS_DIR", dir.file("blocks")};
  Blocks() { std::filesystem::create_directories(dir / "blocks"); }
  // Writes relative to the temporary root, under `blocks/`.
  void add(const std::string& name, const std::string& text) const { dir.write("blocks/" + name, text); }
  void provide(const std::string& name, const std::string& ids) const {
    // A minimal block: the header line, then an `extends` line.
    add(name, "## @qov-block: provides=" + ids + "\nextends Node\n");
  }
};

// Joins every id of `MECHANICS` with commas, in its iteration order, so one file can provide them
// all.
std::string all_ids() {
  std::string out;
  for (const auto& [id, row] : lp::MECHANICS().items()) out += (out.empty() ? "" : ",") + id;
  return out;
}

std::vector<std::string> strings(const Json& j) { return j.get<std::vector<std::string>>(); }

TEST(LevelPlanFold, BlanksAtEachEndMarksDroppedAndMatchesPython) {
  // Empty input still gets the two padding blanks. Turkish letters fold to plain ASCII, and dotted
  // capital İ becomes "i".
  EXPECT_EQ(lp::_fold(""), "  ");
  EXPECT_EQ(lp::_fold("Bölüm Işık"), " bolum isik ");
  EXPECT_EQ(lp::_fold("İ"), " i ");
  // The comparison against Python needs a `python3` interpreter, so the test is skipped without
  // one.
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const Json cases = Json::array({"ÇİĞDEM ıŞık", "Straße", "ﬁre ①", "ΟΔΟΣ", "x\u0301y", "Ǆemal", "Ⅻ Ｆｕｌｌ",
                                  "naïve café", "한국어", "tab\tand\nline", "🙂 ok"});
  // The reference fold: map ı and İ to "i", decompose with NFKD, drop combining marks, lower-case,
  // and pad with one blank at each end.
  const std::string script =
      "import json, sys, unicodedata\n"
      "def fold(s):\n"
      "    s = (s or '').replace('\\u0131', 'i').replace('\\u0130', 'i')\n"
      "    s = unicodedata.normalize('NFKD', s)\n"
      "    s = ''.join(c for c in s if not unicodedata.combining(c))\n"
      "    return ' ' + s.lower() + ' '\n"
      "print(json.dumps([fold(s) for s in json.load(sys.stdin)]))\n";
  auto out = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(out.has_value());
  const Json expected = Json::parse(*out);
  // Each case must equal Python's result, including ligatures, circled and full-width forms, and
  // scripts without marks.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lp::_fold(cases[i]), expected[i]) << cases[i];
}

TEST(LevelPlanThemes, OrderOfFirstMentionWithSubstringsAndClosingBlanks) {
  // Ids come in order of first mention. "ip" yields `rope_swing` but "ipek" yields nothing, so a
  // keyword must end where the word ends. Folding makes "KARANLIK MAĞARA" read like "dark cave".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a firefly in a dark cave", {"darkness_light", "crumbling_platform"}},
      {"golge", {"chase", "water"}},  // "golge" and "gol" start together: the ids decide
      {"a battle at sea", {"light_shy_enemy", "water"}},
      {"ip", {"rope_swing"}},
      {"ipek", {}},
      {"nothing to see here", {}},
      {"KARANLIK MAĞARA", {"darkness_light", "crumbling_platform"}},
      {"rain, rain and a lantern", {"water", "darkness_light"}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(lp::themes(text), ids) << text;
}

TEST(LevelPlanBlocks, HeaderScanOverFixtureFolders) {
  {
    // A folder that does not exist gives an empty map, and any status is partial with no block.
    ScopedEnv env("QOV_BLOCKS_DIR", "/nonexistent/qov-blocks");
    EXPECT_EQ(lp::blocks_provided(), Json::object());
    EXPECT_EQ(lp::status("dash"), std::make_pair(lp::PARTIAL, std::string()));
  }
  Blocks blocks;
  EXPECT_EQ(lp::blocks_provided(), Json::object());  // empty folder

  blocks.provide("b_dash.gd", "dash");
  // `a_dash.gd` is written second yet wins: files are taken in name order and the first provider
  // of an id is kept.
  blocks.provide("a_dash.gd", "dash");
  blocks.provide("bridges.gd", "moving_platform,checkpoint");
  blocks.provide("Zz.gd", "swim");                    // upper case sorts first, but provides nothing else
  // The header starts after 400 characters, so it falls outside the scanned window and `glide` is
  // never found.
  blocks.add("late.gd", std::string(400, 'x') + "## @qov-block: provides=glide\n");
  // 370 blanks plus the 24-character "## @qov-block: provides=" reach 394, leaving 6 characters,
  // so the id reads as "wall_j".
  blocks.add("cut.gd", std::string(370, ' ') + "## @qov-block: provides=wall_jump\n");  // run cut at 400
  // Two-byte characters count once each: this header ends within the first 400 characters.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  // 300 characters of é then a newline put the 32-character header at 301–332, inside the window.
  // Extra blanks after the colon are allowed, and the trailing comma adds no empty id.
  blocks.add("wide.gd", wide + "\n## @qov-block:   provides=climb,\n");
  // Undecodable bytes on line one do not stop the scan, and the id list ends at the first blank,
  // so the note is ignored.
  blocks.add("bytes.gd", std::string("\xff\xfe\x80 junk\n") + "## @qov-block: provides=grapple  # then a note\n");
  // Only `.gd` files at the top level count, so `notes.txt` and `sub/deep.gd` provide nothing.
  blocks.add("notes.txt", "## @qov-block: provides=wind\n");
  blocks.add("sub/deep.gd", "## @qov-block: provides=water\n");
  blocks.add("plain.gd", "extends Node\n");
  blocks.add("lower.gd", "## @QOV-BLOCK: provides=key_door\n");  // the marker is case-sensitive

  EXPECT_EQ(lp::blocks_provided(), (Json{{"swim", "Zz.gd"},
                                         {"dash", "a_dash.gd"},
                                         {"moving_platform", "bridges.gd"},
                                         {"checkpoint", "bridges.gd"},
                                         {"grapple", "bytes.gd"},
                                         {"wall_j", "cut.gd"},
                                         {"climb", "wide.gd"}}));
  EXPECT_EQ(lp::status("dash"), std::make_pair(lp::FULL, std::string("a_dash.gd")));
  EXPECT_EQ(lp::status("checkpoint"), std::make_pair(lp::FULL, std::string("bridges.gd")));
  // `glide` sits only beyond the window, so it stays partial.
  EXPECT_EQ(lp::status("glide"), std::make_pair(lp::PARTIAL, std::string()));
  EXPECT_EQ(lp::status("no_such_mechanic"), std::make_pair(lp::PARTIAL, std::string()));

  // Read afresh on every call; a block that cannot be read fails the scan.
  std::filesystem::remove(blocks.dir / "blocks/a_dash.gd");
  // With `a_dash.gd` gone, the next call finds `b_dash.gd`; nothing is cached.
  EXPECT_EQ(lp::status("dash").second, "b_dash.gd");
  // A dangling `.gd` symlink makes both the scan and `status` raise `FileNotFoundError`.
  std::filesystem::create_symlink(blocks.dir / "blocks/missing", blocks.dir / "blocks/dangling.gd");
  EXPECT_THROW(lp::blocks_provided(), py::FileNotFoundError);
  EXPECT_THROW(lp::status("dash"), py::FileNotFoundError);
}

// Level by level: title, new ids, minutes.
struct LevelShape {
  std::string title;
  std::vector<std::string> fresh;
  int64_t minutes;
};

void expect_levels(const Json& review, const std::vector<LevelShape>& levels) {
  // Asserts the count first so the loop never indexes past the review's levels.
  ASSERT_EQ(review["levels"].size(), levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    const Json& level = review["levels"][i];
    // `n` must equal the 1-based position.
    EXPECT_EQ(level["n"], static_cast<int64_t>(i + 1));
    EXPECT_EQ(level["title"], levels[i].title) << i;
    EXPECT_EQ(strings(level["new"]), levels[i].fresh) << i;
    EXPECT_EQ(level["minutes"], levels[i].minutes) << i;
  }
}

TEST(LevelPlanPropose, FireflyCaveWithAndWithoutBlocks) {
  Blocks blocks;
  // With no count given, three levels come back. Every mechanic is partial here, and minutes fit
  // 12 per level plus 9 per new mechanic: level 1 has the six basics, 12 + 6 × 9 = 66, and levels
  // 2 and 3 each have two new, 12 + 2 × 9 = 30.
  const Json review = lp::propose("a firefly in a dark cave");
  const std::vector<std::string> base = lp::BASE();
  expect_levels(review, {{"Cave Edge", base, 66},
                         {"The Dark Hollow", {"darkness_light", "crumbling_platform"}, 30},
                         {"The Moving Bridges", {"moving_platform", "chase"}, 30}});
  const Json& first = review["levels"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  // The record's fields must appear in exactly this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "title", "role", "mechanics", "new", "unknown", "rows", "badge",
                                            "to_write", "minutes"}));
  EXPECT_EQ(first["role"], "learn the basics");
  EXPECT_EQ(strings(first["mechanics"]), base);
  EXPECT_EQ(strings(first["to_write"]), (std::vector<std::string>{"Run", "Jump", "Collectibles", "Patrolling enemy",
                                                                  "Level goal", "Win / lose rules"}));
  EXPECT_EQ(first["badge"], "partial");
  EXPECT_EQ(first["rows"][0], (Json{{"id", "run"},
                                    {"label", "Run"},
                                    {"kind", "move"},
                                    {"blurb", "left/right with a quick start and stop"},
                                    {"status", "partial"},
                                    {"block", ""},
                                    {"new", true}}));
  EXPECT_EQ(review["levels"][2]["role"], "finale — everything together");
  // The finale carries the six basics plus the four mechanics new in levels 2 and 3.
  EXPECT_EQ(review["levels"][2]["mechanics"].size(), 10u);  // carried: the basics and every new mechanic
  // 66 + 30 + 30 = 126.
  EXPECT_EQ(review["minutes"], 126);
  EXPECT_EQ(review["advice"], Json::array());
  EXPECT_EQ(review["idea"], "a firefly in a dark cave");
  EXPECT_EQ(review["catalog"].size(), 26u);
  EXPECT_EQ(review["catalog"]["run"], (Json{{"label", "Run"},
                                            {"kind", "move"},
                                            {"blurb", "left/right with a quick start and stop"},
                                            {"status", "partial"}}));

  // One file providing every id turns every badge full. A new mechanic with a block then costs 3
  // minutes instead of 9: 12 + 6 × 3 = 30 and 12 + 2 × 3 = 18, so 30 + 18 + 18 = 66.
  blocks.provide("all.gd", all_ids());
  const Json full = lp::propose("a firefly in a dark cave");
  EXPECT_EQ(full["minutes"], 66);
  for (const auto& level : full["levels"]) EXPECT_EQ(level["badge"], "full");
  EXPECT_EQ(full["levels"][0]["minutes"], 30);
  EXPECT_EQ(full["levels"][1]["minutes"], 18);
  EXPECT_EQ(full["levels"][0]["to_write"], Json::array());
  EXPECT_EQ(full["levels"][0]["rows"][0]["block"], "all.gd");
  EXPECT_EQ(full["catalog"]["boss"]["status"], "full");
}

TEST(LevelPlanPropose, PoolFinaleSettingAndCounts) {
  Blocks blocks;
  // No theme: the four fillers; level 2 takes moving_platform alone (swoop_enemy is no level feature).
  expect_levels(lp::propose("a game about jumping"),
                {{"First Steps", lp::BASE(), 66},
                 {"The Moving Bridges", {"moving_platform"}, 21},
                 {"The Shadow Run", {"swoop_enemy", "chase"}, 30}});
  // The setting comes from the list's order, not the text's; the canon's fields join the theme text.
  const Json canon{{"core_loop", "collect keys"}, {"title", 7}, {"tone", "a castle in a forest"}, {"genre", "boss"}};
  // An empty idea, a canon and a count of 2 give exactly two levels.
  const Json with_canon = lp::propose("", canon, 2);
  expect_levels(with_canon, {{"Forest Edge", lp::BASE(), 66}, {"The Locked Gate", {"key_door", "chase"}, 30}});
  // A boss named: the boss is the finale; both named: the first one.
  EXPECT_EQ(strings(lp::propose("a boss", nullptr, 2)["levels"][1]["new"]),
            (std::vector<std::string>{"moving_platform", "boss"}));
  EXPECT_EQ(strings(lp::propose("a shadow and then a boss", nullptr, 2)["levels"][1]["new"]).back(), "chase");
  EXPECT_EQ(strings(lp::propose("a boss and then a shadow", nullptr, 2)["levels"][1]["new"]).back(), "boss");
  // Count 1: level 1 alone, no finale; count 6 with a pool of four.
  EXPECT_EQ(lp::propose("x", nullptr, 1)["levels"].size(), 1u);
  // Levels without a themed title are named "Level n". Level 5 has nothing new and costs the bare
  // 12 minutes.
  expect_levels(lp::propose("x", nullptr, 6), {{"First Steps", lp::BASE(), 66},
                                               {"The Moving Bridges", {"moving_platform"}, 21},
                                               {"Level 3", {"swoop_enemy", "checkpoint"}, 30},
                                               {"The High Ledges", {"double_jump"}, 21},
                                               {"Level 5", {}, 12},
                                               {"The Shadow Run", {"chase"}, 21}});
}

TEST(LevelPlanPropose, DarknessBringsItsLightShyEnemyOnlyWhenItLeads) {
  Blocks blocks;
  // Lantern, then wind and water, then bats: the level of darkness also takes the bats out of the pool.
  const Json review = lp::propose("a lantern in the wind by the river with bats", nullptr, 4);
  expect_levels(review, {{"First Steps", lp::BASE(), 66},
                         {"The Dark Hollow", {"darkness_light", "light_shy_enemy"}, 30},
                         {"Windy Ridge", {"wind", "water"}, 30},
                         {"The Moving Bridges", {"moving_platform", "chase"}, 30}});
  // Darkness joins as the second new mechanic: the bats wait for a later level.
  const Json second = lp::propose("a river, a lantern and bats", nullptr, 4);
  expect_levels(second, {{"First Steps", lp::BASE(), 66},
                         {"Flooded Path", {"water", "darkness_light"}, 30},
                         {"The Moving Bridges", {"light_shy_enemy", "moving_platform"}, 30},
                         {"The Shadow Run", {"swoop_enemy", "chase"}, 30}});
}

TEST(LevelPlanEvaluate, AdviceNormalisingAndLoad) {
  Blocks blocks;
  // `advice_of` keeps only the advice list; `level` builds a plan entry with mechanics alone.
  auto advice_of = [](const Json& levels) { return lp::evaluate(levels)["advice"]; };
  auto level = [](const std::vector<std::string>& mechanics) { return Json{{"mechanics", mechanics}}; };

  EXPECT_EQ(advice_of(Json::array({level({"run", "jump", "swim"})})),
            Json::array({Json{{"level", 1}, {"kind", "needs"},
                              {"text", "Level 1: Swim needs water in this or an earlier level."}}}));
  EXPECT_EQ(advice_of(Json::array({level({"water"}), level({"swim"})})), Json::array());
  // Within a single level, the order of the prerequisite and its dependant does not matter.
  EXPECT_EQ(advice_of(Json::array({level({"swim", "water"})})), Json::array());
  // A prerequisite in a later level does not count.
  EXPECT_EQ(advice_of(Json::array({level({"light_shy_enemy"}), level({"darkness_light"})}))[0]["text"],
            "Level 1: Light-shy enemy needs darkness & light in this or an earlier level.");
  // Three new things in level 2 spread; level 1 never does.
  EXPECT_EQ(advice_of(Json::array({level({"run", "jump", "dash", "glide", "swim", "water"}),
                                   level({"climb", "wind", "boss"})})),
            Json::array({Json{{"level", 2}, {"kind", "spread"},
                              {"text", "Level 2 introduces 3 new things — players learn one at a time; consider "
                                       "moving some to the next level."}}}));
  // Needs, then spread, then order, within one level.
  EXPECT_EQ(advice_of(Json::array({Json{{"n", 1}, {"mechanics", Json::array({"chase", "swim"})}}, level({"run"})})),
            Json::array({Json{{"level", 1}, {"kind", "needs"},
                              {"text", "Level 1: Swim needs water in this or an earlier level."}},
                         Json{{"level", 1}, {"kind", "order"}, {"text", "A chase usually works best as a finale."}}}));
  EXPECT_EQ(advice_of(Json::array({level({"chase"})})), Json::array());

  // Unknown ids, including the non-string 5, are listed under `unknown` and get no row.
  const Json review = lp::evaluate(
      Json::array({Json{{"mechanics", Json::array({"run", "teleport", 5})}},
                   Json{{"title", "Mine"}, {"n", " 2 "}, {"mechanics", Json::array({"run"})}},
                   Json{{"extra", true}, {"mechanics", Json::array({"dash", "dash"})}}, Json{{"n", 0}, {"title", ""}}}),
      "my idea");
  const Json& l = review["levels"];
  EXPECT_EQ(l[0]["unknown"], Json::array({"teleport", 5}));
  EXPECT_EQ(l[0]["rows"].size(), 1u);
  // The string " 2 " is trimmed and read as 2, and the given title is kept.
  EXPECT_EQ(l[1]["n"], 2);
  EXPECT_EQ(l[1]["title"], "Mine");
  EXPECT_EQ(l[1]["new"], Json::array());
  // `run` was already new in level 1, so nothing is new here and only the base 12 minutes remain.
  EXPECT_EQ(l[1]["minutes"], 12);
  // Fields the plan had stay in place; the review's are added after them.
  EXPECT_EQ(l[2].begin().key(), "extra");
  EXPECT_EQ(l[2]["n"], 3);
  EXPECT_EQ(l[2]["title"], "Level 3");
  EXPECT_EQ(l[2]["rows"].size(), 2u);                  // the same id twice: two rows
  // Both `dash` rows count as new and partial: 2 × 3 + 2 × 6 + 12 = 30.
  EXPECT_EQ(l[2]["minutes"], 3 * 2 + 6 * 2 + 12);      // and counted twice
  EXPECT_EQ(l[3]["n"], 4);                             // zero counts as missing
  EXPECT_EQ(l[3]["title"], "Level 4");
  EXPECT_EQ(l[3]["badge"], "full");                    // no known mechanic
  EXPECT_EQ(l[3]["minutes"], 12);
  EXPECT_EQ(review["minutes"], 21 + 12 + 30 + 12);
  EXPECT_EQ(review["idea"], "my idea");

  const Json empty = lp::evaluate(Json::array());
  EXPECT_EQ(empty["levels"], Json::array());
  EXPECT_EQ(empty["minutes"], 0);
  // A non-numeric `n` raises `ValueError`, a null level raises `TypeError`, and 2.9 is truncated
  // to 2.
  EXPECT_THROW(lp::evaluate(Json::array({Json{{"n", "two"}}})), py::ValueError);
  EXPECT_THROW(lp::evaluate(Json::array({nullptr})), py::TypeError);
  EXPECT_EQ(lp::evaluate(Json::array({Json{{"n", 2.9}}}))["levels"][0]["n"], 2);
}

TEST(LevelPlanAsks, TopicTest) {
  // Each case pins one wording. English and Turkish both count, in any letter case, and the
  // `false` cases show which wordings do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plan the levels", true},
      {"plan the levels and build them", false},
      {"level design", true},
      {"Could you suggest some LEVELS?", true},
      {"bölümleri planla", true},
      {"BÖLÜM PLANI lütfen", true},
      {"make a level plan", false},
      {"plan levels where you run", false},
      {"plan the game. Then the levels", false},
      {"propose a layout with a good many more characters and then levels", false},
      {"what a lovely level", false},
  };
  for (const auto& [prompt, expected] : cases) EXPECT_EQ(lp::asks_for_levels(prompt), expected) << prompt;
}

TEST(LevelPlanModule, DeclaredFunctionsAndArgumentKinds) {
  qov::testing::ModuleCalls calls(lp::module());
  // Every constant and function must be registered under the module's dotted name.
  for (const char* name : {"MECHANICS", "BASE", "_SUPPORT", "_FINALE", "_TITLES", "FULL", "PARTIAL", "BLOCKS_DIR",
                           "_ASK", "_WORK", "_fold", "blocks_provided", "status", "themes", "_level", "propose",
                           "evaluate", "asks_for_levels"}) {
    EXPECT_NE(calls.registry().find("core.gamedev.level_plan_cards", name), nullptr) << name;
  }
  EXPECT_EQ(calls("_TITLES", Json::array()).size(), 16u);
  // `n` is truncated to 2 and duplicate mechanics collapse with their first order kept, while
  // `new` passes through untouched.
  EXPECT_EQ(calls("_level", Json{{"n", 2.7}, {"title", "T"}, {"role", "r"}, {"mechanics", Json::array({"a", "b", "a"})},
                                 {"new", Json::array({"b", "b"})}}),
            (Json{{"n", 2}, {"title", "T"}, {"role", "r"}, {"mechanics", Json::array({"a", "b"})},
                   {"new", Json::array({"b", "b"})}}));
  // Type errors name the parameter and the expected and actual Python types.
  EXPECT_EQ(calls.type_error("_fold", Json::array({5})), "Argument 's' has incorrect type (expected str, got int)");
  EXPECT_EQ(calls.type_error("status", Json::array({nullptr})),
            "Argument 'mid' has incorrect type (expected str, got NoneType)");
  EXPECT_EQ(calls.type_error("themes", Json::array({Json::array()})),
            "Argument 'text' has incorrect type (expected str, got list)");
  EXPECT_EQ(calls.type_error("propose", Json::array({"x", "canon"})),
            "Argument 'canon' has incorrect type (expected dict, got str)");
  EXPECT_EQ(calls.type_error("evaluate", Json::array({Json::object()})),
            "Argument 'levels' has incorrect type (expected list, got dict)");
  // A fractional count is truncated: 2.9 yields two levels.
  EXPECT_EQ(calls("propose", Json{{"idea", "x"}, {"count", 2.9}})["levels"].size(), 2u);
}

TEST(LevelPlanModule, QovServerCallReadsTheBlockFolderOfItsSetting) {
  // Each call runs a separate server process; its environment points at this test's home and block
  // folder.
  Blocks blocks;
  blocks.provide("dash.gd", "dash");
  auto call = [&](const std::string& function, const std::string& args) {
    qov::proc::Options o;
    o.argv = {std::string(QOV_BINARY_DIR) + "/bin/qov-server", "call", "core.gamedev.level_plan_cards", function,
              args};
    o.env = {"QOV_HOME=" + blocks.dir.file("home"), "QOV_BLOCKS_DIR=" + blocks.dir.file("blocks")};
    o.timeout = std::chrono::seconds(60);
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->out : std::string();
  };
  // The pair comes back as a two-element JSON array.
  EXPECT_EQ(Json::parse(call("status", R"(["dash"])")), Json::array({"full", "dash.gd"}));
  EXPECT_EQ(Json::parse(call("themes", R"({"text": "a firefly in a dark cave"})")),
            Json::array({"darkness_light", "crumbling_platform"}));
  EXPECT_EQ(Json::parse(call("asks_for_levels", R"(["plan the levels"])")), true);
  const Json review = Json::parse(call("evaluate", R"([[{"mechanics": ["run", "dash"]}]])"));
  // The second row is `dash`, found in the test's own `dash.gd`.
  EXPECT_EQ(review["levels"][0]["rows"][1]["block"], "dash.gd");
  EXPECT_EQ(review["catalog"]["dash"]["status"], "full");
}

}  // namespace
