// Regions of top-down rooms: generating them, painting a room over its sketch, adopting and measuring a painting,
// the region record and its test.
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>

#include "core/assistant/sketch/game/game.h"
#include "core/gamedev/room_layout/room_layout.h"
#include "core/tools/ai_image_providers/ai_image_providers.h"
#include "lib/fs.h"
#include "lib/image.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::room_layout {

namespace {

using qov::Json;
namespace images = core::tools::ai_image_providers;

// Largest n that generate_region accepts; any n below 0 or above this raises ValueError before a
// single number is drawn.
constexpr std::int64_t kMaxGenerated = 64;
// Every generated room is 24 columns by 16 rows: a wall ring around ground that spans columns
// 1..22 and rows 1..14.
constexpr int kCols = 24, kRows = 16;
// Size of the picture sent to the image service; sketch_picture fits whole square cells into it,
// so a 24 by 16 room gets 64-pixel cells and fills 1536 by 1024 exactly.
constexpr int kCanvasWidth = 1536, kCanvasHeight = 1024;

// splitmix64: the same numbers for the same seed on every machine.
class Rng {
 public:
  // The seed's bits are taken as they are, so a negative seed becomes a large unsigned state and
  // still gives its own fixed sequence.
  explicit Rng(std::int64_t seed) : state_(static_cast<std::uint64_t>(seed)) {}
  std::uint64_t next() {
    // Each call adds a fixed odd step to the state, then scrambles a copy with two
    // xor-shift-multiply rounds; the output depends only on the seed and how many calls came
    // before.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A whole number from lo to hi, both included.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }

 private:
  std::uint64_t state_;
};

// ---- Rooms as grids ----------------------------------------------------------------------------------------------

using Grid = std::vector<std::u32string>;

// A sketch that is not a JSON object goes to the SDK's argument-type error under the name
// "sketch"; otherwise it is returned as given, so the caller can chain a lookup on it.
const Json& room_arg(const Json& sketch) {
  if (!sketch.is_object()) sdk::raise_argument_type("sketch", "dict", sketch);
  return sketch;
}

// The rows of a room, each a list of tiles (code points). A room without rows, or rows that are not texts, is
// refused.
Grid grid_of_room(const Json& sketch) {
  // The key is looked up on the object that room_arg has vetted; a missing key raises KeyError
  // with the name quoted in Python style.
  auto it = room_arg(sketch).find("rows");
  if (it == sketch.end()) throw py::KeyError("'rows'");
  if (!it->is_array()) throw py::TypeError("a room's rows are a list of texts");
  Grid g;
  for (const Json& r : *it) {
    if (!r.is_string()) throw py::TypeError("a room's rows are a list of texts");
    // Each row becomes code points, so a multi-byte tile counts as one cell and every x index is
    // per tile, not per byte.
    g.push_back(py::to_u32(r.get_ref<const std::string&>()));
  }
  return g;
}

// The inverse of grid_of_room: each row goes back to UTF-8 text, in row order, with no padding
// added.
Json rows_json(const Grid& g) {
  Json out = Json::array();
  for (const auto& r : g) out.push_back(py::from_u32(r));
  return out;
}

// Rows may differ in length, so the room's width is its longest row; an empty grid has width 0.
std::size_t width_of(const Grid& g) {
  std::size_t w = 0;
  for (const auto& r : g) w = std::max(w, r.size());
  return w;
}

// A tile past the end of a short row reads as a wall, as `parse` reads it.
char32_t tile_at(const Grid& g, std::size_t x, std::size_t y) { return x < g[y].size() ? g[y][x] : U'#'; }

// The tiles that a painting is compared against as closed. These are the walking blockers of
// check, less water ('~'); fit leaves water cells out altogether.
bool closed_tile(char32_t c) { return c == U'#' || c == U'o' || c == U'T' || c == U'R'; }

// North and south are tested first, so a corner counts as N or S: (0,0) gives N and (0, h-1) gives
// S. A cell off the rim gives an empty string.
std::string side_of(std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  if (y == 0) return "N";
  if (y + 1 == h) return "S";
  if (x == 0) return "W";
  if (x + 1 == w) return "E";
  return "";
}

// ---- Colours -----------------------------------------------------------------------------------------------------

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Parses "#RRGGBB". The first character is dropped and the rest is read as hex, so "#3E4E6E" gives
// r 62, g 78, b 110; text with no hex digits makes std::stoul throw.
Rgb colour_of(const std::string& hex) {
  const auto v = std::stoul(hex.substr(1), nullptr, 16);
  return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}

// The tile is looked up in the TILES table by its one-character text, and an unknown tile falls
// back to the "." entry. Entry index 1 is the colour text; paint_prompt puts index 0 before it.
Rgb tile_colour(char32_t c) {
  const Json& tiles = core::assistant::sketch::game::TILES();
  auto it = tiles.find(py::from_u32(std::u32string(1, c)));
  return colour_of((it == tiles.end() ? tiles["."] : *it)[1].get<std::string>());
}

// Squared RGB distance. No square root is taken because it is only compared; the largest value, 3
// × 255², fits easily in int.
int distance2(const Rgb& a, const Rgb& b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The painting read cell by cell: a cell is closed when the mean colour of its middle half is nearer the wall's
// colour than the ground's. The painting's alpha is not looked at (the plate keeps its colours only).
class Painting {
 public:
  // The PNG is decoded once, and every closed() call reads the same pixels. cols and rows must be
  // nonzero because closed divides by them; adopt_painting and fit build a Painting only for a
  // non-empty grid.
  Painting(std::string_view png, std::size_t cols, std::size_t rows)
      : img_(qov::image::decode_png(png)), cols_(cols), rows_(rows) {}

  bool closed(std::size_t x, std::size_t y) const {
    // Cell bounds come from integer scaling, so the cells tile the image with no gaps even when
    // the size is not a multiple. A 1536-wide image over 24 columns gives cell 1 the pixels
    // 64..127.
    const int left = static_cast<int>(x * img_.width / cols_), right = static_cast<int>((x + 1) * img_.width / cols_);
    const int top = static_cast<int>(y * img_.height / rows_), bottom = static_cast<int>((y + 1) * img_.height / rows_);
    // A quarter of the cell is trimmed from each side, leaving the middle half. With 64-pixel
    // cells, qx is 16, so columns 80..111 of cell 1 are averaged.
    const int qx = (right - left) / 4, qy = (bottom - top) / 4;
    long long sum[3] = {0, 0, 0}, n = 0;
    // The max keeps at least one row and one column for cells under 4 pixels. The test against the
    // image size stops a cell from reading past the image's edge.
    for (int py_ = top + qy; py_ < std::max(bottom - qy, top + qy + 1) && py_ < img_.height; ++py_) {
      for (int px = left + qx; px < std::max(right - qx, left + qx + 1) && px < img_.width; ++px) {
        const std::uint8_t* p = img_.at(px, py_);
        for (int k = 0; k < 3; ++k) sum[k] += p[k];
        ++n;
      }
    }
    // A cell that covers no pixel at all reads as open.
    if (n == 0) return false;
    const Rgb mean{static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
    // Strictly nearer the wall, so a colour equally far from both counts as open ground.
    return distance2(mean, wall_) < distance2(mean, ground_);
  }

 private:
  qov::image::Rgba img_;
  std::size_t cols_, rows_;
  // The two reference colours are read from the TILES table each time a Painting is built.
  Rgb wall_ = tile_colour(U'#'), ground_ = tile_colour(U'.');
};

// The sketch as the image service sees it: one square of its tile's colour per cell, as large as the canvas allows.
std::string sketch_picture(const Grid& g) {
  // Both sizes are at least 1, so an empty grid still gets a canvas. cell is the largest square
  // that fits both ways: a 30 by 10 room gets min(51, 102) = 51 pixels, giving a 1530 by 510
  // picture.
  const int w = static_cast<int>(std::max<std::size_t>(width_of(g), 1)), h = static_cast<int>(std::max<std::size_t>(g.size(), 1));
  const int cell = std::max(1, std::min(kCanvasWidth / w, kCanvasHeight / h));
  // Opaque black underneath; every cell of a non-empty grid is painted over it.
  qov::image::Rgba pic = qov::image::Rgba::blank(w * cell, h * cell, 0x000000FF);
  for (std::size_t y = 0; y < g.size(); ++y) {
    // Cells past the end of a short row are drawn as walls through tile_at, so the picture matches
    // how parse reads the room.
    for (std::size_t x = 0; x < width_of(g); ++x) {
      const Rgb c = tile_colour(tile_at(g, x, y));
      // Packs the colour as 0xRRGGBBAA with full alpha, the same layout as the blank fill value
      // above.
      const std::uint32_t rgba = (static_cast<std::uint32_t>(c.r) << 24) | (static_cast<std::uint32_t>(c.g) << 16) |
                                 (static_cast<std::uint32_t>(c.b) << 8) | 0xFF;
      qov::image::fill(pic, {static_cast<int>(x) * cell, static_cast<int>(y) * cell, static_cast<int>(x + 1) * cell,
                             static_cast<int>(y + 1) * cell},
                       rgba);
    }
  }
  return qov::image::encode_png(pic);
}

// The colour key lists every TILES entry as its two texts, separated by commas, so the prompt ties
// each sketch colour to its tile.
std::string paint_prompt(const std::string& setting, const std::string& style) {
  std::string key;
  for (const auto& [tile, row] : core::assistant::sketch::game::TILES().items()) {
    if (!key.empty()) key += ", ";
    key += row[0].get<std::string>() + " " + row[1].get<std::string>();
  }
  return "Paint this room of a top-down action RPG as one finished, hand-painted game background seen from a 3/4 "
         "top-down camera. The picture given is the room's layout sketch, one coloured square per tile: keep every "
         "wall, water, stone, tree, ruin, light and door exactly where the sketch has it, and keep the open ground "
         "open to walk on. Sketch colours: " +
         key + ". Paint no characters, no text, no grid lines and no interface. Setting: " + setting +
         ". Style: " + style;
}

// ---- Generating --------------------------------------------------------------------------------------------------

// Puts `tile` on a ground cell of the inside that keeps clear of the cells in `keep` (and their neighbours): near
// (`near_x`, `near_y`) when that is given (a cluster grows there), else anywhere.
bool place(Grid& g, Rng& rng, char32_t tile, const std::vector<std::pair<int, int>>& keep, int near_x = -1,
           int near_y = -1) {
  // At most 40 random tries, so a crowded room makes place return false instead of looping.
  for (int tries = 0; tries < 40; ++tries) {
    // Candidates are never on the wall ring or on the ground ring just inside it: columns 2..21
    // and rows 2..13.
    int x = rng.between(2, kCols - 3), y = rng.between(2, kRows - 3);
    if (near_x >= 0) {
      // For a cluster, the spot is jittered by up to two columns and one row around the centre,
      // then clamped into the same inner bounds.
      x = std::clamp(near_x + rng.between(-2, 2), 2, kCols - 3);
      y = std::clamp(near_y + rng.between(-1, 1), 2, kRows - 3);
    }
    // Only plain ground is taken, so a tile never lands on a door, the hero or an earlier
    // placement.
    if (g[y][x] != U'.') continue;
    bool close = false;
    // Any cell within one step of a kept cell, diagonals included, is refused. A west door at row
    // 7 keeps (1,7), which shuts out columns 0..2 of rows 6..8.
    for (const auto& [kx, ky] : keep) close |= std::abs(kx - x) <= 1 && std::abs(ky - y) <= 1;
    if (close) continue;
    g[y][x] = tile;
    return true;
  }
  return false;
}

Grid generated_room(Rng& rng, bool first, bool last, int west_y, int east_y, bool furnish) {
  // The room starts as all ground and then gets a wall ring. Doors are then cut into the west and
  // east walls at the rows the caller chose.
  Grid g(kRows, std::u32string(kCols, U'.'));
  for (int x = 0; x < kCols; ++x) g[0][x] = g[kRows - 1][x] = U'#';
  for (int y = 0; y < kRows; ++y) g[y][0] = g[y][kCols - 1] = U'#';
  std::vector<std::pair<int, int>> keep;
  // A negative row means no door on that side. The ground cell just inside a door is kept, so
  // nothing is placed in front of it.
  if (west_y >= 0) {
    g[west_y][0] = U'D';
    keep.emplace_back(1, west_y);
  }
  if (east_y >= 0) {
    g[east_y][kCols - 1] = U'D';
    keep.emplace_back(kCols - 2, east_y);
  }
  // The hero goes in column 2 of the first room, at a row from 3 to 12, and its cell is kept clear
  // as well.
  if (first) {
    const int hy = rng.between(3, kRows - 4);
    g[hy][2] = U'@';
    keep.emplace_back(2, hy);
  }
  // Only furnished rooms get 4..8 clusters of 1..5 tiles of one kind, with centres in columns
  // 3..20 and rows 3..12, plus 1..2 lights.
  if (furnish) {
    const char32_t kinds[] = {U'T', U'o', U'R', U'~'};
    const int clusters = rng.between(4, 8);
    for (int c = 0; c < clusters; ++c) {
      const char32_t kind = kinds[rng.between(0, 3)];
      const int size = rng.between(1, 5);
      const int cx = rng.between(3, kCols - 4), cy = rng.between(3, kRows - 4);
      // A cluster can end smaller than its drawn size when place runs out of tries.
      for (int k = 0; k < size; ++k) place(g, rng, kind, keep, cx, cy);
    }
    for (int k = rng.between(1, 2); k > 0; --k) place(g, rng, U'L', keep);
  }
  // Every room, bare or furnished, gets 2 to 4 tries at placing an enemy.
  for (int k = rng.between(2, 4); k > 0; --k) place(g, rng, U'E', keep);
  // If no random spot is found, the boss is forced onto the middle cell (12, 8), overwriting
  // whatever tile is there.
  if (last && !place(g, rng, U'B', keep)) g[kRows / 2][kCols / 2] = U'B';
  return g;
}

// Rows are joined by line feeds with none after the last, which is the text form parse splits.
std::string joined(const Grid& g) {
  std::string out;
  for (std::size_t i = 0; i < g.size(); ++i) out += (i ? "\n" : "") + py::from_u32(g[i]);
  return out;
}

// ---- Reading a region's arguments ----------------------------------------------------------------------------------

const Json& rooms_arg(const Json& rooms) {
  // Same pattern as room_arg: a non-object goes to the SDK's argument-type error, named "rooms".
  if (!rooms.is_object()) sdk::raise_argument_type("rooms", "dict", rooms);
  return rooms;
}

// A non-list goes to the SDK's argument-type error, named "links".
const Json& links_arg(const Json& links) {
  if (!links.is_array()) sdk::raise_argument_type("links", "list", links);
  return links;
}

// The [x, y] cells holding `tile`, in reading order.
Json cells_with(const Grid& g, char32_t tile) {
  // Each row is scanned only to its own length, so wall padding past a short row is never
  // reported.
  Json out = Json::array();
  for (std::size_t y = 0; y < g.size(); ++y) {
    for (std::size_t x = 0; x < g[y].size(); ++x) {
      if (g[y][x] == tile) out.push_back(Json::array({x, y}));
    }
  }
  return out;
}

// Null when no cell holds the tile; when several do, the first in reading order.
Json first_or_null(const Json& cells) { return cells.empty() ? Json(nullptr) : cells[0]; }

}  // namespace

Json generate_region(std::int64_t n, std::int64_t seed) {
  if (n < 0 || n > kMaxGenerated) {
    throw py::ValueError("a generated region has 0 to " + std::to_string(kMaxGenerated) + " rooms, not " +
                         std::to_string(n));
  }
  // One generator serves every room in turn, so each room's layout depends on all the numbers
  // drawn for the rooms before it.
  Rng rng(seed);
  Json rooms = Json::object(), links = Json::array();
  // Each room's east door row becomes the next room's west door row, so linked doors line up. The
  // first room has no west door.
  int west_y = -1;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string name = "room_" + std::to_string(i + 1);
    const bool first = i == 0, last = i + 1 == n;
    // The last room gets no east door; every other room draws a door row from 3 to 12.
    const int east_y = last ? -1 : rng.between(3, kRows - 4);
    // Furnished rooms are drawn until one passes the room check; an unlucky seed ends with a bare room.
    Grid g;
    bool good = false;
    // Up to 20 furnished drafts are made. Failed drafts still use up numbers, yet the outcome
    // stays fixed for a given seed.
    for (int attempt = 0; attempt < 20 && !good; ++attempt) {
      g = generated_room(rng, first, last, west_y, east_y, true);
      // A draft counts as good only when check reports no problems; warnings are allowed.
      good = check(parse(joined(g), name, CELL))["problems"].empty();
    }
    // The bare fallback places no clusters and no lights, only the doors, the hero, enemies and
    // the boss on open ground.
    if (!good) g = generated_room(rng, first, last, west_y, east_y, false);
    // The stored room is parse's record, not the grid, so every room carries id, cell, width,
    // height, rows, start and doors.
    rooms[name] = parse(joined(g), name, CELL);
    // Each link joins this room's east door to the next room's west door; the last room adds none.
    if (!last) links.push_back(Json::array({name, "E", "room_" + std::to_string(i + 2), "W"}));
    west_y = east_y;
  }
  // The start is "room_1", or an empty string when n is 0.
  return Json::array({rooms, links, n > 0 ? "room_1" : ""});
}

std::pair<std::string, double> paint(const sdk::ModuleContext& ctx, const Json& sketch, const Json& canon,
                                     const std::string& style, bool go_ahead) {
  // canon may be null or an object; anything else is refused before the sketch is read.
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  const Grid g = grid_of_room(sketch);
  // The go-ahead is checked after the sketch is read, so a malformed sketch raises its own error
  // first, but it is checked before any request is made.
  if (!go_ahead) throw py::PermissionError("painting a room is paid \u2014 needs an explicit go-ahead");
  std::string setting;
  // setting stays empty when canon is null, lacks the key, or holds null; any other value is
  // turned into text by py::str.
  if (canon.is_object() && canon.contains("setting") && !canon["setting"].is_null()) setting = py::str(canon["setting"]);
  // The id only labels error messages, and is "?" when the sketch has none.
  const std::string id = sketch.contains("id") ? py::str(sketch["id"]) : "?";
  images::ImageOptions o;
  o.model = "gpt-image-2.5-sunburst";
  o.size = "1536x1024";
  o.quality = "high";
  o.background = "opaque";
  // One edit request: the sketch picture is the input image and the prompt carries the setting and
  // the style.
  const images::ImageResult r = images::gpt_image_edit(ctx, sketch_picture(g), paint_prompt(setting, style), o);
  if (!r.success) throw py::RuntimeError("room " + id + ": " + r.error);
  // Cost is estimated from the usage the service reports, and only after a successful call.
  const double usd = images::estimate_cost_usd(r.usage);
  // The picture arrives as Base64 text; text that fails to decode raises ValueError naming the
  // room.
  auto bytes = qov::fs::base64_decode(r.image_base64);
  if (!bytes) throw py::ValueError("room " + id + ": the image service sent a picture that is not Base64");
  return {std::move(*bytes), usd};
}

std::pair<Json, Json> adopt_painting(const Json& sketch, std::string_view png) {
  Grid g = grid_of_room(sketch);
  const std::size_t w = width_of(g), h = g.size();
  Json cells = Json::array();
  // A room with no rows, or only empty rows, is returned unchanged with no cells taken, and the
  // PNG is never decoded.
  if (w == 0 || h == 0) return {sketch, cells};
  const Painting painting(png, w, h);
  for (std::size_t y = 0; y < h; ++y) {
    // Only cells that exist in the row are looked at; past a short row, parse already reads wall.
    for (std::size_t x = 0; x < g[y].size(); ++x) {
      // The rim test uses the full width, so the last cell of a short row is rim only if the row
      // reaches the longest width.
      const bool rim = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
      // Only ground on the outer ring can change. Inner cells and other rim tiles, such as doors,
      // stay as they are.
      if (!rim || g[y][x] != U'.' || !painting.closed(x, y)) continue;
      g[y][x] = U'#';
      cells.push_back(Json::array({x, y}));
    }
  }
  // The copy keeps every other field of the sketch; only rows is replaced.
  Json adopted = sketch;
  adopted["rows"] = rows_json(g);
  return {std::move(adopted), std::move(cells)};
}

Json fit(const Json& sketch, std::string_view png) {
  const Grid g = grid_of_room(sketch);
  const std::size_t w = width_of(g), h = g.size();
  std::size_t counted = 0, agree = 0, blocked = 0, walkable = 0;
  // An empty room reads no painting. It scores 1.0, and its ok is true because 0 × 10 <= 0.
  if (w > 0 && h > 0) {
    const Painting painting(png, w, h);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        // Cells past a short row read as wall, so they count as closed when compared with the
        // painting.
        const char32_t c = tile_at(g, x, y);
        // Water is skipped entirely: it counts neither toward the score nor as walkable.
        if (c == U'~') continue;
        const bool painted_closed = painting.closed(x, y);
        ++counted;
        if (painted_closed == closed_tile(c)) ++agree;
        // Walkable means any tile that closed_tile does not name, so doors, enemies, lights and
        // the hero count too.
        if (!closed_tile(c)) ++walkable;
        if (painted_closed && !closed_tile(c)) ++blocked;
      }
    }
  }
  // The share is rounded to 3 places. For example, 300 agreeing cells out of 368 counted gives
  // 0.815.
  const double score = counted == 0 ? 1.0 : py::round(static_cast<double>(agree) / counted, 3);
  // The blocked test stays in whole numbers: 30 blocked of 300 walkable passes, and 31 fails.
  return {{"ok", score >= 0.75 && blocked * 10 <= walkable}, {"score", score}, {"blocked", blocked}};
}

