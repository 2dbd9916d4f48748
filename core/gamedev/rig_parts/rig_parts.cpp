/*
 * Cuts a painted part sheet into named PNG pieces, and supplies the instructions and part orders
 * those sheets are painted to. In shape mode, label_shapes floods each 8-connected group of pixels
 * with alpha at least kVisible. split_shapes then keeps as many of the largest groups as there are
 * names, reading_order arranges them into rows, and each piece is cropped with a margin and
 * cleared of other labels. In grid mode, grid_shape picks the column count, and each cell is cut
 * out and trimmed to its visible box.
 */
#include "core/gamedev/rig_parts/rig_parts.h"

#include <algorithm>
#include <cmath>

#include "lib/image.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::gamedev::rig_parts {

namespace {

constexpr uint8_t kVisible = 20;  // alpha from which a pixel belongs to a shape
// Transparent pixels added on each side of a shape's box, so pixels fainter than kVisible just
// outside the shape are kept in the piece.
constexpr int kMargin = 2;

std::string part_list(const std::vector<std::string>& order) { return py::join(", ", order); }

// A visible shape of the sheet: its label, pixel count and box.
struct Shape {
  int label = 0;
  size_t area = 0;
  qov::image::Box box;
};

// Labels the visible pixels by 8-connected shape (0: not visible); the shapes in label order.
std::vector<Shape> label_shapes(const qov::image::Rgba& img, std::vector<int>& labels) {
  const int w = img.width;
  const int h = img.height;
  // labels is returned alongside the shapes so split_shapes can later clear other shapes out of
  // each crop. It is indexed y*w+x and is 0 for pixels too faint to belong to a shape.
  labels.assign(static_cast<size_t>(w) * h, 0);
  std::vector<Shape> shapes;
  std::vector<int> stack;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (labels[i] != 0 || img.px[i * 4 + 3] < kVisible) continue;
      // A shape's label is its 1-based discovery number, which keeps 0 free for faint pixels. The
      // box starts as the seed pixel, with right and bottom exclusive.
      Shape s{static_cast<int>(shapes.size()) + 1, 0, {x, y, x + 1, y + 1}};
      labels[i] = s.label;
      stack.assign(1, static_cast<int>(i));
      while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int cx = at % w;
        const int cy = at / w;
        ++s.area;
        s.box.left = std::min(s.box.left, cx);
        s.box.right = std::max(s.box.right, cx + 1);
        s.box.top = std::min(s.box.top, cy);
        s.box.bottom = std::max(s.box.bottom, cy + 1);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx;
            const int ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const size_t n = static_cast<size_t>(ny) * w + nx;
            // A pixel is labelled when pushed, not when popped, so it can never enter the stack
            // twice. All eight neighbours are tried, so shapes touching only at a corner merge.
            if (labels[n] != 0 || img.px[n * 4 + 3] < kVisible) continue;
            labels[n] = s.label;
            stack.push_back(static_cast<int>(n));
          }
        }
      }
      shapes.push_back(s);
    }
  }
  return shapes;
}

// Reading order: shapes whose boxes overlap the first one's rows form a row; rows from the top, each left to right.
void reading_order(std::vector<Shape>& shapes) {
  std::sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) {
    return a.box.top != b.box.top ? a.box.top < b.box.top : a.box.left < b.box.left;
  });
  std::vector<Shape> out;
  std::vector<bool> taken(shapes.size(), false);
  for (size_t i = 0; i < shapes.size(); ++i) {
    if (taken[i]) continue;
    // A row takes every untaken shape whose top is at or above the middle of the first untaken
    // shape. Example: a first box spanning rows 10 to 50 has middle 30, so a shape starting at row
    // 28 joins its row, while one starting at row 31 waits for a later row.
    const int middle_of_first = (shapes[i].box.top + shapes[i].box.bottom) / 2;
    std::vector<Shape> row;
    for (size_t j = i; j < shapes.size(); ++j) {
      if (taken[j] || shapes[j].box.top > middle_of_first) continue;
      taken[j] = true;
      row.push_back(shapes[j]);
    }
    std::sort(row.begin(), row.end(), [](const Shape& a, const Shape& b) { return a.box.left < b.box.left; });
    out.insert(out.end(), row.begin(), row.end());
  }
  shapes = std::move(out);
}

