// The chat router on every chat turn: 10,000 prompts of about 2 KB, against 1,000 entity rows of three aliases
// each. BM_Route times what bench/route_reference.py times (the entity, then the module scores); BM_Decide the
// whole decision. bench/route_bench.sh runs both and the Python version on the same input.
//
//   route_bench --write-input FILE   writes the prompts, rows and module table as JSON for the Python side
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/assistant/app_ads/app_ads.h"
#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/modules/modules.h"
#include "core/assistant/route/route.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace {

namespace route = core::assistant::route;
using qov::Json;

struct Input {
  std::vector<std::string> prompts;
  Json entities = Json::array();
};

const Input& input() {
  static const Input in = [] {
    Input in;
    std::mt19937 rng(47);
    std::vector<std::string> words = {"the", "and", "please", "with", "for", "bir", "ve", "ile", "için", "bu",
                                      "make", "it", "better", "screen", "görseli", "değiştir", "button", "color",
                                      "users", "should", "see", "kullanıcılar", "sayfada", "when", "they", "open",
                                      "menu", "yeni", "eklemek", "istiyorum", "data", "error", "fix", "that",
                                      "Çalışmıyor", "neden", "after", "update", "login", "flow", "is", "broken"};
    for (const auto& m : core::assistant::modules::MODULES()) {
      for (size_t i = 0; i < m.keywords().size(); i += 4) words.push_back(m.keywords()[i]);
    }
    const std::vector<std::string> glue = {" ", " ", " ", ", ", ". ", "\n", " - ", "'e "};
    for (int i = 0; i < 10000; ++i) {
      std::string p;
      while (p.size() < 2048) {
        p.append(words[rng() % words.size()]);
        p.append(glue[rng() % glue.size()]);
      }
      in.prompts.push_back(std::move(p));
    }
    const std::vector<std::string> parts = {"Green", "Leaf", "Bright", "Well", "Nova", "Orbit", "Çiçek", "Bahçe",
                                            "Pixel", "Forge", "Lumen", "Harbor", "Atlas", "Quartz", "Mavi", "Deniz"};
    for (int i = 0; i < 1000; ++i) {
      auto name = [&] {
        return parts[rng() % parts.size()] + " " + parts[rng() % parts.size()] + " " + std::to_string(rng() % 1000);
      };
      in.entities.push_back(Json{{"name", name()},
                                 {"aliases", Json::array({name(), name(), parts[rng() % parts.size()] + "x" +
                                                                              std::to_string(i)})},
                                 {"kind", i % 5 == 0 ? "persona" : "project"},
                                 {"id", i},
                                 {"module", core::assistant::modules::MODULES()[rng() % 19].id()}});
    }
    return in;
  }();
  return in;
}

void register_neighbours() {
  for (const sdk::Module& m : {core::assistant::build_cards::module(), core::assistant::app_ads::module()}) {
    sdk::register_module(sdk::Registry::instance(), m, sdk::standalone_context(m.name, "/nonexistent/qov-home"));
  }
}

void BM_Route(benchmark::State& state) {
  const Input& in = input();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& p = in.prompts[i++ % in.prompts.size()];
    const Json* e = route::find_entity(p, in.entities);
    std::optional<std::string> m;
    if (e != nullptr && e->contains("module")) m = (*e)["module"].get<std::string>();
    auto rows = route::score(p, std::nullopt, std::nullopt, m);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Route);

