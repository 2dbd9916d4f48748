/*
 * Tests for project profiles along two axes, kind and platforms, plus engine, status and
 * capabilities. Old rows are mapped by from_legacy and stored rows by from_row, which picks that
 * legacy mapping or the new columns depending on whether the row has a "kind" key. The profiles
 * feed classifiers (is_native_game, is_web_page_game, home_module) and compat, which gives a
 * module a verdict with a level, a reason built from _desc and a list of allowed paths. Most tests
 * compare the dumped public form, so key order and null versus "" or [] matter. The last tests
 * call the same functions by name through the module registry and check Python-style argument
 * errors.
 */
#include "core/project_axes/project_axes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/py/errors.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::project_axes {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Builds a profile directly: an absent kind, engine or status becomes JSON null rather than "",
// and capabilities default to an empty object, so profile("game", {}, "phaser") has null status
// and {} capabilities.
Profile profile(std::optional<std::string> kind, Strings platforms = {}, std::optional<std::string> engine = {},
                std::optional<std::string> status = {}, Json capabilities = Json::object()) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Profile p;
  p.kind = text_or_null(kind);
  p.platforms = std::move(platforms);
  p.engine = text_or_null(engine);
  p.status = text_or_null(status);
  p.capabilities = std::move(capabilities);
  return p;
}

// A temporary folder removed at the end of the test.
// A folder of the test's own, written with `write(relative, text)`.
struct TempDir : qov::testing::TempDir {
  TempDir() : qov::testing::TempDir("qov-axes") {}
  // The default text "x" lets a test create files whose presence matters but whose content does
  // not, such as project.godot.
  void write(const std::string& rel, const std::string& text = "x") const { qov::testing::TempDir::write(rel, text); }
};

// ---- from_legacy --------------------------------------------------------------------------------------------------

struct LegacyCase {
  const char* name;
  std::optional<std::string> type;
  std::optional<std::string> framework;
  bool published;
  // Public form as public_() emits it; ambiguous names the axes that could not be inferred and
  // source tells which mapping ran.
  Json expected;  // the public form
};

