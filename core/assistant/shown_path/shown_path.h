// core.assistant.shown_path — text about a run made ready to show on a screen: the user's home folder written as
// "~" and anything shaped like a key or token hidden.
#pragma once

#include <string>
#include <string_view>

namespace sdk {
struct Module;
}

namespace core::assistant::shown_path {

// `text` with the home folder ($HOME) as "~" where it stands as a whole folder name, and key-shaped words (provider
// API keys, GitHub and Slack tokens, AWS access keys, JSON web tokens, bearer tokens) replaced by "(a key, hidden)".
std::string mask(std::string_view text);

sdk::Module module();

}  // namespace core::assistant::shown_path
