// The prompt-template store: every recipe the build briefs name, with exactly the values they pass; rendering and
// its errors.
#include <gtest/gtest.h>

#include <set>

#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"

namespace {

using qov::Json;

// Walks each row, checks that fields() names exactly the row's values, then renders with a marker
// per value and checks that every marker landed and no "{{" is left unfilled.
TEST(Recipes, EveryBriefRecipeTakesExactlyTheValuesTheBriefPasses) {
  struct Row {
    const char* name;
    std::set<std::string> values;
  };
  // An empty set means the recipe takes no values, so rendering it with an empty object must give
  // back its stored text unchanged.
  const std::vector<Row> rows = {
      {"build_web_database", {"py"}},
      {"build_web_database_page", {}},
      {"build_web_database_check", {"py"}},
      {"build_web_callme", {"columns", "consent"}},
      {"build_web_payments", {"provider", "make", "py"}},
      {"build_web_payments_check", {"py"}},
      {"build_web_pictures", {"image_tool"}},
      {"build_web_pictures_gpt", {"image_tool"}},
      {"build_game_platform", {"ori"}},
      {"build_game_feel", {}},
      {"build_game_vector_motion", {}},
      {"build_game_attract_mode", {}},
      {"build_game_finish", {}},
      {"build_game_art", {"style", "image_tool"}},
      {"build_game_frame_animation", {"py", "hero", "engine_group"}},
      {"build_game_character_motion", {"style", "image_tool", "engine_group", "sheet"}},
      {"build_web_game_platform", {"size"}},
      {"build_web_game_contract", {}},
      {"build_web_game_finish", {}},
      {"build_web_game_embed", {}},
      {"build_web_game_art", {"style", "image_tool", "pixel"}},
      {"build_ai_model", {"model"}},
      {"build_ai_app_interface", {}},
      {"build_ai_app_qov_json", {}},
      {"build_ai_app_self_check", {}},
      {"build_mac_platform", {}},
      {"build_mac_desktop_feel", {}},
      {"build_mac_tour", {}},
      {"build_rn_platform", {}},
      {"build_rn_tour", {}},
      {"build_app_tour", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Turning the result into a set means the order of the names fields() returns is not checked.
    const auto f = core::recipes::fields(r.name);
    EXPECT_EQ(std::set<std::string>(f.begin(), f.end()), r.values);
    Json values = Json::object();
    // Each value becomes a distinct marker such as "<py value>", so the later find can tell which
    // placeholder was filled.
    for (const auto& v : r.values) values[v] = "<" + v + " value>";
    const std::string text = core::recipes::render(r.name, values);
    EXPECT_FALSE(text.empty());
    // Only the double brace is checked: a recipe's own single braces may remain, as
    // RenderAndItsErrors shows.
    EXPECT_EQ(text.find("{{"), std::string::npos);
    for (const auto& v : r.values) EXPECT_NE(text.find("<" + v + " value>"), std::string::npos) << v;
    // With no values to substitute, render must equal get byte for byte.
    if (r.values.empty()) {
      EXPECT_EQ(core::recipes::get(r.name), text);
    }
  }
}

TEST(Recipes, TextsTheBriefsEditOrJoin) {
  const std::string db = core::recipes::get("build_web_database");
  for (const char* phrase : {"Supabase, in the user's own Supabase project",
                             "(window.QOV_BACKEND = {url, key, schema, tables})", " and supabase/schema.sql"}) {
    EXPECT_NE(db.find(phrase), std::string::npos) << phrase;
  }
  // The Supabase schema file is named only where the provider edit removes it.
  EXPECT_EQ(db.find("supabase/schema.sql"), db.find(" and supabase/schema.sql") + 5);
  // Searching again from one past the first hit finds nothing, so the file name occurs exactly
  // once.
  EXPECT_EQ(db.find("supabase/schema.sql", db.find("supabase/schema.sql") + 1), std::string::npos);
  // The iPhone brief joins " with nearest-neighbour filtering." or "." to the art recipe's last sentence.
  const std::string art = core::recipes::get("build_game_art");
  // The text must end mid-sentence, with no period or newline, so that whatever ending is appended
  // finishes the sentence.
  EXPECT_NE(art.back(), '.');
  EXPECT_NE(art.back(), '\n');
}

TEST(Recipes, RenderAndItsErrors) {
  // call runs the module's registered functions with JSON arguments, so its results can be
  // compared with the direct C++ calls.
  qov::testing::ModuleCalls call(core::recipes::module());
  EXPECT_EQ(call("get", Json::array({"build_mac_tour"})), core::recipes::get("build_mac_tour"));
  // The unused "extra" value is ignored: the output equals a render given only "ori".
  EXPECT_EQ(call("render", Json{{"name", "build_game_platform"}, {"values", {{"ori", "landscape"}, {"extra", "x"}}}}),
            core::recipes::render("build_game_platform", Json{{"ori", "landscape"}}));
  // Values are put in as they are: braces and "{{...}}" inside a value are not read again.
  const std::string r = core::recipes::render("build_ai_model", Json{{"model", "{{py}} {x}"}});
  EXPECT_NE(r.find("{{py}} {x}"), std::string::npos);
  // Single braces in a recipe's own text stay.
  EXPECT_NE(core::recipes::get("build_ai_app_qov_json").find("{\"run\""), std::string::npos);
  // Unknown recipe names and missing values both raise KeyError, and a non-string value raises
  // TypeError.
  EXPECT_THROW(core::recipes::get("nope"), py::KeyError);
  EXPECT_THROW(core::recipes::render("nope", Json::object()), py::KeyError);
  EXPECT_THROW(core::recipes::render("build_game_platform", Json::object()), py::KeyError);
  EXPECT_THROW(core::recipes::render("build_game_platform", Json{{"ori", 3}}), py::TypeError);
  // An array in place of the values object must raise a TypeError when called through the module.
  EXPECT_NE(call.type_error("render", Json::array({"build_game_platform", Json::array()})), "no TypeError");
  const Json names = call("names", Json::array());
  // names through the module matches the direct list in length and starts with
  // "build_web_database".
  EXPECT_EQ(names.size(), core::recipes::names().size());
  EXPECT_EQ(names[0], "build_web_database");
}

}  // namespace
