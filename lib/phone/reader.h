// The interface of libqov_phone.so, the one library that links libphonenumber (with protobuf, abseil and the
// geocoder's tables: twenty shared objects and nearly half a million relocations). The programs do not link it:
// lib/phone.cpp opens it on the first number read, so a start that reads none does not load any of them.
//
// The interface is plain C so that nothing of the library's C++ types crosses it.
#pragma once

#include <stddef.h>

extern "C" {

// What a read gives back. The caller sets `e164` and `description` to its own targets and `put_text` to the function
// that stores a text into one of them; the library sets the other fields and calls `put_text` once for each text.
struct qov_phone_reading {
  int country_code;  // the country calling code (1 for the North American plan)
  int known_type;    // 1 when the library can tell the number's type (fixed line, mobile, toll free, ...)
  int geographical;  // 1 when that type is one tied to a place in its country
  void* e164;        // the number in E.164 form
  void* description; // the English description of where the number belongs, or ""
  void (*put_text)(void* target, const char* data, size_t size);
};

// Reads `text` (`size` bytes, UTF-8) as an international number, with no default region: 1 when it is one (`out`
// filled in), 0 when the library cannot parse it, -1 when the library failed (out of memory, ...).
typedef int (*qov_phone_read_international_fn)(const char* text, size_t size, qov_phone_reading* out);

}  // extern "C"

// The library's file name and the name of its one function.
#define QOV_PHONE_LIBRARY "libqov_phone.so"
#define QOV_PHONE_READ_INTERNATIONAL "qov_phone_read_international"
