// The modules' tables of data/, read through the kit's checked reader: the shipped file passes, and a broken copy
// is refused with a sentence that names the table and the bad place.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/readiness/readiness.h"
#include "core/assistant/run_words/run_words.h"
#include "core/recipes/recipes.h"
#include "sdk/data_table.h"

namespace {

using qov::Json;

// Reads data/<name>.json from the folder named by QOV_SOURCE_DIR and parses it; each call reads a
// fresh copy from disk.
Json shipped(const std::string& name) {
  std::ifstream in(std::string(QOV_SOURCE_DIR) + "/data/" + name + ".json");
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

// Pairs a table name with its module's check_data, which receives the raw JSON text.
struct Loader {
  std::string name;
  std::function<void(std::string_view)> check;
};

// One edit applied to a fresh copy of a table, and the message expected for it.
struct Breakage {
  std::string table;
  std::function<void(Json&)> edit;
  std::string message;  // after "data/<table>.json: "
};

// Returns the DataError message, or "accepted" when the check passes. Any other exception
// propagates and fails the test.
std::string outcome(const Loader& loader, const Json& file) {
  try {
    loader.check(file.dump());
  } catch (const sdk::DataError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(DataTables, BrokenCopiesAreRefusedWithThePlaceNamed) {
  const std::vector<Loader> loaders = {
      {"build_cards", [](std::string_view j) { core::assistant::build_cards::check_data(j); }},
      {"readiness", [](std::string_view j) { core::assistant::readiness::check_data(j); }},
      {"recipes", [](std::string_view j) { core::recipes::check_data(j); }},
      {"run_words", [](std::string_view j) { core::assistant::run_words::check_data(j); }},
  };
  // Each shipped table must pass first, so every refusal below comes from its own single edit.
  for (const auto& l : loaders) EXPECT_EQ(outcome(l, shipped(l.name)), "accepted") << l.name;

  // Counts in the messages follow from the shipped tables. WEB_TYPES has 6 entries, so dropping
  // "landing" leaves 5, and requirements drops from 16 to 15. The blog row has 4 entries, so the
  // appended "menu" sits at index [4]. Keys reached through begin() are read from the shipped
  // file, so those messages do not depend on key order.
  const std::vector<Breakage> cases = {
      // build_cards: option rows, palettes, default tables, sample videos.
      {"build_cards", [](Json& j) { j["WEB_TYPES"].erase("landing"); }, "WEB_TYPES has 5 entries, not 6"},
      {"build_cards", [](Json& j) { j["WEB_STACKS"].begin().value()["badge"] = "free"; },
       "WEB_STACKS.static.badge is no known badge: 'free'"},
      {"build_cards", [](Json& j) { j["WEB_LOOKS"].begin().value().erase("why"); },
       "WEB_LOOKS." + shipped("build_cards")["WEB_LOOKS"].begin().key() + " has no entry 'why'"},
      {"build_cards", [](Json& j) { j["PALETTES"].begin().value()["colours"][2] = "#C89B6D"; },
       "PALETTES." + shipped("build_cards")["PALETTES"].begin().key() + ".colours[2] is no colour of the form #rrggbb"},
      {"build_cards", [](Json& j) { j["DEFAULT_SECTIONS"]["blog"] = Json::array({"hero", "blog"}); },
       "DEFAULT_SECTIONS.blog has neither contact nor newsletter"},
      {"build_cards", [](Json& j) { j["DEFAULT_SECTIONS"]["blog"].push_back("menu"); },
       "DEFAULT_SECTIONS.blog[4] names no option of WEB_SECTIONS: 'menu'"},
      {"build_cards", [](Json& j) { j["DEFAULT_SECTIONS"].erase("saas"); }, "DEFAULT_SECTIONS has no row for 'saas'"},
      {"build_cards", [](Json& j) { j["DEFAULT_FEATURES"]["kiosk"] = Json::array(); },
       "DEFAULT_FEATURES has a row for 'kiosk', no option of APP_TYPES"},
      {"build_cards", [](Json& j) { j["SAMPLE_VIDEOS"]["people"]["file"] = "../people.mp4"; },
       "SAMPLE_VIDEOS.people.file is no plain file name"},
      {"build_cards", [](Json& j) { j.erase("SAMPLE_VIDEOS"); }, "the top level has no entry 'SAMPLE_VIDEOS'"},
      // readiness: the three kinds of entry, the count, the English texts.
      {"readiness", [](Json& j) { j["requirements"][0]["key"].erase("env"); },
       "requirements[0].key has no entry 'env'"},
      {"readiness", [](Json& j) { j["requirements"][1] = Json{{"shortcut", "x"}}; },
       "requirements[1] is neither a key, a package nor a requirement"},
      {"readiness", [](Json& j) { j["requirements"][2]["requirement"]["where"] = "https://example.com"; },
       "requirements[2] links outside qov://"},
      {"readiness", [](Json& j) { j["requirements"][1] = j["requirements"][0]; },
       "requirements[1] repeats the id key.openai"},
      {"readiness", [](Json& j) { j["requirements"].erase(0); }, "requirements has 15 items, not 16"},
      {"readiness", [](Json& j) { j["en"]["key.openai"].erase(2); }, "en.key.openai has 2 items, not 3"},
      {"readiness", [](Json& j) { j["en"]["key.nothing"] = Json::array({"a", "b", "c"}); },
       "en.key.nothing names no requirement"},
      {"readiness", [](Json& j) { j["en"].erase("key.openai"); }, "en lacks the English texts of some requirement"},
      // recipes: a text or a list of lines.
      {"recipes", [](Json& j) { j["build_web_callme"] = 3; }, "build_web_callme is neither a text nor a list of lines"},
      {"recipes", [](Json& j) { j["build_web_callme"][1] = nullptr; }, "build_web_callme[1] is not a text"},
      {"recipes", [](Json& j) { j = Json::array(); }, "the top level is not an object"},
      // run_words: one object of texts per language.
      {"run_words", [](Json& j) { j["tr"]["Launch team"] = Json::array(); }, "tr.Launch team is not a text"},
      {"run_words", [](Json& j) { j["de"] = "Startteam"; }, "de is not an object"},
  };
  for (const auto& c : cases) {
    const Loader* loader = nullptr;
    // Picks the loader whose name matches the case's table, leaving nullptr when none does.
    for (const auto& l : loaders) loader = l.name == c.table ? &l : loader;
    ASSERT_NE(loader, nullptr) << c.table;
    // Each case edits a fresh copy, so edits never pile up across cases.
    Json file = shipped(c.table);
    c.edit(file);
    // Every message is prefixed with "data/<table>.json: ", naming the file before the bad place.
    EXPECT_EQ(outcome(*loader, file), "data/" + c.table + ".json: " + c.message);
  }
}

}  // namespace
