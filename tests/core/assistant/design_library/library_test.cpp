// The design library's own layer, its quick checks, its feed settings and the signed feed's check against a feed
// served locally and signed with keys made here.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/feed/feed.h"
#include "core/assistant/design_library/verify/verify.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/fs.h"
#include "lib/py/str.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace lib = core::assistant::design_library;
namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::ModuleCalls;
using qov::testing::TempHome;

// Clears the design library's load cache before and after each test so items read under one
// temporary home never leak into another test.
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
  // The module-call layer returns the folder as a string, and the kinds list ends with game_fx,
  // the kind that needs a Godot recipe.
  EXPECT_EQ(calls("KINDS", Json::array()).back(), "game_fx");
}

TEST_F(DesignLibraryStore, ReadsTheItemsOnceUntilTheCacheIsCleared) {
  // The empty result for a missing folder is itself cached, which is why the files written next
  // stay unseen.
  EXPECT_EQ(lib::_all(ctx), Json::object());  // no folder yet
  item_file("b.json", R"({"id": "b-card", "name": "B", "kind": "component"})");
  item_file("a.json", R"({"id": "a-fade", "name": "A", "kind": "animation", "fits": ["web"]})");
  item_file("broken.json", "{not json");
  item_file("nameless.json", R"({"id": "x", "kind": "layout"})");
  item_file("notes.txt", R"({"id": "t", "name": "T", "kind": "layout"})");
  EXPECT_EQ(lib::_all(ctx), Json::object());  // still the kept, empty library
  lib::_load_cache_clear();
  // After clearing, two items load: broken JSON, the item with no name and the .txt file are all
  // left out.
  const Json all = lib::_all(ctx);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.begin().key(), "a-fade");  // file-name order
  EXPECT_EQ(all["a-fade"]["fits"], Json::array({"web"}));
  EXPECT_EQ(all["b-card"]["name"], "B");
}

// check_light returns an (ok, reason) pair whose reason names the first fault found.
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
  // A layout without a Godot recipe passes, so only game_fx items need one.
  Json plain = no_godot;
  plain["kind"] = "layout";
  for (const Case& c : {Case{good, true, ""}, Case{no_summary, false, "no summary"},
                        Case{bad_kind, false, "unknown kind 'poster'"}, Case{no_web, false, "no web recipe"},
                        Case{no_godot, false, "a game effect needs its Godot recipe"}, Case{plain, true, ""}}) {
    EXPECT_EQ(lib::verify::check_light(c.item), std::make_pair(c.ok, c.why)) << c.item.dump();
  }
  ModuleCalls calls(lib::verify::module());
  // Called through the module layer, the pair comes back as a two-element array.
  EXPECT_EQ(calls("check_light", Json::array({bad_kind})), Json::array({false, "unknown kind 'poster'"}));
}

TEST(DesignLibraryChecks, PassedNeedsAPreviewAndNoFailedCheck) {
  // Notes with entries do not fail an item, but a preview must be present and true, and any check
  // set to false fails it. An empty object or null never passes.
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
  // The policy tag goes right after the opening head tag, whatever its case or attributes. Without
  // a head it follows the opening html tag. With neither it goes at the very start.
  const std::string a = lib::verify::sandboxed("<!DOCTYPE html><HTML lang=en><Head data-x=1><title>t</title>");
  EXPECT_EQ(a.find(policy_start), std::string("<!DOCTYPE html><HTML lang=en><Head data-x=1>").size());
  const std::string b = lib::verify::sandboxed("<!doctype html><html><body>x</body></html>");
  EXPECT_EQ(b.find(policy_start), std::string("<!doctype html><html>").size());
  const std::string c = lib::verify::sandboxed("<header>x</header>");
  EXPECT_EQ(c.find(policy_start), 0u);  // <header> is no head
}

// verify rejects a non-list or an item without a string id with TypeError. An empty list answers
// an empty object even when the thumbnail folder does not exist.
TEST(DesignLibraryChecks, VerifyRefusesItemsWithoutIdsAndAnswersEmptyForNone) {
  ModuleCalls calls(lib::verify::module());
  EXPECT_EQ(calls.type_error("verify", Json::array({Json::object(), "/tmp"})), "items must be a list, not dict");
  EXPECT_EQ(calls.type_error("verify", Json::array({Json::array({{{"name", "x"}}}), "/tmp"})),
            "an item's id must be a str");
  EXPECT_EQ(calls("verify", Json::array({Json::array(), "/nonexistent/thumbs"})), Json::object());
}

