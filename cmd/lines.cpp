/*
 * Reads standard input with read(2) a byte at a time instead of through a buffered stream, so
 * bytes after the line stay unread. Every reader and prompt here goes through readLine, and the
 * prompts print their label first.
 */
#include "cmd/lines.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::cmd {

std::optional<std::string> readLine() {
  std::cout.flush();
  std::fflush(stdout);
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    // A read cut short by a signal is retried; end of input (0) or an error ends the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string readTrimmedLine() { return go::TrimSpace(readLine().value_or("")); }

std::string readWord() {
  const std::string line = readTrimmedLine();
  const size_t end = line.find_first_of(" \t\v\f");
  return end == std::string::npos ? line : line.substr(0, end);
}

std::string readSecret() {
  termios old{};
  // When input is not a terminal, or its settings can't be read, the line is read with echo as is.
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &old) != 0) return readTrimmedLine();
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return "";
  auto line = readLine();
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  return go::TrimSpace(line.value_or(""));
}

std::string prompt(std::string_view label) {
  go::Printf("  %s", std::string(label));
  return readWord();
}

std::string promptLine(std::string_view label) {
  go::Printf("  %s", std::string(label));
  return readTrimmedLine();
}

std::string promptPassword(std::string_view label) {
  go::Printf("  %s", std::string(label));
  std::string secret = readSecret();
  go::Printf("\n");
  return secret;
}

}  // namespace qov::cmd
