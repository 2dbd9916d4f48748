#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/assistant/app_ads/app_ads.h"
#include "core/assistant/route/route.h"

namespace core::assistant::app_ads {

namespace {

namespace route = core::assistant::route;

// Every list is written folded (lower case, plain ASCII letters).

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

// The prompt's tokens, and the stems a word keyword of three letters or more may be (a token less one ending).
struct Words {
  std::string text;
  std::unordered_set<std::string_view> tokens;
  std::unordered_set<std::string_view> stems;

  explicit Words(std::string_view prompt) : text(route::folded_prompt(prompt)) {
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find(' ', i);
      if (j == std::string::npos) j = text.size();
      std::string_view w = std::string_view(text).substr(i, j - i);
      tokens.insert(w);
      for (size_t k = 1; k <= 6 && k + 3 <= w.size(); ++k) {
        if (route::is_suffix(w.substr(w.size() - k))) stems.insert(w.substr(0, w.size() - k));
      }
      i = j + 1;
    }
  }

  // As route::_hit of a keyword that is already folded.
  bool hit(std::string_view kw) const {
    if (kw.find(' ') != std::string_view::npos) return route::_hit(kw, {}, text);
    return tokens.count(kw) != 0 || (kw.size() >= 3 && stems.count(kw) != 0);
  }
};

template <size_t N>
bool any_hit(const std::array<std::string_view, N>& words, const Words& prompt) {
  for (auto w : words) {
    if (prompt.hit(w)) return true;
  }
  return false;
}

}  // namespace

bool asks_for_in_app_ads(std::string_view prompt) {
  const Words words(prompt);
  if (any_hit(kInAppWords, words)) return true;
  if (any_hit(kCampaignWords, words)) return false;
  return any_hit(kAdWords, words) && any_hit(kPlaces, words);
}

}  // namespace core::assistant::app_ads
