// Build-request detection: which vertical a chat sentence asks to build, if any.
#include <gtest/gtest.h>

#include "core/assistant/build_cards/build_cards.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace {

namespace cards = core::assistant::build_cards;
using qov::Json;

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
  EXPECT_EQ(cards::_fold("KAFE İÇİN BİR SİTE YAP"), " kafe icin bir site yap ");
  EXPECT_EQ(cards::_fold(""), "  ");
  EXPECT_NE(call.type_error("vertical_of", Json::array({1})).find("'prompt'"), std::string::npos);
  EXPECT_NE(call.type_error("vertical_of", Json::array({"x", 2})).find("'module'"), std::string::npos);
}

}  // namespace
