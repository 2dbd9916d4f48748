// core.voice_console.session — what the voice console's session keeps of the user's Claude login: the long-lived
// Claude token the user saved once ("Connect my Claude plan"), stored in the key store as `claude_oauth_token`.
#pragma once

#include <string>

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::voice_console::session {

// The key store's name of the saved token.
inline constexpr const char* kClaudeToken = "claude_oauth_token";

// The saved long-lived Claude token; "" when none is saved. OSError when it is saved but cannot be read.
std::string vault_claude_token(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::voice_console::session
