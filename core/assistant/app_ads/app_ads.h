// core.assistant.app_ads — whether a chat prompt asks for ads shown inside the user's own app or game (banners,
// interstitials, rewarded ads, an ad network's SDK), as opposed to advertising the product elsewhere.
#pragma once

#include <string_view>

namespace sdk {
struct Module;
}

namespace core::assistant::app_ads {

// True when the prompt names an in-app ad format or ad network, or asks for ads together with a place inside the
// user's app or game ("put ads in my game", "oyunuma reklam ekle"); false for ad campaigns and social posts.
bool asks_for_in_app_ads(std::string_view prompt);

sdk::Module module();

}  // namespace core::assistant::app_ads
