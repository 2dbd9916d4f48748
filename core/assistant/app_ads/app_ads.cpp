#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The four lists in one keyword set, matched in one pass over the prompt; each list is a range of its entries.
struct Lists {
  route::KeywordSet set{{}};
  size_t in_app = 0, ads = 0, places = 0, campaign = 0, end = 0;  // where each list starts
};

const Lists& lists() {
  static const Lists l = [] {
    Lists l;
    std::vector<std::string> all;
    auto add = [&](const auto& words) {
      const size_t at = all.size();
      for (auto w : words) all.emplace_back(w);
      return at;
    };
    l.in_app = add(kInAppWords);
    l.ads = add(kAdWords);
    l.places = add(kPlaces);
    l.campaign = add(kCampaignWords);
    l.end = all.size();
    l.set = route::KeywordSet(all);
    return l;
  }();
  return l;
}

bool any_in(const std::vector<uint8_t>& hits, size_t from, size_t to) {
  return std::any_of(hits.begin() + static_cast<std::ptrdiff_t>(from), hits.begin() + static_cast<std::ptrdiff_t>(to),
                     [](uint8_t h) { return h != 0; });
}

}  // namespace

bool asks_for_in_app_ads(std::string_view prompt) {
  const Lists& l = lists();
  // Called by the router with the prompt it is deciding on: its fold is taken, not made again.
  std::optional<route::FoldedPrompt> own;
  const route::FoldedPrompt* folded = route::folded_in_progress(prompt);
  if (folded == nullptr) folded = &own.emplace(prompt);
  const std::vector<uint8_t> hits = l.set.hits(*folded);
  if (any_in(hits, l.in_app, l.ads)) return true;
  if (any_in(hits, l.campaign, l.end)) return false;
  return any_in(hits, l.ads, l.places) && any_in(hits, l.places, l.campaign);
}

}  // namespace core::assistant::app_ads
