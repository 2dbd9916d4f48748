/*
 * Turns a Style into SGR escape codes and lays out styled text blocks. The colour mode is read
 * from COLORTERM on first use and cached in an atomic, so later colour codes use that mode unless
 * SetColorMode replaces it; 256-colour output goes through Nearest256. Style::Render splits and
 * wraps the text and pads each line. It reapplies the style after every inner reset, then adds the
 * border and the margin.
 */
#include "internal/tui/toolkit/style.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "internal/tui/toolkit/text.h"

namespace qov::tui::toolkit {
namespace {

// -1 means not yet detected; otherwise it holds a ColorMode cast to int.
std::atomic<int> g_mode{-1};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string colorCode(Color c, bool background) {
  std::string out = background ? "48;" : "38;";
  if (CurrentColorMode() == ColorMode::TrueColor) {
    out += "2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
  } else {
    out += "5;" + std::to_string(Nearest256(c));
  }
  return out;
}

// Every reset inside `text` followed by `seq`, and `seq` in front, so that the style holds across inner styles.
std::string styled(std::string_view text, const std::string& seq) {
  if (seq.empty()) return std::string(text);
  std::string out = seq;
  size_t start = 0;
  while (true) {
    size_t r = text.find(kReset, start);
    if (r == std::string_view::npos) break;
    out.append(text.substr(start, r + kReset.size() - start));
    start = r + kReset.size();
    // No sequence is reopened after a reset that ends the text, so a text ending in its own reset
    // gets no empty styled tail.
    if (start < text.size()) out += seq;
  }
  out.append(text.substr(start));
  // Adds the closing reset unless the output already ends with one, for example the text's own
  // trailing reset.
  if (out.size() < kReset.size() || out.compare(out.size() - kReset.size(), kReset.size(), kReset) != 0) out += kReset;
  return out;
}

}  // namespace

Color Color::Hex(std::string_view hex) {
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  if (hex.size() != 6) return {};
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = hexDigit(hex[static_cast<size_t>(i)]);
    if (v[i] < 0) return {};
  }
  return {static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
          static_cast<uint8_t>(v[4] * 16 + v[5])};
}

ColorMode DetectColorMode() {
  const char* ct = std::getenv("COLORTERM");
  std::string v = ct ? ct : "";
  return (v == "truecolor" || v == "24bit") ? ColorMode::TrueColor : ColorMode::ANSI256;
}

ColorMode CurrentColorMode() {
  int m = g_mode.load();
  // Detection runs only while nothing is stored, so SetColorMode called before the first use skips
  // it.
  if (m < 0) {
    m = static_cast<int>(DetectColorMode());
    g_mode.store(m);
  }
  return static_cast<ColorMode>(m);
}

void SetColorMode(ColorMode mode) { g_mode.store(static_cast<int>(mode)); }

int Nearest256(Color c) {
  static const int steps[6] = {0, 95, 135, 175, 215, 255};
  auto level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      // Strict < keeps the lower level on a tie: 115 is 20 from both 95 and 135 and maps to level
      // 1 (95).
      if (std::abs(steps[i] - v) < std::abs(steps[best] - v)) best = i;
    }
    return best;
  };
  int r = level(c.r), g = level(c.g), b = level(c.b);
  auto dist = [&](int R, int G, int B) {
    return (R - c.r) * (R - c.r) + (G - c.g) * (G - c.g) + (B - c.b) * (B - c.b);
  };
  int cube = 16 + 36 * r + 6 * g + b;
  int cubeDist = dist(steps[r], steps[g], steps[b]);
  // The grey ramp 232..255: 8, 18, ..., 238.
  int avg = (c.r + c.g + c.b) / 3;
  // Rounds to the nearest grey step: avg 100 gives (100-8+5)/10 = 9, grey 98, index 241.
  int gi = avg < 8 ? 0 : (avg > 238 ? 23 : (avg - 8 + 5) / 10);
  if (gi > 23) gi = 23;
  int gv = 8 + 10 * gi;
  // The grey wins only when it is strictly closer than the cube colour.
  return dist(gv, gv, gv) < cubeDist ? 232 + gi : cube;
}

std::string Style::Sequence() const {
  std::string codes;
  auto add = [&](const std::string& c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (bold_) add("1");
  if (fg_) add(colorCode(*fg_, false));
  if (bg_) add(colorCode(*bg_, true));
  return codes.empty() ? "" : "\x1b[" + codes + "m";
}

std::string Style::Render(std::string_view text) const {
  // Only a style with no layout may skip splitting; text of several lines still goes through the
  // loop so each line is styled on its own.
  const bool plain = width_ <= 0 && pad_left_ == 0 && pad_right_ == 0 && !border_ && margin_left_ == 0;
  const std::string seq = Sequence();
  if (plain) {
    if (text.empty()) return "";
    if (text.find('\n') == std::string_view::npos) return styled(text, seq);
  }
  std::vector<std::string> lines;
  // The set width includes the inner space, so the text gets the rest, never less than one cell.
  const int inner = width_ > 0 ? std::max(1, width_ - pad_left_ - pad_right_) : 0;
  for (const auto& l : Lines(text)) {
    if (inner > 0) {
      for (auto& w : Wrap(l, inner)) lines.push_back(std::move(w));
    } else {
      lines.push_back(l);
    }
  }
  int blockWidth = inner;
  // A character wider than the row, or a line with no width set, can exceed inner; the block grows
  // to the widest line.
  for (const auto& l : lines) blockWidth = std::max(blockWidth, toolkit::Width(l));
  // Without a block, lines keep their own widths and are not padded, as with plain text of several
  // lines or a margin alone.
  const bool block = width_ > 0 || pad_left_ > 0 || pad_right_ > 0 || border_;
  // Each line: inner space, the text filled to the block's width, inner space, all in the style's look.
  std::vector<std::string> out;
  out.reserve(lines.size() + 2);
  for (const auto& l : lines) {
    std::string body(static_cast<size_t>(pad_left_), ' ');
    body += block ? PadRight(l, blockWidth) : l;
    body.append(static_cast<size_t>(pad_right_), ' ');
    out.push_back(styled(body, seq));
  }
  if (border_) {
    Style edge;
    if (border_fg_) edge.Foreground(*border_fg_);
    const int full = blockWidth + pad_left_ + pad_right_;
    std::string bar;
    // The bar spans padding and text: width 10 with padding 1+1 gives 8 text cells and a bar of
    // 10.
    for (int i = 0; i < full; ++i) bar += "─";
    std::vector<std::string> boxed;
    boxed.push_back(edge.Render("╭" + bar + "╮"));
    const std::string side = edge.Render("│");
    for (auto& l : out) boxed.push_back(side + l + side);
    boxed.push_back(edge.Render("╰" + bar + "╯"));
    out = std::move(boxed);
  }
  if (margin_left_ > 0) {
    const std::string margin(static_cast<size_t>(margin_left_), ' ');
    for (auto& l : out) l = margin + l;
  }
  return JoinLines(out);
}

}  // namespace qov::tui::toolkit
