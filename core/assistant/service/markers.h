// The markers of an agent's reply that a run acts on: "[CREATE_FILE: path]" ... "[/CREATE_FILE]", "[EDIT_FILE:"
// (one line "path | old | new", or a block of "<<<"/"OLD" and "<<<"/"NEW" parts closed by "[/EDIT_FILE]"),
// "[SHELL: command]", "[SEARCH: query]" and "[TOOL:name key="value" ...]".
//
// A reply is hostile input: it is read in one pass, in time linear in its length whatever it holds (unclosed
// blocks, unclosed quotes, deep JSON), and it is cut to MAX_REPLY_BYTES before it is read. A malformed marker is
// reported with the reason and never acted on.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace core::assistant::service {

using qov::Json;

// The longest reply that is read, in bytes; the rest is dropped (and the run says so).
inline constexpr size_t MAX_REPLY_BYTES = 2 * 1024 * 1024;
// The deepest JSON value a tool argument may hold.
inline constexpr size_t MAX_MARKER_JSON_DEPTH = 256;
// The longest path a file marker names, in bytes.
inline constexpr size_t MAX_MARKER_PATH = 1024;
// The most malformed markers one reading reports; the ones past it are only counted (a reply packed with broken
// openings would otherwise give a report tens of times its own size, and a refusal line and event for each).
inline constexpr size_t MAX_MALFORMED_MARKERS = 100;

// One "[TOOL:name key="value" key='<JSON>' ...]" marker of an agent's reply: the tool name, its arguments in order
// (a double-quoted value as text, a single-quoted one as the JSON value it holds), the marker's text and where it
// stands in the reply (bytes). A malformed marker carries the reason in `error` and is never run.
struct ToolMarker {
  std::string name;
  Json args;  // an object in every ToolMarker that parse_tool_markers gives
  std::string text;
  size_t start = 0;
  size_t end = 0;
  std::string error;
};

enum class MarkerKind { CreateFile, EditFile, Shell, Search, Tool };

// The word of a kind as a marker writes it: "CREATE_FILE", "EDIT_FILE", "SHELL", "SEARCH", "TOOL".
const char* marker_word(MarkerKind kind);

struct Marker {
  MarkerKind kind = MarkerKind::Tool;
  size_t start = 0;  // bytes of the reply, its "[" ...
  size_t end = 0;    // ... to just past its last "]"
  std::string text;  // its first line, at most 120 characters, as a report shows it
  std::string error; // why it is malformed; empty for a good one
  std::string path;  // CREATE_FILE, EDIT_FILE: as written (trimmed)
  std::string body;  // CREATE_FILE: the content; SHELL: the command; SEARCH: the query
  std::string old_text, new_text;  // EDIT_FILE
  ToolMarker tool;   // TOOL: its name and arguments (its text, place and error are the ones above)
};

// Every marker of `reply` in order, the first MAX_MALFORMED_MARKERS malformed ones among them; `unreported` (when
// given) gets how many malformed markers came past those. The content of a file block is never read for markers (a
// file may well mention one). Linear in the reply's length.
std::vector<Marker> parse_markers(std::string_view reply, size_t* unreported = nullptr);

// A "[TOOL:" marker as the tool runner takes it: its name and arguments (an object, empty when the marker is
// malformed) with its text, place and error.
ToolMarker tool_marker(Marker m);

// The "[TOOL:" markers of `reply` alone, in order (the same reading as parse_markers).
std::vector<ToolMarker> parse_tool_markers(const std::string& reply, size_t* unreported = nullptr);

// `reply` cut to MAX_REPLY_BYTES at a character boundary; `cut` says whether anything was dropped.
std::string_view capped_reply(std::string_view reply, bool* cut = nullptr);

}  // namespace core::assistant::service
