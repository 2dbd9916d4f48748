// The dial log's rows: a changed row saved in its place (never added), the row of a follow-up found by its id, and
// the function-call surface of both.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesCallRecords = qov::testing::SalesFixture;

const char* kThreeRows = R"([
  {"id": "c1", "agent": "a1", "lead": "l1", "route": "requested", "to": "+15125550123", "at": "2026-12-16T15:00:00+00:00", "status": "done"},
  {"id": "c2", "agent": "a1", "lead": null, "route": "test", "to": "+15125550199", "at": "2026-12-16T16:00:00+00:00", "status": "done",
   "follow_up": {"step": "send_info", "email": "", "state": "waiting"}},
  {"id": "c1", "agent": "a2", "lead": "l2", "route": "cold", "to": "+15125550100", "at": "2026-12-16T17:00:00+00:00", "status": "failed",
   "follow_up": {"step": "callback", "email": "", "state": "waiting"}}
])";

TEST_F(SalesCallRecords, PutCallReplacesTheRowInPlaceAndAddsNothing) {
  put_file("calls.json", kThreeRows);
  Json row = dials(ctx, std::nullopt)[1];
  row["status"] = "in_progress";
  row["summary"] = "Talked";
  _put_call(ctx, row);
  Json stored = dials(ctx, std::nullopt);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1], row);
  EXPECT_EQ(stored[0]["status"], "done");

  // Every row with the id is replaced, in its place.
  _put_call(ctx, Json{{"id", "c1"}, {"status", "x"}});
  stored = dials(ctx, std::nullopt);
  EXPECT_EQ(stored[0], Json({{"id", "c1"}, {"status", "x"}}));
  EXPECT_EQ(stored[2], Json({{"id", "c1"}, {"status", "x"}}));
  EXPECT_EQ(stored[1], row);

  // An id not in the log: the log stays as it was.
  const Json before = dials(ctx, std::nullopt);
  _put_call(ctx, Json{{"id", "zz"}, {"status", "done"}});
  EXPECT_EQ(dials(ctx, std::nullopt), before);

  EXPECT_THROW(_put_call(ctx, Json::array()), py::TypeError);
  EXPECT_THROW(_put_call(ctx, Json{{"status", "done"}}), py::KeyError);
  // A stored row without an id is refused rather than silently dropped; the file is left alone.
  put_file("calls.json", R"([{"id": "c1"}, {"status": "done"}])");
  EXPECT_THROW(_put_call(ctx, Json{{"id", "c1"}, {"status", "x"}}), py::KeyError);
  EXPECT_EQ(file("calls.json"), R"([{"id": "c1"}, {"status": "done"}])");
  EXPECT_FALSE(_LOCK().held_here());
}

TEST_F(SalesCallRecords, PutCallOnAFreshStoreWritesAnEmptyLog) {
  _put_call(ctx, Json{{"id", "c1"}});
  EXPECT_EQ(dials(ctx, std::nullopt), Json::array());
}

TEST_F(SalesCallRecords, CallFindsTheFirstRowWithItsFollowUp) {
  put_file("calls.json", kThreeRows);
  EXPECT_EQ(_call(ctx, "c2")["follow_up"]["step"], "send_info");
  // The first row of that id has no follow-up: not found, even though a later one has.
  for (const std::string id : {"c1", "nope", ""}) {
    try {
      _call(ctx, id);
      ADD_FAILURE() << id;
    } catch (const py::KeyError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + id + "'");
    }
  }
  put_file("calls.json", R"([{"id": "c3", "follow_up": {}}, {"id": "c4", "follow_up": null}])");
  EXPECT_THROW(_call(ctx, "c3"), py::KeyError);
  EXPECT_THROW(_call(ctx, "c4"), py::KeyError);
}

TEST_F(SalesCallRecords, UpdateCallChangesOnlyWhatItIsGiven) {
  put_file("calls.json", kThreeRows);
  const Json written = internal::update_call(ctx, "c2", [](Json& r) {
    r["status"] = "done";
    return true;
  });
  EXPECT_EQ(written["status"], "done");
  EXPECT_EQ(written["follow_up"]["step"], "send_info");
  EXPECT_EQ(dials(ctx, std::nullopt)[1], written);
  // Declining to write leaves the file as it is; an unknown id gives null.
  const std::string before = file("calls.json");
  internal::update_call(ctx, "c2", [](Json& r) {
    r["status"] = "gone";
    return false;
  });
  EXPECT_EQ(file("calls.json"), before);
  EXPECT_TRUE(internal::update_call(ctx, "zz", [](Json&) { return true; }).is_null());
  EXPECT_FALSE(_LOCK().held_here());
}

TEST_F(SalesCallRecords, ReachableAsModuleFunctions) {
  qov::testing::ModuleCalls calls(module(), home.path());
  put_file("calls.json", kThreeRows);
  EXPECT_EQ(calls("_call", Json{{"call_id", "c2"}})["id"], "c2");
  EXPECT_TRUE(calls("_put_call", Json{{"row", {{"id", "c2"}, {"status", "done"}}}}).is_null());
  EXPECT_EQ(dials(ctx, std::nullopt)[1], Json({{"id", "c2"}, {"status", "done"}}));
  EXPECT_EQ(calls.type_error("_put_call", Json{{"row", "c2"}}),
            "Argument 'row' has incorrect type (expected dict, got str)");
}

}  // namespace
