// The worker registry and its routes: an empty cluster, a joined worker counted in the sums, assignments and
// routing kept, refusals for unknown workers and bad bodies, and the pairing routes that need what is not here.
#include <gtest/gtest.h>

#include "core/workers/workers.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"

namespace core::workers {
namespace {

using qov::testing::json_of;
using qov::testing::ScopedEnv;

// The routes are served once distributed workers are opened in the feature registry.
class Workers : public ::testing::Test {
 protected:
  // The gate opens the distributed_workers feature so the routes answer. The worker key is empty
  // by default; a test overrides it with a nested ScopedEnv.
  ScopedEnv ungate_{"QOV_UNGATE", "distributed_workers"};
  ScopedEnv psk_{"QOV_WORKER_PSK", ""};
};

// With no worker and an empty key, distributed is off and the status carries an explanatory
// message.
TEST_F(Workers, EmptyRegistryAnswersAnEmptyDisabledCluster) {
  qov::testing::HostHarness host;
  auto listed = host.get("/workers");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(json_of(listed), (Json{{"workers", Json::array()}, {"distributed_enabled", false}}));
  auto status = host.get("/workers/status");
  ASSERT_EQ(status.status, 200) << status.body;
  const Json s = json_of(status);
  EXPECT_EQ(s["distributed_enabled"], false);
  EXPECT_EQ(s["total_workers"], 0);
  EXPECT_TRUE(s["message"].is_string());
}

TEST_F(Workers, JoinedWorkersAreSummedAssignedRoutedAndRemoved) {
  // The key is set before the harness is built; the status below then reports distributed as
  // enabled.
  ScopedEnv psk("QOV_WORKER_PSK", "secret-key");
  qov::testing::HostHarness host;
  sdk::ModuleContext ctx = sdk::standalone_context("core.workers", host.home().path());
  register_worker(ctx, {{"worker_id", "gpu-1"}, {"hostname", "box"}, {"is_alive", true}, {"max_concurrent", 4},
                        {"active_tasks", 1}, {"available_models", {"llama3", "qwen"}}, {"llm_providers", {"ollama"}},
                        {"tags", {"gpu"}}});
  // A dead worker with 8 slots and 2 active tasks.
  register_worker(ctx, {{"worker_id", "old"}, {"is_alive", false}, {"max_concurrent", 8}, {"active_tasks", 2},
                        {"available_models", {"mistral"}}});
  // An id that is only a space is refused.
  EXPECT_THROW(register_worker(ctx, {{"worker_id", " "}}), py::ValueError);

  const Json s = json_of(host.get("/workers/status"));
  EXPECT_EQ(s["distributed_enabled"], true);
  EXPECT_EQ(s["total_workers"], 2);
  EXPECT_EQ(s["alive_workers"], 1);
  // Active tasks sum over all workers (1 + 2 = 3). Capacity and models count only alive ones: 4
  // rather than 12, and mistral is absent.
  EXPECT_EQ(s["total_active_tasks"], 3);
  EXPECT_EQ(s["total_capacity"], 4);  // only the alive worker's
  EXPECT_EQ(s["available_models"], (Json{"llama3", "qwen"}));
  EXPECT_EQ(s["available_providers"], (Json{"ollama"}));
  // The message seen in the disabled cluster is absent once distributed is enabled.
  EXPECT_FALSE(s.contains("message"));

  EXPECT_EQ(host.post("/workers/assign", {{"agent_id", 5}, {"worker_id", "gpu-1"}}).status, 200);
  EXPECT_EQ(host.post("/workers/routing", {{"role", "developer"}, {"tag", "gpu"}}).status, 200);
  Json after = json_of(host.get("/workers/status"));
  // Assignment keys come back as strings although agent_id was sent as the number 5.
  EXPECT_EQ(after["assignments"], (Json{{"5", "gpu-1"}}));
  EXPECT_EQ(after["role_routing"], (Json{{"developer", "gpu"}}));
  EXPECT_EQ(json_of(host.get("/workers/gpu-1"))["hostname"], "box");

  // Removing a worker drops its assignments; a second removal and an unknown worker are 404.
  EXPECT_EQ(host.handle("DELETE", "/workers/gpu-1").status, 200);
  // Deleting gpu-1 also cleared agent 5's assignment to it.
  EXPECT_EQ(json_of(host.get("/workers/status"))["assignments"], Json::object());
  EXPECT_EQ(host.handle("DELETE", "/workers/gpu-1").status, 404);
  EXPECT_EQ(host.get("/workers/gpu-1").status, 404);
  // Only the dead worker "old" remains listed.
  EXPECT_EQ(json_of(host.get("/workers"))["workers"].size(), 1u);
}

TEST_F(Workers, RefusalsAndPairing) {
  qov::testing::HostHarness host;
  sdk::ModuleContext ctx = sdk::standalone_context("core.workers", host.home().path());
  // A worker with only an id is enough for an assignment to it to succeed.
  register_worker(ctx, {{"worker_id", "w"}});
  struct Case {
    const char* method;
    const char* path;
    Json body;
    int status;
  };
  // Unknown worker or unassigned agent gives 404. A zero or string agent id, an empty tag, a
  // non-object body or a non-numeric path id gives 422. Every pairing route gives 501.
  const Case cases[] = {
      {"POST", "/workers/assign", {{"agent_id", 1}, {"worker_id", "nobody"}}, 404},
      {"POST", "/workers/assign", {{"agent_id", 0}, {"worker_id", "w"}}, 422},
      {"POST", "/workers/assign", {{"agent_id", "1"}, {"worker_id", "w"}}, 422},
      {"POST", "/workers/routing", {{"role", "developer"}, {"tag", ""}}, 422},
      {"POST", "/workers/routing", Json::array(), 422},
      {"DELETE", "/workers/assign/7", nullptr, 404},
      {"DELETE", "/workers/assign/x", nullptr, 422},
      {"POST", "/workers/pair/browser", nullptr, 501},
      {"GET", "/workers/pair/browser/abc/status", nullptr, 501},
      {"POST", "/workers/pair/exchange?code=ABCD1234", nullptr, 501},
  };
  for (const Case& c : cases) {
    // A null body is sent as an empty string, not as the text null.
    auto r = host.handle(c.method, c.path, {}, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
  }
  // The 501 body names the problem kind not_ready_yet.
  EXPECT_EQ(json_of(host.handle("POST", "/workers/pair/browser"))["problem"]["kind"], "not_ready_yet");
  EXPECT_EQ(host.post("/workers/assign", {{"agent_id", 7}, {"worker_id", "w"}}).status, 200);
  // Once agent 7 is assigned, the same delete that gave 404 above succeeds.
  EXPECT_EQ(host.handle("DELETE", "/workers/assign/7").status, 200);
}

}  // namespace
}  // namespace core::workers
