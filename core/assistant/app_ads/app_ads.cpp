#include <array>
#include <string>

#include "core/assistant/app_ads/app_ads.h"
#include "core/assistant/route/route.h"

namespace core::assistant::app_ads {

namespace {

namespace route = core::assistant::route;

// Formats and networks that only ever mean ads inside an app or game.
constexpr std::array<std::string_view, 14> kInAppWords = {
    "admob",        "adsense",      "interstitial", "interstitials", "levelplay",  "applovin",  "ironsource",
    "rewarded ad",  "rewarded ads", "rewarded video", "banner ad",   "banner ads", "unity ads", "ads.txt"};

// Words for an ad itself.
constexpr std::array<std::string_view, 9> kAdWords = {"ad",     "ads",           "advert",         "adverts",
                                                      "advertising", "advertisement", "advertisements", "reklam",
                                                      "reklamlar"};

// A place inside the user's product.
constexpr std::array<std::string_view, 18> kPlaces = {
    "in app",        "in my app",       "in the app",     "inside the app", "inside my app",  "into my app",
    "to my app",     "in game",         "in my game",     "in the game",    "inside the game", "inside my game",
    "into my game",  "to my game",      "uygulama ici",   "oyun ici",       "uygulamama",     "oyunuma"};

// Advertising the product elsewhere, which belongs to the growth work.
constexpr std::array<std::string_view, 6> kCampaignWords = {"campaign", "campaigns", "kampanya", "kampanyasi",
                                                            "instagram", "tiktok"};

template <size_t N>
bool any_hit(const std::array<std::string_view, N>& words, const std::vector<std::string>& tokens,
             const std::string& text) {
  for (auto w : words) {
    if (route::_hit(w, tokens, text)) return true;
  }
  return false;
}

}  // namespace

bool asks_for_in_app_ads(std::string_view prompt) {
  const std::string text = route::folded_prompt(prompt);
  const std::vector<std::string> tokens = route::_tokens(prompt);
  if (any_hit(kInAppWords, tokens, text)) return true;
  if (any_hit(kCampaignWords, tokens, text)) return false;
  return any_hit(kAdWords, tokens, text) && any_hit(kPlaces, tokens, text);
}

}  // namespace core::assistant::app_ads
