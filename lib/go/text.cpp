/*
 * Text helpers for trimming, clipping, column alignment and terminal display width. AlignColumns
 * splits text into lines of tab-separated cells, and Layout::format sizes each column per block of
 * lines that share it, recursing to the right. The vector overload and TabWriter::Flush both go
 * through the string form. StripANSI and DisplayWidth skip the same escape sequences via
 * escape_length, and DisplayWidth adds up rune_width while folding joiner sequences, variation
 * selectors, skin-tone modifiers and flag pairs into single clusters.
 */
#include "lib/go/text.h"

#include <unicode/uchar.h>

#include "lib/go/utf8.h"

namespace go {

size_t RuneCount(std::string_view text) { return utf8::RuneCount(text); }

std::string TrimSpace(std::string_view text) {
  // begin starts at the end and end at 0, so text that is empty or all white space leaves begin ≥
  // end and returns "".
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    auto [r, size] = utf8::DecodeRune(text.substr(i));
    // An invalid byte decodes as U+FFFD, which is not a space, so it is kept like any other text.
    if (!utf8::IsSpace(r)) {
      if (begin == text.size()) begin = i;
      end = i + static_cast<size_t>(size);
    }
    i += static_cast<size_t>(size);
  }
  if (begin >= end) return "";
  return std::string(text.substr(begin, end - begin));
}

namespace {

struct Cell {
  std::string_view text;
  // A count of code points, not display width.
  size_t width;
};

using Line = std::vector<Cell>;

// widths holds the padded width of each column to the left of the one being formatted; out
// collects the result.
struct Layout {
  std::vector<Line> lines;
  std::vector<bool> newline;  // whether the line ended in a line break
  std::vector<size_t> widths;
  std::string out;

  void write_lines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out += line[j].text;
        // Each cell is padded with spaces to its column's width; a line's final cell never gets a
        // width, so it is left as it is.
        if (j < widths.size() && widths[j] > line[j].width) out.append(widths[j] - line[j].width, ' ');
      }
      if (newline[i]) out += '\n';
    }
  }

  // text/tabwriter's format: finds the blocks of consecutive lines that have a cell in the next column, sizes that
  // column per block and recurses to the right.
  void format(size_t line0, size_t line1) {
    const size_t column = widths.size();
    for (size_t i = line0; i < line1; ++i) {
      // A line with no tab after this column ends the current block; the lines before it are
      // written with the current widths.
      if (column + 1 >= lines[i].size()) continue;
      write_lines(line0, i);
      line0 = i;
      size_t width = 0;
      for (; i < line1; ++i) {
        if (column + 1 >= lines[i].size()) break;
        // Two spaces of minimum gap: cells "a" and "ccc" give width 5, so the lines become "a
        // b" and "ccc  d".
        width = std::max(width, lines[i][column].width + 2);
      }
      widths.push_back(width);
      format(line0, i);
      widths.pop_back();
      line0 = i;
      if (i >= line1) break;
    }
    write_lines(line0, line1);
  }
};

}  // namespace

std::string AlignColumns(std::string_view text) {
  Layout layout;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A trailing newline adds no empty last line, and newline records whether each line gets its
    // break back.
    const bool nl = end != std::string_view::npos;
    if (!nl) end = text.size();
    std::string_view line = text.substr(start, end - start);
    Line cells;
    size_t cs = 0;
    for (;;) {
      const size_t tab = line.find('\t', cs);
      std::string_view cell = line.substr(cs, tab == std::string_view::npos ? std::string_view::npos : tab - cs);
      cells.push_back({cell, utf8::RuneCount(cell)});
      if (tab == std::string_view::npos) break;
      cs = tab + 1;
    }
    layout.lines.push_back(std::move(cells));
    layout.newline.push_back(nl);
    start = end + 1;
  }
  layout.format(0, layout.lines.size());
  return layout.out;
}

