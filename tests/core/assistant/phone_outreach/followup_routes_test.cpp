// The follow-up routes through the host's pipeline: answers without the sender's secrets.
#include <filesystem>

#include "lib/fs.h"
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using namespace qov::testing;

class SalesFollowUpRoutes : public ::testing::Test {
 protected:
  TempDir user_;
  // Members are built in declaration order, so HOME already points into the temporary directory
  // when host_ is built.
  ScopedEnv home_{"HOME", user_.dir()};
  HostHarness host_;
  KeyStandIn keys_;
  static Json body_of(const host::http::Response& r) { return py::json::loads(r.body); }
};

// The route answers only a boolean: false with no keys, and true once a provider and its API key
// are set. The final check ensures that none of the three key values, each holding "secret",
// appears in the body.
TEST_F(SalesFollowUpRoutes, MailReadyTellsYesOrNoOnly) {
  auto none = host_.get("/assistant/sales/mail_ready");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(body_of(none), Json({{"ready", false}}));
  keys_.set("QOV_EMAIL_PROVIDER", "sendgrid");
  keys_.set("QOV_EMAIL_API_KEY", "SG.secret-key");
  keys_.set("RESEND_API_KEY", "re_dev_secret");
  auto ready = host_.get("/assistant/sales/mail_ready");
  ASSERT_EQ(ready.status, 200) << ready.body;
  EXPECT_EQ(body_of(ready), Json({{"ready", true}}));
  EXPECT_EQ(ready.body.find("secret"), std::string::npos);
}

TEST_F(SalesFollowUpRoutes, DecideSetCallbackAndSendThroughTheHost) {
  const auto dir = host_.home().path() / "data" / "sales";
  std::filesystem::create_directories(dir);
  const Json row = Json{{"id", "c1"}, {"agent", "ag1"}, {"to", "+13122345678"}, {"at", "2025-03-11T19:05:00+00:00"},
                        {"follow_up", {{"step", "callback"}, {"state", "waiting"}}}};
  // The call log is seeded directly in the host's data folder with mode 0600, readable only by its
  // owner.
  ASSERT_TRUE(qov::fs::write_file(dir / "calls.json", Json::array({row}).dump(), 0600));

  EXPECT_EQ(host_.post("/assistant/sales/decide", Json{{"call_id", "nope"}, {"approve", true}}).status, 404);
  // No words on the call: no model is asked, the user picks the time.
  auto decided = host_.post("/assistant/sales/decide", Json{{"call_id", "c1"}, {"approve", true}});
  ASSERT_EQ(decided.status, 200) << decided.body;
  EXPECT_EQ(body_of(decided)["follow_up"]["state"], "need_time");

  auto no_offset = host_.post("/assistant/sales/set_callback", Json{{"call_id", "c1"}, {"at_iso", "2025-03-17T13:00"}});
  EXPECT_EQ(no_offset.status, 400) << no_offset.body;
  // A time without an offset is refused by the route with 400, while a missing at_iso field gives
  // 422 instead.
  EXPECT_EQ(host_.post("/assistant/sales/set_callback", Json{{"call_id", "c1"}}).status, 422);
  auto moved =
      host_.post("/assistant/sales/set_callback", Json{{"call_id", "c1"}, {"at_iso", "2025-03-17T13:00:00-05:00"}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  // The stored time keeps the offset it was given rather than being converted to UTC.
  EXPECT_EQ(body_of(moved)["follow_up"]["at"], "2025-03-17T13:00:00-05:00");

  // No address: refused with the sentence; no sender: the refusal is kept on the follow-up.
  auto no_address = host_.post("/assistant/sales/send_followup", Json{{"call_id", "c1"}});
  EXPECT_EQ(no_address.status, 400);
  EXPECT_NE(no_address.body.find("Write the address it goes to."), std::string::npos);
  auto unsent = host_.post("/assistant/sales/send_followup", Json{{"call_id", "c1"}, {"to", "ana@example.test"}});
  ASSERT_EQ(unsent.status, 200) << unsent.body;
  // The refusal about the sender still answers 200; it is recorded on the saved follow-up rather
  // than in the status.
  EXPECT_EQ(body_of(unsent)["follow_up"]["error"], "Write the address emails go out from (Setup, After the call).");
}

}  // namespace
