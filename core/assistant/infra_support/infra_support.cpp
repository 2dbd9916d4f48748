/*
 * Looks up how far support for an outside service goes in a fixed table, and turns anything short
 * of proven into a warning for the chat.
 */
#include "core/assistant/infra_support/infra_support.h"

namespace core::assistant::infra_support {

using qov::Json;

const Json& LEVELS() {
  static const Json l = {{"supabase", "proven"},   {"pocketbase", "beta"}, {"firebase", "beta"},
                         {"netlify", "proven"},    {"vercel", "proven"},   {"cloudflare", "beta"},
                         {"stripe", "proven"},     {"lemonsqueezy", "beta"}};
  return l;
}

std::string level(const std::string& name) {
  auto it = LEVELS().find(name);
  // Lookup is by exact key, so an unlisted or differently cased name such as "Heroku" or "Stripe"
  // reads as beta.
  return it == LEVELS().end() ? "beta" : it->get<std::string>();
}

std::string chat_note(const std::string& provider) {
  // Proven services get no note; any other name, listed or not, gets the warning with the name
  // inserted.
  if (level(provider) == "proven") return "";
  return "Qov's support for " + provider +
         " is new and has not yet been run end to end on a real account: check the result, and tell me if "
         "something does not work.";
}

}  // namespace core::assistant::infra_support
