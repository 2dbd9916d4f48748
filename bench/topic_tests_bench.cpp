// qov_topic_bench <message file>...: the chat's topic tests of the game canon cards on each message (the theme
// mechanics of the level plan, asks_for_levels, asks_for_cinema), printing the best time of five runs of each in
// milliseconds. bench/topic_tests_vs_python.sh compares them with python3 running the same folds and patterns.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/best_of.h"
#include "core/gamedev/cinematography/cinematography.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"

using qov_bench::best_ms;

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    size_t found = 0;
    const double themes = best_ms([&] { found = core::gamedev::level_plan_cards::themes(text).size(); });
    bool levels = false, cinema = false;
    const double ask_levels = best_ms([&] { levels = core::gamedev::level_plan_cards::asks_for_levels(text); });
    const double ask_cinema = best_ms([&] { cinema = core::gamedev::cinematography::asks_for_cinema(text); });
    std::printf("%s\tthemes\t%.3f\t%zu\n", argv[i], themes, found);
    std::printf("%s\tasks_for_levels\t%.3f\t%d\n", argv[i], ask_levels, levels ? 1 : 0);
    std::printf("%s\tasks_for_cinema\t%.3f\t%d\n", argv[i], ask_cinema, cinema ? 1 : 0);
  }
  return 0;
}
