// Styled terminal text measured and cut by the cells it takes on screen: escape sequences take none, and the
// width of every visible character is go::DisplayWidth's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qov::tui::toolkit {

// Cells the text takes (escape sequences not counted).
int Width(std::string_view text);
// The widest line of a text split at line feeds.
int BlockWidth(std::string_view text);

// The text cut to at most `width` cells; the styles it opened are closed with a reset when anything was cut.
std::string Truncate(std::string_view line, int width);

// One line broken into lines of at most `width` cells: at the last blank that fits when there is one, else in the
// middle of the word; a style open at a break is closed at the end of the line and opened again on the next one.
// A width of 0 or less gives the line unchanged.
std::vector<std::string> Wrap(std::string_view line, int width);

// Splits at line feeds ("" gives one empty line).
std::vector<std::string> Lines(std::string_view text);
// Joins with line feeds.
std::string JoinLines(const std::vector<std::string>& lines);

// `text` followed by blanks up to `width` cells (never cut).
std::string PadRight(std::string_view text, int width);

}  // namespace qov::tui::toolkit
