// Answers typed at the command's prompts: whole lines of standard input, read a byte at a time so that nothing
// after the line is taken from the next reader, and secrets read without echo on a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qov::cmd {

// Flushes standard output, then reads one line of standard input without its line end; nothing at the end of the
// input with nothing read (a last line without a line end still counts).
std::optional<std::string> readLine();
// The line with surrounding white space removed ("" at the end of the input).
std::string readTrimmedLine();
// The first white-space-separated word of the line ("" for an empty line or the end of the input).
std::string readWord();
// A line typed without echo when standard input is a terminal; from a pipe the next line. Surrounding white space removed; "" when reading fails.
std::string readSecret();

// `label` after two spaces, then the answer's first word.
std::string prompt(std::string_view label);
// `label` after two spaces, then the whole answer, trimmed.
std::string promptLine(std::string_view label);
// `label` after two spaces, then a secret answer, then a line end.
std::string promptPassword(std::string_view label);

}  // namespace qov::cmd
