// Feedback as the host serves it: kept, sent to the inbox, and sent again later when the inbox fails.
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/feedback/feedback.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"
#include "tests/support/scripted_server.h"

namespace {

using qov::Json;
using qov::testing::json_of;

// A complete bug report with every field set, used where the whole payload must reach the inbox.
const Json kBug = {{"subject", "Build fails"},
                   {"description", "Build fails on the second run."},
                   {"category", "bug"},
                   {"severity", "blocking"},
                   {"device_info", "qov cli on linux amd64"},
                   {"app_version", "cli 1.0.0"}};

// With no inbox URL set, feedback is still stored and the reply reports delivered and
// delivery_configured as false. Listing is newest first, with the category lowered ("Feature"
// becomes "feature"). Stats count both as open and waiting.
TEST(FeedbackRoutes, WithoutAnInboxItIsKeptAndSaysSo) {
  qov::testing::HostHarness host;
  auto r = host.post("/feedback", kBug);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["delivered"], false);
  EXPECT_EQ(json_of(r)["delivery_configured"], false);
  ASSERT_EQ(host.post("/feedback", {{"description", "More themes please"}, {"category", "Feature"}}).status, 200);

  Json list = json_of(host.get("/feedback"));
  ASSERT_EQ(list["feedbacks"].size(), 2u);
  EXPECT_EQ(list["feedbacks"][0]["category"], "feature");  // newest first, kind lowered
  EXPECT_EQ(list["feedbacks"][1]["subject"], "Build fails");
  EXPECT_EQ(list["feedbacks"][1]["status"], "open");
  EXPECT_EQ(json_of(host.get("/feedback?status=closed"))["feedbacks"], Json::array());
  EXPECT_EQ(json_of(host.get("/feedback?status=open"))["total"], 2);

  Json stats = json_of(host.get("/feedback/stats"));
  EXPECT_EQ(stats["by_status"], (Json{{"open", 2}}));
  EXPECT_EQ(stats["waiting"], 2);
  EXPECT_EQ(stats["delivery_configured"], false);

  // Each payload is refused with 422: a missing description, an unknown category, and a
  // description that is not a string.
  for (const Json& bad : {Json{{"category", "bug"}}, Json{{"description", "x"}, {"category", "wish"}},
                          Json{{"description", 5}}}) {
    EXPECT_EQ(host.post("/feedback", bad).status, 422) << bad.dump();
  }
  EXPECT_EQ(host.handle("POST", "/feedback", {{"x-qov-client", ""}}, kBug.dump()).status, 403);
}

// Setting feedback_inbox_url makes posts go to the scripted inbox, which receives the subject,
// severity and device info as sent.
TEST(FeedbackRoutes, TheInboxGetsItAndAFailedSendIsTriedAgainWhenDue) {
  qov::testing::ScriptedServer inbox;
  inbox.on("POST", "/inbox", qov::testing::reply(200, "{}"));
  qov::testing::HostHarness host;
  ASSERT_EQ(host.handle("PUT", "/config/setting/feedback_inbox_url", {},
                        Json{{"value", inbox.base_url() + "/inbox"}}.dump())
                .status,
            200);
  auto sent = host.post("/feedback", kBug);
  EXPECT_EQ(json_of(sent)["delivered"], true) << sent.body;
  EXPECT_EQ(json_of(sent)["delivery_configured"], true);
  auto got = inbox.requests("POST", "/inbox");
  ASSERT_EQ(got.size(), 1u);
  Json mail = Json::parse(got[0].body);
  EXPECT_EQ(mail["subject"], "Build fails");
  EXPECT_EQ(mail["severity"], "blocking");
  EXPECT_EQ(mail["device_info"], "qov cli on linux amd64");

  // The inbox fails: the feedback waits, and is sent when its time comes on the module's clock.
  inbox.on("POST", "/inbox", qov::testing::reply(503, "busy"));
  // A standalone context on the same home with a hand-driven clock, so resend_due can be stepped
  // in time.
  auto ctx = sdk::standalone_context("core.feedback", host.home().path());
  auto now = std::chrono::system_clock::now();
  ctx.clock = [&now] { return now; };
  Json kept = core::feedback::submit_feedback(ctx, {{"description", "Second one"}});
  EXPECT_EQ(kept["delivered"], false);
  EXPECT_EQ(kept["delivery_configured"], true);
  // A failed send is not due at once but is due 61 seconds later. After that retry also fails,
  // nothing is due 4 minutes on, and it is sent 5 minutes and 1 second after the retry.
  EXPECT_EQ(core::feedback::resend_due(ctx), (Json{{"tried", 0}, {"delivered", 0}})) << "not due yet";
  now += std::chrono::seconds(61);
  EXPECT_EQ(core::feedback::resend_due(ctx), (Json{{"tried", 1}, {"delivered", 0}}));
  inbox.on("POST", "/inbox", qov::testing::reply(200, "{}"));
  now += std::chrono::minutes(4);
  EXPECT_EQ(core::feedback::resend_due(ctx), (Json{{"tried", 0}, {"delivered", 0}})) << "the second wait is 5 min";
  now += std::chrono::minutes(1) + std::chrono::seconds(1);
  EXPECT_EQ(core::feedback::resend_due(ctx), (Json{{"tried", 1}, {"delivered", 1}}));
  EXPECT_EQ(core::feedback::resend_due(ctx), (Json{{"tried", 0}, {"delivered", 0}}));
  // The inbox saw four posts: the first feedback, the failed submit, the failed retry and the
  // successful retry. Both feedbacks end up delivered, with none waiting.
  EXPECT_EQ(inbox.requests("POST", "/inbox").size(), 4u);
  Json stats = json_of(host.get("/feedback/stats"));
  EXPECT_EQ(stats["delivered"], 2);
  EXPECT_EQ(stats["waiting"], 0);
}

}  // namespace
