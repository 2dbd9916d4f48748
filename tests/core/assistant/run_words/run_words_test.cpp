// Screen words in the reader's language.
#include <gtest/gtest.h>

#include "core/assistant/run_words/run_words.h"
#include "lib/py/errors.h"

namespace run_words_test {

using namespace core::assistant::run_words;
using qov::Json;

TEST(RunWords, NamedFieldsOnlyAndEnglishWhenUnknown) {
  const Json out = Json::array({Json{{"id", "launch"}, {"name", "Launch team"}, {"icon", "Launch team"}, {"n", 3}},
                                Json{{"name", "Not in the table"}}, Json{{"name", 5}}});
  // The language "TR-tr" picks the same table as "tr", and "missing" is named but absent from
  // every item, which changes nothing.
  const Json tr = words_in(out, "TR-tr", {"name", "missing"});
  // Only the named field is translated; "icon" has the same text but stays English.
  EXPECT_EQ(tr[0], (Json{{"id", "launch"}, {"name", "Lansman ekibi"}, {"icon", "Launch team"}, {"n", 3}}));
  EXPECT_EQ(tr[1]["name"], "Not in the table");
  EXPECT_EQ(tr[2]["name"], 5);
  // English and a language without a table ("fr") both give the input back unchanged.
  EXPECT_EQ(words_in(out, "en", {"name"}), out);
  EXPECT_EQ(words_in(out, "fr", {"name"}), out);
  EXPECT_EQ(word("Lead", "tr"), "Yönetici");
  // The input must be an array of objects, or TypeError is thrown.
  EXPECT_THROW(words_in(Json::object(), "tr", {}), py::TypeError);
  EXPECT_THROW(words_in(Json::array({1}), "tr", {}), py::TypeError);
}

}  // namespace run_words_test
