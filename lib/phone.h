// Phone numbers read by libphonenumber, which only libqov_phone.so links (lib/phone/): phone.cpp opens that library on
// the first read. A number written in international form, with the facts the time-zone and place look-ups need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qov::phone {

struct Reading {
  std::string e164;          // the number as the library writes it in E.164 form
  int country_code = 0;      // the country calling code (1 for the North American plan)
  bool known_type = false;   // the library can tell the number's type (fixed line, mobile, toll free, ...)
  bool geographical = false; // the type is one tied to a place in its country
  std::string description;   // the English description of where the number belongs ("New Jersey", "Canada"), or ""
};

// Reads `text` as an international number (with its "+" and country code; no default region). Nothing when the
// library cannot parse it. Safe on any thread. A program that cannot open libqov_phone.so stops with the reason.
std::optional<Reading> read_international(std::string_view text);

}  // namespace qov::phone
