// PNG images in memory as 8-bit RGB rows: read, make, paste, write (libpng).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qov::png {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom

  // A black image.
  static Image blank(int width, int height);
};

// Reads any PNG (palette, grey, alpha and 16-bit are turned into 8-bit RGB). Throws py::OSError.
Image read(const std::filesystem::path& path);
// Writes `image` as an RGB PNG. Throws py::OSError.
void write(const std::filesystem::path& path, const Image& image);
// Copies the rows of `src` from `src_top` to its bottom, full width, into `dst` with their top edge at row `dst_y`;
// what falls outside `dst` is cut off.
void paste_rows(Image& dst, const Image& src, int src_top, int dst_y);

}  // namespace qov::png
