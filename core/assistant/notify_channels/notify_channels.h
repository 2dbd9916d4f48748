// core.assistant.notify_channels — messages that reach the user away from the app: Telegram (a bot of the user's,
// through the Bot API's sendMessage, as plain text) and pushes to the phones the user registered (ntfy topics).
//
// Settings live in <runtime home>/keys/notify_channels.json (0600, in the 0700 keys folder):
//   {"telegram": {"bot_token", "chat_id", "api_base"},       api_base: "https://api.telegram.org" when absent
//    "ntfy": {"server"},                                       "https://ntfy.sh" when absent
//    "devices": [{"id", "name", "topic"}]}                     the registered phones
// The bot token is a secret: it is sent only over https or to loopback and never written to a log.
#pragma once

#include <string>
#include <utility>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::notify_channels {

using qov::Json;

// Reads the settings into the module's state (a missing or unreadable file: nothing set up).
void _load(const sdk::ModuleContext& ctx);
// The bot token and chat id of the state as it is (no reading); empty texts when not set up.
std::pair<std::string, std::string> telegram_creds(const sdk::ModuleContext& ctx);
// The registered phones of the state as it is: [{id, name, topic}].
Json _devices(const sdk::ModuleContext& ctx);
// Reads the settings again and sends `title` and `body` to Telegram and to every registered phone: {"telegram": sent to Telegram, "push": how
// many phones got it}. Failures are logged (without the token) and counted as not sent.
Json send(const sdk::ModuleContext& ctx, const std::string& title, const std::string& body);

sdk::Module module();

}  // namespace core::assistant::notify_channels
