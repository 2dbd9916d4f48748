// Go's fmt over C++ values: Sprintf, Errorf, Sprint, Sprintln and the printing helpers.
//
// Operands: texts (std::string, std::string_view, const char*), integers, floating-point numbers, bool, char
// (a rune, Go's int32), std::chrono durations (Go's time.Duration), qov::Json, qov::Error and
// std::vector<std::string>. Verbs, flags, width and precision follow Go: "%-20s" pads on the right by code points,
// "%6.2f" rounds the exact value half to even, "%+d", "%05d", "%x", "%q" quotes like strconv.Quote, "%t", "%%",
// "%T" gives the Go type name. Mismatches print Go's forms: "%!d(string=hi)", "%!s(MISSING)",
// "%!(EXTRA string=x)", "%!(NOVERB)", "%!d(BADINDEX)".
//
// A qov::Json operand behaves as the value Go's encoding/json decodes into an interface{}: every number is a
// float64 (so "%v" of 1000000 prints 1e+06 and "%d" of a JSON number prints "%!d(float64=3)": pass an integer for
// "%d"), null is <nil>, an array prints as [a b] and an object as map[k:v] with its keys sorted.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace go {

namespace fmt_detail {

enum class Kind : uint8_t { kNil, kString, kInt, kUint, kFloat, kBool, kJson, kError, kStrings, kDuration };

// One operand, viewed without copying; valid for the duration of the formatting call.
struct Arg {
  Kind kind = Kind::kNil;
  const char* type = "<nil>";  // Go's name of the operand's type, shown by %T and in error forms
  std::string_view str;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  int bits = 64;
  bool b = false;
  const void* ptr = nullptr;  // qov::Json (array or object), qov::Error or std::vector<std::string>
};

Arg json_arg(const qov::Json& j);
Arg error_arg(const qov::Error& e);

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
Arg make_arg(const T& v) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Kind::kBool;
    a.type = "bool";
    a.b = v;
  } else if constexpr (std::is_same_v<U, qov::Json>) {
    return json_arg(v);
  } else if constexpr (std::is_same_v<U, qov::Error>) {
    return error_arg(v);
  } else if constexpr (std::is_same_v<U, std::vector<std::string>>) {
    a.kind = Kind::kStrings;
    a.type = "[]string";
    a.ptr = &v;
  } else if constexpr (IsDuration<U>::value) {
    a.kind = Kind::kDuration;
    a.type = "time.Duration";
    a.i = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return a;
  } else if constexpr (std::is_pointer_v<std::decay_t<U>> &&
                       std::is_convertible_v<const U&, std::string_view>) {
    const char* p = v;
    if (p == nullptr) return a;
    a.kind = Kind::kString;
    a.type = "string";
    a.str = p;
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    a.kind = Kind::kString;
    a.type = "string";
    a.str = std::string_view(v);
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char32_t> || std::is_same_v<U, char16_t> ||
                       std::is_same_v<U, wchar_t> || std::is_same_v<U, char8_t>) {
    a.kind = Kind::kInt;
    a.type = "int32";
    a.i = static_cast<int64_t>(static_cast<std::make_unsigned_t<U>>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Kind::kInt;
    a.type = sizeof(U) == 1 ? "int8" : sizeof(U) == 2 ? "int16" : std::is_same_v<U, int> ? "int" : "int64";
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Kind::kUint;
    a.type = sizeof(U) == 1 ? "uint8" : sizeof(U) == 2 ? "uint16" : std::is_same_v<U, unsigned> ? "uint" : "uint64";
    a.u = static_cast<uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Kind::kFloat;
    a.type = sizeof(U) == 4 ? "float32" : "float64";
    a.bits = sizeof(U) == 4 ? 32 : 64;
    a.f = static_cast<double>(v);
  } else if constexpr (std::is_enum_v<U>) {
    return make_arg(static_cast<std::underlying_type_t<U>>(v));
  } else {
    static_assert(kAlwaysFalse<U>, "go::Sprintf: unsupported operand type");
  }
  return a;
}

std::string sprintf(std::string_view format, const Arg* args, size_t n);
qov::Error errorf(std::string_view format, const Arg* args, size_t n);
std::string sprint(const Arg* args, size_t n);
std::string sprintln(const Arg* args, size_t n);

}  // namespace fmt_detail

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const fmt_detail::Arg a[] = {fmt_detail::make_arg(args)..., fmt_detail::Arg{}};
  return fmt_detail::sprintf(format, a, sizeof...(Args));
}

// fmt.Errorf: every verb is formatted as Sprintf does; "%w" takes a qov::Error, shows its message and makes it the
// cause of the result (the first one when there are several). "%w" of anything else prints "%!w(type=value)".
template <class... Args>
qov::Error Errorf(std::string_view format, const Args&... args) {
  const fmt_detail::Arg a[] = {fmt_detail::make_arg(args)..., fmt_detail::Arg{}};
  return fmt_detail::errorf(format, a, sizeof...(Args));
}

// fmt.Sprint: operands in their %v form, a space between two operands when neither is a text.
template <class... Args>
std::string Sprint(const Args&... args) {
  const fmt_detail::Arg a[] = {fmt_detail::make_arg(args)..., fmt_detail::Arg{}};
  return fmt_detail::sprint(a, sizeof...(Args));
}

// fmt.Sprintln: operands in their %v form separated by spaces, then a line break.
template <class... Args>
std::string Sprintln(const Args&... args) {
  const fmt_detail::Arg a[] = {fmt_detail::make_arg(args)..., fmt_detail::Arg{}};
  return fmt_detail::sprintln(a, sizeof...(Args));
}

void WriteAll(std::FILE* out, std::string_view text);

template <class... Args>
void Fprintf(std::FILE* out, std::string_view format, const Args&... args) {
  WriteAll(out, Sprintf(format, args...));
}
template <class... Args>
void Printf(std::string_view format, const Args&... args) {
  WriteAll(stdout, Sprintf(format, args...));
}
template <class... Args>
void Fprintln(std::FILE* out, const Args&... args) {
  WriteAll(out, Sprintln(args...));
}
template <class... Args>
void Println(const Args&... args) {
  WriteAll(stdout, Sprintln(args...));
}
template <class... Args>
void Fprint(std::FILE* out, const Args&... args) {
  WriteAll(out, Sprint(args...));
}
template <class... Args>
void Print(const Args&... args) {
  WriteAll(stdout, Sprint(args...));
}

}  // namespace go
