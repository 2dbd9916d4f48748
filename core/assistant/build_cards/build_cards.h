// core.assistant.build_cards — whether a chat sentence asks for a new build, and of which vertical. The chat router
// asks it before a sentence goes to a building agent; a vertical means the user gets a choices card first.
// Every test is a plain word or pattern match on the folded sentence: nothing is learned, scored or stored.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sdk {
struct Module;
}

namespace core::assistant::build_cards {

inline constexpr std::array<std::string_view, 8> VERTICALS = {"web",         "web_game", "ios_app", "ios_game",
                                                              "android_app", "rn_app",   "mac_app", "ai_app"};

// Lower case, "ı" as "i", accents dropped (NFKD without combining marks), one space added at each end.
std::string _fold(std::string_view s);
// The sentence is a noun phrase that names a product ("A one-page site for ...") and no question.
bool _names_a_thing(std::string_view prompt);
// A question about how or why, or a request to research, suggest or write. `t` is the folded sentence.
bool _asks_how(std::string_view t, std::string_view prompt);
// The vertical a sentence asks to build, or null (a fix, a question, a deploy, the user's own product).
std::optional<std::string> vertical_of(std::string_view prompt, const std::optional<std::string>& module = std::nullopt);

sdk::Module module();

}  // namespace core::assistant::build_cards
