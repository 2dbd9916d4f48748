/*
 * Splits styled text into pieces, each either a zero-width escape sequence or one visible
 * character together with the zero-width characters after it. Lines are measured and cut on these
 * pieces, so no character or sequence is ever split. Truncate and Wrap also track which SGR
 * sequences are in force, closing them with a reset where a line ends early; Wrap reopens them on
 * the next row.
 */
#include "internal/tui/toolkit/text.h"

#include "lib/go/text.h"
#include "lib/go/utf8.h"

namespace qov::tui::toolkit {
namespace {

// The length of the escape sequence at the start of `s` (which begins with ESC).
size_t escapeLength(std::string_view s) {
  // A lone ESC at the end is taken whole.
  if (s.size() < 2) return s.size();
  if (s[1] == '[') {
    size_t i = 2;
    while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
    return i < s.size() ? i + 1 : s.size();
  }
  if (s[1] == ']') {
    for (size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  // Any other escape is taken as ESC plus one byte.
  return 2;
}

// One piece of a styled line: an escape sequence, or one character with the zero-width characters after it.
struct Piece {
  std::string_view text;
  bool escape = false;
  int width = 0;
  bool blank = false;
};

bool zeroWidth(char32_t r) {
  return r == 0x200D || (r >= 0xFE00 && r <= 0xFE0F) || (r >= 0x300 && r <= 0x36F) || r == 0x200B ||
         (r >= 0x1F3FB && r <= 0x1F3FF) || (r >= 0xE0020 && r <= 0xE007F);
}

std::vector<Piece> pieces(std::string_view s) {
  std::vector<Piece> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\x1b') {
      size_t n = escapeLength(s.substr(i));
      out.push_back({s.substr(i, n), true, 0, false});
      i += n;
      continue;
    }
    size_t start = i;
    auto d = go::utf8::DecodeRune(s.substr(i));
    i += static_cast<size_t>(d.size);
    bool joined = false;
    // Attach the marks, selectors and joined characters that follow.
    while (i < s.size()) {
      auto n = go::utf8::DecodeRune(s.substr(i));
      if (zeroWidth(n.rune)) {
        joined = joined || n.rune == 0x200D;
        i += static_cast<size_t>(n.size);
        // A zero-width joiner also pulls in the character after it, so a joined emoji sequence
        // stays one piece with one measured width.
        if (n.rune == 0x200D && i < s.size()) {
          auto m = go::utf8::DecodeRune(s.substr(i));
          i += static_cast<size_t>(m.size);
        }
        continue;
      }
      break;
    }
    std::string_view text = s.substr(start, i - start);
    int w = static_cast<int>(go::DisplayWidth(text));
    // blank marks a piece that starts with a plain space, the only break point Wrap uses.
    out.push_back({text, false, w, d.rune == ' '});
  }
  return out;
}

bool isReset(std::string_view esc) { return esc == "\x1b[0m" || esc == "\x1b[m"; }
bool isSGR(std::string_view esc) { return esc.size() >= 3 && esc[1] == '[' && esc.back() == 'm'; }

}  // namespace

int Width(std::string_view text) { return static_cast<int>(go::DisplayWidth(text)); }

int BlockWidth(std::string_view text) {
  int w = 0;
  for (const auto& l : Lines(text)) w = std::max(w, Width(l));
  return w;
}

std::string Truncate(std::string_view line, int width) {
  std::string out;
  int used = 0;
  bool cut = false, open = false;
  for (const auto& p : pieces(line)) {
    if (p.escape) {
      if (!cut) {
        out += p.text;
        // A non-reset SGR marks a style open and a reset closes it, so only a style still open at
        // the cut needs the closing reset.
        if (isSGR(p.text)) open = !isReset(p.text);
      }
      continue;
    }
    if (cut) continue;
    // Once one character does not fit, every later character is skipped even if it is narrower, so
    // the cut stays in one place.
    if (used + p.width > width) {
      cut = true;
      continue;
    }
    out += p.text;
    used += p.width;
  }
  if (cut && open) out += "\x1b[0m";
  return out;
}

std::vector<std::string> Wrap(std::string_view line, int width) {
  if (width <= 0 || Width(line) <= width) return {std::string(line)};
  auto ps = pieces(line);
  std::vector<std::string> out;
  std::string active;  // SGR sequences in force since the last reset
  size_t i = 0;
  while (i < ps.size()) {
    // Find how far this row reaches.
    int used = 0;
    size_t j = i, lastBlank = std::string::npos;
    while (j < ps.size()) {
      if (!ps[j].escape) {
        if (used + ps[j].width > width) break;
        used += ps[j].width;
        if (ps[j].blank) lastBlank = j;
      }
      ++j;
    }
    size_t end = j, next = j;
    // For width 5 over "hello world", "hello" fills the row and the next piece is the blank, so
    // the row is "hello" and the blank is skipped.
    if (j < ps.size() && ps[j].blank) {
      next = j + 1;  // the row ends just before a blank
    } else if (j < ps.size() && lastBlank != std::string::npos && lastBlank > i) {
      end = lastBlank;  // the blank itself is dropped at the break
      next = lastBlank + 1;
    }
    // A character wider than the whole row still gets a row of its own, so the loop always moves
    // forward.
    if (end == i && j == i) end = next = i + 1;  // a character wider than the row
    bool last = true;
    for (size_t k = next; k < ps.size(); ++k) last = last && ps[k].escape;
    // Only escapes remain after this row; taking them now keeps a trailing reset on this row
    // rather than on an empty one.
    if (last) end = next = ps.size();  // closing escapes stay on the last row
    // Each row starts with the styles in force at its start, so a colour set on an earlier row
    // carries over.
    std::string row = active;
    for (size_t k = i; k < next; ++k) {
      if (k < end) row += ps[k].text;
      if (ps[k].escape && isSGR(ps[k].text)) {
        if (isReset(ps[k].text)) active.clear();
        else active += ps[k].text;
      }
    }
    // Closes any style still open, so it does not run past the row's end.
    if (!active.empty()) row += "\x1b[0m";
    out.push_back(std::move(row));
    i = next;
  }
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // The part after the last line feed is always added, so "a\n" gives "a" and "".
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  size_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;
  out.reserve(n);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string PadRight(std::string_view text, int width) {
  std::string out(text);
  int w = Width(text);
  if (w < width) out.append(static_cast<size_t>(width - w), ' ');
  return out;
}

}  // namespace qov::tui::toolkit
