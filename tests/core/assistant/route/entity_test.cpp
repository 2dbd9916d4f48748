// Entity matching: which of the user's projects and personas a prompt names.
#include <gtest/gtest.h>

#include <random>

#include "core/assistant/route/route.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"

namespace {

namespace route = core::assistant::route;
using qov::Json;

Json row(const std::string& name, int id, Json aliases = nullptr) {
  Json r{{"name", name}, {"id", id}};
  if (!aliases.is_null()) r["aliases"] = std::move(aliases);
  return r;
}

// The ids of find_entity (or null) and of find_entities; the index of the same rows must give the same rows.
std::pair<Json, std::vector<int>> found(const std::string& prompt, const Json& rows) {
  const Json* best = route::find_entity(prompt, rows);
  const std::vector<const Json*> all_rows = route::find_entities(prompt, rows);
  const route::EntityIndex index(rows);
  const route::FoldedPrompt folded(prompt);
  EXPECT_EQ(index.find(folded), best) << prompt;
  EXPECT_EQ(index.find_all(folded), all_rows) << prompt;
  std::vector<int> all;
  for (const Json* e : all_rows) all.push_back((*e)["id"].get<int>());
  return {best ? (*best)["id"] : Json(nullptr), all};
}

TEST(RouteEntity, Table) {
  struct Case {
    std::string prompt;
    Json rows;
    Json best;
    std::vector<int> all;
  };
  const Json green = Json::array({row("Green Leaf", 1), row("Green Leaf Care", 2)});
  const Json bright = Json::array({row("Brightwell", 1)});
  const std::vector<Case> cases = {
      // The longest name found wins.
      {"add a paywall to green leaf care", green, 2, {2}},
      // One-word names take one ending, glued or after an apostrophe.
      {"Brightwell'e bir ekran ekle", bright, 1, {1}},
      {"brightwelle", bright, 1, {1}},
      {"brightwells", bright, 1, {1}},
      {"brightwellx", bright, nullptr, {}},
      {"brightwell.app", bright, nullptr, {}},
      // Several words take no glued ending; a full stop is a boundary.
      {"green leaf'te", Json::array({row("Green Leaf", 1)}), 1, {1}},
      {"green leaf.app", Json::array({row("Green Leaf", 1)}), 1, {1}},
      {"green leafte", Json::array({row("Green Leaf", 1)}), nullptr, {}},
      // Hyphens, punctuation and spaces are interchangeable; accents and case do not matter.
      {"green leaf", Json::array({row("Green-Leaf", 1)}), 1, {1}},
      {"green-leaf", Json::array({row("Green Leaf", 1)}), 1, {1}},
      {"cicek bahcesi", Json::array({row("Çiçek Bahçesi", 1)}), 1, {1}},
      // Stop names and short names never match; longer names holding a stop word can.
      {"test demo game qov site", Json::array({row("Test", 1), row("Demo", 2), row("Game", 3), row("Qov", 4),
                                               row("Site", 5)}),
       nullptr, {}},
      {"open yeni proje", Json::array({row("Yeni Proje", 1)}), 1, {1}},
      {"fix test app", Json::array({row("Test App", 1)}), 1, {1}},
      {"zen zeno", Json::array({row("Zen", 1)}), nullptr, {}},
      {"zen zeno", Json::array({row("Zeno", 1)}), 1, {1}},
      {"a b", Json::array({row("A B", 1)}), nullptr, {}},
      // A name's first word may hold a full stop, and a name may start right after one.
      {"see next.js app now", Json::array({row("Next.js App", 1)}), 1, {1}},
      {"try my.js app", Json::array({row("JS App", 1)}), 1, {1}},
      {"try myjs app", Json::array({row("JS App", 1)}), nullptr, {}},
      // Aliases.
      {"leafy", Json::array({row("Green Leaf Care", 1, Json::array({"Leafy"}))}), 1, {1}},
      {"brightwell", Json::array({row("Brightwell", 1), row("Brightwell", 2)}), 1, {1, 2}},
      {"leafy", Json::array({row("Leafy", 1), row("Green Leaf Care", 2, Json::array({"Leafy"}))}), 1, {1, 2}},
      // Equal lengths: the first row, and only it.
      {"alpha lane and gamma road", Json::array({row("Alpha Lane", 1), row("Gamma Road", 2)}), 1, {1}},
      // Nothing to match.
      {"hello", Json::array({Json{{"name", ""}, {"aliases", Json::array({""})}, {"id", 1}}, row("!!!", 2)}), nullptr,
       {}},
      {"", bright, nullptr, {}},
      {"brightwell", Json::array(), nullptr, {}},
      {"brightwell", nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    auto [best, all] = found(c.prompt, c.rows);
    EXPECT_EQ(best, c.best) << c.prompt;
    EXPECT_EQ(all, c.all) << c.prompt;
  }
  // The matched name is the folded name, and rows come back as they went in.
  EXPECT_EQ(route::_matched_name(green[1], "add a paywall to green leaf care"), "green leaf care");
  EXPECT_EQ(route::find_entity("green leaf care", green), &green[1]);
}

TEST(RouteEntity, PersonaAndProjectOfOneNameBothComeBack) {
  Json rows = Json::array({Json{{"name", "Nova"}, {"kind", "project"}, {"id", 1}},
                           Json{{"name", "nova!"}, {"kind", "persona"}, {"id", 2}},
                           Json{{"name", "Nova Prime"}, {"id", 3}}});
  auto [best, all] = found("talk to nova", rows);
  EXPECT_EQ(best, 1);
  EXPECT_EQ(all, (std::vector<int>{1, 2}));
}

// Many rows against many prompts: the index answers exactly what the row-by-row look-up answers.
TEST(RouteEntity, IndexAgreesWithTheRowByRowLookUp) {
  std::mt19937 rng(7);
  const std::vector<std::string> parts = {"Green", "Leaf", "Nova", "Çiçek", "Bahçe", "Next.js", "app", "Test",
                                          "Orbit", "Leafy", "bright", "well", "Brightwell", "Mavi", "İzmir"};
  const std::vector<std::string> glue = {" ", "-", "", ".", "'e ", " ve ", "s ", "lerde "};
  auto phrase = [&](size_t words) {
    std::string s;
    for (size_t i = 0; i < words; ++i) s += parts[rng() % parts.size()] + glue[rng() % glue.size()];
    return s;
  };
  Json rows = Json::array();
  for (int i = 0; i < 300; ++i) {
    Json aliases = Json::array({phrase(1 + rng() % 2), phrase(1)});
    rows.push_back(Json{{"name", phrase(1 + rng() % 3)}, {"aliases", aliases}, {"id", i}});
  }
  const route::EntityIndex index(rows);
  int matched = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string prompt = "please " + phrase(2 + rng() % 12) + " now";
    const route::FoldedPrompt folded(prompt);
    const Json* best = route::find_entity(prompt, rows);
    ASSERT_EQ(index.find(folded), best) << prompt;
    ASSERT_EQ(index.find_all(folded), route::find_entities(prompt, rows)) << prompt;
    matched += best != nullptr;
  }
  // The fixture must exercise both answers.
  EXPECT_GT(matched, 50);
  EXPECT_LT(matched, 400);
}

TEST(RouteEntity, Names) {
  EXPECT_EQ(route::_names(Json{{"name", "A"}, {"aliases", Json::array({"B", "", nullptr, "A"})}}),
            (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(route::_names(Json{{"aliases", nullptr}}), std::vector<std::string>{});
  EXPECT_EQ(route::_names(Json{{"name", nullptr}, {"aliases", Json::array({"x"})}}), std::vector<std::string>{"x"});
}

TEST(RouteEntity, BadRowsFailTheWholeCall) {
  qov::testing::ModuleCalls call{route::module()};
  const Json good = Json{{"name", "Zeno"}};
  for (const Json& rows : {Json::array({good, "not a row"}), Json::array({Json{{"name", 5}}}),
                           Json::array({Json{{"name", "Zeno"}, {"aliases", Json::array({7})}}}),
                           Json::array({Json{{"name", "Zeno"}, {"aliases", 3}}})}) {
    EXPECT_NE(call.type_error("find_entity", Json::array({"zeno", rows})), "no TypeError") << rows.dump();
    EXPECT_NE(call.type_error("find_entities", Json::array({"zeno", rows})), "no TypeError") << rows.dump();
  }
  EXPECT_THROW(route::EntityIndex(Json::array({good, "not a row"})), py::TypeError);
  EXPECT_THROW(route::EntityIndex(Json::object()), py::TypeError);
  EXPECT_NE(call.type_error("find_entity", Json::array({"zeno", Json::object()})).find("'entities'"),
            std::string::npos);
  EXPECT_NE(call.type_error("find_entity", Json::array({1, Json::array()})).find("'prompt'"), std::string::npos);
  // Through the call: the row itself, or null; the list of rows.
  EXPECT_EQ(call("find_entity", Json::array({"zeno", Json::array({good})})), good);
  EXPECT_EQ(call("find_entity", Json::array({"nothing"})), nullptr);
  EXPECT_EQ(call("find_entities", Json{{"prompt", "zeno"}, {"entities", Json::array({good, good})}}),
            Json::array({good, good}));
  EXPECT_EQ(call("_names", Json::array({Json{{"name", "A"}, {"aliases", Json::array({"B"})}}})),
            Json::array({"A", "B"}));
  EXPECT_EQ(call("_matched_name", Json::array({good, "hi zenos"})), "zeno");
  EXPECT_EQ(call("_matched_name", Json::array({good, "hi"})), nullptr);
}

}  // namespace
