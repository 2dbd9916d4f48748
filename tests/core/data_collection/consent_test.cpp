// The consent to data collection as the host serves it: the terms in both languages, opt-in, export and revoke.
#include <gtest/gtest.h>

#include "core/data_collection/data_collection.h"
#include "sdk/database.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using qov::testing::json_of;

TEST(ConsentRoutes, TermsInEnglishAndTurkish) {
  qov::testing::HostHarness host;
  Json en = json_of(host.get("/data-collection/consent?lang=en"));
  Json tr = json_of(host.get("/data-collection/consent?lang=tr"));
  // Before any choice: not opted in, an empty agreed version, and no call for a new agreement.
  EXPECT_EQ(en["opted_in"], false);
  EXPECT_EQ(en["consent_version"], "");
  EXPECT_EQ(en["needs_reconsent"], false);
  EXPECT_EQ(en["consent_text"]["accept"], "I Agree");
  EXPECT_EQ(tr["language"], "tr");
  EXPECT_EQ(tr["consent_text"]["accept"], "Kabul Ediyorum");
  // Both languages have every piece of the terms, lists as lists.
  for (const char* key : {"title", "intro", "collect_title", "never_title", "rights_title", "legal", "accept",
                          "decline", "settings_note"}) {
    EXPECT_TRUE(tr["consent_text"][key].is_string()) << key;
    EXPECT_TRUE(en["consent_text"][key].is_string()) << key;
  }
  // The collect, never and rights lists must have the same number of items in both languages.
  for (const char* key : {"collect", "never", "rights"}) {
    EXPECT_EQ(tr["consent_text"][key].size(), en["consent_text"][key].size()) << key;
  }
  // Another language, or none, gets English.
  EXPECT_EQ(json_of(host.get("/data-collection/consent?lang=pt"))["consent_text"], en["consent_text"]);
  EXPECT_EQ(json_of(host.get("/data-collection/consent"))["language"], "en");
  EXPECT_EQ(host.handle("GET", "/data-collection/consent", {{"x-qov-client", ""}}).status, 403);
}

TEST(ConsentRoutes, OnlyAnOptInKeepsDataAndARevokeDeletesIt) {
  qov::testing::HostHarness host;
  auto ctx = sdk::standalone_context("core.data_collection", host.home().path());
  // Before an opt-in, record_event returns false and stores nothing.
  EXPECT_FALSE(core::data_collection::record_event(ctx, "command", {{"name", "build"}}));

  ASSERT_EQ(host.post("/data-collection/consent", {{"opted_in", true}}).status, 200);
  Json now = json_of(host.get("/data-collection/consent?lang=tr"));
  EXPECT_EQ(now["opted_in"], true);
  // Opting in records the current terms version as the agreed one.
  EXPECT_EQ(now["consent_version"], now["current_version"]);
  EXPECT_TRUE(core::data_collection::record_event(ctx, "command", {{"name", "build"}}));
  EXPECT_TRUE(core::data_collection::record_event(ctx, "build_step", {{"ok", false}}));

  // The export holds the consent state and every stored event in recording order, each with its
  // kind and data.
  Json exported = json_of(host.get("/data-collection/my-data/export"));
  EXPECT_EQ(exported["consent"]["opted_in"], true);
  ASSERT_EQ(exported["collected"].size(), 2u);
  EXPECT_EQ(exported["collected"][0]["kind"], "command");
  EXPECT_EQ(exported["collected"][1]["data"], (Json{{"ok", false}}));

  auto revoked = host.handle("DELETE", "/data-collection/consent");
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  // A revoke returns how many events it deleted, 2 here, and afterwards record_event refuses
  // again.
  EXPECT_EQ(json_of(revoked), (Json{{"opted_in", false}, {"deleted", 2}}));
  exported = json_of(host.get("/data-collection/my-data/export"));
  EXPECT_EQ(exported["collected"], Json::array());
  EXPECT_EQ(exported["consent"]["opted_in"], false);
  EXPECT_FALSE(core::data_collection::record_event(ctx, "command", {{"name", "build"}}));

  // An older agreement asks for a new one and keeps nothing meanwhile.
  ASSERT_EQ(host.post("/data-collection/consent", {{"opted_in", true}}).status, 200);
  // Marking the stored agreement as an older version keeps opted_in true but sets needs_reconsent,
  // and events are then refused.
  host.database()->exec("UPDATE dc_consent SET consent_version = '0.9'");
  Json old = json_of(host.get("/data-collection/consent"));
  EXPECT_EQ(old["opted_in"], true);
  EXPECT_EQ(old["needs_reconsent"], true);
  EXPECT_FALSE(core::data_collection::record_event(ctx, "command", {{"name", "build"}}));
  // A body without opted_in is refused with 422.
  EXPECT_EQ(host.post("/data-collection/consent", Json::object()).status, 422);
}

}  // namespace
