#include "core/assistant/run_words/run_words.h"

#include <stdexcept>

#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view run_words_json();  // data/run_words.json, embedded at build time
}

namespace core::assistant::run_words {

using qov::Json;

namespace {

const Json& tables() {
  static const Json t = [] {
    Json j = py::json::loads(qov::data::run_words_json());
    if (!j.is_object()) throw std::logic_error("data/run_words.json: the top level is not an object");
    for (const auto& [lang, table] : j.items()) {
      if (!table.is_object()) throw std::logic_error("data/run_words.json: the table of " + lang + " is not an object");
      for (const auto& [en, text] : table.items()) {
        if (!text.is_string()) throw std::logic_error("data/run_words.json: " + lang + ": not a text: " + en);
      }
    }
    return j;
  }();
  return t;
}

std::string primary(const std::string& lang) {
  return py::lower(py::strip(py::split(py::replace(lang, "_", "-"), "-", 1).front()));
}

}  // namespace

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
    if (!record.is_object()) sdk::raise_argument_type("out", "list of dict", out);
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
