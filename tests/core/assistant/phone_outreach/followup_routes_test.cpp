// The follow-up routes through the host's pipeline: answers without the sender's secrets.
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using namespace qov::testing;

class SalesFollowUpRoutes : public ::testing::Test {
 protected:
  TempDir user_;
  ScopedEnv home_{"HOME", user_.dir()};
  HostHarness host_;
  KeyStandIn keys_;
  static Json body_of(const host::http::Response& r) { return py::json::loads(r.body); }
};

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

}  // namespace
