// The readiness routes as the host serves them.
#include <gtest/gtest.h>

#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"

namespace {

using qov::testing::json_of;
using qov::testing::ScopedEnv;

// Each ScopedEnv field holds its variable at nullptr while a test runs: the evidence-server mode
// and the fal, OpenAI and Replicate keys. With them cleared, no key from the surrounding machine
// reaches a verdict, and only what a test writes into the harness home counts.
class ReadinessRoutes : public ::testing::Test {
 protected:
  ScopedEnv mode_{"QOV_EVIDENCE_SERVER", nullptr};
  ScopedEnv fal_{"FAL_API_KEY", nullptr};
  ScopedEnv openai_{"OPENAI_API_KEY", nullptr};
  ScopedEnv replicate_{"REPLICATE_API_TOKEN", nullptr};
  // Members are built in declaration order, so the host starts only after all four variables are
  // already held at nullptr.
  qov::testing::HostHarness host_;
};

TEST_F(ReadinessRoutes, ModuleVerdictWithToolAndLanguage) {
  // With every key cleared, the web module still comes out as "warning" rather than "missing".
  // lang=tr turns the first warning's where_label into Turkish.
  auto r = host_.get("/assistant/readiness?module=web&lang=tr");
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = json_of(r);
  EXPECT_EQ(v["status"], "warning");
  EXPECT_EQ(v["warnings"][0]["where_label"], "Şimdi kur");

  // The tool path arrives percent-encoded, and the answer echoes it decoded. Three prerequisite
  // ids are checked for the image tool, and the first missing label is the OpenAI key.
  auto tool = json_of(host_.get("/assistant/readiness?module=gamedev&tool=%2Fassets%2Fimage%2Fgenerate"));
  EXPECT_EQ(tool["tool"], "/assets/image/generate");
  EXPECT_EQ(tool["checked"], qov::Json::array({"key.openai", "key.replicate", "key.image_any"}));
  EXPECT_EQ(tool["status"], "missing");
  EXPECT_EQ(tool["missing"][0]["label"], "OpenAI API key");

  // A readiness request naming no module is refused with 422.
  EXPECT_EQ(host_.get("/assistant/readiness").status, 422);
}

TEST_F(ReadinessRoutes, KeyStoredInTheHomeMeetsTheRequirement) {
  // The fal key is written as a file under the harness home while FAL_API_KEY stays cleared, so
  // the stored file alone must satisfy key.image_any.
  host_.home().write("keys/fal_api_key.key", "fal-123");
  auto item = json_of(host_.post("/assistant/prereqs/key.image_any/recheck", qov::Json::object()));
  EXPECT_EQ(item["state"], "ok");
  EXPECT_EQ(item["id"], "key.image_any");
  // A recheck of an unknown prerequisite id answers 404 instead of an item.
  EXPECT_EQ(host_.post("/assistant/prereqs/key.nothing/recheck", qov::Json::object()).status, 404);
}

TEST_F(ReadinessRoutes, PanelsAndTheSetupGuide) {
  auto strip = json_of(host_.get("/assistant/readiness/panel/projectSettings?lang=en"));
  EXPECT_EQ(strip["panel"], "projectSettings");
  // The projectSettings strip checks five prerequisites. A panel without a strip answers JSON null
  // rather than an error status.
  EXPECT_EQ(strip["checked"].size(), 5u);
  EXPECT_TRUE(json_of(host_.get("/assistant/readiness/panel/gameDev")).is_null());
  auto all = json_of(host_.get("/assistant/readiness/requirements?lang=tr"));
  // The full requirement list has sixteen entries, and lang=tr localises their labels down to the
  // last one.
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[15]["label"], "Vercel bağlantısı");
}

}  // namespace
