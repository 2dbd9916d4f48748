// Styles of terminal text: 24-bit colours (shown as the nearest of the 256 colours unless the terminal says it
// takes 24-bit colour), bold, a left margin, inner space, a rounded border and a set width that wraps the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qov::tui::toolkit {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  // "#RRGGBB" (the '#' may be left out); anything else reads as black.
  static Color Hex(std::string_view hex);
  bool operator==(const Color&) const = default;
};

enum class ColorMode { TrueColor, ANSI256 };

// The mode of this terminal: 24-bit when COLORTERM is "truecolor" or "24bit", else 256 colours.
ColorMode DetectColorMode();
// The mode every style renders with (detected once unless set).
ColorMode CurrentColorMode();
void SetColorMode(ColorMode mode);

// The index of the 256-colour palette nearest to the colour (the 6x6x6 cube or the grey ramp).
int Nearest256(Color c);

class Style {
 public:
  Style& Foreground(Color c) { fg_ = c; return *this; }
  Style& Foreground(std::string_view hex) { return Foreground(Color::Hex(hex)); }
  Style& Background(Color c) { bg_ = c; return *this; }
  Style& Background(std::string_view hex) { return Background(Color::Hex(hex)); }
  Style& Bold(bool on = true) { bold_ = on; return *this; }
  Style& MarginLeft(int n) { margin_left_ = n; return *this; }
  Style& PaddingLeft(int n) { pad_left_ = n; return *this; }
  Style& PaddingRight(int n) { pad_right_ = n; return *this; }
  Style& RoundedBorder(std::optional<Color> color = std::nullopt) {
    border_ = true;
    border_fg_ = color;
    return *this;
  }
  // The width of the text block with its inner space (the border and the margin come on top); longer lines wrap.
  Style& Width(int n) { width_ = n; return *this; }

  // The text drawn in the style. Every line of a text of several lines is drawn alike; styles inside the text keep
  // their own look and this style's look comes back after each of their resets. An empty text with nothing around
  // it stays empty.
  std::string Render(std::string_view text) const;

  // The escape sequence that starts this style's look ("" when it has none).
  std::string Sequence() const;

 private:
  std::optional<Color> fg_, bg_, border_fg_;
  bool bold_ = false, border_ = false;
  int margin_left_ = 0, pad_left_ = 0, pad_right_ = 0, width_ = 0;
};

// The reset sequence that ends every styled piece.
inline constexpr std::string_view kReset = "\x1b[0m";

}  // namespace qov::tui::toolkit