TEST_F(DesignLibraryStore, FeedSettingsAllowNothingUnlessTheFileSaysTrue) {
  // Only a JSON true in feed.json allows user updates. A string "yes" gives false while the url is
  // still passed through, and an unreadable file falls back to the default.
  EXPECT_EQ(lib::feed::settings(ctx), (Json{{"allow_user_updates", false}}));
  home.write("data/design_library/feed.json", R"({"url": "https://feed.example", "allow_user_updates": "yes"})");
  EXPECT_EQ(lib::feed::settings(ctx), (Json{{"url", "https://feed.example"}, {"allow_user_updates", false}}));
  home.write("data/design_library/feed.json", R"({"allow_user_updates": true})");
  ModuleCalls calls(lib::feed::module(), home.path());
  EXPECT_EQ(calls("settings", Json::array()), (Json{{"allow_user_updates", true}}));
  home.write("data/design_library/feed.json", "[1, 2");
  EXPECT_EQ(lib::feed::settings(ctx), (Json{{"allow_user_updates", false}}));
}

// An Ed25519 key pair made from a fixed seed.
class FeedSigner {
 public:
  // Fills all 32 seed bytes with one value, so equal seeds give equal keys and seeds 7 and 9 give
  // two different signers.
  explicit FeedSigner(unsigned char seed) {
    std::array<unsigned char, 32> bytes;
    bytes.fill(seed);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size()));
  }
  // Returns the 32-byte raw public key in base64, the form read from QOV_DESIGN_FEED_KEY.
  std::string public_key() const {
    std::string raw(32, '\0');
    size_t n = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &n);
    return qov::fs::base64_encode(raw);
  }
  // Ed25519 signs the whole message with no separate digest, hence the null digest arguments. The
  // 64-byte signature is returned in base64. The EXPECT_EQ checks record a failure without
  // stopping the test.
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t n = sig.size();
    EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    return qov::fs::base64_encode(sig);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// The smallest item that passes the light check: a known kind, a summary and a web recipe;
// animation needs no Godot recipe.
Json feed_item(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"kind", "animation"}, {"summary", "s"}, {"recipes", {{"web", "<div></div>"}}}};
}

// The payload is carried as JSON text inside a string, so the signature covers exactly the bytes
// the checker will verify.
std::string feed_document(const std::string& payload, const std::string& signature) {
  return Json{{"payload", payload}, {"signature", signature}}.dump();
}

// Serves the signed feed locally and signs it with seed 7, whose public key is placed in
// QOV_DESIGN_FEED_KEY. It relies on WatchersFixture for home, ctx and the adjustable clock `now`.
struct DesignFeed : qov::testing::WatchersFixture {
  FeedSigner publisher{7};
  ScriptedServer server;
  ScopedEnv url{"QOV_DESIGN_FEED_URL", server.base_url() + "/library/feed.json"};
  ScopedEnv key{"QOV_DESIGN_FEED_KEY", publisher.public_key()};

  void SetUp() override { lib::_load_cache_clear(); }
  void TearDown() override { lib::_load_cache_clear(); }
  void serve(const std::string& body, int status = 200) {
    server.on("GET", "/library/feed.json",
              qov::testing::Reply{status, body, {{"content-type", "application/json"}}});
  }
  // Dumps the payload once and signs that same text, so the served bytes and the signature always
  // agree.
  void serve_signed(const Json& payload) {
    const std::string text = payload.dump();
    serve(feed_document(text, publisher.sign(text)));
  }
  fs::path folder() const { return home.path() / "data" / "design_library"; }
};

