/*
 * Holds pictures as packed 8-bit RGBA rows and does the pixel work on them. libpng's simplified
 * API converts PNG bytes to and from that layout. Crop, paste and fill first clamp their boxes to
 * the picture, and alpha_box and to_rgb scan the alpha bytes. Resizing runs in two separable
 * passes: taps_for precomputes, for each output column and each output row, an input run and its
 * normalised Lanczos-3 weights. A horizontal pass then writes premultiplied floats for only the
 * input rows needed, and a vertical pass blends those back into straight-alpha bytes.
 */
#include "lib/image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/py/errors.h"

namespace qov::image {

namespace {

// Clamps left and top into 0..size, then right and bottom into left..size and top..size, so
// width() and height() are never negative. For example, {left -5, top 3, right 10, bottom 2} on an
// 8 by 6 picture becomes {0, 3, 8, 3}: 8 wide and 0 high.
Box clamp_box(Box b, int width, int height) {
  b.left = std::clamp(b.left, 0, width);
  b.right = std::clamp(b.right, b.left, width);
  b.top = std::clamp(b.top, 0, height);
  b.bottom = std::clamp(b.bottom, b.top, height);
  return b;
}

// Writes 0xRRGGBBAA as the bytes R, G, B, A, most significant byte first.
void put_rgba(uint8_t* p, uint32_t rgba) {
  p[0] = static_cast<uint8_t>(rgba >> 24);
  p[1] = static_cast<uint8_t>(rgba >> 16);
  p[2] = static_cast<uint8_t>(rgba >> 8);
  p[3] = static_cast<uint8_t>(rgba);
}

// The weights of one output pixel over a run of input pixels starting at `first`.
struct Taps {
  int first = 0;
  int count = 0;
  size_t at = 0;  // where its weights start in the shared weight list
};

// Lanczos with a = 3, sinc(x) * sinc(x / 3) written as 3 sin(pi x) sin(pi x / 3) / (pi x)^2. Near
// 0 it returns the limit 1 rather than dividing by almost zero, and from |x| = 3 on it is 0.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each of `out` pixels resampled from `in`: which input pixels it reads and with what weights (summing to 1).
// Shrinking by s widens the kernel by s, so every input pixel is read.
void taps_for(int in, int out, std::vector<Taps>& taps, std::vector<float>& weights) {
  // scale is input pixels per output pixel. stretch stays 1 when enlarging and equals the shrink
  // factor otherwise. For in 100 and out 50, scale is 2, stretch is 2 and support is 6 input
  // pixels on each side.
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);
  const double support = 3.0 * stretch;
  taps.resize(out);
  weights.clear();
  std::vector<double> w;
  for (int i = 0; i < out; ++i) {
    // Centre of output pixel i in input coordinates; lo and hi round the window edges and clip
    // them to the picture. In the 100 to 50 case with i = 0, center is 1.0, lo = floor(-4.5) = -5
    // is clipped to 0, and hi = floor(7.5) = 7, so inputs 0 to 6 are read.
    const double center = (i + 0.5) * scale;
    const int lo = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(center + support + 0.5)), in);
    w.clear();
    double sum = 0;
    for (int j = lo; j < hi; ++j) {
      // Distances run between pixel centres and are divided by stretch, so when shrinking the
      // kernel covers stretch times as many input pixels.
      const double v = lanczos3((j + 0.5 - center) / stretch);
      w.push_back(v);
      sum += v;
    }
    taps[i] = {lo, static_cast<int>(w.size()), weights.size()};
    // Dividing by the sum makes each output's weights add up to 1 even where an edge cut the
    // window short; a zero sum gives all-zero weights instead of a division by zero.
    for (double v : w) weights.push_back(static_cast<float>(sum != 0 ? v / sum : 0));
  }
}

