// The design library's own layer, its quick checks and its feed settings.
#include <gtest/gtest.h>

#include <string>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/feed/feed.h"
#include "core/assistant/design_library/verify/verify.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace lib = core::assistant::design_library;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempHome;

struct DesignLibraryStore : ::testing::Test {
  TempHome home{"qov-library"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.design_library", home.path());
  void SetUp() override { lib::_load_cache_clear(); }
  void TearDown() override { lib::_load_cache_clear(); }
  void item_file(const std::string& file, const std::string& body) {
    home.write("data/design_library/items/" + file, body);
  }
};

TEST_F(DesignLibraryStore, LocalFolderIsUnderTheDataFolderOfTheHome) {
  EXPECT_EQ(lib::local_dir(ctx), home.path() / "data" / "design_library");
  ModuleCalls calls(lib::module(), home.path());
  EXPECT_EQ(calls("local_dir", Json::array()), (home.path() / "data" / "design_library").string());
  EXPECT_EQ(calls("KINDS", Json::array()).back(), "game_fx");
}

TEST_F(DesignLibraryStore, ReadsTheItemsOnceUntilTheCacheIsCleared) {
  EXPECT_EQ(lib::_all(ctx), Json::object());  // no folder yet
  item_file("b.json", R"({"id": "b-card", "name": "B", "kind": "component"})");
  item_file("a.json", R"({"id": "a-fade", "name": "A", "kind": "animation", "fits": ["web"]})");
  item_file("broken.json", "{not json");
  item_file("nameless.json", R"({"id": "x", "kind": "layout"})");
  item_file("notes.txt", R"({"id": "t", "name": "T", "kind": "layout"})");
  EXPECT_EQ(lib::_all(ctx), Json::object());  // still the kept, empty library
  lib::_load_cache_clear();
  const Json all = lib::_all(ctx);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.begin().key(), "a-fade");  // file-name order
  EXPECT_EQ(all["a-fade"]["fits"], Json::array({"web"}));
  EXPECT_EQ(all["b-card"]["name"], "B");
}

TEST(DesignLibraryChecks, LightCheckNamesTheFirstFault) {
  const Json good = {{"id", "x"},      {"name", "X"},
                     {"kind", "game_fx"}, {"summary", "s"},
                     {"recipes", {{"web", "code"}, {"godot", "extends Node2D"}}}};
  struct Case {
    Json item;
    bool ok;
    std::string why;
  };
  Json no_summary = good;
  no_summary["summary"] = "  ";
  Json bad_kind = good;
  bad_kind["kind"] = "poster";
  Json no_web = good;
  no_web["recipes"].erase("web");
  Json no_godot = good;
  no_godot["recipes"].erase("godot");
  Json plain = no_godot;
  plain["kind"] = "layout";
  for (const Case& c : {Case{good, true, ""}, Case{no_summary, false, "no summary"},
                        Case{bad_kind, false, "unknown kind 'poster'"}, Case{no_web, false, "no web recipe"},
                        Case{no_godot, false, "a game effect needs its Godot recipe"}, Case{plain, true, ""}}) {
    EXPECT_EQ(lib::verify::check_light(c.item), std::make_pair(c.ok, c.why)) << c.item.dump();
  }
  ModuleCalls calls(lib::verify::module());
  EXPECT_EQ(calls("check_light", Json::array({bad_kind})), Json::array({false, "unknown kind 'poster'"}));
}

TEST(DesignLibraryChecks, PassedNeedsAPreviewAndNoFailedCheck) {
  EXPECT_TRUE(lib::verify::passed({{"preview", true}, {"notes", Json::object()}}));
  EXPECT_TRUE(lib::verify::passed({{"preview", true}, {"notes", {{"old", "kept"}}}}));
  EXPECT_FALSE(lib::verify::passed({{"preview", true}, {"shape", false}}));
  EXPECT_FALSE(lib::verify::passed({{"preview", false}}));
  EXPECT_FALSE(lib::verify::passed({{"notes", {{"format", "the answer did not follow the layout"}}}}));
  EXPECT_FALSE(lib::verify::passed(Json::object()));
  EXPECT_FALSE(lib::verify::passed(nullptr));
}

TEST(DesignLibraryChecks, ContentPolicyGoesIntoTheHead) {
  const std::string policy_start = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';";
  const std::string a = lib::verify::sandboxed("<!DOCTYPE html><HTML lang=en><Head data-x=1><title>t</title>");
  EXPECT_EQ(a.find(policy_start), std::string("<!DOCTYPE html><HTML lang=en><Head data-x=1>").size());
  const std::string b = lib::verify::sandboxed("<!doctype html><html><body>x</body></html>");
  EXPECT_EQ(b.find(policy_start), std::string("<!doctype html><html>").size());
  const std::string c = lib::verify::sandboxed("<header>x</header>");
  EXPECT_EQ(c.find(policy_start), 0u);  // <header> is no head
}

TEST(DesignLibraryChecks, VerifyRefusesItemsWithoutIdsAndAnswersEmptyForNone) {
  ModuleCalls calls(lib::verify::module());
  EXPECT_EQ(calls.type_error("verify", Json::array({Json::object(), "/tmp"})), "items must be a list, not dict");
  EXPECT_EQ(calls.type_error("verify", Json::array({Json::array({{{"name", "x"}}}), "/tmp"})),
            "an item's id must be a str");
  EXPECT_EQ(calls("verify", Json::array({Json::array(), "/nonexistent/thumbs"})), Json::object());
}

TEST_F(DesignLibraryStore, FeedSettingsAllowNothingUnlessTheFileSaysTrue) {
  EXPECT_EQ(lib::feed::settings(ctx), (Json{{"allow_user_updates", false}}));
  home.write("data/design_library/feed.json", R"({"url": "https://feed.example", "allow_user_updates": "yes"})");
  EXPECT_EQ(lib::feed::settings(ctx), (Json{{"url", "https://feed.example"}, {"allow_user_updates", false}}));
  home.write("data/design_library/feed.json", R"({"allow_user_updates": true})");
  ModuleCalls calls(lib::feed::module(), home.path());
  EXPECT_EQ(calls("settings", Json::array()), (Json{{"allow_user_updates", true}}));
  home.write("data/design_library/feed.json", "[1, 2");
  EXPECT_EQ(lib::feed::settings(ctx), (Json{{"allow_user_updates", false}}));
}

}  // namespace
