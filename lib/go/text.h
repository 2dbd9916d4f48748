// Text layout as the command line prints it: tab-separated columns (Go's text/tabwriter with padding 2), clipping
// to a number of characters, code point counts and the display width of styled terminal text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace go {

// strings.TrimSpace: `text` without its leading and trailing white space, as Unicode defines it (ASCII space, tab,
// line breaks, vertical tab and form feed, U+0085, U+00A0 and the other Unicode spaces). Invalid UTF-8 is kept.
std::string TrimSpace(std::string_view text);

// The number of code points (an invalid byte counts as one).
size_t RuneCount(std::string_view text);

// Lays out tab-separated cells as text/tabwriter.NewWriter(w, 0, 0, 2, ' ', 0) does: a cell is the text before a
// tab; each cell is padded with spaces to the widest cell of its column plus 2, widths counted in code points; the
// text after a line's last tab is not part of a column and is written unpadded. A column spans the consecutive
// lines that have a cell in it, so a line without tabs separates two tables. Line breaks are kept as they are.
std::string AlignColumns(std::string_view text);
// The same over lines given without their line breaks; returns the laid-out lines.
std::vector<std::string> AlignColumns(const std::vector<std::string>& lines);

// Collects written text and lays it out on Flush, like a tabwriter over a string.
class TabWriter {
 public:
  void Write(std::string_view text) { buf_ += text; }
  // The aligned text of everything written since the last Flush.
  std::string Flush();

 private:
  std::string buf_;
};

// `clip`: line breaks become spaces; a text of at most n code points is returned whole, a longer one is cut to its
// first n-1 code points followed by "…".
std::string Clip(std::string_view text, size_t n);

// Terminal escape sequences (CSI "ESC [ ... final", OSC "ESC ] ... BEL or ESC \", and two-byte ESC sequences)
// removed.
std::string StripANSI(std::string_view text);

// The number of terminal cells the text takes: escape sequences take none, East Asian wide and full-width
// characters and emoji take two, combining marks, zero-width characters, variation selectors and controls take
// none, a character joined to the previous one by U+200D takes none, and a regional-indicator pair (a flag) takes
// two.
size_t DisplayWidth(std::string_view text);

}  // namespace go