std::vector<Piece> split_shapes(const qov::image::Rgba& img, const std::vector<std::string>& order) {
  std::vector<int> labels;
  std::vector<Shape> shapes = label_shapes(img, labels);
  // The stable sort keeps equal areas in discovery order, so the choice of which shapes survive
  // the cut is repeatable for the same sheet.
  std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.area > b.area; });
  // Shapes beyond the order's length are dropped, smallest first. With fewer shapes than names,
  // the last names get no piece.
  if (shapes.size() > order.size()) shapes.resize(order.size());
  reading_order(shapes);
  std::vector<Piece> out;
  for (size_t n = 0; n < shapes.size(); ++n) {
    const Shape& s = shapes[n];
    const qov::image::Box box{s.box.left - kMargin, s.box.top - kMargin, s.box.right + kMargin,
                              s.box.bottom + kMargin};
    qov::image::Rgba piece = qov::image::crop(img, box);
    // The label lookup below assumes the piece starts at the margin box's corner clamped to the
    // sheet's top-left.
    const int left = std::max(box.left, 0);
    const int top = std::max(box.top, 0);
    // Other shapes reaching into the box are cleared; the faint edge around this one stays.
    for (int y = 0; y < piece.height; ++y) {
      for (int x = 0; x < piece.width; ++x) {
        const int label = labels[static_cast<size_t>(top + y) * img.width + left + x];
        if (label != 0 && label != s.label) std::fill_n(piece.at(x, y), 4, 0);
      }
    }
    // Piece n takes name n after reading_order, so names follow position on the sheet, not size.
    out.emplace_back(order[n], qov::image::encode_png(piece));
  }
  return out;
}

std::vector<Piece> split_grid(const qov::image::Rgba& img, const std::vector<std::string>& order) {
  std::vector<Piece> out;
  if (order.empty()) return out;
  const auto [cols, rows] = grid_shape(static_cast<int>(order.size()), img.width, img.height);
  for (size_t n = 0; n < order.size(); ++n) {
    const int c = static_cast<int>(n) % cols;
    const int r = static_cast<int>(n) / cols;
    // Cell edges come from integer division of the full size, so the cells tile the sheet without
    // gaps. Example: width 100 with 3 columns gives edges 0, 33, 66 and 100.
    const qov::image::Box cell{c * img.width / cols, r * img.height / rows, (c + 1) * img.width / cols,
                               (r + 1) * img.height / rows};
    qov::image::Rgba piece = qov::image::crop(img, cell);
    // An empty cell is skipped rather than named, so the result can be shorter than order while
    // later names still keep their own cells.
    if (piece.width == 0 || piece.height == 0) continue;
    if (auto seen = qov::image::alpha_box(piece, kVisible)) piece = qov::image::crop(piece, *seen);
    out.emplace_back(order[n], qov::image::encode_png(piece));
  }
  return out;
}

}  // namespace

const std::vector<std::string>& HUMANOID() {
  static const std::vector<std::string> t = {"head",    "torso", "pelvis", "upper_arm", "forearm",
                                             "hand",    "thigh", "shin",   "foot",      "cloak_back"};
  return t;
}

const std::vector<std::string>& CREATURE() {
  static const std::vector<std::string> t = {"head", "body", "front_leg", "back_leg", "tail"};
  return t;
}

std::string prompt(const std::string& kind) {
  const char* const keep =
      " Paint it in exactly the same style, colours and proportions as the picture. Each part is painted once, whole "
      "(including the parts hidden behind others in the picture) and separate, with clear transparent space around "
      "it; no part touches another. No background, no ground, no shadow, no text, no labels.";
  // Both kinds get the same closing text in keep; the part list is joined with ", " in the order
  // the sheet is cut by.
  if (kind == "humanoid") {
    return "Cut this character into separate body parts for a 2D cut-out rig, laid out on one sheet in reading "
           "order (left to right, then the next row): " +
           part_list(HUMANOID()) + ". Draw one arm and one leg only (the rig mirrors them), the character facing the "
           "viewer." + keep;
  }
  if (kind == "creature") {
    return "Cut this creature into separate body parts for a 2D cut-out rig, laid out on one sheet in reading order "
           "(left to right, then the next row): " +
           part_list(CREATURE()) + ". Draw one front leg and one back leg only (the rig repeats them)." + keep;
  }
  throw py::ValueError("unknown part sheet kind: " + py::repr_str(kind));
}

std::pair<int, int> grid_shape(int count, int width, int height) {
  // A zero or negative count or size gives a single cell.
  if (count <= 0 || width <= 0 || height <= 0) return {1, 1};
  // Columns near sqrt(count*width/height) make the cells roughly square. Example: 10 parts on a
  // 1024 by 512 sheet give sqrt(20)≈4.47, so 5 columns and 2 rows. The 1e-9 keeps an exact root
  // such as 4.0 from rising to 5.
  int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count) * width / height) - 1e-9));
  // The clamp caps a very wide sheet at one row of count columns and keeps at least one column on
  // a very tall one.
  cols = std::clamp(cols, 1, count);
  const int rows = (count + cols - 1) / cols;
  return {cols, rows};
}

std::vector<Piece> split(std::string_view png, const std::vector<std::string>& order, bool grid) {
  const qov::image::Rgba img = qov::image::decode_png(png);
  return grid ? split_grid(img, order) : split_shapes(img, order);
}

}  // namespace core::gamedev::rig_parts
