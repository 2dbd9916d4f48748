// UTF-8 handling with Go's rules: an invalid or truncated sequence decodes as U+FFFD of width one byte, surrogates
// and overlong forms are invalid, and every count below is in code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace go::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;
  int size;  // bytes consumed: 0 only for empty input
};

// The first code point of `s`. Invalid input gives {kRuneError, 1}; empty input {kRuneError, 0}.
Decoded DecodeRune(std::string_view s);

// The number of code points, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

bool ValidString(std::string_view s);
bool ValidRune(char32_t r);

// Appends the UTF-8 form of `r`; a value that is not a valid code point appends U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

// Unicode classes as Go's unicode package has them (letters, marks, numbers, punctuation, symbols and U+0020 are
// printable; other spaces, controls, formats and unassigned code points are not).
bool IsPrint(char32_t r);
bool IsSpace(char32_t r);

}  // namespace go::utf8
