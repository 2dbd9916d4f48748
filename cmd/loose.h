// Reading loose JSON answers: a member of the wrong type counts as absent, lists of objects skip other elements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace qov::cmd::loose {

// The member `key` of an object (null when `obj` is no object or lacks it).
const Json& member(const Json& obj, std::string_view key);
// The member in its plain text form: a text as it is, a number or truth value as Go's %v prints it, "" when
// absent or null.
std::string text(const Json& obj, std::string_view key);
// A number member, or nothing.
std::optional<double> number(const Json& obj, std::string_view key);
// A number member cut to a whole number toward zero, or `fallback`.
int64_t whole(const Json& obj, std::string_view key, int64_t fallback = 0);
// True only for the truth value true.
bool yes(const Json& obj, std::string_view key);
// The object elements of a list member.
std::vector<Json> objects(const Json& obj, std::string_view key);
// The text elements of a list member.
std::vector<std::string> texts(const Json& obj, std::string_view key);

}  // namespace qov::cmd::loose