// Each line gets a '\n', so the laid-out text splits back into the same number of lines.
std::vector<std::string> AlignColumns(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  const std::string laid = AlignColumns(text);
  std::vector<std::string> out;
  out.reserve(lines.size());
  size_t start = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t end = laid.find('\n', start);
    out.push_back(laid.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Columns are sized over only the text buffered since the last flush.
std::string TabWriter::Flush() {
  std::string out = AlignColumns(buf_);
  buf_.clear();
  return out;
}

std::string Clip(std::string_view text, size_t n) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  // n counts code points, and the cut keeps n-1 of them plus "…", so "abcdef" with n 4 gives
  // "abc…".
  if (utf8::RuneCount(s) <= n) return s;
  // Cut by code points; an invalid byte counts as one and reads back as U+FFFD, as a Go []rune conversion does.
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < s.size() && kept + 1 < n; ++kept) {
    const utf8::Decoded d = utf8::DecodeRune(std::string_view(s).substr(i));
    utf8::AppendRune(out, d.rune);
    i += static_cast<size_t>(d.size);
  }
  out += "…";
  return out;
}

namespace {

// The length of the escape sequence starting at text[i] (an ESC byte).
size_t escape_length(std::string_view text, size_t i) {
  size_t j = i + 1;
  if (j >= text.size()) return 1;
  if (text[j] == '[') {
    ++j;
    while (j < text.size()) {
      const auto c = static_cast<unsigned char>(text[j]);
      ++j;
      if (c >= 0x40 && c <= 0x7E) break;
    }
    return j - i;
  }
  if (text[j] == ']') {
    ++j;
    while (j < text.size()) {
      if (text[j] == '\a') return j + 1 - i;
      if (text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return j - i;
  }
  return 2;
}

bool is_regional_indicator(char32_t r) { return r >= 0x1F1E6 && r <= 0x1F1FF; }
bool is_emoji_modifier(char32_t r) { return r >= 0x1F3FB && r <= 0x1F3FF; }

// Controls are 0 and anything below U+0300 is 1. After that, ICU marks, format and control
// characters are 0, and East Asian Wide, Fullwidth or emoji-presentation characters are 2.
int rune_width(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return 0;
  if (r < 0x300) return 1;
  const auto c = static_cast<UChar32>(r);
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_FORMAT_CHAR:
    case U_CONTROL_CHAR:
      return 0;
    default:
      break;
  }
  if (r >= 0x1160 && r <= 0x11FF) return 0;  // Hangul medial vowels and final consonants join the syllable
  const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

}  // namespace

std::string StripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += escape_length(text, i);
      continue;
    }
    out += text[i++];
  }
  return out;
}

size_t DisplayWidth(std::string_view text) {
  size_t total = 0;
  int last = 0;              // width of the last visible cluster
  bool joined = false;       // the previous code point was U+200D
  bool open_flag = false;    // a regional indicator waits for its pair
  bool have_cluster = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += escape_length(text, i);
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    i += static_cast<size_t>(d.size);
    const char32_t r = d.rune;
    if (r == 0x200D) {
      // A joiner only links when there is a cluster before it; the rune after it then adds
      // nothing.
      joined = have_cluster;
      continue;
    }
    if (joined) {
      joined = false;
      continue;  // part of the previous character's sequence
    }
    // U+FE0F widens a preceding width-1 cluster to 2.
    if (r == 0xFE0F) {
      if (have_cluster && last == 1) {
        total += 1;
        last = 2;
      }
      continue;
    }
    // A skin-tone modifier after a wide cluster adds no width.
    if (is_emoji_modifier(r) && have_cluster && last == 2) continue;
    // Regional indicators pair into one flag of width 2: the first adds 2, the second nothing, and
    // a third starts a new flag.
    if (is_regional_indicator(r)) {
      if (open_flag) {
        open_flag = false;
        continue;
      }
      open_flag = true;
      total += 2;
      last = 2;
      have_cluster = true;
      continue;
    }
    open_flag = false;
    const int w = rune_width(r);
    // Zero-width runes leave last unchanged, so a later U+FE0F still refers to the base character.
    if (w == 0) continue;
    total += static_cast<size_t>(w);
    last = w;
    have_cluster = true;
  }
  return total;
}

}  // namespace go
