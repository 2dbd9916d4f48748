/*
 * Renders English screen texts in another language from word tables embedded at build time. The
 * tables are parsed once, on first use, into a static Json. word finds a text by the language's
 * primary subtag and keeps the English text when there is no entry. words_in applies word to named
 * fields of copies of each record in a list.
 */
#include "core/assistant/run_words/run_words.h"

#include "lib/py/str.h"
#include "sdk/data_table.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view run_words_json();  // data/run_words.json, embedded at build time
}

namespace core::assistant::run_words {

using qov::Json;

namespace {

// language -> (English text -> its words), each table an object of texts.
Json load(std::string_view json) {
  const sdk::DataTable table("run_words", json);
  for (const auto& [lang, words] : table.root().entries()) {
    // The returned text is dropped, because this walk only visits every entry of every language
    // table so that the table can check it.
    for (const auto& [en, text] : words.entries()) text.text_or_empty();
  }
  return table.json();
}

const Json& tables() {
  // Built once, on the first call, and shared by every later lookup.
  static const Json t = load(qov::data::run_words_json());
  return t;
}

std::string primary(const std::string& lang) {
  // For example "tr_TR" becomes "tr-TR", is split once at the first hyphen into "tr", and is then
  // stripped and lowered, so " TR " also gives "tr".
  return py::lower(py::strip(py::split(py::replace(lang, "_", "-"), "-", 1).front()));
}

}  // namespace

void check_data(std::string_view json) { (void)load(json); }

std::vector<std::string> languages() {
  std::vector<std::string> out;
  for (const auto& [lang, table] : tables().items()) out.push_back(lang);
  return out;
}

std::string word(const std::string& text, const std::string& lang) {
  auto table = tables().find(primary(lang));
  if (table == tables().end()) return text;
  auto it = table->find(text);
  return it == table->end() ? text : it->get<std::string>();
}

Json words_in(const Json& out, const std::string& lang, const std::vector<std::string>& keys) {
  if (!out.is_array()) sdk::raise_argument_type("out", "list", out);
  Json result = Json::array();
  for (const auto& record : out) {
    // For a non-object element, the whole list is reported as the bad value, not the element
    // itself.
    if (!record.is_object()) sdk::raise_argument_type("out", "list of dict", out);
    // The records are copied, so the caller's list stays as it was.
    Json copy = record;
    for (const auto& key : keys) {
      auto it = copy.find(key);
      if (it != copy.end() && it->is_string()) *it = word(it->get<std::string>(), lang);
    }
    result.push_back(std::move(copy));
  }
  return result;
}

}  // namespace core::assistant::run_words
