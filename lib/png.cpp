/*
 * Moves 8-bit RGB images between memory and PNG files with libpng, raising py::OSError with the
 * path on failure: read uses the simplified png_image interface, write the write struct with its
 * longjmp error path, and paste_rows copies rows between images with clipping.
 */
#include "lib/png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/py/errors.h"

namespace qov::png {

namespace {
struct File {
  FILE* f;
  ~File() {
    if (f) std::fclose(f);
  }
};
}  // namespace

Image Image::blank(int width, int height) {
  Image image;
  // Negative sizes become 0, so the byte count below never wraps.
  image.width = std::max(width, 0);
  image.height = std::max(height, 0);
  image.rgb.assign(static_cast<size_t>(image.width) * image.height * 3, 0);
  return image;
}

Image read(const std::filesystem::path& path) {
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&info, path.c_str()))
    throw py::OSError("cannot read image " + path.string() + ": " + info.message);
  // Asking for RGB before finishing makes libpng convert palette, grey, alpha and 16-bit input,
  // and PNG_IMAGE_SIZE gives width * height * 3 bytes.
  info.format = PNG_FORMAT_RGB;
  Image image;
  image.width = static_cast<int>(info.width);
  image.height = static_cast<int>(info.height);
  image.rgb.resize(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, image.rgb.data(), 0, nullptr)) {
    std::string message = info.message;
    png_image_free(&info);
    throw py::OSError("cannot read image " + path.string() + ": " + message);
  }
  return image;
}

void write(const std::filesystem::path& path, const Image& image) {
  File file{std::fopen(path.c_str(), "wb")};
  if (!file.f) throw py::OSError("cannot write image " + path.string() + ": " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw py::OSError("cannot write image " + path.string());
  }
  // libpng jumps back here on an error in any write below; the struct is freed and File closes the
  // file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw py::OSError("cannot write image " + path.string());
  }
  png_init_io(png, file.f);
  // Screenshots compress well with the fast filters; the best levels cost far more time than they save bytes.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // In a 100-pixel-wide image, row 2 starts at byte 600.
  const size_t stride = static_cast<size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.rgb.data() + stride * static_cast<size_t>(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A late write error, such as a full disk, shows here rather than in the destructor's fclose.
  if (std::fflush(file.f) != 0) throw py::OSError("cannot write image " + path.string());
}

void paste_rows(Image& dst, const Image& src, int src_top, int dst_y) {
  src_top = std::max(src_top, 0);
  const int width = std::min(dst.width, src.width);
  for (int row = src_top; row < src.height; ++row) {
    // Source row src_top lands on dst_y: with src_top 10 and dst_y 0, row 10 goes to row 0; rows
    // above dst are skipped.
    const int y = dst_y + row - src_top;
    if (y < 0) continue;
    if (y >= dst.height) break;
    std::memcpy(dst.rgb.data() + (static_cast<size_t>(y) * dst.width) * 3,
                src.rgb.data() + (static_cast<size_t>(row) * src.width) * 3, static_cast<size_t>(width) * 3);
  }
}

}  // namespace qov::png
