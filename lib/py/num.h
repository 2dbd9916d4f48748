// Python number behaviour: round(), repr(float), int() and float() of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace py {

// round(x, ndigits): the decimal nearest to the exact binary value of x, ties to even, read back as a double
// (round(2.675, 2) == 2.67, round(0.125, 2) == 0.12, round(1250.0, -2) == 1200.0). NaN and infinities are kept.
double round(double x, int ndigits);
// round(x) with no ndigits: the nearest integer, ties to even (round(2.5) == 2). ValueError for NaN
// ("cannot convert float NaN to integer"), OverflowError for infinities and for values beyond 64 bits.
std::int64_t round(double x);

// repr(float) / str(float): the shortest text that reads back to x ("0.1", "1e-05", "1e+16", "60.0", "inf",
// "nan", "-0.0").
std::string repr(double x);

// int(text, base): surrounding whitespace, a sign, "_" between digits and Unicode decimal digits are accepted as
// Python accepts them; base 0 reads a 0x/0o/0b prefix. ValueError "invalid literal for int() with base 10: 'x'"
// otherwise; OverflowError when the value does not fit in 64 bits.
std::int64_t int_(std::string_view text, int base = 10);
// float(text): "1.5", " -2e3 ", "1_000.5", "inf", "-Infinity", "nan", Unicode digits. ValueError
// "could not convert string to float: 'x'" otherwise.
double float_(std::string_view text);

}  // namespace py