TEST_F(DesignFeed, WithoutSettingsTheCheckAddsNothingAndSaysSo) {
  // std::nullopt unsets the variable for this scope.
  ScopedEnv no_url{"QOV_DESIGN_FEED_URL", std::nullopt};
  const Json want = {{"added", Json::array()},
                     {"checked_at", "2026-05-06T08:00:00"},
                     {"library_version", nullptr},
                     {"message", "No Discover feed is set up on this machine (QOV_DESIGN_FEED_URL is not set)"}};
  EXPECT_EQ(lib::feed::check(ctx, true), want);
  ModuleCalls calls(lib::feed::module(), home.path());
  EXPECT_EQ(calls("check", Json{{"force", true}})["added"], Json::array());
  ScopedEnv url_again{"QOV_DESIGN_FEED_URL", server.base_url() + "/library/feed.json"};
  ScopedEnv no_key{"QOV_DESIGN_FEED_KEY", std::nullopt};
  EXPECT_EQ(lib::feed::check(ctx, false)["message"],
            "No Discover feed is set up on this machine (QOV_DESIGN_FEED_KEY is not set)");
  // Missing settings stop the check before any request is made or any folder is created.
  EXPECT_TRUE(server.journal().empty());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(DesignFeed, NewItemsThatPassTheShapeCheckAreAddedOnce) {
  home.write("data/design_library/items/held.json",
             R"({"id": "held", "name": "Mine", "kind": "layout", "summary": "kept as it is"})");
  Json bad_kind = feed_item("poster", "Poster");
  bad_kind["kind"] = "poster";
  // Of six entries, two are valid and new. Three are counted as left out (a bad kind, an id with a
  // path, a non-record), and the already-held item is neither added nor replaced.
  serve_signed({{"version", "2026.19"},
                {"items",
                 {feed_item("arc-loader", "Arc loader"), feed_item("held", "Theirs"), bad_kind,
                  feed_item("../escape", "Escape"), "not a record", feed_item("card-flip", "Card flip")}}});
  const Json first = lib::feed::check(ctx, true);
  EXPECT_EQ(first["added"], (Json{{{"id", "arc-loader"}, {"name", "Arc loader"}, {"kind", "animation"}},
                                  {{"id", "card-flip"}, {"name", "Card flip"}, {"kind", "animation"}}}));
  EXPECT_EQ(first["library_version"], "2026.19");
  EXPECT_EQ(first["checked_at"], "2026-05-06T08:00:00");
  EXPECT_EQ(first["message"],
            "Added 2 new examples from the Discover feed (version 2026.19); 3 items were left out (poster: unknown "
            "kind 'poster')");
  const Json all = lib::_all(ctx);  // the cache was cleared by the check
  ASSERT_EQ(all.size(), 3u);
  // Each stored item gains an "added" field holding the day of the check.
  EXPECT_EQ(all["arc-loader"]["added"], "2026-05-06");
  EXPECT_EQ(all["arc-loader"]["recipes"]["web"], "<div></div>");
  EXPECT_EQ(all["held"]["name"], "Mine");  // an item already held is never replaced
  // The id "../escape" must not produce a file outside the items folder.
  EXPECT_FALSE(fs::exists(home.path() / "data" / "escape.json"));

  // Within a day and unforced, the last check stands and nothing is fetched.
  now += 3600;
  // The request count is kept so the next check can be shown to fetch nothing.
  const size_t fetched = server.journal().size();
  const Json recent = lib::feed::check(ctx, false);
  EXPECT_EQ(recent["message"], "The Discover feed was checked less than a day ago");
  EXPECT_EQ(recent["checked_at"], "2026-05-06T08:00:00");
  EXPECT_EQ(recent["library_version"], "2026.19");
  EXPECT_EQ(server.journal().size(), fetched);
  // A forced check fetches even within the day; with nothing new, only checked_at moves forward by
  // the hour.
  const Json forced = lib::feed::check(ctx, true);
  EXPECT_EQ(server.journal().size(), fetched + 1);
  EXPECT_EQ(forced["added"], Json::array());
  EXPECT_EQ(forced["checked_at"], "2026-05-06T09:00:00");
  EXPECT_EQ(forced["message"],
            "The Discover library is up to date (version 2026.19); 3 items were left out (poster: unknown kind "
            "'poster')");
  // More than a day after the last check, an unforced check fetches again.
  now += 25 * 3600;
  lib::feed::check(ctx, false);
  EXPECT_EQ(server.journal().size(), fetched + 2);
}

// Each case must store nothing and leave library_version null. The signature cases cover another
// key, a payload changed after signing, non-base64 text and a too-short signature. The rest cover
// a payload that is not JSON, a payload without version and items, no signature, a body that is
// not JSON, and HTTP 503.
TEST_F(DesignFeed, AFeedThatDoesNotVerifyOrReadStoresNothing) {
  const std::string payload = Json{{"version", "9"}, {"items", {feed_item("arc-loader", "Arc loader")}}}.dump();
  const std::string tampered = Json{{"version", "9"}, {"items", {feed_item("evil", "Evil")}}}.dump();
  const FeedSigner impostor{9};
  const std::string not_json = "not json";
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::string bad_sig = "The Discover feed's signature does not match its key; nothing was added";
  for (const Case& c : {
           Case{feed_document(payload, impostor.sign(payload)), 200, bad_sig},
           Case{feed_document(tampered, publisher.sign(payload)), 200, bad_sig},
           Case{feed_document(payload, "!!not base64!!"), 200, bad_sig},
           Case{feed_document(payload, qov::fs::base64_encode("short")), 200, bad_sig},
           Case{feed_document(not_json, publisher.sign(not_json)), 200,
                "The Discover feed could not be read: its payload is not JSON"},
           Case{feed_document("[1]", publisher.sign("[1]")), 200,
                "The Discover feed could not be read: its payload has no version and items"},
           Case{Json{{"payload", payload}}.dump(), 200, "The Discover feed could not be read: it has no signed payload"},
           Case{"<html>", 200, "The Discover feed could not be read: it is not JSON"},
           Case{feed_document(payload, publisher.sign(payload)), 503, "The Discover feed could not be read: HTTP 503"},
       }) {
    serve(c.body, c.status);
    const Json r = lib::feed::check(ctx, true);
    EXPECT_EQ(r["message"], c.message) << c.body;
    EXPECT_EQ(r["added"], Json::array());
    EXPECT_EQ(r["library_version"], nullptr);
    EXPECT_FALSE(fs::exists(folder())) << c.body;
  }
  // With the server stopped, the connection failure is still reported under the same "could not be
  // read" prefix.
  server.stop();
  EXPECT_TRUE(py::startswith(lib::feed::check(ctx, true)["message"].get<std::string>(),
                             "The Discover feed could not be read: "));
}

// Each block restores the variable when it ends. A plain http address and a 31-byte key are
// refused with no request sent.
TEST_F(DesignFeed, SettingsThatCannotBeTrustedAreRefusedBeforeAnyRequest) {
  {
    ScopedEnv plain{"QOV_DESIGN_FEED_URL", "http://feed.example/library/feed.json"};
    EXPECT_EQ(lib::feed::check(ctx, true)["message"],
              "The Discover feed's address in QOV_DESIGN_FEED_URL must be an https address");
  }
  {
    ScopedEnv short_key{"QOV_DESIGN_FEED_KEY", qov::fs::base64_encode(std::string(31, 'k'))};
    EXPECT_EQ(lib::feed::check(ctx, true)["message"],
              "The Discover feed's key in QOV_DESIGN_FEED_KEY is not an Ed25519 public key");
  }
  EXPECT_TRUE(server.journal().empty());
}

TEST_F(DesignFeed, TheWeeklyLibraryWatcherReportsWhatTheCheckAdded) {
  // One item is served so the summary uses the singular "example" and lists the name in
  // parentheses.
  serve_signed({{"version", "12"}, {"items", {feed_item("arc-loader", "Arc loader")}}});
  sdk::register_module(sdk::Registry::instance(), lib::feed::module(), ctx);
  // Removes the feed functions from the process-wide registry when the test leaves scope, so other
  // tests do not reach this feed.
  struct Unregister {
    ~Unregister() {
      for (const char* f : {"settings", "check"}) {
        sdk::Registry::instance().remove("core.assistant.design_library.feed", f);
      }
    }
  } unregister;
  // The watcher reaches the check through the registry and keeps the prior state's fields, adding
  // checked and version.
  const Json result = core::assistant::watchers::watch_library(ctx, Json::object(), Json{{"kept", 1}});
  EXPECT_EQ(result["summary"], "Added 1 new example from the Discover feed (version 12) (Arc loader)");
  EXPECT_EQ(result["alerts"], Json::array());
  EXPECT_EQ(result["state"], (Json{{"kept", 1}, {"checked", "2026-05-06T08:00:00"}, {"version", "12"}}));
}

}  // namespace