Json region_json(const Json& rooms, const Json& links, const std::string& start) {
  Json out_rooms = Json::object();
  // Rooms come out in the rooms object's own iteration order. Each room is re-read through
  // grid_of_room, so a malformed room raises here.
  for (const auto& [name, sketch] : rooms_arg(rooms).items()) {
    const Grid g = grid_of_room(sketch);
    const std::size_t w = width_of(g), h = g.size();
    Json doors = Json::array();
    // Each door carries the rim side it lies on; a door off the rim gets an empty side.
    for (const Json& d : cells_with(g, U'D')) {
      doors.push_back(Json::array({d[0], d[1], side_of(d[0].get<std::size_t>(), d[1].get<std::size_t>(), w, h)}));
    }
    // Width and height come from the grid (the longest row and the row count), not from fields
    // stored in the room.
    out_rooms[name] = Json{{"width", w},
                           {"height", h},
                           {"rows", rows_json(g)},
                           {"hero", first_or_null(cells_with(g, U'@'))},
                           {"boss", first_or_null(cells_with(g, U'B'))},
                           {"doors", doors},
                           {"enemies", cells_with(g, U'E')},
                           {"lights", cells_with(g, U'L')}};
  }
  // Links are passed through as given once they are confirmed to be a list.
  return {{"version", 1}, {"cell", CELL}, {"start", start}, {"rooms", out_rooms}, {"links", links_arg(links)}};
}

