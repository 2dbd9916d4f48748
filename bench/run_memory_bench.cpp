// The memory of a long build run: one agent scripted (a fake Claude on 127.0.0.1) to go on step after step, each
// reply writing a file of 2 KB and editing another, up to the step cap of 1,000 (the highest the setting allows).
// Prints the process's resident memory (VmRSS) and its peak so far (VmHWM) at steps 1, 10, 100, 250, 500, 750 and
// 1,000: a run whose memory grew with its steps would show it there.
//
//   qov_run_memory_bench [steps]      (default 1000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/assistant/service/internal.h"
#include "core/config/config.h"
#include "sdk/module_context.h"
#include "tests/support/fake_provider.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = core::assistant::service;
using qov::Json;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// The bytes the allocator has handed out and not had back.
double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

struct Sample {
  int step;
  long rss_kb, peak_kb;
  double heap_mb;
};

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 1000;
  qov::testing::TempHome home;
  qov::testing::ScopedEnv user_home{"HOME", home.dir()};
  qov::testing::FakeProvider fake;
  qov::testing::ProviderEnv env{home.dir(), &fake};
  qov::testing::ScopedEnv key{"ANTHROPIC_API_KEY", "bench-key"};
  qov::testing::ModuleCalls calls{svc::module(), home.path()};
  core::config::repository(sdk::standalone_context("core.config", home.path()))
      ->set("agent_max_steps", std::to_string(steps));

  const std::set<int> marks = {1, 10, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, steps};
  std::mutex mu;
  std::vector<Sample> samples;
  int step = 0;
  fake.claude_agent([&](const Json& request) {
    // The agent's own requests; the review pass after it asks for fixes with another system prompt.
    if (request.value("system", "").find("You fix a project") != std::string::npos) return std::string("Nothing to fix.");
    std::lock_guard lock(mu);
    const int k = ++step;
    if (marks.count(k) != 0) samples.push_back({k, status_kb("VmRSS"), status_kb("VmHWM"), heap_mb()});
    const std::string n = std::to_string(k);
    return "Step " + n + ".\n[CREATE_FILE: part" + std::to_string(k % 5) + ".js]\nexport const step = " + n + ";\n// " +
           std::string(2000, 'x') + "\n[/CREATE_FILE]\n[EDIT_FILE: part" + std::to_string((k + 4) % 5) +
           ".js | export const step = | export const earlier =]\n";
  });

  const auto t0 = std::chrono::steady_clock::now();
  const Json answer = calls("start_turn", Json::array({Json{{"prompt", "keep going"}, {"module", "web"},
                                                            {"choices", Json::object()}}}));
  const std::string run_id = answer.value("run_id", "");
  std::string status = "running";
  Json meta;
  while (status == "running") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fake.clear_journal();  // the fake keeps every request it is sent; the bench measures the run, not the fake
    meta = calls("get_run", Json{{"run_id", run_id}, {"events", 0}})["meta"];
    status = meta.value("status", "");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("run %s: %s after %d agent steps in %.1f s\n", run_id.c_str(), status.c_str(), step, seconds);
  if (status != "done") std::printf("%s\n", meta.dump().c_str());
  std::printf("%8s %12s %12s %12s\n", "step", "VmRSS MB", "VmHWM MB", "heap MB");
  std::lock_guard lock(mu);
  for (const Sample& s : samples) {
    std::printf("%8d %12.1f %12.1f %12.2f\n", s.step, static_cast<double>(s.rss_kb) / 1024,
                static_cast<double>(s.peak_kb) / 1024, s.heap_mb);
  }
  std::printf("%8s %12.1f %12.1f %12.2f\n", "end", static_cast<double>(status_kb("VmRSS")) / 1024,
              static_cast<double>(status_kb("VmHWM")) / 1024, heap_mb());
  return step >= steps ? 0 : 1;  // the run ends at the step cap, as it should
}
