// Chat sentences through `proposal` (the schedule and watcher cards), timed.
//
//   qov_proposal_bench --patterns              prints every sentence pattern as JSON ({name: pattern}, the day
//                                              words' and the watcher rows' patterns included), so that a reference
//                                              run can use the very same texts
//   qov_proposal_bench <sentences.json> [rounds]   runs `proposal` on each sentence of the list that many times
//                                              (default 5) and prints the number of cards, the best and the median
//                                              time of one pass over the list in ms
// bench/proposal_vs_python.sh makes 10,000 English and Turkish sentences and times python3's re on the same
// patterns and steps beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/assistant/timed_agents/proposals.h"
#include "lib/json_fwd.h"
#include "sdk/module_context.h"

namespace ta = core::assistant::timed_agents;
using qov::Json;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qov_proposal_bench --patterns | <sentences.json> [rounds]\n");
    return 2;
  }
  if (std::string(argv[1]) == "--patterns") {
    Json out = Json::object();
    for (const auto& [name, p] : ta::sentence_patterns()) out[name] = p;
    Json days = Json::object();
    for (auto it = ta::_DAY_WORDS().begin(); it != ta::_DAY_WORDS().end(); ++it) {
      Json words = Json::array();
      for (const Json& w : it.value()) words.push_back(ta::day_pattern(w.get<std::string>()));
      days[it.key()] = words;
    }
    out["days"] = days;
    out["intents"] = ta::_WATCH_INTENTS();
    out["kinds"] = ta::_KINDS();
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
  std::ifstream in(argv[1]);
  std::stringstream ss;
  ss << in.rdbuf();
  const Json sentences = Json::parse(ss.str());
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto home = std::filesystem::temp_directory_path() / "qov-proposal-bench";
  const sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home);
  std::vector<std::string> texts;
  for (const Json& s : sentences) texts.push_back(s.get<std::string>());
  std::vector<double> ms;
  size_t cards = 0;
  for (int r = 0; r < rounds; ++r) {
    cards = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& t : texts) cards += ta::proposal(ctx, t).is_null() ? 0 : 1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%zu\t%.2f\t%.2f\n", cards, ms.front(), ms[ms.size() / 2]);
  return 0;
}
