// The chat router on every chat turn: 10,000 prompts of about 2 KB, against 1,000 entity rows of three aliases
// each. BM_Route times what bench/route_reference.py times (the entity, then the module scores); BM_Decide the
// whole decision. bench/route_bench.sh runs both and the Python version on the same input.
//
//   route_bench --write-input FILE      writes the prompts, rows and module table as JSON for the Python side
//   route_bench --dump-decisions FILE   writes every answer of the router (tokens, scores, entities, decisions) for
//                                       the benchmark's prompts and awkward texts, one JSON line a prompt: two
//                                       builds' files are equal when the router answers alike (bench/route_diff.sh)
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

// ---- Every answer, for comparing two builds of the router -----------------------------------------------------------

// Prompts that take the router's rarer paths: letters outside ASCII (Turkish dotted and dotless I, German sharp s,
// Greek final sigma, the Kelvin sign, combining marks, emoji), broken UTF-8 (a lone byte, a cut sequence at the end),
// full stops inside and around words, long words, endings, names of the rows below, texts around 16 and 64 bytes.
std::vector<std::string> awkward_prompts() {
  std::vector<std::string> fixed = {
      "", ".", "...", "a", "İ", "I", "ı", "IŞIK İSTANBUL ıi Iİ", "Straße STRASSE ß ẞ", "ΣΑΣ σας ΟΔΟΣ",
      "\u212aelvin \u212a", "e\u0301t\u00e9 naïve café", "🚀 launch the app 🚀🚀", "\xff\xfe app \xc3", "app\xc3",
      "\xc4\xb0stanbul \xc4", "web\xe2\x84", "next.js my.app. .aso x.aso app.store",
      "Vava Zuz: add music", "  Code & Repo : run the tests", "Wéb: x", "In-app ADS: x", "?!…",
      "SUNUCULARIMIZDAN biri için kısa bir film", "mağaza açıklaması", "the app.store listing",
      "the persona.of the brand then clips then a reel", "our.influencer reel", "nova prime should post a reel",
      "supabase tablo kolon sql aws gcp", "Build an app that counts cars from a traffic camera",
      "Make a browser game with a dragon boss", "put ads in my game", "an ad campaign on instagram for my app",
      "web: fix green leaf's header", "add a login screen to green leaf", "Brightwell'e bir ekran ekle",
      "ÇİÇEK BAHÇESİ için görseller", "green leafte", "brightwell.app", "abcdefghijklmnopqrstuvwxyz0123456789 x",
      "typescriptlerinden supabaseler postgreslerini deploylarda",
  };
  fixed.emplace_back("x\0y app\0store", 13);
  std::vector<std::string> words;
  for (const auto& m : core::assistant::modules::MODULES()) {
    for (const auto& k : m.keywords()) words.push_back(k);
  }
  const std::vector<std::string> odd = {"İ",  "I",      "ı",   "ß",    "ẞ",         "Σ",        "ς",
                                        "🚀", "\xff", "\xc3", "\xe2\x84", "\u212a", "e\u0301", "Ç",
                                        "ğ",  "Ş",      "ü",   "Â",    "Green Leaf", "Çiçek",    "Nova Prime",
                                        "…",  ".",      "..",  "'e",   "lerini",    "sinde",    "x"};
  const std::vector<std::string> glue = {" ", " ", ", ", ".", "-", "\n", "'", "_", "/", "", "  "};
  std::mt19937 rng(4747);
  for (int i = 0; i < 3000; ++i) {
    std::string p;
    const size_t target = i % 3 == 0 ? 40 + rng() % 40 : (i % 3 == 1 ? 10 + rng() % 300 : 1500 + rng() % 1500);
    while (p.size() < target) {
      std::string w = rng() % 3 == 0 ? odd[rng() % odd.size()] : words[rng() % words.size()];
      if (rng() % 6 == 0) {
        for (auto& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      if (rng() % 4 == 0) w += odd[rng() % odd.size()];
      p += w + glue[rng() % glue.size()];
    }
    fixed.push_back(std::move(p));
  }
  return fixed;
}

int dump_decisions(const char* path) {
  const Input& in = input();
  const route::EntityIndex index(in.entities);
  const Json small = Json::array(
      {Json{{"name", "Green Leaf"}, {"id", 1}, {"module", "app"}},
       Json{{"name", "Green Leaf Care"}, {"aliases", Json::array({"Leafy", "ÇİÇEK"})}, {"id", 2}},
       Json{{"name", "Brightwell"}, {"aliases", nullptr}, {"id", 3}, {"module", "web"}},
       Json{{"name", "Nova Prime"}, {"id", 4}, {"kind", "persona"}, {"module", "ads"}},
       Json{{"name", "Çiçek Bahçesi"}, {"aliases", Json::array({"", "post", "Straße"})}, {"id", 5}},
       Json{{"name", "brightwell"}, {"id", 6}, {"kind", "persona"}}, Json{{"name", "App Store"}, {"id", 7}}});
  const route::EntityIndex small_index(small);
  std::vector<std::string> prompts = awkward_prompts();
  // Names of the benchmark's rows, whole, with an ending, or cut short, in every fifth of these.
  for (size_t i = 0; i < prompts.size(); i += 5) {
    const Json& row = in.entities[i % in.entities.size()];
    const std::string alias = row["aliases"][i % 3];
    prompts[i] += i % 2 ? " " + row["name"].get<std::string>() + "'e " + alias + "lerini" : " " + alias.substr(0, 6);
  }
  for (size_t i = 0; i < 1500; ++i) prompts.push_back(in.prompts[i]);
  for (size_t i = 0; i < 300; ++i) prompts.push_back(prose_prompts()[i]);
  const auto& mods = core::assistant::modules::MODULES();
  std::ofstream out(path);
  size_t n = 0;
  for (const std::string& p : prompts) {
    const std::optional<std::string> context = mods[n % mods.size()].id();
    const std::optional<std::string> type = n % 2 ? std::optional<std::string>("game") : std::nullopt;
    Json scores = Json::array();
    for (const auto& r : route::score(p, context, type, std::nullopt)) scores.push_back(r.to_json());
    Json all = Json::array();
    for (const Json* e : route::find_entities(p, small)) all.push_back((*e)["id"]);
    const Json* e = route::find_entity(p, small);
    Json line{{"prompt", p},
              {"tokens", route::_tokens(p)},
              {"folded", route::folded_prompt(p)},
              {"scores", scores},
              {"entity", e != nullptr ? (*e)["id"] : Json(nullptr)},
              {"entities", all},
              {"indexed", route::decide(p, std::nullopt, std::nullopt, std::nullopt, index)},
              {"small", route::decide(p, context, type, std::nullopt, small)},
              {"small_indexed", route::decide(p, std::nullopt, type, std::nullopt, small_index, 2)},
              {"forced", route::decide(p, std::nullopt, std::nullopt, std::string("nope"), small_index)}};
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    ++n;
  }
  return out ? 0 : 1;
}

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
  if (argc == 3 && std::string(argv[1]) == "--dump-decisions") {
    register_neighbours();
    return dump_decisions(argv[2]);
  }
  register_neighbours();
  input();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
