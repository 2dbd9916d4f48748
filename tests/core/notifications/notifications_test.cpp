// Notification settings and the test notification through the host's routes, the push going to a fake ntfy on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/notification_service/notification_service.h"
#include "core/notifications/notifications.h"
#include "sdk/module_context.h"
#include "tests/support/fake_ntfy.h"
#include "tests/support/host_harness.h"
#include "tests/support/real_host.h"

namespace core::notifications {
namespace {

using qov::testing::json_of;

// The host and the standalone context share one home directory, so a setting written through ctx
// is the one the host's routes read; host is declared before ctx because ctx's initializer uses
// host.home().
class NotificationRoutes : public ::testing::Test {
 protected:
  // Pushes go to the fake ntfy; the base URL is stored with a trailing slash, and pushes still
  // reach the fake.
  void SetUp() override { core::config::repository(ctx)->set("ntfy_base_url", ntfy.base_url() + "/"); }
  // The body is sent raw through handle, so tests can send JSON that is not an object.
  host::http::Response put(const std::string& body) { return host.handle("PUT", "/notifications/settings", {}, body); }
  host::http::Response test_push() {
    return host.post("/notifications/test", {{"title", "Qov CLI Test"}, {"body", "Notifications are working!"}});
  }
  qov::testing::HostHarness host;
  sdk::ModuleContext ctx = sdk::standalone_context("core.notifications", host.home().path());
  qov::testing::FakeNtfy ntfy;
};

// A PUT answers with the settings that result, and each PUT changes only the keys it names; the
// earlier values survive later partial updates.
TEST_F(NotificationRoutes, SettingsStartAtTheirDefaultsAndChangeOnlyWhatIsSent) {
  EXPECT_EQ(json_of(host.get("/notifications/settings")),
            (Json{{"level", "all"}, {"sound_enabled", true}, {"remote_enabled", false}, {"ntfy_topic", ""}}));
  auto r = put(R"({"level":"errors"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["level"], "errors");
  ASSERT_EQ(put(R"({"sound_enabled":false})").status, 200);
  // Remote push can only be switched on together with a topic, either in the same request or
  // already stored.
  ASSERT_EQ(put(R"({"remote_enabled":true,"ntfy_topic":"my-phone_1"})").status, 200);
  const Json expected = {{"level", "errors"}, {"sound_enabled", false}, {"remote_enabled", true}, {"ntfy_topic", "my-phone_1"}};
  EXPECT_EQ(json_of(host.get("/notifications/settings")), expected);
  // Turning push off keeps the topic for the next time.
  ASSERT_EQ(put(R"({"remote_enabled":false})").status, 200);
  EXPECT_EQ(json_of(host.get("/notifications/settings"))["ntfy_topic"], "my-phone_1");
  // This succeeds without a topic because the one kept above is still stored.
  ASSERT_EQ(put(R"({"remote_enabled":true})").status, 200);
}

// The level is first moved off its default so that "before" is not just the defaults.
TEST_F(NotificationRoutes, BadValuesAreRefusedAndChangeNothing) {
  ASSERT_EQ(put(R"({"level":"important"})").status, 200);
  const Json before = json_of(host.get("/notifications/settings"));
  // Each body breaks one rule; the second body pairs a valid level with a bad flag, and the whole
  // request must still be refused so the level does not change.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"level":"loud"})", "The level must be one of all, important, errors or silent."},
      {R"({"level":"silent","sound_enabled":"yes"})", "The setting 'sound_enabled' must be true or false."},
      {R"({"remote_enabled":true})", "Remote push needs an ntfy topic."},
      {R"({"remote_enabled":true,"ntfy_topic":"../admin"})", "The ntfy topic must be 1 to 64 letters, digits, '_' or '-'."},
      {R"({"ntfy_topic":""})", "The ntfy topic must be 1 to 64 letters, digits, '_' or '-'."},
      {R"({"ntfy_topic":")" + std::string(65, 'a') + R"("})", "The ntfy topic must be 1 to 64 letters, digits, '_' or '-'."},
      {R"({"email":true})", "There is no notification setting 'email'."},
      {R"([])", "The request body must be a JSON object."},
  };
  // Every refusal is a 422 with the exact message under "detail".
  for (const auto& [body, detail] : cases) {
    auto r = put(body);
    EXPECT_EQ(r.status, 422) << body << " " << r.body;
    EXPECT_EQ(json_of(r)["detail"], detail) << body;
  }
  // After all the refusals, the stored settings equal the snapshot, so no partial write happened.
  EXPECT_EQ(json_of(host.get("/notifications/settings")), before);
}

// The test notification is always stored in the notification service, and is only pushed to ntfy
// while remote push is enabled.
TEST_F(NotificationRoutes, TestIsKeptAndPushedOnlyWhenRemotePushIsOn) {
  auto r = test_push();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["pushed"], false);
  EXPECT_TRUE(ntfy.messages().empty());
  // Asking for up to 5 recent notifications returns only the one stored so far.
  const Json kept = core::notification_service::recent(ctx, 5);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["title"], "Qov CLI Test");
  EXPECT_EQ(kept[0]["body"], "Notifications are working!");

  // Once push is enabled, the answer reports the topic it was pushed to.
  ASSERT_EQ(put(R"({"remote_enabled":true,"ntfy_topic":"phone7"})").status, 200);
  r = test_push();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["pushed"], true);
  EXPECT_EQ(json_of(r)["topic"], "phone7");
  const auto sent = ntfy.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].topic, "phone7");
  EXPECT_EQ(sent[0].title, "Qov CLI Test");
  EXPECT_EQ(sent[0].message, "Notifications are working!");

  // With push off again, ntfy still holds only the earlier message, while all three test
  // notifications are stored.
  ASSERT_EQ(put(R"({"remote_enabled":false})").status, 200);
  ASSERT_EQ(test_push().status, 200);
  EXPECT_EQ(ntfy.messages().size(), 1u);
  EXPECT_EQ(core::notification_service::recent(ctx, 5).size(), 3u);
}

// A push that ntfy refuses or cannot receive turns the test into a 502, with ntfy's status and
// answer in the detail.
TEST_F(NotificationRoutes, APushNtfyDoesNotTakeIsAFailureNotASuccess) {
  ASSERT_EQ(put(R"({"remote_enabled":true,"ntfy_topic":"phone7"})").status, 200);
  ntfy.refuse_with(429);
  auto r = test_push();
  EXPECT_EQ(r.status, 502) << r.body;
  EXPECT_EQ(json_of(r)["detail"], "ntfy answered HTTP 429: limit reached: too many requests");
  // Nobody listening at the address at all.
  core::config::repository(ctx)->set("ntfy_base_url", "http://127.0.0.1:" + std::to_string(qov::testing::free_port()));
  r = test_push();
  EXPECT_EQ(r.status, 502) << r.body;
  EXPECT_TRUE(json_of(r)["detail"].get<std::string>().starts_with("ntfy could not be reached: ")) << r.body;
  // The notifications are kept all the same.
  EXPECT_EQ(core::notification_service::recent(ctx, 5).size(), 2u);
}

}  // namespace
}  // namespace core::notifications
