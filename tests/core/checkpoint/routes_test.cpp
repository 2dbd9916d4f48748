// The project checkpoint routes as the host serves them: a checkpoint is reached only through its own project.
#include <gtest/gtest.h>

#include <fstream>

#include "core/checkpoint/checkpoint.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"

namespace core::checkpoint {
namespace {

namespace fs = std::filesystem;
using qov::testing::json_of;

class CheckpointRoutes : public ::testing::Test {
 protected:
  // ctx_ is built from host_.home(), which works because members are constructed in declaration
  // order and host_ is declared first. The site folder then starts out holding "v1", so every
  // checkpoint taken through make() captures that text.
  CheckpointRoutes() : ctx_(sdk::standalone_context("core.checkpoint", host_.home().path())) {
    fs::create_directories(project_.path() / "site");
    write("v1");
  }
  void write(const std::string& text) { std::ofstream(project_.path() / "site" / "index.html") << text; }
  std::string read() {
    std::ifstream in(project_.path() / "site" / "index.html");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Creates the checkpoint directly through the module, not over a route. It records the site
  // folder under the given project id. On failure it marks the test failed without stopping it and
  // returns an empty id.
  std::string make(int64_t project_id, const std::string& task) {
    auto r = create_checkpoint(ctx_, project_id, Json(task), Json((project_.path() / "site").string()));
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    return r.checkpoint_id.value_or("");
  }

  qov::testing::HostHarness host_;
  qov::testing::TempDir project_{"qov-cp-routes"};
  sdk::ModuleContext ctx_;
};

TEST_F(CheckpointRoutes, ListRestoreAndDelete) {
  const std::string id = make(4, "t1");
  write("v2");

  // Only the checkpoint just made for project 4 is listed. A project with no checkpoints gets an
  // empty array, not 404. A non-numeric project id is refused with 422, and a request with an
  // empty client header is refused with 403.
  auto list = host_.get("/projects/4/checkpoints?limit=5");
  ASSERT_EQ(list.status, 200) << list.body;
  Json body = json_of(list);
  ASSERT_TRUE(body.is_array());
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0]["id"], id);
  EXPECT_EQ(json_of(host_.get("/projects/5/checkpoints")), Json::array());
  EXPECT_EQ(host_.get("/projects/x/checkpoints").status, 422);
  EXPECT_EQ(host_.handle("GET", "/projects/4/checkpoints", {{"x-qov-client", ""}}).status, 403);

  // The file was rewritten to "v2" after the checkpoint, so reading "v1" afterwards shows that the
  // restore put the snapshot back.
  auto restored = host_.post("/projects/4/checkpoints/" + id + "/restore", nullptr);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(json_of(restored)["ok"], true);
  EXPECT_EQ(json_of(restored)["checkpoint_id"], id);
  EXPECT_EQ(read(), "v1");

  auto deleted = host_.handle("DELETE", "/projects/4/checkpoints/" + id);
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  // Deleting the same id a second time answers 404, so the first delete removed the checkpoint
  // record itself.
  EXPECT_EQ(host_.handle("DELETE", "/projects/4/checkpoints/" + id).status, 404);
}

TEST_F(CheckpointRoutes, AnotherProjectsCheckpointIsNotFound) {
  // The checkpoint belongs to project 4; everything below addresses it through project 9 and must
  // behave as if it did not exist.
  const std::string id = make(4, "t1");
  write("v2");
  auto restore = host_.post("/projects/9/checkpoints/" + id + "/restore", nullptr);
  EXPECT_EQ(restore.status, 404);
  EXPECT_EQ(json_of(restore)["problem"]["kind"], "not_found");
  // The file still holds "v2", so the refused restore changed nothing on disk.
  EXPECT_EQ(read(), "v2");
  EXPECT_EQ(host_.handle("DELETE", "/projects/9/checkpoints/" + id).status, 404);
  // The checkpoint is still stored, and project 4 still has exactly the one it started with.
  EXPECT_FALSE(fetch_checkpoint(ctx_, id).is_null());
  EXPECT_EQ(list_checkpoints(ctx_, 4).size(), 1u);  // no safety checkpoint was taken either
}

TEST_F(CheckpointRoutes, OperationsAreDocumentedWithTheirPermission) {
  // The served OpenAPI document tags each checkpoint operation with x-qov-permission. Listing is
  // "read"; restoring and deleting are both "destructive".
  Json doc = json_of(host_.get("/openapi.json"));
  EXPECT_EQ(doc["paths"]["/projects/{project_id}/checkpoints"]["get"]["x-qov-permission"], "read");
  EXPECT_EQ(doc["paths"]["/projects/{project_id}/checkpoints/{cp_id}/restore"]["post"]["x-qov-permission"],
            "destructive");
  EXPECT_EQ(doc["paths"]["/projects/{project_id}/checkpoints/{cp_id}"]["delete"]["x-qov-permission"], "destructive");
}

}  // namespace
}  // namespace core::checkpoint
