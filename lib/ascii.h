// ASCII case for protocol words: header names, schemes, host names, flag values, "inf"/"nan". Only A-Z and a-z
// change; every other byte, UTF-8 included, passes through as it is, whatever the process's locale. Text that a
// person reads and that may hold other letters uses lib/py's lower/upper (full Unicode case) instead.
#pragma once

#include <string>
#include <string_view>

namespace qov::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// Equal when compared without regard to ASCII case ("Content-Type" and "content-type").
constexpr bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace qov::ascii
