/*
 * Reads one top-down room from its text and tests whether it can be played. parse splits the
 * line-feed-joined rows and records the first '@' and every 'D' in reading order; it refuses a
 * room with neither. check pads every row to the first row's width with walls. It then floods four
 * ways from the start, or else from the first door, over tiles that do not block walking. It
 * reports each kind of boss, enemy or door tile the flood never reached.
 */
#include "core/gamedev/room_layout/room_layout.h"

#include <deque>
#include <vector>

#include "lib/py/str.h"

namespace core::gamedev::room_layout {

namespace {

// Unlike closed_tile in region.cpp, water ('~') blocks walking here.
bool blocks_walking(char32_t c) { return c == U'#' || c == U'~' || c == U'o' || c == U'T' || c == U'R'; }

std::vector<std::u32string> grid_of(const qov::Json& rows, std::size_t width) {
  std::vector<std::u32string> out;
  for (const qov::Json& r : rows) {
    std::u32string row = py::to_u32(r.get_ref<const std::string&>());
    // Short rows are padded with walls and long rows are cut to the first row's width, so every
    // row has exactly `width` cells.
    row.resize(width, U'#');
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

qov::Json parse(const std::string& text, const std::string& room_id, std::int64_t cell) {
  // Empty text gives no rows, so it raises LayoutError.
  const std::vector<std::string> rows = text.empty() ? std::vector<std::string>{} : py::split(text, "\n");
  if (rows.empty()) throw LayoutError("room " + room_id + " has no rows");
  qov::Json start = nullptr;
  qov::Json doors = qov::Json::array();
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::u32string row = py::to_u32(rows[y]);
    for (std::size_t x = 0; x < row.size(); ++x) {
      // Only the first '@' becomes the start; any later ones are ordinary cells to check.
      if (row[x] == U'@' && start.is_null()) start = qov::Json::array({x, y});
      if (row[x] == U'D') doors.push_back(qov::Json::array({x, y}));
    }
  }
  if (start.is_null() && doors.empty()) throw LayoutError("room " + room_id + " needs an @ start or a door");
  return {{"id", room_id},
          {"cell", cell},
          {"width", py::len(rows[0])},
          {"height", rows.size()},
          {"rows", rows},
          {"start", start},
          {"doors", doors}};
}

qov::Json check(const qov::Json& parsed) {
  const std::size_t width = parsed.at("width").get<std::size_t>();
  const std::vector<std::u32string> grid = grid_of(parsed.at("rows"), width);
  const std::size_t height = grid.size();
  // parse guarantees that a start or at least one door exists.
  const qov::Json& way_in = parsed.at("start").is_null() ? parsed.at("doors").at(0) : parsed.at("start");
  std::vector<std::vector<bool>> seen(height, std::vector<bool>(width, false));
  std::deque<std::pair<std::size_t, std::size_t>> queue{{way_in[0].get<std::size_t>(), way_in[1].get<std::size_t>()}};
  seen[queue.front().second][queue.front().first] = true;
  while (!queue.empty()) {
    auto [x, y] = queue.front();
    queue.pop_front();
    const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
    for (int k = 0; k < 4; ++k) {
      const long nx = static_cast<long>(x) + dx[k], ny = static_cast<long>(y) + dy[k];
      if (nx < 0 || ny < 0 || nx >= static_cast<long>(width) || ny >= static_cast<long>(height)) continue;
      if (seen[ny][nx] || blocks_walking(grid[ny][nx])) continue;
      seen[ny][nx] = true;
      queue.emplace_back(nx, ny);
    }
  }
  bool boss_cut = false, enemy_cut = false, door_cut = false, fighters = false;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const char32_t c = grid[y][x];
      // Fighters are noted whether they are reached or not, so the warning is about presence only.
      if (c == U'E' || c == U'B') fighters = true;
      if (seen[y][x]) continue;
      boss_cut |= c == U'B';
      enemy_cut |= c == U'E';
      door_cut |= c == U'D';
    }
  }
  qov::Json problems = qov::Json::array(), warnings = qov::Json::array();
  if (boss_cut) problems.push_back("the boss cannot be reached from the way in");
  if (enemy_cut) problems.push_back("an enemy cannot be reached from the way in");
  if (door_cut) problems.push_back("a door cannot be reached from the way in");
  if (!fighters) warnings.push_back("no enemies here: the room is only walked through");
  return {{"problems", problems}, {"warnings", warnings}};
}

}  // namespace core::gamedev::room_layout
