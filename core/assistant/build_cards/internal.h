// What the files of core.assistant.build_cards share and nobody else needs.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace py::re {
class Pattern;
}

namespace core::assistant::build_cards::detail {

using Words = std::vector<std::string_view>;

// Any entry occurs as a substring of `t`.
bool any_in(std::string_view t, const Words& words);

// The first row whose words occur in `t` gives its value; no row gives `fallback`.
std::string first_row(std::string_view t, const std::vector<std::pair<Words, std::string_view>>& rows,
                      std::string_view fallback);

// The word lists vertical_of looks for in the folded sentence.
struct VerticalWords {
  const Words& build_verbs;
  const Words& web_nouns;
  const Words& ios_nouns;
  const Words& desktop_words;
  const Words& ai_words;
  const Words& ai_context;
  const Words& android_nouns;
  const Words& app_nouns;
  const Words& game_nouns;
  const Words& rn_words;
  const Words& ios_only_words;
  const Words& browser_words;
  const Words& own_product;
  const Words& question_words;
  const Words& asks_to_write;
};
const VerticalWords& vertical_words();

// A Mac product word standing alone in the folded text.
const py::re::Pattern& mac_re();

// Calls `function` of the server module `module`, found by name now: ModuleNotFoundError when the module is not
// loaded, ImportError when it has no such function; its own errors pass through.
qov::Json call_other(const std::string& module, const std::string& function, qov::Json positional = qov::Json::array(),
                     qov::Json keywords = qov::Json::object());

// A status argument: a record or None, else the TypeError naming `name`.
void require_record(const qov::Json& value, const std::string& name);

// `value.get(key)` of a record, null when missing.
const qov::Json& get(const qov::Json& record, std::string_view key);

// Options made from a table: one per row, in table order, `picked` where `is_picked(id)` holds. `with_why` and
// `with_badge` say whether the row's why and badge are used; palettes get their colours as the swatch.
qov::Json options_of(const qov::Json& table, const std::function<bool(const std::string&)>& is_picked,
                     bool with_why, bool with_badge, bool swatch = false);
qov::Json palette_options(const std::string& picked);
// _group, taking the options over: the card's branches hand over the lists they just made.
qov::Json group(const std::string& gid, const std::string& label, const std::string& kind, qov::Json options,
                const std::string& hint = "");

// The header line of the quoted block of the user's own words.
extern const char* const kOwnBlockHeader;
// The colour codes ("#" and six hexadecimal digits) of a custom palette id, in order; none for any other pick.
std::vector<std::string> custom_colours(const std::string& pick);
// The text as one line: control and format characters and runs of white space as one space, no space at the ends.
std::string one_line(const std::string& text);

}  // namespace core::assistant::build_cards::detail
