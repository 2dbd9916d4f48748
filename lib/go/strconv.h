// Number and quoting conversions with Go's strconv behaviour: float forms, quoting, and integer parsing with Go's
// prefixes, underscores and error texts ("strconv.Atoi: parsing \"x\": invalid syntax").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace go {

// The causes of every parse error below, so that callers can test `err.is(go::ErrSyntax())`.
const qov::Error& ErrSyntax();  // "invalid syntax"
const qov::Error& ErrRange();   // "value out of range"

// strconv.FormatFloat: fmt is one of 'e' 'E' 'f' 'g' 'G' 'b' 'x' 'X'; prec -1 gives the fewest digits that read back
// to the same value; bit_size 32 first rounds f to a float32 (an infinity beyond its range) and every form shows that
// float32 ('b' from its 23-bit mantissa). NaN and infinities print "NaN", "+Inf", "-Inf".
std::string FormatFloat(double f, char fmt, int prec, int bit_size = 64);

std::string FormatInt(int64_t i, int base = 10);
std::string FormatUint(uint64_t u, int base = 10);
inline std::string Itoa(int64_t i) { return FormatInt(i, 10); }

// strconv.Quote and friends: double-quoted with Go escapes; invalid UTF-8 bytes become \x hex escapes.
std::string Quote(std::string_view s);
std::string QuoteToASCII(std::string_view s);
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
bool CanBackquote(std::string_view s);
// strconv.Unquote: reads a double-quoted, back-quoted or single-quoted Go literal.
qov::Result<std::string> Unquote(std::string_view s);

// strconv.ParseInt / ParseUint: base 0 reads a 0x, 0o, 0b or leading-0 prefix and allows underscores between
// digits; bit_size 0 means 64.
qov::Result<int64_t> ParseInt(std::string_view s, int base, int bit_size);
qov::Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size);
// strconv.Atoi: an optional sign and decimal digits, nothing else.
qov::Result<int64_t> Atoi(std::string_view s);
// strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
qov::Result<bool> ParseBool(std::string_view s);
// strconv.ParseFloat (decimal forms, "inf", "nan"; underscores are not accepted).
qov::Result<double> ParseFloat(std::string_view s, int bit_size = 64);

// The leading-number scan of fmt.Sscan into an integer: skips leading white space (line breaks included), reads an
// optional sign and a number whose prefix 0x, 0o, 0b or a lone leading 0 selects its base, underscores allowed, and
// ignores whatever follows ("12abc" reads 12, "010" reads 8). Fails with "EOF" when nothing but white space is
// there, "expected integer" when no number starts the text, or the strconv error of the token.
qov::Result<int64_t> LeadingInt(std::string_view s);

}  // namespace go
