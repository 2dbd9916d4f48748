// The feature registry as the host serves it: GET /config/features and a gated surface's routes.
#include <gtest/gtest.h>

#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"

namespace {

using qov::testing::json_of;
using qov::testing::ScopedEnv;

// Both switches are set empty before the harness is built, because member order puts the
// ScopedEnvs ahead of host_. get() goes through the harness, which supplies the client key.
class FeatureStatusRoutes : public ::testing::Test {
 protected:
  host::http::Response get(const std::string& target) { return host_.get(target); }

  ScopedEnv env_ungate_{"QOV_UNGATE", ""};
  ScopedEnv env_dev_{"QOV_DEV_TOOLS", ""};
  qov::testing::HostHarness host_;
};

TEST_F(FeatureStatusRoutes, FeaturesRouteAnswersThePublicView) {
  auto r = get("/config/features");
  ASSERT_EQ(r.status, 200) << r.body;
  qov::Json view = json_of(r);
  EXPECT_EQ(view.size(), 7u);
  EXPECT_EQ(view["share_link"]["status"], "coming_soon");
  EXPECT_FALSE(view.contains("voice_console"));

  ScopedEnv dev("QOV_DEV_TOOLS", "1");
  qov::Json developer = json_of(get("/config/features"));
  EXPECT_EQ(developer.size(), 9u);
  EXPECT_EQ(developer["voice_console"]["status"], "available");

  // Like every module route, it needs the client key.
  EXPECT_EQ(host_.handle("GET", "/config/features", {{"x-qov-client", ""}}).status, 403);
}

TEST_F(FeatureStatusRoutes, GatedRouteAnswers501WithTheProblem) {
  auto r = get("/workers");
  ASSERT_EQ(r.status, 501) << r.body;
  const std::string sentence = "Distributed Workers is not available in the beta. Multi-machine builds are not part of the beta.";
  qov::Json body = json_of(r);
  EXPECT_EQ(body["detail"], sentence);
  EXPECT_EQ(body["problem"]["kind"], "not_ready_yet");
  EXPECT_EQ(body["problem"]["title"], sentence);
  EXPECT_EQ(body["problem"]["hint"], "It comes in a later version of Qov.");
  EXPECT_EQ(get("/workers/w-1").status, 501);

  // Opened through QOV_UNGATE, the registry answers for itself.
  ScopedEnv ungate("QOV_UNGATE", "distributed_workers");
  auto opened = get("/workers/status");
  EXPECT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(get("/workers/w-1").status, 404);
}

}  // namespace
