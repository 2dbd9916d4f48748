// The dashboard's look: its styles and colour tables, the splash banner, and the two shared formatters.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "internal/tui/toolkit/style.h"
#include "lib/error.h"

namespace qov::tui {

using toolkit::Style;

struct Styles {
  Style accent, text, dim, prompt, section, error, warning, strongSuccess, statusBar, success, offline, rule,
      inputBox, tableHeader;
};
// Made once, on first use.
const Styles& S();

// A single colour (and bold) without a named style.
std::string Colored(std::string_view hex, std::string_view text, bool bold = false);

// "idle", "thinking", "speaking", "busy" -> colour.
const std::map<std::string, std::string>& StatusColors();
// "mobile", "web", "ml", "cloud", "marketing", "general" -> colour.
const std::map<std::string, std::string>& CategoryColors();

// The product's name in six lines of block letters (plain text, one line each).
const std::array<std::string, 6>& BannerLetters();
// The splash: the six letter lines in #00FF88 after two blanks each, then a blank line and the tag line.
const std::string& SplashBanner();

// "  %-12s %s": the label and ":" in bold #7C3AED filled to 12 columns, one blank, the value in the text style.
std::string formatField(std::string_view label, std::string_view value);
// Ten blanks for 0; else the local time of day "15:04:05" of the whole seconds.
std::string formatUnixTime(double unixSeconds);

// The first `keep` bytes and "..." when the text is longer than `limit` bytes.
std::string Cut(std::string_view text, size_t limit, size_t keep);
// A styled cell filled with blanks to `width` columns by its visible width.
std::string Cell(const std::string& styled, int width);

// The refusal of the commands that need a selected project.
inline constexpr const char* kNoProject = "No project selected. Use /select <id> first.";

// A decimal integer with an optional sign, as a whole text; nothing otherwise.
std::optional<int64_t> ParseID(std::string_view text);
// `prefix` and the error's text, in the error style.
std::string ErrorLine(std::string_view prefix, const qov::Error& err);
// Lower-cased ASCII.
std::string Lower(std::string_view text);
// The words joined by single blanks, from `from` on.
std::string JoinWords(const std::vector<std::string>& words, size_t from = 0);

}  // namespace qov::tui
