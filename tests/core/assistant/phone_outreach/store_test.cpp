// The sales store: reading and writing its documents, the settings with their defaults and normalised saves, the
// keys and the labels of those missing, the lock.
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "lib/py/errors.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesStore = qov::testing::SalesFixture;

// Keeps only the permission bits, so a directory and a file compare the same way. A failed stat is
// recorded as a test failure, and the zeroed struct then gives 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Sorted so the comparison does not depend on directory order. Every entry is listed, so a
// temporary file or a set-aside copy left behind would show up.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reading the settings or the agents with no store on disk must not create the sales directory.
TEST_F(SalesStore, SettingsWithoutAStoreAreTheDefaultsAndCreateNothing) {
  EXPECT_EQ(settings(ctx).dump(),
            R"({"cold_enabled":false,"daily_cap":5,"test_numbers":[],"rules":{},"requested_daily_cap":20})");
  EXPECT_EQ(agents(ctx), Json::array());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "sales"));
}

// Goes through the module's call entry with a single positional empty object. The name list then
// shows the temporary sibling was not left beside settings.json. The file is written with
// one-space indentation.
TEST_F(SalesStore, FirstSaveWritesEveryDefaultPrivatelyThroughTheTmpSibling) {
  // The call form, as `qov-server call core.assistant.phone_outreach save_settings '[{}]'` reaches it.
  qov::testing::ModuleCalls call{module(), home.path()};
  const Json saved = call("save_settings", Json::array({Json::object()}));
  EXPECT_EQ(saved, settings(ctx));
  EXPECT_EQ(file("settings.json"),
            "{\n \"cold_enabled\": false,\n \"daily_cap\": 5,\n \"test_numbers\": [],\n \"rules\": {},\n"
            " \"requested_daily_cap\": 20\n}");
  EXPECT_EQ(mode_of(dir() / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.json"});
}

TEST_F(SalesStore, CapsAreClampedCutOrDefaulted) {
  struct Case {
    Json daily, requested;
    int64_t want_daily, want_requested;
  };
  // The daily cap is clamped to 0..50 and the requested cap to 0..100. Trimmed, signed integer
  // strings parse, as in " 7 " → 7 and "+9" → 9. Floats are truncated toward zero, as in 7.9 → 7
  // and -0.5 → 0. Booleans give 1 and 0. Anything else falls back to 5 and 20, which includes
  // "7.5", null, arrays and objects.
  const std::vector<Case> cases = {
      {80, 500, 50, 100},   {-3, -1, 0, 0},         {"12", " 7 ", 12, 7}, {7.9, -0.5, 7, 0},
      {"many", "x", 5, 20}, {nullptr, "7.5", 5, 20}, {true, false, 1, 0}, {Json::array(), Json::object(), 5, 20},
      {"+9", "-4", 9, 0},   {"99999999999999999999999", 1e300, 50, 100},
  };
  for (const auto& c : cases) {
    const Json s = save_settings(ctx, {{"daily_cap", c.daily}, {"requested_daily_cap", c.requested}});
    EXPECT_EQ(s["daily_cap"], c.want_daily) << c.daily.dump();
    EXPECT_EQ(s["requested_daily_cap"], c.want_requested) << c.requested.dump();
  }
}

// A stored phone_ids cannot be overwritten by a patch, and unknown stored members such as "note"
// are kept. A misspelled key like "dialy_cap" is dropped. The stored 900 is re-clamped to 50 even
// though the patch did not touch it.
TEST_F(SalesStore, OnlyTheSixMembersAreTakenAndStoredOnesSurvive) {
  put_file("settings.json", R"({"phone_ids": {"+15551234567": "pn_1"}, "note": "hand", "daily_cap": 900})");
  const Json s = save_settings(ctx, {{"phone_ids", {{"+1", "x"}}},
                                     {"dialy_cap", 3},
                                     {"cold_enabled", true},
                                     {"phone_number_id", "pn_9"},
                                     {"rules", {{"tx", {{"cold", true}}}}}});
  EXPECT_EQ(s["phone_ids"], Json({{"+15551234567", "pn_1"}}));
  EXPECT_EQ(s["note"], "hand");
  EXPECT_FALSE(s.contains("dialy_cap"));
  EXPECT_EQ(s["daily_cap"], 50);  // a hand-edited cap is mended by the next save
  EXPECT_EQ(s["cold_enabled"], true);
  EXPECT_EQ(s["phone_number_id"], "pn_9");
  EXPECT_EQ(save_settings(ctx, Json::object())["phone_ids"], Json({{"+15551234567", "pn_1"}}));
  EXPECT_EQ(settings(ctx)["rules"], Json({{"tx", {{"cold", true}}}}));
}

TEST_F(SalesStore, TestNumbersAreNormalisedInOrderWithDuplicates) {
  // Ten-digit US numbers gain +1, and punctuation is stripped. Null, "nope" and "123" are dropped.
  // The two spellings of the same number stay as two entries, in their original order.
  const Json s = save_settings(
      ctx, {{"test_numbers", {"(555) 123-4567", "nope", "+44 20 7946 0958", nullptr, "555.123.4567", "123"}}});
  EXPECT_EQ(s["test_numbers"], Json({"+15551234567", "+442079460958", "+15551234567"}));
}

TEST_F(SalesStore, BadShapesAreRefusedBeforeAnythingIsWritten) {
  // Each wrong shape must throw before any write; the missing file afterwards proves nothing was
  // saved.
  for (const Json& patch : {Json{{"rules", Json::array({"CA"})}}, Json{{"rules", {{"CA", "open"}}}},
                            Json{{"test_numbers", "+15551234567"}}, Json{{"test_numbers", {1}}}}) {
    EXPECT_THROW(save_settings(ctx, patch), py::ValueError) << patch.dump();
  }
  EXPECT_THROW(save_settings(ctx, Json::array()), py::TypeError);
  EXPECT_FALSE(std::filesystem::exists(dir() / "settings.json"));
}

TEST_F(SalesStore, ADamagedFileReadsAsTheDefaultAndIsSetAsideByTheNextWriter) {
  // The file ends mid-object. Reads fall back to the defaults, and _read returns the caller's
  // fallback. The next save renames the broken text to a stamped .bad copy before writing fresh
  // settings.
  put_file("settings.json", R"({"phone_ids": {"+1555": "pn_1"},)");
  EXPECT_EQ(settings(ctx)["daily_cap"], 5);
  EXPECT_EQ(_read(ctx, "settings.json", "fallback"), "fallback");
  save_settings(ctx, {{"daily_cap", 9}});
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"settings.json", "settings.json.bad-20261217-050000"}));
  EXPECT_EQ(file("settings.json.bad-20261217-050000"), R"({"phone_ids": {"+1555": "pn_1"},)");
  EXPECT_EQ(settings(ctx)["daily_cap"], 9);
}

