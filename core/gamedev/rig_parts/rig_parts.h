// core.gamedev.rig_parts — part sheets for 2D cut-out rigs: the edit instruction that turns a character picture
// into a sheet of separate body parts, the part orders of an upright body (HUMANOID) and of a creature (CREATURE),
// and cutting a painted sheet into its named pieces.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::rig_parts {

const std::vector<std::string>& HUMANOID();
const std::vector<std::string>& CREATURE();

// The edit instruction for a part sheet of a "humanoid" or a "creature" body; ValueError for another kind.
std::string prompt(const std::string& kind);

// One cut piece: its name and its PNG bytes.
using Piece = std::pair<std::string, std::string>;

// Cuts the sheet `png` into pieces named by `order`, in that order.
// Without `grid`: the parts are the sheet's separate visible shapes (alpha 20 and up, touching pixels one shape);
// the order's length of the largest are kept and named in reading order (rows from the top, each left to right);
// each piece is its shape's box with a 2-pixel margin, other shapes cleared from it. A sheet with fewer shapes
// gives fewer pieces.
// With `grid`: the sheet is a grid of cells, as many columns as make the cells about square for the order's length,
// and as many rows as needed; cell n (reading order) is piece n, cut to its visible box (a clear cell whole).
// ValueError for bytes that are not a PNG.
std::vector<Piece> split(std::string_view png, const std::vector<std::string>& order, bool grid);

// Columns and rows of the grid of `count` cells on a sheet of `width` by `height`.
std::pair<int, int> grid_shape(int count, int width, int height);

sdk::Module module();

}  // namespace core::gamedev::rig_parts