// Rounds to nearest and clamps to 0..255, since the kernel's negative lobes can push a sum below 0
// or above 255.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Rgba Rgba::blank(int width, int height, uint32_t rgba) {
  Rgba image;
  image.width = std::max(width, 0);
  image.height = std::max(height, 0);
  image.px.resize(static_cast<size_t>(image.width) * image.height * 4);
  for (size_t i = 0; i < image.px.size(); i += 4) put_rgba(&image.px[i], rgba);
  return image;
}

Rgba decode_png(std::string_view bytes) {
  png_image info;
  // The simplified libpng API needs a zeroed png_image with only version set before begin_read; on
  // failure its message holds libpng's reason.
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) {
    throw py::ValueError(std::string("cannot read the picture: ") + info.message);
  }
  // Asking for RGBA after the header is read makes finish_read convert any source format to 8-bit
  // RGBA. PNG_IMAGE_SIZE then gives the bytes for tightly packed rows, which matches the row
  // stride 0 passed below.
  info.format = PNG_FORMAT_RGBA;
  Rgba image;
  image.width = static_cast<int>(info.width);
  image.height = static_cast<int>(info.height);
  image.px.resize(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, image.px.data(), 0, nullptr)) {
    const std::string message = info.message;
    png_image_free(&info);
    throw py::ValueError("cannot read the picture: " + message);
  }
  return image;
}

std::string encode_png(const Rgba& image) {
  if (image.width <= 0 || image.height <= 0) throw py::ValueError("cannot write an empty picture");
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports in size how many bytes are needed. The second
  // call writes into a string of that size, and the size it leaves trims the string to the real
  // length.
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, image.px.data(), 0, nullptr)) {
    throw py::ValueError(std::string("cannot write the picture: ") + info.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&info, out.data(), &size, 0, image.px.data(), 0, nullptr)) {
    throw py::ValueError(std::string("cannot write the picture: ") + info.message);
  }
  out.resize(size);
  return out;
}

Rgba crop(const Rgba& image, Box box) {
  box = clamp_box(box, image.width, image.height);
  Rgba out = Rgba::blank(box.width(), box.height());
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.at(0, y), image.at(box.left, box.top + y), static_cast<size_t>(out.width) * 4);
  }
  return out;
}

void paste(Rgba& dst, const Rgba& src, int x, int y) {
  // Clamping the destination rectangle cuts off what falls outside dst, and b.left - x and row - y
  // map back into src. For a 10 by 10 src at x = -3, b.left is 0 and copying starts at src column
  // 3.
  const Box b = clamp_box({x, y, x + src.width, y + src.height}, dst.width, dst.height);
  for (int row = b.top; row < b.bottom; ++row) {
    std::memcpy(dst.at(b.left, row), src.at(b.left - x, row - y), static_cast<size_t>(b.width()) * 4);
  }
}

void fill(Rgba& image, Box box, uint32_t rgba) {
  box = clamp_box(box, image.width, image.height);
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) put_rgba(image.at(x, y), rgba);
  }
}

std::optional<Box> alpha_box(const Rgba& image, uint8_t threshold) {
  // Starts inverted, with left and top at the far edges and right and bottom at 0, so the first
  // pixel that passes sets every side. If no pixel passes, right stays at or below left and no box
  // is returned.
  Box b{image.width, image.height, 0, 0};
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.at(0, y);
    for (int x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] < threshold) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x + 1);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y + 1);
    }
  }
  if (b.right <= b.left) return std::nullopt;
  return b;
}

png::Image to_rgb(const Rgba& image, uint32_t background) {
  png::Image out = png::Image::blank(image.width, image.height);
  // background is 0xRRGGBB, unlike the 0xRRGGBBAA values that blank and fill take.
  const int bg[3] = {static_cast<int>((background >> 16) & 255), static_cast<int>((background >> 8) & 255),
                     static_cast<int>(background & 255)};
  const size_t n = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < n; ++i) {
    const int a = image.px[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      // Blends colour over background by alpha with rounding. With colour 255, background 0 and
      // alpha 128, (32640 + 127) / 255 gives 128.
      out.rgb[i * 3 + c] = static_cast<uint8_t>((image.px[i * 4 + c] * a + bg[c] * (255 - a) + 127) / 255);
    }
  }
  return out;
}

