// qov_game_card_bench <message file>...: the design card's sentence reading on each message (givens, the action-RPG
// card's boss patterns, asks_for_design, asks_for_design_change), printing the best time of five runs of each in
// milliseconds and its answer. bench/game_card_vs_python.sh compares them with python3 running the same patterns.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/best_of.h"
#include "core/gamedev/game_card/game_card.h"

using qov_bench::best_ms;

int main(int argc, char** argv) {
  namespace gc = core::gamedev::game_card;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::string givens, boss, change;
    bool design = false;
    const double g = best_ms([&] { givens = gc::givens(text).dump(); });
    // The action-RPG card reads the boss from the sentence; its other steps are constant texts.
    const double b = best_ms([&] {
      boss = gc::_propose_arpg(text, nullptr, std::nullopt, std::nullopt)["aspects"][3]["name"].get<std::string>();
    });
    const double d = best_ms([&] { design = gc::asks_for_design(text); });
    const double c = best_ms([&] {
      const auto [asks, n] = gc::asks_for_design_change(text);
      change = std::string(asks ? "true" : "false") + "," + std::to_string(n);
    });
    std::printf("%s\tgivens\t%.3f\t%s\n", argv[i], g, givens.c_str());
    std::printf("%s\tarpg_boss\t%.3f\t%s\n", argv[i], b, boss.c_str());
    std::printf("%s\tasks_for_design\t%.3f\t%d\n", argv[i], d, design ? 1 : 0);
    std::printf("%s\tasks_for_design_change\t%.3f\t%s\n", argv[i], c, change.c_str());
  }
  return 0;
}
