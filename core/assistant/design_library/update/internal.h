// What the refresher's files share: the stop of the current runs, reads of the outside web, JSON text forms and
// calls of the neighbouring modules.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "lib/json_fwd.h"

namespace core::assistant::design_library::update {

// Raised when the host stops during a run: the run ends without a failure record.
struct Stopping {};

// The token every request of a run carries; stopped when the host stops.
std::stop_token stop_token();
// Raises Stopping once the host asked the runs to stop.
void stop_point();

// The body of a GET with the UA headers and a 20 s limit, following up to five redirects; nullopt on a failure,
// an error status or a body over 5 MB.
std::optional<std::string> read_page(const std::string& url);

// One line of JSON as Python's json.dumps writes it by default (", ", ": ", non-ASCII as \uXXXX).
std::string json_text(const qov::Json& v);
// Pretty JSON of the stored files: one space per level, non-ASCII kept unless `ascii`; keys sorted when `sorted`.
std::string stored_json(const qov::Json& v, bool ascii = false, bool sorted = false);

// A whole number from an argument: an integer, or a float cut toward zero; TypeError naming `name` otherwise.
int64_t whole(const qov::Json& v, const char* name);
// The first `n` of `count` items as Python's [:n] takes them.
size_t head_count(size_t count, int64_t n);

// Python's str() of a value as texts show it.
std::string text_form(const qov::Json& v);
// v[key] of a record: KeyError when missing, TypeError when `v` is no record.
const qov::Json& member(const qov::Json& v, const char* key);
// v[key] that must be a text.
std::string text_member(const qov::Json& v, const char* key);

// The library's checks, through the registered module when it is loaded (so a test may stand in for it).
qov::Json call_verify(const qov::Json& items, const std::string& folder);
bool call_passed(const qov::Json& checks);

}  // namespace core::assistant::design_library::update
