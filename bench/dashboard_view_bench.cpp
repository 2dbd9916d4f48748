// The dashboard's screen: View() of a 200x60 window over a full history of 1000 styled lines, and one append to
// that history (which re-lays the viewport). Run: <build>/bin/qov_dashboard_view_bench
#include <benchmark/benchmark.h>

#include <string>

#include "internal/config/config.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/program.h"

namespace {

qov::tui::Model fullModel() {
  qov::config::Config cfg;
  cfg.server.host = "127.0.0.1";
  cfg.server.port = 9;
  cfg.server.port_explicit = true;
  qov::tui::Model m(cfg);
  m.Update(qov::tui::toolkit::WindowSizeMsg{200, 60});
  for (int i = 0; i < 1000; ++i) {
    m.appendOutput({qov::tui::S().dim.Render("  [12:00]") + " " + qov::tui::S().success.Render("Ada >>") + " " +
                    qov::tui::S().text.Render("line " + std::to_string(i) + " of what the agent said, long enough to "
                                              "look like a real sentence of a real answer")});
  }
  m.projects = {qov::models::Project{1, "Bakery", "", "", "web", ""}};
  m.selectedProj = 0;
  m.connected = true;
  return m;
}

void BM_View200x60(benchmark::State& state) {
  auto m = fullModel();
  for (auto _ : state) benchmark::DoNotOptimize(m.View());
}
BENCHMARK(BM_View200x60);

void BM_AppendOneLine(benchmark::State& state) {
  auto m = fullModel();
  for (auto _ : state) m.appendOutput({"  one more line"});
}
BENCHMARK(BM_AppendOneLine);

}  // namespace

BENCHMARK_MAIN();