Json check_region(const Json& rooms, const Json& links, const std::string& start) {
  // Both argument checks come first, so a non-object rooms or a non-list links raises before any
  // problem is collected.
  rooms_arg(rooms);
  links_arg(links);
  Json problems = Json::array(), warnings = Json::array(), per_room = Json::object();
  if (rooms.empty()) problems.push_back("the region has no rooms");
  // The start is tested only when there are rooms, so an empty region reports just one problem.
  if (!rooms.empty() && !rooms.contains(start)) problems.push_back("the start room " + py::repr_str(start) + " is not in the region");
  for (const auto& [name, sketch] : rooms.items()) {
    Json result;
    // A room that parse refuses is reported with its LayoutError text, and checking goes on.
    // Errors from grid_of_room, such as missing or non-text rows, are not caught and end the whole
    // check.
    try {
      result = check(parse(joined(grid_of_room(sketch)), name, CELL));
    } catch (const LayoutError& e) {
      result = {{"problems", Json::array({e.what()})}, {"warnings", Json::array()}};
    }
    // Each room's problems and warnings are prefixed with its name in the region-wide lists; the
    // unprefixed ones stay under rooms.
    for (const Json& p : result["problems"]) problems.push_back(name + ": " + p.get<std::string>());
    for (const Json& p : result["warnings"]) warnings.push_back(name + ": " + p.get<std::string>());
    per_room[name] = std::move(result);
  }
  // Rooms joined by links, walked from the start.
  std::map<std::string, std::set<std::string>> joined_to;
  for (const Json& link : links) {
    // A malformed link is reported and skipped. Only entries 0 and 2 must be texts here; the sides
    // are not looked at.
    if (!link.is_array() || link.size() != 4 || !link[0].is_string() || !link[2].is_string()) {
      problems.push_back("a link is not [room, side, room, side]: " + py::str(link));
      continue;
    }
    const std::string a = link[0], b = link[2];
    bool known = true;
    // Both ends are checked, so a link with two unknown rooms gives two problems.
    for (const std::string& r : {a, b}) {
      if (!rooms.contains(r)) {
        problems.push_back("a link names a room that is not in the region: " + py::repr_str(r));
        known = false;
      }
    }
    if (!known) continue;
    // Links count both ways for reachability, whichever room is named first.
    joined_to[a].insert(b);
    joined_to[b].insert(a);
  }
  // A breadth-first walk from the start runs only when the start exists; otherwise the missing
  // start is already a problem.
  if (rooms.contains(start)) {
    std::set<std::string> seen{start};
    std::deque<std::string> queue{start};
    while (!queue.empty()) {
      const std::string at = queue.front();
      queue.pop_front();
      // operator[] makes an empty entry for a room without links, which just yields no neighbours.
      for (const std::string& next : joined_to[at]) {
        if (seen.insert(next).second) queue.push_back(next);
      }
    }
    for (const auto& [name, sketch] : rooms.items()) {
      if (!seen.contains(name)) problems.push_back(name + " cannot be reached from the start room");
    }
  }
  return {{"ok", problems.empty()}, {"problems", problems}, {"warnings", warnings}, {"rooms", per_room}};
}

}  // namespace core::gamedev::room_layout
