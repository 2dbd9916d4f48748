// POST /projects/{project_id}/verify as the host serves it: the folder comes from the project records.
#include <chrono>
#include <thread>

#include "core/edit_gate/edit_gate.h"
#include "sdk/database.h"
#include "sdk/module_context.h"
#include "tests/core/edit_gate/fixture.h"
#include "tests/support/host_harness.h"
#include "tests/support/manual_clock.h"

namespace core::edit_gate::testing {
namespace {

using qov::testing::json_of;

// Each test gets a host harness whose database holds project 7, a folder with a valid Python file
// recorded as type 'web', and project 8, which has no location, so routes can be checked against
// the records rather than the request body.
class VerifyRoute : public GateTest {
 protected:
  VerifyRoute() {
    // The projects table has to exist before the inserts below, so it is created first through a
    // standalone context rooted at the harness home folder.
    ensure_projects_table(sdk::standalone_context("core.edit_gate", host_.home().path()));
    project_ = dir("shop");
    write_file(project_ / "app.py", "def f():\n    return 1\n");
    // The stored type 'web' is not what the answer reports: the response for this project expects
    // "python", which comes from the folder's app.py.
    host_.database()->exec("INSERT INTO projects (id, name, location, project_type) VALUES (7, 'Shop', ?, 'web')",
                           {project_.string()});
    // This project has no location, and a verify request for it is expected to fail with 404.
    host_.database()->exec("INSERT INTO projects (id, name) VALUES (8, 'No folder')");
  }
  // Tests pass nullptr as the body where the request carries no options.
  host::http::Response post(const std::string& target, const Json& body) { return host_.post(target, body); }

  qov::testing::HostHarness host_;
  fs::path project_;
};

TEST_F(VerifyRoute, AnswersTheRecordOfTheProjectsOwnFolder) {
  // The expected command is the Python compile check, so the test is skipped where python3 cannot
  // be found.
  if (!_which("python3")) GTEST_SKIP() << "python3 is not installed on this machine";
  // A folder named in the request is never the one checked.
  const fs::path elsewhere = dir("elsewhere");
  // This folder holds a syntax error, so if the route compiled it instead of project 7's folder,
  // ok would come back false.
  write_file(elsewhere / "bad.py", "def (:\n");
  // Both project_path and path are sent, to show that neither overrides the recorded folder.
  auto r = post("/projects/7/verify", Json{{"project_path", elsewhere.string()}, {"path", elsewhere.string()}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = json_of(r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  // The key list is compared in order, so the response must keep this field order and include
  // every field, even when a field is empty or null.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "project_type", "command", "duration_s", "stderr_summary",
                                            "stdout_tail", "skipped_reason"}));
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["project_type"], "python");
  EXPECT_EQ(body["command"], "python -m compileall -f");
  EXPECT_EQ(body["skipped_reason"], nullptr);

  // Breaking project 7's own file makes ok false, which confirms that the recorded folder is the
  // one compiled.
  write_file(project_ / "app.py", "def f(:\n");
  body = json_of(post("/projects/7/verify", nullptr));
  EXPECT_EQ(body["ok"], false);

  // A project_type in the body replaces detection; an unknown one passes with a skip reason, a
  // "(none)" command and zero duration, while deep and timeout are still accepted.
  body = json_of(post("/projects/7/verify", Json{{"project_type", "cobol"}, {"deep", true}, {"timeout", 5}}));
  EXPECT_EQ(body, (Json{{"ok", true},
                        {"project_type", "cobol"},
                        {"command", "(none)"},
                        {"duration_s", 0.0},
                        {"stderr_summary", ""},
                        {"stdout_tail", ""},
                        {"skipped_reason", "unknown project type"}}));
}

TEST_F(VerifyRoute, RefusedRequests) {
  // Every entry here must be refused with 422: an id that is not a number, a body that is an
  // array, and wrongly typed project_type, timeout or deep; a timeout of 0 or 601 is also refused.
  const std::vector<std::pair<std::string, Json>> invalid = {
      {"/projects/x/verify", nullptr},
      {"/projects/7/verify", Json::array()},
      {"/projects/7/verify", Json{{"project_type", 3}}},
      {"/projects/7/verify", Json{{"timeout", "60"}}},
      {"/projects/7/verify", Json{{"timeout", 0}}},
      {"/projects/7/verify", Json{{"timeout", 601}}},
      {"/projects/7/verify", Json{{"deep", "yes"}}},
  };
  for (const auto& [target, body] : invalid) {
    auto r = post(target, body);
    EXPECT_EQ(r.status, 422) << target << " " << body << " " << r.body;
  }
  // An id with no record gives 404, with the problem kind not_found.
  auto missing = post("/projects/99/verify", nullptr);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json_of(missing)["problem"]["kind"], "not_found");
  EXPECT_EQ(post("/projects/8/verify", nullptr).status, 404);  // a project without a folder
  // An empty x-qov-client header is refused with 403, even for a known project with a valid body.
  EXPECT_EQ(host_.handle("POST", "/projects/7/verify", {{"x-qov-client", ""}}, "{}").status, 403);

  Json doc = json_of(host_.get("/openapi.json"));
  // The OpenAPI document must mark the route as needing write permission.
  EXPECT_EQ(doc["paths"]["/projects/{project_id}/verify"]["post"]["x-qov-permission"], "write");
}

TEST_F(VerifyRoute, ChecksOfOneProjectDoNotOverlap) {
  FakeTools tools;
  // The first check holds until the test lets it end, so the second one surely finds it running.
  const fs::path release = dir("release") / "go";
  // The fake node loops until the release file exists, so the first check keeps running for as
  // long as the test wants.
  tools.add_script("node", "while [ ! -e '" + release.string() + "' ]; do /bin/sleep 0.05; done");
  const fs::path app = dir("app");
  write_file(app / "package.json", "{}");
  // Project 9's folder holds a package.json, so the node check is the one that runs.
  host_.database()->exec("INSERT INTO projects (id, name, location) VALUES (9, 'App', ?)", {app.string()});
  host::http::Response first;
  // The first request blocks until release, so it is sent from another thread.
  std::thread running([&] { first = post("/projects/9/verify", nullptr); });
  // The test waits until the fake node has been called, so the first check is surely in progress
  // before the second request is sent.
  ASSERT_TRUE(qov::testing::eventually([&] { return !tools.calls("node").empty(); }));
  auto second = post("/projects/9/verify", nullptr);
  // The release happens only after the second response has arrived, so the two requests are sure
  // to overlap.
  write_file(release, "");
  // The thread writes first, so it is joined before first is read.
  running.join();
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_EQ(json_of(second)["problem"]["kind"], "conflict");
  EXPECT_EQ(first.status, 200) << first.body;
  // The release file already exists, so this check ends at once; 200 shows the project lock was
  // let go.
  EXPECT_EQ(post("/projects/9/verify", Json{{"timeout", 5}}).status, 200);  // free again once the check ended
}

}  // namespace
}  // namespace core::edit_gate::testing
