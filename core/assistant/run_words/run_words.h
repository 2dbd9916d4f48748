// core.assistant.run_words — the words of Qov's screens in the reader's language. The screens' texts are written
// in English; this module renders named fields of records into another language from its word tables
// (data/run_words.json). A text a table lacks stays English, as does every text for a language it has no table for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::run_words {

// The languages with a word table ("tr"), in table order.
std::vector<std::string> languages();

// Reads `json` as data/run_words.json and checks it (sdk::DataError naming the bad entry).
void check_data(std::string_view json);

// `text` in `lang` (matched by its primary subtag in any letter case: "tr", "TR", "tr-TR"); the text itself when
// there is no table for the language or no entry for the text.
std::string word(const std::string& text, const std::string& lang);

// New records in the order of `out`, each with the texts under `keys` rendered in `lang` and every other field as
// it stands; a field under `keys` that is absent or not text is left alone. TypeError for an `out` that is not a
// list of records.
qov::Json words_in(const qov::Json& out, const std::string& lang, const std::vector<std::string>& keys);

sdk::Module module();

}  // namespace core::assistant::run_words
