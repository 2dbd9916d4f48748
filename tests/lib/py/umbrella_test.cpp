// The one-include form a module author writes.
#include "lib/py/py.h"

#include <gtest/gtest.h>

namespace {

TEST(PyKit, ModuleAuthorsWriteItLikePython) {
  // re.compile(r"\b(foo)\b", re.I).sub(r"<\1>", text) and text.lower() in Python.
  const std::string text = "Foo FOOD foo İSTANBUL";
  EXPECT_EQ(py::re::compile(R"(\b(foo)\b)", py::re::I).sub("<\\1>", text), "<Foo> FOOD <foo> İSTANBUL");
  EXPECT_EQ(py::lower(text), "foo food foo i\xcc\x87stanbul");
  EXPECT_EQ(py::json::dumps({{"score", py::round(0.125, 2)}, {"n", py::int_(" 7 ")}}, {.indent = 2}),
            "{\n  \"score\": 0.12,\n  \"n\": 7\n}");
  EXPECT_EQ(py::percent_format("%s=%r", {"k", "v"}), "k='v'");
}

}  // namespace
