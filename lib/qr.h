// QR codes: the module grid of a text (libqrencode underneath).
#pragma once

#include <string_view>
#include <vector>

#include "lib/error.h"

namespace qov::qr {

// The modules of the QR code of `text` (8-bit mode, error correction level L, the smallest version that holds it),
// row by row, true for a dark module; no quiet zone. Fails for a text too long for any version.
Result<std::vector<std::vector<bool>>> encode(std::string_view text);

}  // namespace qov::qr
