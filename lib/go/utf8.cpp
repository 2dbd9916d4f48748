/*
 * Decodes, checks and encodes UTF-8, and classifies code points. DecodeRune is the only validator.
 * RuneCount and ValidString walk a string by the sizes it returns, so each invalid byte moves them
 * forward by exactly one byte. AppendRune and EncodeRune go the other way and write U+FFFD for any
 * value that is not a code point. IsPrint and IsSpace decide ASCII and Latin-1 themselves and ask
 * ICU about the rest.
 */
#include "lib/go/utf8.h"

#include <unicode/uchar.h>

namespace go::utf8 {

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need = 0;
  char32_t r = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; 0xF5 and
  // above would pass U+10FFFF. Both fall to the error branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Worked example, E2 82 AC: r starts as 0x2, becomes (0x2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C
    // = 0x20AC, with size 3.
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // A truncated sequence reports width 1 rather than the bytes present, so callers resume at the
  // very next byte.
  if (s.size() < static_cast<size_t>(need) + 1) return {kRuneError, 1};
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Only the second byte gets the narrowed range; later continuation bytes always accept
    // 0x80..0xBF.
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1};
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    // ASCII bytes skip the substr and DecodeRune call.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    i += DecodeRune(s.substr(i)).size;
  }
  return n;
}

bool ValidString(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s.substr(i));
    // A real U+FFFD in the input decodes with size 3. So only the pair kRuneError with size 1
    // marks bad bytes, and size 0 cannot occur while i < s.size().
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values above 0x10FFFF fall back to the three bytes EF BF BD. After this line, r
  // >= 0x10000 implies r <= 0x10FFFF, so the four-byte branch fits.
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string EncodeRune(char32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

bool IsPrint(char32_t r) {
  // ASCII printables are 0x20..0x7E: the space counts, but DEL and control codes do not.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!ValidRune(r)) return false;
  // Space separators, controls, formats, private use, surrogates and unassigned code points all
  // reach the default branch and are not printable.
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  // In Latin-1, only the cases listed above are spaces. Above 0xFF, ICU's White_Space property
  // decides.
  if (r < 0x100) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE) != 0;
}

}  // namespace go::utf8
