// RGBA pictures: PNG in and out (files made by ImageMagick read back), crop, paste, fill, the visible box, and
// Lanczos-3 resizing on premultiplied alpha.
#include "lib/image.h"

#include <gtest/gtest.h>

#include "lib/fs.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "tests/support/temp_dir.h"

namespace qov::image {
namespace {

uint32_t pixel(const Rgba& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A PNG that ImageMagick's convert writes from `args` (the output name is added).
std::string convert(std::vector<std::string> args, const std::string& format) {
  testing::TempDir dir{"qov-image"};
  const std::string out = (dir.path() / "out.png").string();
  proc::Options o;
  o.argv = {"convert"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.argv.push_back(format + ":" + out);
  o.timeout = std::chrono::seconds(60);
  auto r = proc::run(o);
  EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error().message());
  auto bytes = fs::read_file(out);
  return bytes ? *bytes : std::string();
}

TEST(ImagePng, ReadsWhatImageMagickWritesAndWritesWhatItReads) {
  // Palette, grey with alpha at 16 bits, and plain RGB all come back as 8-bit RGBA.
  const Rgba palette = decode_png(convert({"-size", "2x1", "xc:red", "-fill", "blue", "-draw", "point 1,0"}, "PNG8"));
  EXPECT_EQ(palette.width, 2);
  EXPECT_EQ(pixel(palette, 0, 0), 0xff0000ffu);
  EXPECT_EQ(pixel(palette, 1, 0), 0x0000ffffu);
  const Rgba grey = decode_png(convert({"-size", "1x1", "xc:#80808080", "-colorspace", "Gray", "-depth", "16"}, "PNG"));
  EXPECT_EQ(grey.px[3], 0x80);
  EXPECT_EQ(grey.px[0], grey.px[1]);
  const Rgba rgb = decode_png(convert({"-size", "3x2", "xc:#102030"}, "PNG24"));
  EXPECT_EQ(pixel(rgb, 2, 1), 0x102030ffu);

  Rgba img = Rgba::blank(3, 2, 0x11223344);
  fill(img, {1, 1, 3, 2}, 0xaabbccdd);
  const Rgba back = decode_png(encode_png(img));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.px, img.px);

  EXPECT_THROW(decode_png("not a png"), py::ValueError);
  EXPECT_THROW(decode_png(encode_png(img).substr(0, 40)), py::ValueError);
  EXPECT_THROW(encode_png(Rgba::blank(0, 3)), py::ValueError);
}

TEST(ImageEdit, CropPasteFillAndTheVisibleBox) {
  Rgba img = Rgba::blank(6, 4);
  EXPECT_EQ(alpha_box(img, 1), std::nullopt);
  fill(img, {-3, -3, 2, 1}, 0xff000014);  // clamped: (0,0) and (1,0) at alpha 20
  img.at(5, 3)[3] = 19;
  EXPECT_EQ(alpha_box(img, 20), (Box{0, 0, 2, 1}));
  EXPECT_EQ(alpha_box(img, 19), (Box{0, 0, 6, 4}));
  EXPECT_EQ(alpha_box(img, 21), std::nullopt);

  const Rgba part = crop(img, {1, 0, 10, 2});
  EXPECT_EQ(part.width, 5);
  EXPECT_EQ(part.height, 2);
  EXPECT_EQ(pixel(part, 0, 0), 0xff000014u);
  EXPECT_EQ(pixel(part, 1, 0), 0u);
  EXPECT_EQ(crop(img, {4, 4, 2, 9}).width, 0);

  Rgba dst = Rgba::blank(4, 4, 0x000000ff);
  paste(dst, Rgba::blank(3, 3, 0xffffffff), 2, -1);  // only its lower-left 2 by 2 lands
  EXPECT_EQ(pixel(dst, 1, 0), 0x000000ffu);
  EXPECT_EQ(pixel(dst, 2, 0), 0xffffffffu);
  EXPECT_EQ(pixel(dst, 3, 1), 0xffffffffu);
  EXPECT_EQ(pixel(dst, 3, 2), 0x000000ffu);

  Rgba half = Rgba::blank(2, 1, 0xff000080);
  const png::Image rgb = to_rgb(half, 0x0000ff);
  EXPECT_EQ(rgb.rgb, (std::vector<uint8_t>{128, 0, 127, 128, 0, 127}));
}

TEST(ImageResize, PremultipliedLanczosThatWidensWhenShrinking) {
  // Clear pixels lend no colour: opaque red beside clear green stays red wherever it shows.
  Rgba img = Rgba::blank(64, 64, 0x00ff0000);
  fill(img, {0, 0, 32, 64}, 0xff0000ff);
  const Rgba small = resize_lanczos3(img, 16, 16);
  for (int x = 0; x < 16; ++x) {
    const uint8_t* p = small.at(x, 8);
    if (p[3] == 0) continue;
    EXPECT_GE(p[0], 250) << x;
    EXPECT_LE(p[1], 4) << x;
  }
  EXPECT_EQ(small.at(0, 8)[3], 255);
  EXPECT_EQ(small.at(15, 8)[3], 0);

  // One-pixel stripes shrunk four times average to grey: the kernel spans the whole shrink.
  Rgba stripes = Rgba::blank(256, 8, 0x000000ff);
  for (int x = 0; x < 256; x += 2) fill(stripes, {x, 0, x + 1, 8}, 0xffffffff);
  const Rgba grey = resize_lanczos3(stripes, 64, 2);
  for (int x = 2; x < 62; ++x) EXPECT_NEAR(grey.at(x, 1)[0], 128, 6) << x;

  // A flat colour stays flat, enlarged or shrunk, and every size comes out as asked.
  const Rgba flat = Rgba::blank(7, 5, 0x336699c0);
  for (auto [w, h] : {std::pair{1, 1}, {3, 20}, {40, 2}}) {
    const Rgba r = resize_lanczos3(flat, w, h);
    ASSERT_EQ(r.width, w);
    ASSERT_EQ(r.height, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) EXPECT_EQ(pixel(r, x, y), 0x336699c0u) << x << "," << y;
    }
  }
  EXPECT_THROW(resize_lanczos3(flat, 0, 3), py::ValueError);
  EXPECT_THROW(resize_lanczos3(Rgba::blank(0, 0), 3, 3), py::ValueError);
}

}  // namespace
}  // namespace qov::image
