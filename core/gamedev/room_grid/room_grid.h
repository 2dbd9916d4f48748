// The largest grid a drawn room may keep: room sizes beyond it are not read. It admits the rooms of the games that
// sketches are opened from (48 by 28 cells) and stays below 100, the reach of two-digit object keys.
#pragma once

#include <cstdint>

namespace core::gamedev::room_grid {

inline constexpr std::int64_t MAX_COLS = 64;
inline constexpr std::int64_t MAX_ROWS = 64;

}  // namespace core::gamedev::room_grid
