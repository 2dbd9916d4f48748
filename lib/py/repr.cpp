/*
 * Builds Python-style repr text. repr_str quotes and escapes UTF-8 text, and repr_into walks a
 * JSON value recursively, writing Python literals for each kind of value. printable and hex_escape
 * decide which code points stay literal and how the others are written. str returns strings
 * unquoted and everything else as its repr. ascii re-reads finished repr output and escapes each
 * code point from U+0080.
 */
#include "lib/py/repr.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "lib/py/num.h"
#include "lib/py/utf8.h"

namespace py {
namespace {

// Space is kept literal even though its category is Zs; other separators and control, format,
// surrogate, private-use or unassigned code points are escaped.
bool printable(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

void hex_escape(std::string& out, char32_t c) {
  char buf[16];
  if (c <= 0xFF) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
  } else if (c <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buf;
}

void repr_into(std::string& out, const qov::Json& v) {
  using T = qov::Json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out += "None"; return;
    case T::boolean: out += v.get<bool>() ? "True" : "False"; return;
    case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case T::number_float: out += repr(v.get<double>()); return;
    case T::string: out += repr_str(v.get_ref<const std::string&>()); return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        repr_into(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      // Keys come out in the order items() yields them; each key is a JSON string, so repr_str
      // quotes it.
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += repr_str(key);
        out += ": ";
        repr_into(out, item);
      }
      out += '}';
      return;
    }
    // Binary payloads print like Python bytes: backslash and ' are escaped, 0x20..0x7E stay
    // literal, and every other byte becomes \xNN.
    case T::binary: {
      out += "b'";
      for (auto byte : v.get_binary()) {
        char buf[8];
        if (byte == '\\' || byte == '\'') {
          out += '\\';
          out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
          out += static_cast<char>(byte);
        } else {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(byte));
          out += buf;
        }
      }
      out += '\'';
      return;
    }
  }
}

}  // namespace

std::string repr_str(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when the text has a single quote and no double quote; a text
  // holding both keeps ' and escapes each ' inside.
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  utf8::Reader r(s);
  while (!r.done()) {
    char32_t c = r.next();
    // Only the chosen quote is escaped, so the other quote character stays literal.
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      hex_escape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (printable(c)) {
      utf8::append(out, c);
    } else {
      hex_escape(out, c);
    }
  }
  out += quote;
  return out;
}

std::string repr(const qov::Json& v) {
  std::string out;
  repr_into(out, v);
  return out;
}

std::string str(const qov::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return repr(v);
}

// Works on the finished repr, so quotes and escapes are already in place; only the code points
// from U+0080 that repr left literal are still to escape.
std::string ascii(const qov::Json& v) {
  std::string r = repr(v);
  std::string out;
  out.reserve(r.size());
  utf8::Reader rd(r);
  while (!rd.done()) {
    char32_t c = rd.next();
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      hex_escape(out, c);
    }
  }
  return out;
}

}  // namespace py
