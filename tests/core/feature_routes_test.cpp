// The feature registry and project model as the host serves them: GET /config/features, GET /projects/compatible
// and a gated surface's routes.
#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

#include <cstdlib>

#include "host/app.h"
#include "host/storage.h"
#include "tests/host/host_fixture.h"

namespace {

using host_test::json_of;
using host_test::request;

using qov::testing::ScopedEnv;

// The fixture builds a real App over a temporary home with QOV_UNGATE and QOV_DEV_TOOLS set empty,
// so each test starts from the plain gated view and can change either switch with its own
// ScopedEnv.
class FeatureRoutes : public ::testing::Test {
 protected:
  // The constructor bootstraps a client: it writes a proof file holding a random token, posts that
  // token in x-qov-bootstrap to /assistant/client-key, and keeps the returned key for get().
  FeatureRoutes()
      : env_home_("QOV_HOME", home_.path().string()),
        env_ungate_("QOV_UNGATE", ""),
        env_dev_("QOV_DEV_TOOLS", ""),
        app_(host::Identity{"inst-f", "0.0.1"}, home_.path(), true, &hub_) {
    const std::string proof = host::random_token(32);
    host_test::write_proof_file(home_.path(), proof, host_test::unix_now());
    auto r = app_.handle(request("POST", "/assistant/client-key", {{"x-qov-bootstrap", proof}},
                                 qov::Json{{"name", "qov-cli"}}.dump()));
    key_ = json_of(r)["key"].get<std::string>();
  }
  // Sends the client key from the bootstrap; the same request without the x-qov-client header gets
  // 403.
  host::http::Response get(const std::string& target) {
    return app_.handle(request("GET", target, {{"x-qov-client", key_}}));
  }

  // Members are built in declaration order. home_ must exist before env_home_ reads its path and
  // before app_ uses it, and hub_ must exist before app_ takes its address.
  host_test::TempHome home_;
  ScopedEnv env_home_;
  ScopedEnv env_ungate_;
  ScopedEnv env_dev_;
  host::Hub hub_;
  host::App app_;
  std::string key_;
};

TEST_F(FeatureRoutes, FeaturesRouteAnswersThePublicView) {
  auto r = get("/config/features");
  ASSERT_EQ(r.status, 200) << r.body;
  qov::Json view = json_of(r);
  EXPECT_EQ(view.size(), 7u);
  EXPECT_EQ(view["share_link"]["status"], "coming_soon");
  EXPECT_FALSE(view.contains("voice_console"));

  // The switch is set after app_ is built, yet the next answer changes from 7 rows to 9, so the
  // host reads QOV_DEV_TOOLS on each request.
  ScopedEnv dev("QOV_DEV_TOOLS", "1");
  qov::Json developer = json_of(get("/config/features"));
  EXPECT_EQ(developer.size(), 9u);
  EXPECT_EQ(developer["voice_console"]["status"], "available");

  // Like every module route, it needs the client key.
  EXPECT_EQ(app_.handle(request("GET", "/config/features")).status, 403);
}

// A gated surface refuses every path under its prefix, here /workers and /workers/w-1, with 501
// and a problem whose title repeats the detail sentence.
TEST_F(FeatureRoutes, GatedRouteAnswers501WithTheProblem) {
  auto r = get("/workers");
  ASSERT_EQ(r.status, 501) << r.body;
  const std::string sentence = "Distributed Workers is not available in the beta. Multi-machine builds are not part of the beta.";
  qov::Json body = json_of(r);
  EXPECT_EQ(body["detail"], sentence);
  EXPECT_EQ(body["problem"]["kind"], "not_ready_yet");
  EXPECT_EQ(body["problem"]["title"], sentence);
  EXPECT_EQ(body["problem"]["hint"], "It comes in a later version of Qov.");
  EXPECT_EQ(get("/workers/w-1").status, 501);

  // Opened through QOV_UNGATE, the handler answers for itself: this host has no worker machines.
  ScopedEnv ungate("QOV_UNGATE", "distributed_workers");
  // Once ungated, the gate lets the request through. The 501 that follows comes from the handler,
  // and its detail names QOV_WORKER_PSK rather than the beta sentence.
  auto opened = get("/workers/status");
  EXPECT_EQ(opened.status, 501);
  EXPECT_NE(json_of(opened)["detail"].get<std::string>().find("QOV_WORKER_PSK"), std::string::npos);
}

// Without module the route answers 422. With module but no projects table it answers 501
// not_ready_yet, so the rest of the test creates the table.
TEST_F(FeatureRoutes, CompatibleProjectsFromTheProjectStore) {
  EXPECT_EQ(get("/projects/compatible").status, 422);
  auto none = get("/projects/compatible?module=app");
  EXPECT_EQ(none.status, 501) << none.body;
  EXPECT_EQ(json_of(none)["problem"]["kind"], "not_ready_yet");

  // The route reads this table through the same shared "qov" handle, so rows inserted here show up
  // in its answer.
  auto db = host::Database::shared("qov");
  db->exec("CREATE TABLE projects (id INTEGER PRIMARY KEY, name TEXT, project_type TEXT, framework TEXT, kind TEXT, "
           "platforms TEXT, engine TEXT, status TEXT, capabilities TEXT)");
  db->exec("INSERT INTO projects (id, name, kind, platforms) VALUES (1, 'Shop', 'app', 'ios')");
  db->exec("INSERT INTO projects (id, name, kind, platforms) VALUES (2, 'Blog', 'site', 'web')");
  db->exec("INSERT INTO projects (id, name, kind, platforms) VALUES (3, 'Runner', 'game', 'ios,steam')");
  db->exec("INSERT INTO projects (id, name) VALUES (4, 'Old')");

  auto r = get("/projects/compatible?module=app");
  ASSERT_EQ(r.status, 200) << r.body;
  qov::Json body = json_of(r);
  EXPECT_EQ(body["module"], "app");
  std::vector<std::pair<int, std::string>> got;
  // Collects (id, verdict level) pairs in response order. Row 1 (app, ios) is full, row 3 (game,
  // ios and steam) is partial, row 2 (site) is left out and row 4 (no kind) is unknown.
  for (const auto& p : body["projects"]) got.emplace_back(p["id"].get<int>(), p["verdict"]["level"].get<std::string>());
  // The site is locked out; the project without a kind is listed as unknown (nothing is locked for it).
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "full"}, {3, "partial"}, {4, "unknown"}}));
}

}  // namespace
