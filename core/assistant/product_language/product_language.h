// core.assistant.product_language — the language a product is written in: which language the user chats in, and
// the "language" question of a choices card, which offers that language and the app's own next to English.
#pragma once

#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::product_language {

// The languages this module can name, code -> English name, in the order the card offers them.
const qov::Json& NAMES();

// The language the prompt is written in: "tr" for Turkish signs (its own letters or common words), "en" for common
// English words; otherwise `app_lang`, or "" when none is given.
std::string chat_language(const std::string& prompt, const std::optional<std::string>& app_lang);

// The card group `gid` asking the product's language: English first and picked, then the chat's language and the
// app's language when they differ from English and from each other.
qov::Json group(const std::string& vertical, const std::optional<std::string>& chat_lang,
                const std::optional<std::string>& app_lang, const std::string& gid);

// The product language an answer to a choices card asks for, as {"code", "name"}: the pick of group `gid` when it
// is a language code ("en" when there is none), or {"code": "own"} when the user named a language in their own words
// (the pick "other" with words typed for the group, or a custom option). Typed words are never copied into it.
qov::Json from_choices(const qov::Json& picks, const std::string& gid);

// The brief's language line for a from_choices result; it begins with "- Language:".
std::string rule(const qov::Json& choice);

sdk::Module module();

}  // namespace core::assistant::product_language