TEST_F(SalesStore, AWrongTopLevelKindIsATypeError) {
  // A parseable but non-object settings file, or a non-array agents file, is a TypeError. It is
  // not treated as damaged: the failed save leaves "[1, 2]" where it was.
  put_file("settings.json", "[1, 2]");
  EXPECT_THROW(settings(ctx), py::TypeError);
  EXPECT_THROW(save_settings(ctx, Json::object()), py::TypeError);
  put_file("agents.json", R"({"id": "x"})");
  EXPECT_THROW(agents(ctx), py::TypeError);
  EXPECT_EQ(file("settings.json"), "[1, 2]");
}

TEST_F(SalesStore, TextOutsideAsciiIsWrittenAsItIsAndOtherNamesAreRefused) {
  {
    // _write is called with the store lock held, as the other writers hold it.
    std::lock_guard<StoreLock> hold(_LOCK());
    _write(ctx, "agents.json", Json::array({{{"id", "a"}, {"company", "Çiçek Fırını"}}}));
  }
  EXPECT_EQ(file("agents.json"), "[\n {\n  \"id\": \"a\",\n  \"company\": \"Çiçek Fırını\"\n }\n]");
  // Names reaching outside the store, or ending in .tmp, are refused.
  EXPECT_THROW(_read(ctx, "../settings.json", nullptr), py::ValueError);
  EXPECT_THROW(_write(ctx, "agents.tmp", Json::array()), py::ValueError);
}

TEST_F(SalesStore, TheLockRefusesReentryOnItsOwnThread) {
  // Re-entering the lock on the same thread throws a RuntimeError rather than deadlocking. The
  // other thread only checks held_here, which is false there.
  std::lock_guard<StoreLock> hold(_LOCK());
  EXPECT_THROW(save_settings(ctx, Json::object()), py::RuntimeError);
  bool other_waited = false;
  std::thread other([&] {
    other_waited = !_LOCK().held_here();  // another thread is not refused: it waits its turn
  });
  other.join();
  EXPECT_TRUE(other_waited);
}

TEST_F(SalesStore, KeysComeFromGetAndMissingListsTheUnsetOnesInOrder) {
  // Labels come out in a fixed key order. A blank " " counts as set, while an empty string counts
  // as missing. keys() reports a key that was never set as null.
  EXPECT_EQ(missing(ctx), (std::vector<std::string>{"ElevenLabs API key", "Twilio account SID", "Twilio auth token",
                                                    "Twilio phone number"}));
  keys.set("TWILIO_PHONE_NUMBER", "+1 555 123 4567");
  EXPECT_EQ(missing(ctx),
            (std::vector<std::string>{"ElevenLabs API key", "Twilio account SID", "Twilio auth token"}));
  keys.set("ELEVENLABS_API_KEY", " ");
  keys.set("TWILIO_ACCOUNT_SID", "");
  EXPECT_EQ(missing(ctx), (std::vector<std::string>{"Twilio account SID", "Twilio auth token"}));
  EXPECT_EQ(core::assistant::phone_outreach::keys(ctx).dump(),
            R"({"elevenlabs":" ","sid":"","token":null,"number":"+1 555 123 4567"})");
}

}  // namespace
