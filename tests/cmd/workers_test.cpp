// `qov worker` list, status, assign, route and remove against a scripted server, and against the host's registry.
#include <gtest/gtest.h>

#include "tests/cmd/scripted_cases.h"

namespace {

using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;

// check_cases runs each command against its scripted replies. For each case it compares stdout,
// the exact requests sent, and, when one is given as the last field, the error message.
TEST(WorkerCommands, ListAndStatusPrintTheCluster) {
  // A green dot marks a worker whose is_alive is true. The second worker has no is_alive field and
  // shows red.
  const std::string green = "\033[32m●\033[0m", red = "\033[31m●\033[0m";
  // A load of 0.255 prints as 26% and a load of 1 as 100%. Missing task and model fields print as
  // 0, and over-long names simply push the columns to the right. The last case scripts no reply:
  // the request is still sent, and the failure is prefixed with "failed to get cluster status: ".
  check_cases({
      {{"worker", "list"},
       {{{"GET", "/workers"}, ok_json(R"({"workers":[],"distributed_enabled":false})")}},
       "  No workers connected.\n\n  To enable distributed workers:\n"
       "    1. Set QOV_WORKER_PSK=<secret> on the server\n"
       "    2. Start a worker: qov worker start --orchestrator ws://<host>:<port>/ws/worker --psk <secret>\n",
       {"GET /workers"}},
      {{"worker", "list"},
       {{{"GET", "/workers"},
         ok_json(R"({"workers":[{"worker_id":"gpu-1","hostname":"box","is_alive":true,"load":0.255,)"
                 R"("active_tasks":1,"max_concurrent":4,"available_models":["llama3","qwen"],"tags":["gpu","fast"]},)"
                 R"({"worker_id":"a-very-long-worker-identifier","hostname":"a-rather-long-hostname","load":1}]})")}},
       "  Connected Workers (2)\n\n"
       "  " + green + " gpu-1                box             load=26%  tasks=1/4  models=2\n"
       "    tags: gpu, fast\n    models: llama3, qwen\n"
       "  " + red + " a-very-long-worker-identifier a-rather-long-hostname load=100%  tasks=0/0  models=0\n",
       {"GET /workers"}},
      {{"worker", "status"},
       {{{"GET", "/workers/status"},
         ok_json(R"({"distributed_enabled":true,"total_workers":2,"alive_workers":1,"total_active_tasks":3,)"
                 R"("total_capacity":4,"available_models":["llama3"],"available_providers":[],)"
                 R"("role_routing":{"developer":"gpu"}})")}},
       "  Cluster Status\n    Workers:    1 alive / 2 total\n    Tasks:      3 active / 4 capacity\n"
       "    Models:     llama3\n    Routing:\n      developer → workers tagged 'gpu'\n",
       {"GET /workers/status"}},
      {{"worker", "status"},
       {{{"GET", "/workers/status"}, ok_json(R"({"distributed_enabled":false,"message":"Set the key"})")}},
       "  Distributed workers: disabled\n  Set the key\n", {"GET /workers/status"}},
      {{"worker", "status"}, {}, "", {"GET /workers/status"},
       "failed to get cluster status: That is no longer there.\nIt may have been moved or deleted. Refresh, then try "
       "again."},
  });
}

TEST(WorkerCommands, AssignRouteRemoveAndTheirRefusals) {
  // The agent id "5" is sent as the number 5. A missing flag, or a missing worker id for remove,
  // is refused before any request is made, so those cases expect no requests.
  check_cases({
      {{"worker", "assign", "--agent", "5", "--worker", "gpu-1"},
       {{{"POST", "/workers/assign"}, ok_json("{}")}},
       "  ✓ Agent 5 assigned to worker gpu-1\n",
       {R"(POST /workers/assign {"agent_id":5,"worker_id":"gpu-1"})"}},
      {{"worker", "assign", "--agent", "5"}, {}, "", {}, "--agent and --worker are required"},
      {{"worker", "assign", "--worker", "w"}, {}, "", {}, "--agent and --worker are required"},
      {{"worker", "route", "--role", "developer", "--tag", "gpu"},
       {{{"POST", "/workers/routing"}, ok_json("{}")}},
       "  ✓ Role 'developer' → workers tagged 'gpu'\n",
       {R"(POST /workers/routing {"role":"developer","tag":"gpu"})"}},
      {{"worker", "route", "--tag", "gpu"}, {}, "", {}, "--role and --tag are required"},
      {{"worker", "remove", "gpu-1"}, {{{"DELETE", "/workers/gpu-1"}, ok_json("{}")}}, "  ✓ Worker gpu-1 removed\n",
       {"DELETE /workers/gpu-1"}},
      {{"worker", "remove"}, {}, "", {}, "accepts 1 arg(s), received 0"},
  });
}

}  // namespace
