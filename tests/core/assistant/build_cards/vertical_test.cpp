// Build-request detection: which vertical a chat sentence asks to build, if any.
#include <gtest/gtest.h>

#include "lib/py/str.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/assistant/build_cards/build_cards.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace cards = core::assistant::build_cards;
using qov::Json;

// The prompt and module go through the module's call interface, so a JSON null module and a null
// answer are tested as the caller sends them. An article at the start names a thing unless a '?'
// follows, as "a site that sells shoes?" shows. A thing named only by its article takes its
// vertical from module "app" or "web", and module "code" gives null.
TEST(BuildCardsVertical, Table) {
  struct Case {
    std::string prompt;
    Json module;
    Json want;
  };
  const std::vector<Case> cases = {
      {"A one-page site for a neighborhood bakery with opening hours and a contact form.", nullptr, "web"},
      {"a site that sells shoes?", nullptr, nullptr},
      {"How do I make a website?", nullptr, nullptr},
      {"Research and make a website for a bakery", nullptr, nullptr},
      {"Make a contact page in my site", nullptr, nullptr},
      {"Bir web sitesi istiyorum", nullptr, "web"},
      {"KAFE İÇİN BİR SİTE YAP", nullptr, "web"},
      {"Make a game", nullptr, nullptr},
      {"Make a game for iPhone only", nullptr, "ios_game"},
      {"Make a browser game", nullptr, "web_game"},
      {"Make a minigame", nullptr, nullptr},
      {"Build an app that counts cars from a traffic camera", nullptr, "ai_app"},
      {"Build an app that tracks my habits", nullptr, "ios_app"},
      {"Build a React Native app", nullptr, "rn_app"},
      {"Build a menu bar app", nullptr, "mac_app"},
      {"Make an app for my mac", nullptr, "mac_app"},
      {"Make a web app for my iMac", nullptr, "web"},
      {"Build an Android app", nullptr, "android_app"},
      {"Build an iPhone app", nullptr, "ios_app"},
      {"Build an app", nullptr, "ios_app"},
      {"Build an app", "app", "ios_app"},
      {"Build an app", "web", nullptr},
      {"A landing for my studio", nullptr, "web"},
      {"An idea for my studio", nullptr, nullptr},
      {"An idea for my studio", "app", "ios_app"},
      {"An idea for my studio", "web", "web"},
      {"An idea for my studio", "code", nullptr},
      {"", nullptr, nullptr},
  };
  qov::testing::ModuleCalls call{cards::module()};
  for (const auto& c : cases) {
    EXPECT_EQ(call("vertical_of", Json::array({c.prompt, c.module})), c.want) << c.prompt << " / " << c.module;
  }
  // Folding lower-cases, turns İ into i, drops accents and pads a space at each end. Empty input
  // therefore becomes two spaces.
  EXPECT_EQ(cards::_fold("KAFE İÇİN BİR SİTE YAP"), " kafe icin bir site yap ");
  EXPECT_EQ(cards::_fold(""), "  ");
  // The letters folded byte by byte give what the full Unicode path gives; other letters take that path.
  const std::vector<std::string> letters = {"À", "Á", "Â", "Ã", "Ä", "Å", "Ç", "È", "É", "Ê", "Ë", "Ì", "Í", "Î", "Ï",
                                            "Ñ", "Ò", "Ó", "Ô", "Õ", "Ö", "Ù", "Ú", "Û", "Ü", "Ý", "à", "á", "â", "ã",
                                            "ä", "å", "ç", "è", "é", "ê", "ë", "ì", "í", "î", "ï", "ñ", "ò", "ó", "ô",
                                            "õ", "ö", "ù", "ú", "û", "ü", "ý", "ÿ", "Ğ", "ğ", "İ", "ı", "Ş", "ş"};
  // Each letter sits between ASCII letters so its bytes land mid-text. It is compared with the
  // reference: lower, ı to i, accents stripped, padded.
  for (const auto& l : letters) {
    const std::string text = "Ab" + l + "c";
    EXPECT_EQ(cards::_fold(text), " " + py::strip_accents(py::replace(py::lower(text), "\u0131", "i")) + " ") << l;
  }
  // These characters fall outside the byte-by-byte set: ligature-like letters, ß, Greek, CJK and a
  // lone 0xFF byte. They must still give the reference answer.
  for (const std::string text : {"Æble", "straße", "Ørsted", "naïve café", "Ελληνικά", "日本", "x\xff"}) {
    EXPECT_EQ(cards::_fold(text), " " + py::strip_accents(py::replace(py::lower(text), "\u0131", "i")) + " ")
        << text;
  }
  // Each parameter is checked for type, and the error names the one that failed.
  EXPECT_NE(call.type_error("vertical_of", Json::array({1})).find("'prompt'"), std::string::npos);
  EXPECT_NE(call.type_error("vertical_of", Json::array({"x", 2})).find("'module'"), std::string::npos);
}

TEST(BuildCardsVertical, AsksForNew) {
  struct Case {
    std::string prompt;
    bool want;
  };
  // Turkish phrasings count, with or without capitals. "another one", "new apple pie" and the
  // empty prompt do not.
  const std::vector<Case> cases = {
      {"I want a new website", true},
      {"Make another one", false},
      {"Bake a new apple pie", false},
      {"Yeni bir uygulama", true},
      {"Start from scratch", true},
      {"Sıfırdan başla", true},
      {"a new, shiny (app)!", true},
      {"new one two three four game", false},
      {"new one two three apps", true},
      {"", false},
  };
  qov::testing::ModuleCalls call{cards::module()};
  for (const auto& c : cases) EXPECT_EQ(call("asks_for_new", Json::array({c.prompt})), c.want) << c.prompt;
}

TEST(BuildCardsVertical, FolderHasProduct) {
  // The detection answers by the folder's name: "site..." is a site, "boom..." fails, anything else is plain code.
  sdk::Registry::instance().add("core.appmap", "detect", [](const sdk::Args& a) -> Json {
    const std::string name = std::filesystem::path(a.positional.at(0).get<std::string>()).filename().string();
    if (name.starts_with("boom")) throw std::runtime_error("detection failed");
    return Json{{"kind", name.starts_with("site") ? "site" : "code"}};
  });
  qov::testing::TempDir home("fhp");
  std::filesystem::create_directories(home.path() / "site1");
  std::filesystem::create_directories(home.path() / "boom");
  std::filesystem::create_directories(home.path() / "plain");
  std::ofstream(home.path() / "site2") << "a file";
  // HOME is set so that "~/site1" expands to the temporary folder.
  qov::testing::ScopedEnv env("HOME", home.path().string());
  qov::testing::ModuleCalls call{cards::module()};
  struct Case {
    Json path;
    bool want;
  };
  const std::vector<Case> cases = {
      {nullptr, false},
      {"", false},
      {(home.path() / "site1").string(), true},
      {"~/site1", true},
      {(home.path() / "site2").string(), false},
      {(home.path() / "boom").string(), false},
      {(home.path() / "plain").string(), false},
      {(home.path() / "missing").string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(call("folder_has_product", Json::array({c.path})), c.want) << c.path;
}

}  // namespace
