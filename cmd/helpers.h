// Small helpers shared by the commands that talk to the server and by the chat: the server client of the
// assembled configuration, JSON printing, field texts of decoded answers, clipping, masking for display.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::cmd {

// The server client of the assembled configuration (its base URL, 15 s a request) and its WebSocket base.
struct Backend {
  api::Client client;
  std::string ws;
};
// A configuration error is returned unchanged.
Result<Backend> backend();

// A server's answer as JSON indented by two blanks and a line end, on standard output, as Go prints a decoded
// value: object keys sorted in byte order, numbers in their shortest form, "<", ">" and "&" inside strings written
// as \u003c, \u003e and \u0026, invalid UTF-8 as U+FFFD.
void printJSON(const Json& value);
// The same text, without printing it.
std::string formatJSON(const Json& value);

// The first `limit` bytes of a text, ending at the last whole character, with "..." in place of the last three
// bytes when the text is longer (a limit below 4 keeps only "..."): a cut line never carries broken UTF-8.
std::string cutBytes(std::string_view text, std::size_t limit);

// The value under `key` in its default text form: strings as they are, numbers in their shortest form (1e+06 from
// a million up), true or false, lists and objects in a bracketed form that is not JSON; "" when the key is missing,
// its value is null, or `object` is no object.
std::string str(const Json& object, std::string_view key);
// The same for a value itself.
std::string str(const Json& value);
// The member `key` of an object (null when absent or not an object).
const Json& member(const Json& object, std::string_view key);
// The object elements of the list under `key` (nothing when it is no list).
std::vector<Json> objectsOf(const Json& object, std::string_view key);

// Standard input is a terminal.
bool isTTY();

// The first text that is not empty, else "".
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// Line breaks become blanks; a text longer than n code points keeps its first n-1 and gets "…" (n is at least 1).
std::string clip(std::string_view text, std::size_t n);

// The text masked for display, with every " — " turned into ": ".
std::string plain(std::string_view text);

// A path inside the home folder as "~/<relative path>" (the home folder itself is "~/."); any other path masked.
std::string tildePath(std::string_view path);

}  // namespace qov::cmd
