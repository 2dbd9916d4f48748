// Pictures with transparency in memory: 8-bit RGBA rows (straight alpha), PNG in and out through libpng, crop,
// paste, fill, the box of what is visible, flattening to RGB, and Lanczos-3 resizing on premultiplied alpha.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/png.h"

namespace qov::image {

// A rectangle of pixels: columns left..right-1, rows top..bottom-1.
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Box&) const = default;
};

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;  // width * height * 4 bytes (R, G, B, A), rows top to bottom, alpha not premultiplied

  // A picture of `width` by `height` pixels, every one `rgba` (0xRRGGBBAA; fully clear by default).
  static Rgba blank(int width, int height, uint32_t rgba = 0);
  uint8_t* at(int x, int y) { return px.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Any PNG (palette, grey, 16-bit, with or without alpha) as 8-bit RGBA. py::ValueError for bytes that are not a
// PNG or a damaged one.
Rgba decode_png(std::string_view bytes);
// The picture as an RGBA PNG at zlib's default compression.
std::string encode_png(const Rgba& image);

// The part of `image` inside `box`, which is clamped to the picture (an empty box gives a 0 by 0 picture).
Rgba crop(const Rgba& image, Box box);
// Copies `src` into `dst` with its top-left corner at (x, y), replacing the pixels it covers; what falls outside
// `dst` is cut off.
void paste(Rgba& dst, const Rgba& src, int x, int y);
// Sets every pixel of `box` (clamped to the picture) to `rgba` (0xRRGGBBAA).
void fill(Rgba& image, Box box, uint32_t rgba);
// The smallest box holding every pixel whose alpha is `threshold` or more; none when there is no such pixel.
std::optional<Box> alpha_box(const Rgba& image, uint8_t threshold);
// The picture laid over an opaque background colour (0xRRGGBB).
png::Image to_rgb(const Rgba& image, uint32_t background = 0);

// The picture resized to `width` by `height` (each at least 1) with a Lanczos-3 filter whose support widens by
// the shrink factor, on premultiplied alpha (so clear pixels lend no colour to their neighbours).
Rgba resize_lanczos3(const Rgba& image, int width, int height);

}  // namespace qov::image
