// The project model as the host serves it: GET /projects/compatible.
#include <gtest/gtest.h>

#include "sdk/database.h"
#include "tests/support/host_harness.h"

namespace {

using qov::testing::json_of;

class ProjectAxesRoutes : public ::testing::Test {
 protected:
  host::http::Response get(const std::string& target) { return host_.get(target); }
  qov::testing::HostHarness host_;
};

TEST_F(ProjectAxesRoutes, CompatibleProjectsFromTheProjectStore) {
  EXPECT_EQ(get("/projects/compatible").status, 422);
  auto none = get("/projects/compatible?module=app");
  EXPECT_EQ(none.status, 501) << none.body;
  EXPECT_EQ(json_of(none)["problem"]["kind"], "not_ready_yet");

  // The host's own database, the one the module was given.
  auto db = host_.database();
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
  for (const auto& p : body["projects"]) got.emplace_back(p["id"].get<int>(), p["verdict"]["level"].get<std::string>());
  // The site is locked out; the project without a kind is listed as unknown (nothing is locked for it).
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "full"}, {3, "partial"}, {4, "unknown"}}));
}

}  // namespace
