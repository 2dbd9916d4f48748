/*
 * Builds the dashboard's shared styles and formatting helpers. S(), SplashBanner() and the colour
 * tables are function-local statics, so they are built on the first call and the same object is
 * returned afterwards. The formatters combine Style rendering with toolkit::PadRight to line up
 * columns. The parsing and text helpers use only the standard library.
 */
#include "internal/tui/styles.h"

#include <array>
#include <cmath>
#include <cctype>
#include <climits>
#include <ctime>

#include "internal/tui/toolkit/text.h"

namespace qov::tui {

const Styles& S() {
  // The lambda runs once, on the first call, and C++ initialises a function-local static only once
  // even when threads race, so every caller gets this same Styles.
  static const Styles s = [] {
    Styles x;
    x.accent = Style().Foreground("#00FF88").Bold();
    x.text = Style().Foreground("#FAFAFA");
    x.dim = Style().Foreground("#888888");
    x.prompt = Style().Foreground("#00FF88").Bold();
    x.section = Style().Foreground("#7C3AED").Bold().MarginLeft(1);
    x.error = Style().Foreground("#FF4444").Bold();
    x.warning = Style().Foreground("#FFB800");
    x.strongSuccess = Style().Foreground("#00FF88").Bold();
    x.statusBar = Style().Foreground("#888888").Background("#141414").PaddingLeft(1).PaddingRight(1);
    x.success = Style().Foreground("#00FF88");
    x.offline = Style().Foreground("#FF4444");
    x.rule = Style().Foreground("#2A2A2A");
    x.inputBox = Style().RoundedBorder(toolkit::Color::Hex("#2A2A2A")).PaddingLeft(1).PaddingRight(1);
    x.tableHeader = Style().Foreground("#7C3AED").Bold();
    return x;
  }();
  return s;
}

std::string Colored(std::string_view hex, std::string_view text, bool bold) {
  return Style().Foreground(hex).Bold(bold).Render(text);
}

const std::map<std::string, std::string>& StatusColors() {
  static const std::map<std::string, std::string> m = {
      {"idle", "#888888"}, {"thinking", "#FFB800"}, {"speaking", "#00FF88"}, {"busy", "#3B82F6"}};
  return m;
}

const std::map<std::string, std::string>& CategoryColors() {
  static const std::map<std::string, std::string> m = {{"mobile", "#3B82F6"},    {"web", "#22D3EE"},
                                                       {"ml", "#C084FC"},        {"cloud", "#F59E0B"},
                                                       {"marketing", "#F472B6"}, {"general", "#888888"}};
  return m;
}

const std::array<std::string, 6>& BannerLetters() {
  static const std::array<std::string, 6> l = {
      " ██████╗  ██████╗ ██╗   ██╗",
      "██╔═══██╗██╔═══██╗██║   ██║",
      "██║   ██║██║   ██║██║   ██║",
      "██║▄▄ ██║██║   ██║╚██╗ ██╔╝",
      "╚██████╔╝╚██████╔╝ ╚████╔╝ ",
      " ╚══▀▀═╝  ╚═════╝   ╚═══╝  ",
  };
  return l;
}

const std::string& SplashBanner() {
  // Each letter line is coloured separately and indented by two blanks, and the tag line goes
  // after one empty line.
  static const std::string s = [] {
    std::string out;
    for (size_t i = 0; i < BannerLetters().size(); ++i) {
      // The newline goes before every line but the first, so six lines give five newlines, and the
      // "\n\n" below then leaves exactly one blank line.
      if (i) out += '\n';
      out += "  " + Colored("#00FF88", BannerLetters()[i]);
    }
    out += "\n\n  " + Colored("#888888", "Build anything with AI agents.");
    return out;
  }();
  return s;
}

// The styled text is padded, not the raw text, so formatField and the template list can line up
// columns after colouring.
std::string Cell(const std::string& styled, int width) { return toolkit::PadRight(styled, width); }

std::string formatField(std::string_view label, std::string_view value) {
  // Example: "Name" becomes "Name:", five columns padded with seven blanks to twelve, followed by
  // one blank and the value.
  return "  " + Cell(Colored("#7C3AED", std::string(label) + ":", true), 12) + " " + S().text.Render(value);
}

std::string formatUnixTime(double unixSeconds) {
  // Zero means no time, so it gives a blank column instead of the clock time of the epoch.
  if (unixSeconds == 0) return std::string(10, ' ');
  // floor drops the fraction, so 90.7 is treated as 90 whole seconds.
  std::time_t t = static_cast<std::time_t>(std::floor(unixSeconds));
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // "HH:MM:SS" and its terminator take nine bytes, which this buffer holds.
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string Cut(std::string_view text, size_t limit, size_t keep) {
  // Example with limit 10 and keep 7: a 12-byte text becomes its first 7 bytes plus "...", 10
  // bytes in all, while a 10-byte text comes back whole.
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, keep)) + "...";
}

std::optional<int64_t> ParseID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  // A leading sign is consumed here, and the check below rejects a sign with no digits after it.
  if (text[0] == '+' || text[0] == '-') {
    neg = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Rejects a digit before v*10+d could pass INT64_MAX, and the division keeps the check itself
    // from overflowing. Example: with v 922337203685477580 the digit 7 passes, since the limit is
    // 922337203685477580, but 8 fails against 922337203685477579.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // The sign is applied last, so results range from -INT64_MAX to INT64_MAX.
  return neg ? -v : v;
}

std::string ErrorLine(std::string_view prefix, const qov::Error& err) {
  return S().error.Render(std::string(prefix) + err.message());
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
  // which the C library does not accept.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string JoinWords(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    // A from past the end gives an empty string, and the blank goes before each taken word except
    // the first.
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace qov::tui
