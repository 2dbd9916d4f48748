// The painted room's themes: every theme named in both languages, and the theme a brief's free text asks for.
#include <gtest/gtest.h>

#include "core/gamedev/platformer_themes/platformer_themes.h"
#include "lib/py/re.h"

namespace {

namespace themes = core::gamedev::platformer_themes;
using qov::Json;

TEST(PlatformerThemes, EveryThemeHasItsNamesAndColours) {
  ASSERT_FALSE(themes::THEMES().empty());
  for (const auto& [key, t] : themes::THEMES().items()) {
    EXPECT_TRUE(t["name"]["en"].is_string()) << key;
    EXPECT_TRUE(t["name"]["tr"].is_string()) << key;
    for (const char* colour : {"sky", "sky_low", "ground", "top", "accent", "enemy"}) {
      EXPECT_TRUE(py::re::fullmatch("#[0-9a-f]{6}", t[colour].get<std::string>())) << key << " " << colour;
    }
  }
}

TEST(PlatformerThemes, ResolveFindsTheThemeByKeyNameOrWord) {
  const struct {
    Json asked;
    const char* key;
  } cases[] = {
      {"cave", "cave"},
      {"  CASTLE ", "castle"},
      {"Çöl", "desert"},                      // a Turkish name
      {"col", "desert"},                      // ... without its accents
      {"KAR", "snow"},
      {"a spooky cave under the sea", "cave"},  // a word of a longer text
      {"cavern", "meadow"},                   // only whole words count
      {"", "meadow"},
      {nullptr, "meadow"},
      {42, "meadow"},
      {{{"key", "forest"}}, "forest"},
  };
  for (const auto& c : cases) {
    const Json th = themes::resolve(c.asked);
    EXPECT_EQ(th["key"], c.key) << c.asked.dump();
    EXPECT_EQ(th["name"], themes::THEMES()[c.key]["name"]) << c.asked.dump();
  }
}

}  // namespace