void BM_ScoreOnly(benchmark::State& state) {
  const Input& in = input();
  size_t i = 0;
  for (auto _ : state) {
    auto rows = route::score(in.prompts[i++ % in.prompts.size()]);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScoreOnly);

void BM_Fold(benchmark::State& state) {
  const Input& in = input();
  size_t i = 0;
  for (auto _ : state) {
    auto text = route::folded_prompt(in.prompts[i++ % in.prompts.size()]);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fold);

// The fold with the keys every look-up of a decision probes with.
void BM_FoldedPrompt(benchmark::State& state) {
  const Input& in = input();
  size_t i = 0;
  for (auto _ : state) {
    const route::FoldedPrompt p(in.prompts[i++ % in.prompts.size()]);
    benchmark::DoNotOptimize(p.hashes.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FoldedPrompt);

void BM_Decide(benchmark::State& state) {
  const Input& in = input();
  size_t i = 0;
  for (auto _ : state) {
    Json d = route::decide(in.prompts[i++ % in.prompts.size()], std::nullopt, std::nullopt, std::nullopt,
                           in.entities);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decide);

// As a turn service routes: the user's rows indexed once, every prompt decided against the index.
void BM_DecideIndexed(benchmark::State& state) {
  const Input& in = input();
  const route::EntityIndex index(in.entities);
  size_t i = 0;
  for (auto _ : state) {
    Json d = route::decide(in.prompts[i++ % in.prompts.size()], std::nullopt, std::nullopt, std::nullopt, index);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecideIndexed);

// The same over prose: 2 KB of English and Turkish sentences a user might write about their product, where the
// catalog's words come now and then, not in most places as in the prompts above.
const std::vector<std::string>& prose_prompts() {
  static const std::vector<std::string> prompts = [] {
    const std::vector<std::string> sentences = {
        "I run a small bakery in Izmir and most of my customers order by phone.",
        "We would like them to see the menu, the prices and the opening hours before they call.",
        "The current page was made years ago and it looks broken on phones.",
        "Could you make it faster and a bit more modern without changing the colors we use?",
        "Last week two people told me the contact form does not send anything.",
        "Also the photos of the cakes are too small, they should be the first thing people see.",
        "Müşterilerimiz genelde akşam saatlerinde sipariş veriyor ve bazen sayfa çok yavaş açılıyor.",
        "Fiyat listesini her ay güncelliyoruz, bunu kendim yapabilmek istiyorum.",
        "Ayrıca Instagram hesabımızdaki son paylaşımlar sayfanın altında görünse çok iyi olur.",
        "Bir de iletişim formundan gelen mesajlar e-postama düşmüyor, neden olduğunu bilmiyorum.",
        "My brother says we should add online payments but I am not sure customers want that.",
        "If it is not too hard, a simple way to reserve a table for birthdays would be nice.",
        "The logo file is attached; please keep it exactly as it is.",
        "We have around three hundred visitors a day, more on weekends.",
        "Please explain what you change so that I can tell my partner.",
        "Bu hafta sonuna kadar bitmesi gerekiyor çünkü yeni şubemizi açıyoruz.",
    };
    std::mt19937 rng(11);
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) {
      std::string p;
      while (p.size() < 2048) p += sentences[rng() % sentences.size()] + (rng() % 4 == 0 ? "\n\n" : " ");
      out.push_back(std::move(p));
    }
    return out;
  }();
  return prompts;
}

void BM_DecideIndexedProse(benchmark::State& state) {
  const auto& prompts = prose_prompts();
  const route::EntityIndex index(input().entities);
  size_t i = 0;
  for (auto _ : state) {
    Json d = route::decide(prompts[i++ % prompts.size()], std::nullopt, std::nullopt, std::nullopt, index);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecideIndexedProse);

// The entity, then the module scores, against the index (what BM_Route times against the rows).
void BM_RouteIndexed(benchmark::State& state) {
  const Input& in = input();
  const route::EntityIndex index(in.entities);
  size_t i = 0;
  for (auto _ : state) {
    const route::FoldedPrompt p(in.prompts[i++ % in.prompts.size()]);
    const Json* e = index.find(p);
    std::optional<std::string> m;
    if (e != nullptr && e->contains("module")) m = (*e)["module"].get<std::string>();
    auto rows = route::score(p, std::nullopt, std::nullopt, m);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouteIndexed);

// Each step of a decision alone, over prompts folded beforehand.
std::vector<std::unique_ptr<route::FoldedPrompt>>& folded_prompts() {
  static std::vector<std::unique_ptr<route::FoldedPrompt>> folded = [] {
    std::vector<std::unique_ptr<route::FoldedPrompt>> out;
    for (size_t i = 0; i < 256; ++i) out.push_back(std::make_unique<route::FoldedPrompt>(input().prompts[i]));
    return out;
  }();
  return folded;
}

void BM_ScoreFolded(benchmark::State& state) {
  auto& folded = folded_prompts();
  size_t i = 0;
  for (auto _ : state) {
    auto rows = route::score(*folded[i++ % folded.size()], std::nullopt, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ScoreFolded);

void BM_EntityFolded(benchmark::State& state) {
  const route::EntityIndex index(input().entities);
  auto& folded = folded_prompts();
  size_t i = 0;
  for (auto _ : state) {
    const Json* e = index.find(*folded[i++ % folded.size()]);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EntityFolded);

// The keyword walk alone, over a prompt folded beforehand.
void BM_KeywordHits(benchmark::State& state) {
  const Input& in = input();
  std::vector<std::string> all;
  for (const auto& m : core::assistant::modules::MODULES()) {
    for (const auto& k : m.keywords()) all.push_back(k);
  }
  const route::KeywordSet set(all);
  std::vector<std::unique_ptr<route::FoldedPrompt>> folded;
  for (size_t i = 0; i < 256; ++i) folded.push_back(std::make_unique<route::FoldedPrompt>(in.prompts[i]));
  size_t i = 0;
  for (auto _ : state) {
    auto hits = set.hits(*folded[i++ % folded.size()]);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeywordHits);

// The two checks of other modules that a decision makes on every prompt.
void BM_VerticalOf(benchmark::State& state) {
  const Input& in = input();
  size_t i = 0;
  for (auto _ : state) {
    auto v = core::assistant::build_cards::vertical_of(in.prompts[i++ % in.prompts.size()], std::nullopt);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerticalOf);

void BM_InAppAds(benchmark::State& state) {
  const Input& in = input();
  size_t i = 0;
  for (auto _ : state) {
    bool v = core::assistant::app_ads::asks_for_in_app_ads(in.prompts[i++ % in.prompts.size()]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InAppAds);

// What calling a neighbour by name costs around its work: the look-up, the arguments and the answer.
void BM_NeighbourCall(benchmark::State& state) {
  static const std::string module = "core.assistant.app_ads", function = "asks_for_in_app_ads";
  for (auto _ : state) {
    sdk::Args args;
    args.positional.push_back(std::string("x"));
    Json r = sdk::import_function(module, function)(args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_NeighbourCall);

// Indexing the 1,000 rows, once per change of the user's projects and personas.
void BM_IndexRows(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    route::EntityIndex index(in.entities);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_IndexRows);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-input") {
    Json modules = Json::array();
    for (const auto& m : core::assistant::modules::MODULES()) modules.push_back(m.to_json());
    Json prompts = Json::array();
    for (const auto& p : input().prompts) prompts.push_back(p);
    std::ofstream(argv[2]) << Json{{"mode", "bench"}, {"modules", modules}, {"prompts", prompts},
                                   {"entities", input().entities}}
                                  .dump();
    return 0;
  }
  register_neighbours();
  input();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
