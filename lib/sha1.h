// SHA-1 of a text, for names other programs derive the same way (git's object names, stable short keys). Not for
// anything that must resist a forger.
#pragma once

#include <string>
#include <string_view>

namespace qov {

// The SHA-1 of `data` as 40 lower-case hex digits.
std::string sha1_hex(std::string_view data);

}  // namespace qov
