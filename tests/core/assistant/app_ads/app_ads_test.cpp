// Whether a prompt asks for ads inside the user's own app or game.
#include <gtest/gtest.h>

#include "core/assistant/app_ads/app_ads.h"

namespace {

TEST(AppAds, AsksForAdsInsideTheProduct) {
  // True only for placing ads inside the user's own game or app, in English or Turkish;
  // advertising the app elsewhere, ad copy, a non-ad change and the empty prompt are all false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"put ads in my game", true},
      {"Show a banner ad between levels", true},
      {"add AdMob interstitials", true},
      {"oyunuma reklam ekle", true},
      {"uygulama içi reklam koy", true},
      {"rewarded video for extra lives", true},
      {"an ad campaign for my app", false},
      {"post our ads on instagram in my app's name", false},
      {"write ad copy", false},
      {"add a level to the game", false},
      {"", false},
  };
  for (const auto& [prompt, want] : cases) {
    // The streamed prompt names the failing case.
    EXPECT_EQ(core::assistant::app_ads::asks_for_in_app_ads(prompt), want) << prompt;
  }
}

}  // namespace
