// POST /assistant/route through the host's pipeline.
#include <gtest/gtest.h>

#include "core/assistant/app_ads/app_ads.h"
#include "core/assistant/build_cards/build_cards.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using qov::testing::json_of;

// Each test gets a fresh HostHarness, while the build_cards and app_ads modules are registered
// once for the whole suite in the shared registry instance, each with a standalone context under a
// home path that does not exist.
class RouteRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const sdk::Module& m : {core::assistant::build_cards::module(), core::assistant::app_ads::module()}) {
      sdk::register_module(sdk::Registry::instance(), m, sdk::standalone_context(m.name, "/nonexistent/qov-home"));
    }
  }
  qov::testing::HostHarness host_;
};

TEST_F(RouteRoutes, AnswersTheDecision) {
  auto r = host_.post("/assistant/route", Json{{"prompt", "supabase tablo"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = json_of(r);
  EXPECT_EQ(body["decision"], "direct");
  EXPECT_EQ(body["module"], "backend");
  EXPECT_EQ(body["confidence"], 0.67);
  EXPECT_EQ(body["reason"], "matched: supabase, tablo");
  EXPECT_EQ(body["candidates"][0]["id"], "backend");
  EXPECT_TRUE(body["entity"].is_null());

  // This prompt names a row from entities, so the reason cites the project and the entity comes
  // back with its id 4; max_candidates of 1 cuts the candidate list to a single row.
  r = host_.post("/assistant/route",
                 Json{{"prompt", "open green leaf"},
                      {"context_module", "app"},
                      {"project_type", "ios"},
                      {"entities", Json::array({Json{{"name", "Green Leaf"}, {"module", "app"}, {"id", 4}}})},
                      {"max_candidates", 1}});
  ASSERT_EQ(r.status, 200) << r.body;
  body = json_of(r);
  EXPECT_EQ(body["module"], "app");
  EXPECT_EQ(body["reason"], "matched: project Green Leaf");
  EXPECT_EQ(body["entity"]["id"], 4);
  EXPECT_EQ(body["candidates"].size(), 1u);
}

TEST_F(RouteRoutes, RefusesBadBodiesAndMissingKeys) {
  // Each body is wrong in one way: no prompt, a prompt that is a number, entities as text, a
  // fractional max_candidates, a forced_module that is a number, or a row whose name is a number.
  // Every one must be answered with 422 and problem kind invalid_input.
  for (const Json& body : {Json::object(), Json{{"prompt", 3}}, Json{{"prompt", "x"}, {"entities", "rows"}},
                           Json{{"prompt", "x"}, {"max_candidates", 1.5}},
                           Json{{"prompt", "x"}, {"forced_module", 1}},
                           Json{{"prompt", "zeno"}, {"entities", Json::array({Json{{"name", 5}}})}}}) {
    auto r = host_.post("/assistant/route", body);
    EXPECT_EQ(r.status, 422) << body.dump() << " " << r.body;
    EXPECT_EQ(json_of(r)["problem"]["kind"], "invalid_input") << r.body;
  }
  // A valid body sent with an empty x-qov-client header is refused with 403, and the OpenAPI
  // document lists the route under the read permission.
  auto r = host_.handle("POST", "/assistant/route", {{"x-qov-client", ""}}, Json{{"prompt", "x"}}.dump());
  EXPECT_EQ(r.status, 403) << r.body;
  Json doc = json_of(host_.get("/openapi.json"));
  EXPECT_EQ(doc["paths"]["/assistant/route"]["post"]["x-qov-permission"], "read");
}

}  // namespace
