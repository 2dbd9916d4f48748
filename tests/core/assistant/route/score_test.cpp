// Module scoring: keyword hits plus the context bonuses, every module, best first.
#include <gtest/gtest.h>

#include "core/assistant/route/route.h"
#include "tests/support/module_calls.h"

namespace {

namespace route = core::assistant::route;
using qov::Json;

// A missing id fails the test and returns -1, which no case here expects, so the caller's check
// fails as well.
double score_of(const std::vector<route::ModuleScore>& rows, const std::string& id) {
  for (const auto& r : rows) {
    if (r.id == id) return r.score;
  }
  ADD_FAILURE() << "no row " << id;
  return -1;
}

// An empty prompt scores all 19 modules at zero with nothing matched, so ties fall back to catalog
// order: gamedev, app, web first.
TEST(RouteScore, EveryModuleBestFirstCatalogOrderOnTies) {
  auto rows = route::score("");
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_EQ(rows[0].id, "gamedev");
  EXPECT_EQ(rows[1].id, "app");
  EXPECT_EQ(rows[2].id, "web");
  for (const auto& r : rows) {
    EXPECT_EQ(r.score, 0.0);
    EXPECT_TRUE(r.matched.empty());
  }
  // Repeats count once. Backend gets 3.0 from supabase, tablo (found in "tablosunu" less its
  // ending "sunu") and kolon, and deploy follows with its own hit.
  rows = route::score("Supabase tablosunu kolon ekle, supabase supabase; then deploy");
  EXPECT_EQ(rows[0].id, "backend");
  EXPECT_EQ(rows[0].matched, (std::vector<std::string>{"supabase", "tablo", "kolon"}));  // once each, catalog order
  EXPECT_EQ(rows[0].score, 3.0);
  EXPECT_EQ(rows[1].id, "deploy");
  EXPECT_EQ(rows[2].id, "gamedev");  // the zero rows keep catalog order
}

// The context bonus is 0.5 and needs the id in its exact case. A project type or an entity module
// adds 1.0. For app with context app, type ios and entity app: 0.5 + 1.0 + 1.0 = 2.5. With the
// paywall keyword in place of the entity, the total is 1.0 + 0.5 + 1.0, also 2.5.
TEST(RouteScore, Bonuses) {
  struct Case {
    std::string prompt;
    std::optional<std::string> context, type, entity;
    std::string id;
    double want;
  };
  const std::vector<Case> cases = {
      {"hello", "web", std::nullopt, std::nullopt, "web", 0.5},
      {"hello", "Web", std::nullopt, std::nullopt, "web", 0.0},
      {"hello", std::nullopt, "Game", std::nullopt, "gamedev", 1.0},
      {"hello", std::nullopt, "", std::nullopt, "gamedev", 0.0},
      {"hello", "app", "ios", "app", "app", 2.5},
      {"fix the paywall", "app", "ios", std::nullopt, "app", 2.5},
      {"fix the paywall", std::nullopt, std::nullopt, std::nullopt, "app", 1.0},
      {"hello", std::nullopt, std::nullopt, "persona", "persona", 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_of(route::score(c.prompt, c.context, c.type, c.entity), c.id), c.want) << c.prompt;
  }
}

// A keyword shared by several modules adds 1.0 to each one that lists it.
TEST(RouteScore, SharedKeywordsAndPhrases) {
  auto rows = route::score("wizard push");
  EXPECT_EQ(score_of(rows, "gamedev"), 1.0);
  EXPECT_EQ(score_of(rows, "flows"), 1.0);
  EXPECT_EQ(score_of(rows, "code"), 1.0);
  EXPECT_EQ(score_of(rows, "retention"), 1.0);
  // Phrases match across the punctuation that joins tokens, and a full stop inside a token is a boundary.
  auto joined = route::score("App-Store!");
  EXPECT_EQ(score_of(joined, "store"), 1.0);
  EXPECT_EQ(score_of(joined, "app"), 1.0);  // "app" is a word of its own too
  // In "my.app" the full stop is a boundary for the phrase, but with no boundary, as in "myapp
  // store", the phrase is not found.
  EXPECT_EQ(route::score("see my.app store")[0].matched, std::vector<std::string>{"app store"});
  EXPECT_EQ(score_of(route::score("myapp store"), "store"), 0.0);
  // Turkish letters optional, endings taken.
  EXPECT_EQ(route::score("görselleri ve videoyu")[0].matched, (std::vector<std::string>{"görsel", "video"}));
}

TEST(RouteScore, ThroughTheCall) {
  qov::testing::ModuleCalls call{route::module()};
  // Deploy gets 2.5: two keyword hits (deploy, aws) plus the 0.5 context bonus.
  Json rows = call("score", Json{{"prompt", "deploy to aws"}, {"context_module", "deploy"}});
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_EQ(rows[0], (Json{{"id", "deploy"},
                           {"label", "Deploy & hosting"},
                           {"icon", "icloud.and.arrow.up"},
                           {"score", 2.5},
                           {"matched", Json::array({"deploy", "aws"})}}));
  // Scores keep their decimal point when dumped, even at zero.
  EXPECT_EQ(rows[0]["score"].dump(), "2.5");
  EXPECT_EQ(rows[5]["score"].dump(), "0.0");
  // Only the prompt may be given by position; the rest are text or null.
  EXPECT_NE(call.type_error("score", Json::array({"x", "web"})), "no TypeError");
  EXPECT_NE(call.type_error("score", Json{{"prompt", "x"}, {"project_type", 3}}).find("'project_type'"),
            std::string::npos);
  EXPECT_NE(call.type_error("score", Json{{"prompt", nullptr}}).find("'prompt'"), std::string::npos);
}

}  // namespace
