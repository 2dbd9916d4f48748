// Small text helpers shared by the delivery files.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace core::assistant::deliver::text {

// The first `n` characters (code points) of UTF-8 text.
inline std::string first_chars(const std::string& text, size_t n) {
  size_t count = 0, i = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return text.substr(0, i);
}

// A whole number without a decimal point; otherwise the shortest text that reads back as the same number.
inline std::string number_text(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e18) return std::to_string(static_cast<long long>(v));
  for (int precision = 1; precision <= 17; ++precision) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) return buf;
  }
  return std::to_string(v);
}

}  // namespace core::assistant::deliver::text