// The cases pin the mapping: the type is trimmed and lower-cased ("  IOS " gives kind app on ios),
// the framework is trimmed and lower-cased into the engine (" Rocket " gives rocket), a blank
// framework gives a null engine, the engine can set the kind (spritekit makes ios a game), and
// only published rows get status live.
TEST(ProjectAxesFromLegacy, MapsOldRowsWithoutGuessing) {
  const std::vector<LegacyCase> cases = {
      {"both null", std::nullopt, std::nullopt, false,
       {{"kind", nullptr}, {"platforms", Json::array()}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", {"kind", "platforms"}}, {"source", "legacy"}}},
      {"type in capitals with blanks", "  IOS ", "SwiftUI", false,
       {{"kind", "app"}, {"platforms", {"ios"}}, {"engine", "swiftui"}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "legacy"}}},
      {"engine decides the kind", "ios", "spritekit", false,
       {{"kind", "game"}, {"platforms", {"ios"}}, {"engine", "spritekit"}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "legacy"}}},
      {"game implies no platform", "game", std::nullopt, false,
       {{"kind", "game"}, {"platforms", Json::array()}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", {"platforms"}}, {"source", "legacy"}}},
      {"godot alone makes a game", std::nullopt, "godot", false,
       {{"kind", "game"}, {"platforms", Json::array()}, {"engine", "godot"}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", {"platforms"}}, {"source", "legacy"}}},
      {"old web is a web app", "web", "nextjs", false,
       {{"kind", "app"}, {"platforms", {"web"}}, {"engine", "nextjs"}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "legacy"}}},
      {"unknown type, unknown framework", "spaceship", " Rocket ", false,
       {{"kind", nullptr}, {"platforms", Json::array()}, {"engine", "rocket"}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", {"kind", "platforms"}}, {"source", "legacy"}}},
      {"published is live", "ios", std::nullopt, true,
       {{"kind", "app"}, {"platforms", {"ios"}}, {"engine", nullptr}, {"status", "live"},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "legacy"}}},
      {"ml runs nowhere", "ml", "", false,
       {{"kind", "ml"}, {"platforms", {"none"}}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "legacy"}}},
      {"blank framework is none", "bot", "   ", false,
       {{"kind", "bot"}, {"platforms", {"web"}}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "legacy"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing dumps instead of values also checks key order and the exact JSON type of each
    // field, such as null versus an empty string.
    EXPECT_EQ(from_legacy(c.type, c.framework, c.published).public_().dump(), c.expected.dump());
  }
}

// Changing one profile's platforms must leave later results untouched, so from_legacy must not
// hand out a list shared between profiles.
TEST(ProjectAxesFromLegacy, EveryProfileOwnsItsLists) {
  Profile a = from_legacy("ios", std::nullopt);
  a.platforms.push_back("steam");
  EXPECT_EQ(from_legacy("ios", std::nullopt).platforms, Strings{"ios"});
}

// ---- parse_platforms ----------------------------------------------------------------------------------------------

TEST(ProjectAxesParsePlatforms, TrimsLowersKeepsOrderAndDuplicates) {
  // Text is split on commas and each piece trimmed and lower-cased; empty pieces are dropped,
  // while order and duplicates are kept, so " iOS , ,ANDROID,ios" gives ios, android, ios; null,
  // false, "" and [] all give an empty list.
  const std::vector<std::pair<Json, Strings>> cases = {
      {" iOS , ,ANDROID,ios", {"ios", "android", "ios"}},
      {nullptr, {}},
      {"", {}},
      {Json::array(), {}},
      {false, {}},
      {Json::array({" steam", "", nullptr}), {"steam"}},
      {"web", {"web"}},
      {",,,", {}},
      {Json::array({"Web", "\u00a0macos\u2028"}), {"web", "macos"}},  // Python's whitespace set
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(parse_platforms(value), expected);
  }
}

TEST(ProjectAxesParsePlatforms, NonTextValues) {
  EXPECT_EQ(parse_platforms(5), Strings{"5"});  // not a list: its text form
  EXPECT_EQ(parse_platforms(Json::array({"ios", 0, false})), Strings{"ios"});  // empty items are dropped
  try {
    // Here 5 is a non-empty item, so it is kept and stripped, which fails with Python's wording; 0
    // and false above were dropped before any strip.
    parse_platforms(Json::array({"ios", 5}));
    FAIL() << "no error";
  } catch (const py::AttributeError& e) {
    EXPECT_STREQ(e.what(), "'int' object has no attribute 'strip'");
  }
}

// ---- from_row -----------------------------------------------------------------------------------------------------

TEST(ProjectAxesFromRow, ChoosesColumnsOrLegacyByTheKindKey) {
  struct Case {
    const char* name;
    Json row;
    Json expected;
  };
  // With no "kind" key at all the legacy columns decide and a platforms column is ignored; once
  // the key exists, even as null, the new columns are read. Kind is kept exactly as stored
  // ("Game"), platforms are normalised, an empty engine becomes null, capabilities text is parsed
  // as JSON, and unparseable text or an empty list becomes {}.
  const std::vector<Case> cases = {
      {"no kind key: legacy even with platforms",
       {{"project_type", "android"}, {"framework", "Compose"}, {"is_published", 1}, {"platforms", "ios"}},
       {{"kind", "app"}, {"platforms", {"android"}}, {"engine", "compose"}, {"status", "live"},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "legacy"}}},
      {"no kind key and nothing else", Json::object(),
       {{"kind", nullptr}, {"platforms", Json::array()}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", {"kind", "platforms"}}, {"source", "legacy"}}},
      {"null kind reads the new columns", {{"kind", nullptr}, {"platforms", "ios,web"}, {"project_type", "game"}},
       {{"kind", nullptr}, {"platforms", {"ios", "web"}}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", {"kind"}}, {"source", "columns"}}},
      {"null kind, no platforms", {{"kind", nullptr}},
       {{"kind", nullptr}, {"platforms", Json::array()}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", {"kind", "platforms"}}, {"source", "columns"}}},
      {"kind kept as stored, capabilities text decoded, empty engine is null",
       {{"kind", "Game"}, {"platforms", Json::array({"Steam"})}, {"engine", ""}, {"status", "development"},
        {"capabilities", "{\"made_with\": \"unity\", \"repo\": true}"}},
       {{"kind", "Game"}, {"platforms", {"steam"}}, {"engine", nullptr}, {"status", "development"},
        {"capabilities", {{"made_with", "unity"}, {"repo", true}}}, {"ambiguous", Json::array()},
        {"source", "columns"}}},
      {"capabilities text that is not JSON", {{"kind", "site"}, {"platforms", "web"}, {"capabilities", "{oops"}},
       {{"kind", "site"}, {"platforms", {"web"}}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "columns"}}},
      {"capabilities object and empty kind",
       {{"kind", ""}, {"platforms", "web"}, {"engine", "react"}, {"capabilities", {{"brand", "x"}}}},
       {{"kind", ""}, {"platforms", {"web"}}, {"engine", "react"}, {"status", nullptr},
        {"capabilities", {{"brand", "x"}}}, {"ambiguous", {"kind"}}, {"source", "columns"}}},
      {"empty capabilities list becomes a map", {{"kind", "app"}, {"platforms", "ios"}, {"capabilities", Json::array()}},
       {{"kind", "app"}, {"platforms", {"ios"}}, {"engine", nullptr}, {"status", nullptr},
        {"capabilities", Json::object()}, {"ambiguous", Json::array()}, {"source", "columns"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_row(c.row).public_().dump(), c.expected.dump());
  }
}

// A row that is not an object is refused with a TypeError worded like Python's argument check.
TEST(ProjectAxesFromRow, RowMustBeAMap) {
  try {
    from_row(Json::array());
    FAIL() << "no error";
  } catch (const py::TypeError& e) {
    EXPECT_STREQ(e.what(), "Argument 'row' has incorrect type (expected dict, got list)");
  }
}

TEST(ProjectAxesFromRow, KeepsColumnsThatAreNotTextAsStored) {
  struct Case {
    const char* name;
    Json row;
    Json expected;
  };
  // Non-text values survive as stored (5, ["godot"], 2), while a false kind is kept yet listed as
  // ambiguous, and an engine of 0 becomes null.
  const std::vector<Case> cases = {
      {"number kind, list engine, number status",
       {{"kind", 5}, {"platforms", "ios"}, {"engine", Json::array({"godot"})}, {"status", 2}},
       {{"kind", 5}, {"platforms", {"ios"}}, {"engine", {"godot"}}, {"status", 2}, {"capabilities", Json::object()},
        {"ambiguous", Json::array()}, {"source", "columns"}}},
      {"false kind is kept and counts as not set; a zero engine is null",
       {{"kind", false}, {"engine", 0}, {"status", {{"phase", "beta"}}}},
       {{"kind", false}, {"platforms", Json::array()}, {"engine", nullptr}, {"status", {{"phase", "beta"}}},
        {"capabilities", Json::object()}, {"ambiguous", {"kind", "platforms"}}, {"source", "columns"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_row(c.row).public_().dump(), c.expected.dump());
  }
}

TEST(ProjectAxesFromRow, AKindThatIsNotTextIsJudgedAsPythonWould) {
  // The kind is the number 5; the engine 7 does not appear in the description, which names only
  // kind and platforms.
  Profile p = from_row({{"kind", 5}, {"platforms", "web"}, {"engine", 7}});
  EXPECT_EQ(_desc(p), "kind: 5, platform: web");
  EXPECT_EQ(compat("code", p).public_().dump(),
            Json({{"level", "none"}, {"reason", "This project has no code repository (kind: 5, platform: web)."},
                  {"allowed", Json::array()}})
                .dump());
  // For a module with no rule of its own, the reason is just the description in parentheses.
  EXPECT_EQ(compat("push", p).reason, "(kind: 5, platform: web)");
  // Lower-casing a value that is not text fails as str.lower would.
  try {
    // Unlike _desc and compat, is_native_game lower-cases the kind, so a number kind raises
    // instead of being printed.
    is_native_game(&p);
    FAIL() << "no error";
  } catch (const py::AttributeError& e) {
    EXPECT_STREQ(e.what(), "'int' object has no attribute 'lower'");
  }
  EXPECT_THROW(home_module(&p), py::AttributeError);
  // A kind of 0 counts as not set: compat reports unknown and home_module returns nothing instead
  // of raising, so the unset check comes before any lower-casing.
  Profile unset = from_row({{"kind", 0}, {"platforms", "web"}});
  EXPECT_EQ(compat("code", unset).level, "unknown");
  EXPECT_EQ(home_module(&unset), std::nullopt);
}

// ---- is_native_game, is_web_page_game, home_module ---------------------------------------------------------------

TEST(ProjectAxesIsNativeGame, TellsByEngineThenFramework) {
  struct Case {
    const char* name;
    std::optional<Profile> p;
    std::optional<std::string> framework;
    bool expected;
  };
  // The engine is checked first and the framework only when the engine is empty or the profile
  // absent; matching ignores case but not blanks, so " godot" is not native. Phaser is never
  // native, while swiftui counts only when the kind is game, and spritekit counts even with no
  // kind.
  const std::vector<Case> cases = {
      {"absent profile, godot framework", std::nullopt, "godot", true},
      {"absent profile, unity framework", std::nullopt, "unity", false},
      {"phaser game", profile("game", {}, "phaser"), std::nullopt, false},
      {"swiftui app", profile("app", {"ios"}, "swiftui"), std::nullopt, false},
      {"swiftui game", profile("game", {"ios"}, "swiftui"), std::nullopt, true},
      {"no kind, spritekit", profile(std::nullopt, {}, "spritekit"), std::nullopt, true},
      {"Game in capitals, Bevy", profile("GAME", {}, "Bevy"), std::nullopt, true},
      {"engine wins over framework", profile("game", {}, "phaser"), "godot", false},
      {"framework when engine is empty", profile("game", {}, ""), "Unity", true},
      {"engine not trimmed", profile("game", {}, " godot"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent case profile is passed as a null pointer, the form the function takes for "no
    // profile".
    EXPECT_EQ(is_native_game(c.p ? &*c.p : nullptr, c.framework), c.expected);
  }
}

TEST(ProjectAxesIsWebPageGame, AsksTheFolderOnlyForNonNativeGames) {
  TempDir page;
  page.write("index.html", "<canvas></canvas>");
  TempDir godot;
  godot.write("index.html");
  godot.write("project.godot");
  TempDir file_parent;
  file_parent.write("not-a-folder");
  // Kept as one string because several cases below point at the same page folder.
  const std::string page_path = page.dir();

  struct Case {
    const char* name;
    Profile p;
    std::optional<std::string> path;
    bool expected;
  };
  // The folder is only looked at for a game (kind matched ignoring case) with no native engine; a
  // null or empty path, a missing folder, a path naming a file or a folder holding its own engine
  // project all answer false instead of raising.
  const std::vector<Case> cases = {
      {"web page game", profile("game", {"web"}, "phaser"), page_path, true},
      {"kind with a capital", profile("Game", {"web"}), page_path, true},
      {"native engine on record, folder never asked", profile("game", {}, "Godot"), page_path, false},
      {"not a game", profile("site", {"web"}), page_path, false},
      {"null path", profile("game"), std::nullopt, false},
      {"empty path", profile("game"), "", false},
      {"folder with its own engine project", profile("game"), godot.dir(), false},
      {"missing folder", profile("game"), (page / "gone").string(), false},
      {"helper fails on a file", profile("game"), (file_parent / "not-a-folder").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_web_page_game(&c.p, c.path), c.expected);
  }
  // Without a profile the answer is false even for a real page folder.
  EXPECT_FALSE(is_web_page_game(nullptr, page_path));
}

TEST(ProjectAxesHomeModule, FromKindAndEngine) {
  TempDir page;
  page.write("index.html");
  struct Case {
    const char* name;
    std::optional<Profile> p;
    std::optional<std::string> path;
    std::optional<std::string> expected;
  };
  // The engine picks the module for games: spritekit, bevy and unknown engines go to app, while
  // godot, unity, phaser or no engine go to gamedev. A game whose folder is a web page goes to web
  // unless its engine is native, and backend, no kind or no profile give no module.
  const std::vector<Case> cases = {
      {"spritekit game", profile("game", {"ios"}, "spritekit"), std::nullopt, "app"},
      {"godot game", profile("game", {}, "godot"), std::nullopt, "gamedev"},
      {"game without engine", profile("game"), std::nullopt, "gamedev"},
      {"phaser game", profile("game", {}, "phaser"), std::nullopt, "gamedev"},
      {"bevy game", profile("game", {}, "bevy"), std::nullopt, "app"},
      {"unknown engine", profile("game", {}, "pico8"), std::nullopt, "app"},
      {"web page game", profile("game", {"web"}), page.dir(), "web"},
      {"godot game in a web page folder", profile("game", {}, "godot"), page.dir(), "gamedev"},
      {"site", profile("site", {"web"}), std::nullopt, "web"},
      {"app", profile("app", {"ios"}), std::nullopt, "app"},
      {"APP in capitals", profile("APP"), std::nullopt, "app"},
      {"GAME in capitals with Unity", profile("GAME", {}, "Unity"), std::nullopt, "gamedev"},
      {"backend", profile("backend", {"web"}), std::nullopt, std::nullopt},
      {"no kind", profile(std::nullopt), std::nullopt, std::nullopt},
      {"absent profile", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(home_module(c.p ? &*c.p : nullptr, c.path), c.expected);
  }
}

// ---- compat -------------------------------------------------------------------------------------------------------

TEST(ProjectAxesDesc, NamesBothAxes) {
  // ml is written as ML, platforms are joined with ", " keeping duplicates, a null or empty kind
  // or an empty platform list reads "not set", and any other kind appears exactly as stored.
  EXPECT_EQ(_desc(profile("ml", {"none"})), "kind: ML, platform: none");
  EXPECT_EQ(_desc(profile("app", {"ios", "android"})), "kind: app, platform: ios, android");
  EXPECT_EQ(_desc(profile(std::nullopt)), "kind: not set, platform: not set");
  EXPECT_EQ(_desc(profile("", {"web", "web"})), "kind: not set, platform: web, web");
  EXPECT_EQ(_desc(profile("Spaceship", {})), "kind: Spaceship, platform: not set");
}

struct CompatCase {
  const char* name;
  std::string module;
  Profile p;
  std::string level;
  std::string reason;
  // allowed is non-empty only for partial verdicts: path pieces the module may still use.
  Strings allowed;
};

TEST(ProjectAxesCompat, RulesInOrder) {
  const Json unity = {{"made_with", "unity"}};
  const Json kmp = {{"made_with", "kmp"}};
  // Each case hits an earlier rule than the next. Studio modules such as team are full for any
  // kind; no kind gives unknown; a platform module without platforms gives unknown, though code is
  // judged by kind alone. Capabilities made_with narrows a verdict to partial, kinds are compared
  // exactly so "Game" is not a game, and capabilities that are not an object are ignored. Store
  // names each store once, sorted: android, ios and macos give App Store, Google Play.
  const std::vector<CompatCase> cases = {
      {"studio module, no kind", "team", profile(std::nullopt), "full", "works with any kind of project", {}},
      {"no kind", "gamedev", profile(std::nullopt), "unknown",
       "This project has no kind yet (kind: not set, platform: not set). Give it one to see what fits.", {}},
      {"platform module, no platforms", "web", profile("app"), "unknown",
       "This project has no platform yet (kind: app, platform: not set). Give it one to see what fits.", {}},
      {"code, no platforms, judged by kind", "code", profile("app"), "full",
       "a kind with a code repository (kind: app, platform: not set)", {}},
      {"game made with unity", "gamedev", profile("game", {"steam"}, std::nullopt, std::nullopt, unity), "partial",
       "This game was made with a different game tool. Qov can talk about it, read and change its code and show its "
       "pictures, but cannot open its levels, map or scenes or play it yet.",
       {"/workspace", "/library", "/canon", "/repo"}},
      {"game", "gamedev", profile("game"), "full", "game project (kind: game, platform: not set)", {}},
      {"gamedev on an app", "gamedev", profile("app", {"ios"}), "none",
       "This project is not a game (kind: app, platform: ios). Vava Zuz works on game projects only.", {}},
      {"mobile game in the app module", "app", profile("game", {"ios", "steam"}), "partial",
       "Mobile game (kind: game, platform: ios, steam). From the App module: store, signing and TestFlight only.",
       {"/store", "testflight", "sign", "/deploy/"}},
      {"web-only app", "app", profile("app", {"web"}), "none",
       "This project is not a mobile or desktop app (kind: app, platform: web).", {}},
      {"kmp app on android", "app", profile("app", {"android"}, std::nullopt, std::nullopt, kmp), "partial",
       "This app was made with a toolkit Qov does not build with yet. Qov can read and change its code, but cannot "
       "draw its app map, show its screens or build it for the stores yet.",
       {"/workspace", "/codebase", "/git"}},
      {"ios app", "app", profile("app", {"ios"}), "full", "app project (kind: app, platform: ios)", {}},
      {"site on none", "web", profile("site", {"none"}), "full",
       "a kind with a code repository (kind: site, platform: none)", {}},
      {"ml on none", "web", profile("ml", {"none"}), "none",
       "The Web module works on projects that run on the web (kind: ML, platform: none).", {}},
      {"backend on web", "web", profile("backend", {"web"}), "full",
       "a kind with a code repository (kind: backend, platform: web)", {}},
      {"research has no code", "code", profile("research"), "none",
       "This project has no code repository (kind: research, platform: not set).", {}},
      {"web on research on web", "web", profile("research", {"web"}), "none",
       "This project has no code repository (kind: research, platform: web).", {}},
      {"store, each store once, sorted", "store", profile("app", {"android", "ios", "macos"}), "full",
       "publishes to: App Store, Google Play (kind: app, platform: android, ios, macos)", {}},
      {"deploy a site", "deploy", profile("site", {"web"}), "full",
       "publishes to: Vercel (kind: site, platform: web)", {}},
      {"store on windows", "store", profile("app", {"windows"}), "none",
       "This project has no platform to publish to (kind: app, platform: windows).", {}},
      {"growth on studio", "growth", profile("studio"), "full", "product project (kind: studio, platform: not set)",
       {}},
      {"media on a document", "media", profile("document", {"none"}), "partial",
       "Not a product (kind: document, platform: none). Content only.",
       {"/content", "/generate", "/script", "/storyboard", "/image"}},
      {"growth on an unknown kind", "growth", profile("spaceship"), "full", "(kind: spaceship, platform: not set)",
       {}},
      {"ads on a bot", "ads", profile("bot", {"web"}), "none",
       "Ads go inside an app, a game or a site only (kind: bot, platform: web).", {}},
      {"ads on a site", "ads", profile("site", {"web"}), "full", "product project (kind: site, platform: web)", {}},
      {"analytics live", "analytics", profile("app", {"ios"}, std::nullopt, "live"), "full",
       "live (kind: app, platform: ios)", {}},
      {"analytics in development", "analytics", profile("app", {"ios"}, std::nullopt, "development"), "partial",
       "Not live yet (kind: app, platform: ios). Read only.", {"."}},
      {"analytics without status", "analytics", profile("app"), "partial",
       "Not live yet (kind: app, platform: not set). Read only.", {"."}},
      {"unnamed module", "push", profile("bot"), "full", "(kind: bot, platform: not set)", {}},
      {"capitalised kind matches no kind rule", "gamedev", profile("Game"), "none",
       "This project is not a game (kind: Game, platform: not set). Vava Zuz works on game projects only.", {}},
      {"capabilities not a map", "gamedev", profile("game", {}, std::nullopt, std::nullopt, Json::array({"unity"})),
       "full", "game project (kind: game, platform: not set)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Level, reason and allowed are checked separately so a failure names the field that differs.
    Verdict v = compat(c.module, c.p);
    EXPECT_EQ(v.level, c.level);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.allowed, c.allowed);
  }
}

TEST(ProjectAxesCompat, PublicFormOfAPartialVerdict) {
  // The public form is level, reason, allowed in that order, with the allowed list kept as the
  // rule gives it.
  Json j = compat("app", profile("game", {"android"})).public_();
  EXPECT_EQ(j.dump(),
            Json({{"level", "partial"},
                  {"reason",
                   "Mobile game (kind: game, platform: android). From the App module: store, signing and TestFlight "
                   "only."},
                  {"allowed", {"/store", "testflight", "sign", "/deploy/"}}})
                .dump());
}

// ---- registry -----------------------------------------------------------------------------------------------------

class ProjectAxesRegistry : public ::testing::Test {
 protected:
  Json call(const std::string& fn, const Json& args) { return calls(fn, args); }
  std::string type_error(const std::string& fn, const Json& args) { return calls.type_error(fn, args); }
  // Calls go through the registry returned by module(), with JSON arguments given either as a
  // positional array or as a keyword object.
  qov::testing::ModuleCalls calls{module()};
};

TEST_F(ProjectAxesRegistry, RecordsCrossAsTheirPublicForm) {
  EXPECT_EQ(call("from_legacy", Json::array({"ios", "swiftui"}))["kind"], "app");
  EXPECT_EQ(call("from_legacy", Json{{"project_type", "ios"}, {"framework", nullptr}, {"is_published", true}})["status"],
            "live");
  // Results come back in their public form, so the profile from from_row can be passed straight
  // on: kind game on ios and steam gives partial with four allowed paths for app, and gamedev as
  // its home module.
  Json p = call("from_row", Json::array({{{"kind", "game"}, {"platforms", "ios,steam"}}}));
  Json v = call("compat", Json::array({"app", p}));
  EXPECT_EQ(v["level"], "partial");
  EXPECT_EQ(v["allowed"].size(), 4u);
  EXPECT_EQ(call("home_module", Json::array({p})), "gamedev");
  // A null profile goes through the registry as null and comes back as null rather than raising.
  EXPECT_EQ(call("home_module", Json::array({nullptr})), nullptr);
  EXPECT_EQ(call("is_native_game", Json{{"p", nullptr}, {"framework", "godot"}}), true);
  EXPECT_EQ(call("parse_platforms", Json::array({"A, b"})), Json::array({"a", "b"}));
  // tables exposes the lookup tables; the ENGINES entry for bot lists python and node.
  EXPECT_EQ(call("tables", Json::array())["ENGINES"]["bot"], Json::array({"python", "node"}));
}

TEST_F(ProjectAxesRegistry, ArgumentErrorsNameTheArgument) {
  // Messages follow Python's wording for wrong types, missing and extra positional arguments and
  // unknown keywords. compat's profile keyword is p, and a profile given as an object is checked
  // field by field, so a text platforms value is refused here though from_row accepts one.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"from_legacy", Json::array({5, nullptr}),
       "Argument 'project_type' has incorrect type (expected str, got int)"},
      {"from_legacy", Json::array({"ios", Json::array()}),
       "Argument 'framework' has incorrect type (expected str, got list)"},
      {"from_legacy", Json::array({"ios"}), "from_legacy() missing 1 required positional argument: 'framework'"},
      {"from_legacy", Json::array({"ios", nullptr, true}),
       "from_legacy() takes 2 positional arguments but 3 were given"},
      {"from_row", Json::array({"row"}), "Argument 'row' has incorrect type (expected dict, got str)"},
      {"from_row", Json::array(), "from_row() missing 1 required positional argument: 'row'"},
      {"is_native_game", Json::array({nullptr, 3}), "Argument 'framework' has incorrect type (expected str, got int)"},
      {"is_web_page_game", Json::array({nullptr, false}), "Argument 'path' has incorrect type (expected str, got bool)"},
      {"is_web_page_game", Json::array({nullptr}), "is_web_page_game() missing 1 required positional argument: 'path'"},
      {"home_module", Json::array({nullptr, 1.5}), "Argument 'path' has incorrect type (expected str, got float)"},
      {"home_module", Json::array({nullptr, nullptr, nullptr}),
       "home_module() takes from 1 to 2 positional arguments but 3 were given"},
      {"compat", Json::array({7, Json::object()}), "Argument 'module_id' has incorrect type (expected str, got int)"},
      {"compat", Json{{"module_id", "app"}, {"profile", Json::object()}},
       "compat() got an unexpected keyword argument 'profile'"},
      {"compat", Json::array({"app", Json::object(), 1}), "compat() takes 2 positional arguments but 3 were given"},
      {"compat", Json{{"module_id", "app"}, {"p", {{"platforms", "ios"}}}},
       "Argument 'platforms' has incorrect type (expected list, got str)"},
  };
  for (const auto& [fn, args, message] : cases) {
    SCOPED_TRACE(fn + " " + args.dump());
    // Each case expects the call to fail, and its error message is compared to the exact expected
    // text.
    EXPECT_EQ(type_error(fn, args), message);
  }
}

}  // namespace
}  // namespace core::project_axes