Rgba resize_lanczos3(const Rgba& image, int width, int height) {
  if (width < 1 || height < 1) throw py::ValueError("a picture must be at least 1 by 1");
  if (image.width < 1 || image.height < 1) throw py::ValueError("cannot resize an empty picture");
  const int in_w = image.width;
  const int in_h = image.height;

  std::vector<Taps> htaps;
  std::vector<Taps> vtaps;
  std::vector<float> hw;
  std::vector<float> vw;
  taps_for(in_w, width, htaps, hw);
  taps_for(in_h, height, vtaps, vw);

  // Rows the vertical pass reads: only those some output row needs.
  int first_row = in_h;
  int last_row = 0;
  for (const Taps& t : vtaps) {
    first_row = std::min(first_row, t.first);
    last_row = std::max(last_row, t.first + t.count);
  }

  // Horizontal pass on premultiplied values: in_h rows of `width` pixels.
  std::vector<float> mid(static_cast<size_t>(std::max(last_row - first_row, 0)) * width * 4);
  std::vector<float> row(static_cast<size_t>(in_w) * 4);
  for (int y = first_row; y < last_row; ++y) {
    const uint8_t* src = image.at(0, y);
    for (int x = 0; x < in_w; ++x) {
      // Colour is scaled by alpha / 255 while alpha stays on its 0..255 scale, so a clear pixel
      // adds nothing to its neighbours' colour.
      const float a = src[x * 4 + 3];
      const float k = a / 255.0f;
      row[x * 4 + 0] = src[x * 4 + 0] * k;
      row[x * 4 + 1] = src[x * 4 + 1] * k;
      row[x * 4 + 2] = src[x * 4 + 2] * k;
      row[x * 4 + 3] = a;
    }
    float* dst = &mid[static_cast<size_t>(y - first_row) * width * 4];
    for (int x = 0; x < width; ++x) {
      const Taps& t = htaps[x];
      const float* w = &hw[t.at];
      const float* in = &row[static_cast<size_t>(t.first) * 4];
      float r = 0, g = 0, b = 0, a = 0;
      for (int k = 0; k < t.count; ++k) {
        r += w[k] * in[k * 4 + 0];
        g += w[k] * in[k * 4 + 1];
        b += w[k] * in[k * 4 + 2];
        a += w[k] * in[k * 4 + 3];
      }
      dst[x * 4 + 0] = r;
      dst[x * 4 + 1] = g;
      dst[x * 4 + 2] = b;
      dst[x * 4 + 3] = a;
    }
  }

  // Vertical pass, then back to straight alpha.
  Rgba out = Rgba::blank(width, height);
  std::vector<float> acc(static_cast<size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    const Taps& t = vtaps[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = 0; k < t.count; ++k) {
      const float w = vw[t.at + k];
      // Input row t.first + k is stored in mid at row t.first + k - first_row.
      const float* in = &mid[static_cast<size_t>(t.first + k - first_row) * width * 4];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += w * in[i];
    }
    uint8_t* dst = out.at(0, y);
    for (int x = 0; x < width; ++x) {
      const float a = acc[x * 4 + 3];
      const uint8_t alpha = to_byte(a);
      dst[x * 4 + 3] = alpha;
      if (alpha == 0) continue;  // clear: its colour stays black
      // Dividing by the blended alpha undoes the premultiplication; the divisor is the unrounded
      // float, not the stored byte.
      const float k = 255.0f / a;
      dst[x * 4 + 0] = to_byte(acc[x * 4 + 0] * k);
      dst[x * 4 + 1] = to_byte(acc[x * 4 + 1] * k);
      dst[x * 4 + 2] = to_byte(acc[x * 4 + 2] * k);
    }
  }
  return out;
}

}  // namespace qov::image
