/*
 * Registers core.assistant.run_words with three callables: languages with no arguments, word with
 * text and lang, and words_in with out, lang and keys.
 */
#include "core/assistant/run_words/run_words.h"
#include "sdk/module.h"

namespace core::assistant::run_words {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.run_words",
          {def("languages", &languages), def("word", &word, arg("text"), arg("lang")),
           def("words_in", &words_in, arg("out"), arg("lang"), arg("keys"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::run_words
