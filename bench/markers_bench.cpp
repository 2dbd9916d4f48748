// Two measures of the agents' markers.
//
//   qov_markers_bench <reply file>...   reads each reply with the marker reader and prints its size, the markers
//                                       found and the best time of five readings (bench/markers_vs_python.sh
//                                       compares them with a plain regular-expression scan in python3);
//   qov_markers_bench --act <n>         acts on a reply of n file markers and n edits in a fresh project, as a run
//                                       does (each file written, each event kept in the database and published),
//                                       and prints the time per marker.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/assistant/service/internal.h"
#include "sdk/module_context.h"

namespace {

namespace svc = core::assistant::service;

int act(int n) {
  char tmpl[] = "/tmp/qov-markers-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  const sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.service", home);
  auto service = svc::Service::of(ctx);
  svc::Run run;
  run.id = "run-bench";
  run.session_id = "s-bench";
  run.folder = home / "project";
  std::filesystem::create_directories(run.folder);
  std::string reply = "Building it.\n";
  for (int i = 0; i < n; ++i) {
    reply += "[CREATE_FILE: src/part" + std::to_string(i) + ".js]\nexport const part = " + std::to_string(i) +
             ";\n// " + std::string(1500, 'x') + "\n[/CREATE_FILE]\n";
  }
  for (int i = 0; i < n; ++i) {
    reply += "[EDIT_FILE: src/part" + std::to_string(i) + ".js | export const part = " + std::to_string(i) +
             "; | export const part = " + std::to_string(i + 1) + ";]\n";
  }
  const auto t0 = std::chrono::steady_clock::now();
  const svc::ReplyActs acts = svc::act_on_reply(*service, run, "Bench", reply, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu markers acted on in %.1f ms: %.3f ms per marker (%zu files)\n", acts.markers, ms,
              ms / static_cast<double>(std::max<size_t>(1, acts.markers)), acts.files.size());
  service->shutdown();
  std::filesystem::remove_all(home);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--act") return act(std::atoi(argv[2]));
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string reply = ss.str();
    double best = 1e9;
    size_t found = 0;
    for (int k = 0; k < 5; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      found = svc::parse_markers(reply).size();
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("%s\t%zu bytes\t%zu markers\t%.2f ms\n", argv[a], reply.size(), found, best);
  }
  return 0;
}
