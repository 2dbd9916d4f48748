/*
 * Turns a text into a square grid of booleans through libqrencode.
 */
#include "lib/qr.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qov::qr {

Result<std::vector<std::vector<bool>>> encode(std::string_view text) {
  const std::string s(text);
  QRcode* code = QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (code == nullptr) return Error(std::string("cannot make the QR code: ") + std::strerror(errno));
  std::vector<std::vector<bool>> rows(code->width, std::vector<bool>(code->width));
  for (int y = 0; y < code->width; ++y) {
    // libqrencode gives one byte per module, and only bit 0 of that byte marks a dark module.
    for (int x = 0; x < code->width; ++x) rows[y][x] = (code->data[y * code->width + x] & 1) != 0;
  }
  // The grid was copied out above, so the library's buffer can be released here.
  QRcode_free(code);
  return rows;
}

}  // namespace qov::qr
