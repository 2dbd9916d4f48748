/*
 * Checks a side-view game drawn as character grids. check_game turns the JSON rooms into SideRoom
 * grids, builds a two-way map of door links and finds the hero start. It then runs walk, a
 * breadth-first search over cells the hero can stand on, again and again, adding each ability
 * picked up to the hero's Powers. Afterwards it scans every room for cells the hero cannot reach,
 * gates whose ability was never found and doors with no link, and gathers these as problems and
 * warnings. Any cell outside a grid reads as solid '#', so the edge tests go through at() and not
 * through bounds checks.
 */
#include "core/gamedev/side_rooms/side_rooms.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::gamedev::side_rooms {

const qov::Json& JUMP() {
  // Base reach: 3 cells up, 4 across. walk uses up 3 without the double jump, and across 4, or 6
  // with the dash.
  static const qov::Json j = {{"up", 3}, {"across", 4}};
  return j;
}
const qov::Json& DOUBLE() {
  // Holds only `up` (6); walk still takes `across` from JUMP.
  static const qov::Json j = {{"up", 6}};
  return j;
}

std::vector<std::string> blank() {
  // 14 rows of air over 2 rows of floor, giving 16 rows of 24 columns.
  std::vector<std::string> rows(14, std::string(24, '.'));
  rows.insert(rows.end(), 2, std::string(24, '#'));
  return rows;
}

qov::Json parse(const qov::Json& rows, const std::string& room_id) {
  // Any non-list, such as a dict, raises TypeError naming its JSON type; the elements themselves
  // are not type-checked.
  if (!rows.is_array()) throw py::TypeError("rows must be a list, not '" + std::string(rows.type_name()) + "'");
  qov::Json out = qov::Json::array();
  for (const qov::Json& r : rows) out.push_back(py::str(r));
  return {{"id", room_id}, {"rows", out}};
}

namespace {

// One room as UTF-32 rows; `label` is the prefix for its findings, left empty in a one-room game.
struct SideRoom {
  std::string id, label, name;
  std::vector<std::u32string> g;
  long w = 0, h = 0;
  // Negative coordinates, rows past h, and columns past the end of a short row all read as '#'. w
  // comes from the first row only, so rows may differ in length.
  char32_t at(long x, long y) const { return x >= 0 && y >= 0 && y < h && x < static_cast<long>(g[y].size()) ? g[y][x] : U'#'; }
};

struct Powers {
  bool double_jump = false, dash = false;
};

// A cell the hero can occupy: anything except '#', with the gates 'j' and 'k' open only once their
// power is held. Spikes count as open here.
bool open_cell(char32_t c, const Powers& p) {
  return c != U'#' && !(c == U'j' && !p.double_jump) && !(c == U'k' && !p.dash);
}
// A cell that can be stood on: a one-way platform, a ladder, or any blocked cell, including a gate
// that is still locked.
bool supports(char32_t c, const Powers& p) { return c == U'=' || c == U'H' || !open_cell(c, p); }

// A ladder is a resting place in itself; any other cell needs support directly below. On the last
// row only a ladder qualifies, because y + 1 < h fails there.
bool standing(const SideRoom& r, long x, long y, const Powers& p) {
  const char32_t c = r.at(x, y);
  if (!open_cell(c, p) || c == U'^') return false;
  return c == U'H' || (y + 1 < r.h && supports(r.at(x, y + 1), p));
}

// The tests run in the order N, S, W, E, so a corner takes the vertical side: in a 24 by 16 room,
// (0, 0) is "N" and (23, 15) is "S".
std::string side_of(const SideRoom& r, long x, long y) {
  if (y == 0) return "N";
  if (y == r.h - 1) return "S";
  if (x == 0) return "W";
  if (x == r.w - 1) return "E";
  return "inner";
}

// Whether a jump from (x0, y0) to (x1, y1) has a clear path: up column x0 to some row no higher than `up` above
// the start, across that row, and down column x1.
bool clear_jump(const SideRoom& r, long x0, long y0, long x1, long y1, long up, const Powers& p) {
  // Apex rows are tried from the higher of the two rows upward, as far as `up` above the start.
  // For example, with y0 = 10, y1 = 12 and up = 3, a runs 10, 9, 8, 7, and the first apex whose
  // three segments are all open wins.
  for (long a = std::min(y0, y1); a >= std::max(0L, y0 - up); --a) {
    bool ok = true;
    // The start column is checked from the apex down to and including the start cell.
    for (long y = a; ok && y <= y0; ++y) ok = open_cell(r.at(x0, y), p);
    for (long x = std::min(x0, x1); ok && x <= std::max(x0, x1); ++x) ok = open_cell(r.at(x, a), p);
    // The target column is checked from the apex down to the landing row, so the landing cell
    // itself must be open.
    for (long y = a; ok && y <= y1; ++y) ok = open_cell(r.at(x1, y), p);
    if (ok) return true;
  }
  return false;
}

using Spot = std::tuple<std::size_t, long, long>;  // room, x, y

// The result of one walk. check_game reads stood to tell whether a room was reached, and touched
// to tell which drawn things the hero can reach.
struct Walk {
  std::set<Spot> stood;    // standing cells reached
  std::set<Spot> touched;  // cells the hero reaches in a jump from where it stood
  // Cells enter touched only once, so each J or K cell adds at most one entry per walk; two J
  // cells still give two entries.
  std::vector<std::pair<std::string, std::size_t>> pickups;  // abilities met, in order, with their room
};

// A breadth-first search from the hero's start that uses jumps, falls and linked doors, all under
// the given powers.
Walk walk(const std::vector<SideRoom>& rooms, Spot hero, const std::map<std::pair<std::string, std::string>,
          std::pair<std::string, std::string>>& links, const Powers& p) {
  const long up = (p.double_jump ? DOUBLE() : JUMP())["up"].get<long>();
  const long across = JUMP()["across"].get<long>() + (p.dash ? 2 : 0);
  std::map<std::string, std::size_t> index;
  // emplace keeps the first index when two rooms share an id.
  for (std::size_t i = 0; i < rooms.size(); ++i) index.emplace(rooms[i].id, i);
  Walk out;
  std::deque<Spot> queue;
  // Drops straight down through open cells that cannot be stood on. It queues the resting cell
  // only when that cell can be stood on and has not been stood on before. A fall that hits a
  // blocked cell first, or leaves the bottom of the room, adds nothing.
  auto land = [&](std::size_t ri, long x, long y) {
    const SideRoom& r = rooms[ri];
    while (y < r.h && open_cell(r.at(x, y), p) && !standing(r, x, y, p)) ++y;
    if (y < r.h && standing(r, x, y, p) && out.stood.insert({ri, x, y}).second) queue.emplace_back(ri, x, y);
  };
  // The start goes through land, so an '@' drawn in mid-air begins on whatever stands below it.
  land(std::get<0>(hero), std::get<1>(hero), std::get<2>(hero));
  // Each link key (room, side) is followed at most once per walk, even when several door cells on
  // that side are touched.
  std::set<std::pair<std::string, std::string>> used_doors;
  while (!queue.empty()) {
    auto [ri, x, y] = queue.front();
    queue.pop_front();
    const SideRoom& r = rooms[ri];
    // Jumps: up to `up` cells higher or lower and `across` cells aside, along a clear path.
    for (long ty = std::max(0L, y - up); ty <= std::min(r.h - 1, y + up); ++ty) {
      for (long tx = std::max(0L, x - across); tx <= std::min(r.w - 1, x + across); ++tx) {
        // The cell is marked as stood on before it is queued, so no later scan queues it twice.
        if (standing(r, tx, ty, p) && !out.stood.count({ri, tx, ty}) && clear_jump(r, x, y, tx, ty, up, p)) {
          out.stood.insert({ri, tx, ty});
          queue.emplace_back(ri, tx, ty);
        }
      }
    }
    // Walking off a ledge: a fall to whatever stands below.
    for (long tx : {x - 1, x + 1}) {
      // An open neighbour with nothing to stand on starts a fall from the hero's row.
      if (tx >= 0 && tx < r.w && open_cell(r.at(tx, y), p) && !standing(r, tx, y, p)) land(ri, tx, y);
    }
    // What the hero reaches from here: the cells beside it and above it, up to a jump's height under a clear sky.
    for (long ty = y; ty >= std::max(0L, y - up) && open_cell(r.at(x, ty), p); --ty) {
      // The row loop climbs from the hero's row up to `up` rows and stops at the first blocked
      // cell in the hero's own column; each row touches the hero's column and the columns on
      // either side.
      for (long tx = std::max(0L, x - 1); tx <= std::min(r.w - 1, x + 1); ++tx) {
        // Every touched cell is handled once per walk, so each pickup or door is acted on at most
        // once.
        if (!out.touched.insert({ri, tx, ty}).second) continue;
        const char32_t c = r.at(tx, ty);
        // 'J' gives double_jump and 'K' gives dash, recorded with the room index in the order they
        // are met.
        if (c == U'J' || c == U'K') out.pickups.emplace_back(c == U'J' ? "double_jump" : "dash", ri);
        if (c != U'D') continue;
        // The link is looked up by this room's id and the side its door cell lies on, so an inner
        // door is followed only if some pair names the side "inner".
        auto link = links.find({r.id, side_of(r, tx, ty)});
        if (link == links.end() || !used_doors.insert(link->first).second) continue;
        auto target = index.find(link->second.first);
        if (target == index.end()) continue;
        const SideRoom& t = rooms[target->second];
        // Every 'D' cell on the linked side of the target room becomes a landing point, and land
        // drops each one to where it can stand.
        for (long dy = 0; dy < t.h; ++dy)
          for (long dx = 0; dx < t.w; ++dx)
            if (t.at(dx, dy) == U'D' && side_of(t, dx, dy) == link->second.second) land(target->second, dx, dy);
      }
    }
  }
  return out;
}

}  // namespace

// Steps run in order: build the rooms and links, find the hero, walk with growing powers, then
// judge each room and each door side.
qov::Json check_game(const qov::Json& parsed, const qov::Json& pairs, const qov::Json& name) {
  if (!parsed.is_object()) throw py::TypeError("parsed must be a dict");
  if (!pairs.is_array()) throw py::TypeError("pairs must be a list");
  if (!name.is_object()) throw py::TypeError("name must be a dict");
  std::vector<SideRoom> rooms;
  for (const auto& [id, room] : parsed.items()) {
    SideRoom r;
    r.id = id;
    // Without an entry in `name`, the room id serves as its name.
    r.name = name.contains(id) ? py::str(name.at(id)) : id;
    for (const qov::Json& row : room.at("rows")) r.g.push_back(py::to_u32(row.get<std::string>()));
    r.h = static_cast<long>(r.g.size());
    // The width is taken from the first row; an empty room gets w = 0.
    r.w = r.g.empty() ? 0 : static_cast<long>(r.g[0].size());
    rooms.push_back(std::move(r));
  }
  const bool many = rooms.size() > 1;
  for (SideRoom& r : rooms) r.label = many ? r.name + ": " : "";
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> links;
  for (const qov::Json& l : pairs) {
    // Each pair holds four strings and is stored in both directions, so a later pair that reuses a
    // (room, side) replaces the earlier link.
    const std::string a = l.at(0), sa = l.at(1), b = l.at(2), sb = l.at(3);
    links[{a, sa}] = {b, sb};
    links[{b, sb}] = {a, sa};
  }
  qov::Json problems = qov::Json::array(), warnings = qov::Json::array();
  qov::Json abilities = qov::Json::object(), order = qov::Json::array();
  std::optional<Spot> hero;
  int heroes = 0;
  bool boss = false;
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    for (long y = 0; y < rooms[i].h; ++y) {
      for (long x = 0; x < static_cast<long>(rooms[i].g[y].size()); ++x) {
        const char32_t c = rooms[i].g[y][x];
        boss |= c == U'B';
        if (c != U'@') continue;
        ++heroes;
        // The start is the first '@' found: by room order, then row by row, then left to right.
        if (!hero) hero = Spot{i, x, y};
      }
    }
  }
  if (heroes == 0) problems.push_back("put exactly one hero start");
  if (heroes > 1) problems.push_back(std::string("only one hero start, please") + (many ? " in the whole game" : ""));
  Walk w;
  Powers p;
  if (hero) {
    // Each pass walks again from the start with the powers found so far, and a pass that adds no
    // ability ends the loop. Only two abilities exist, so within three passes the last walk is
    // made with every power the hero obtains. For example, pass 0 finds J, pass 1 with the double
    // jump finds K, and pass 2 adds nothing and stops.
    for (int pass = 0; pass < 3; ++pass) {
      w = walk(rooms, *hero, links, p);
      bool more = false;
      for (const auto& [ability, ri] : w.pickups) {
        // Only the first pickup met for each ability counts, and it records the room that gives
        // the ability.
        if (abilities.contains(ability)) continue;
        abilities[ability] = rooms[ri].id;
        order.push_back({{"ability", ability}, {"room", rooms[ri].id}});
        (ability == "dash" ? p.dash : p.double_jump) = true;
        more = true;
      }
      if (!more) break;
    }
  }
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    const SideRoom& r = rooms[i];
    bool reached = false, gate_j = false, gate_k = false, boss_cut = false, enemy_cut = false, pickup_cut = false;
    for (long y = 0; y < r.h; ++y) {
      for (long x = 0; x < static_cast<long>(r.g[y].size()); ++x) {
        const bool t = w.touched.count({i, x, y}) > 0;
        reached |= w.stood.count({i, x, y}) > 0;
        const char32_t c = r.g[y][x];
        gate_j |= c == U'j';
        gate_k |= c == U'k';
        // Without a hero, only the gates are counted. The three "cut" flags test touched, not
        // stood, so a thing counts as reached when it is within arm's reach.
        if (!hero || t) continue;
        boss_cut |= c == U'B';
        enemy_cut |= c == U'E';
        pickup_cut |= c == U'*';
      }
    }
    // A gate is reported whenever its ability was never obtained, whether or not the gate lies on
    // the hero's path.
    if (gate_j && !p.double_jump)
      problems.push_back(r.label + "the double jump gate comes before its pickup: the hero cannot get past it");
    if (gate_k && !p.dash) problems.push_back(r.label + "the dash gate comes before its pickup: the hero cannot get past it");
    if (!hero) continue;
    // In a game of two or more rooms, an unreached room reports only this and skips its boss,
    // enemy and pickup findings; a one-room game never checks `reached`.
    if (many && !reached) {
      problems.push_back(r.name + " cannot be reached from the hero's room: link one of its doors");
      continue;
    }
    if (boss_cut) problems.push_back(r.label + "the boss cannot be reached");
    if (enemy_cut) warnings.push_back(r.label + "an enemy cannot be reached");
    if (pickup_cut) warnings.push_back(r.label + "a pickup cannot be reached");
  }
  if (many) {
    static const std::map<std::string, std::string> words = {{"N", "top"}, {"S", "bottom"}, {"W", "left"}, {"E", "right"}};
    for (const SideRoom& r : rooms) {
      std::vector<std::string> sides;
      for (long y = 0; y < r.h; ++y)
        for (long x = 0; x < static_cast<long>(r.g[y].size()); ++x)
          if (r.g[y][x] == U'D') {
            const std::string s = side_of(r, x, y);
            // Inner doors are skipped, and each unlinked side is reported once per room.
            if (s != "inner" && !links.count({r.id, s}) && std::find(sides.begin(), sides.end(), s) == sides.end())
              sides.push_back(s);
          }
      for (const std::string& s : sides)
        problems.push_back(r.name + ": the " + words.at(s) + " door leads nowhere: pick where it leads");
    }
  }
  // The boss flag comes from any 'B' in any room, even when there is no hero.
  if (!boss) warnings.push_back("no boss: the game ends when every room is cleared");
  return {{"problems", problems}, {"warnings", warnings}, {"abilities", abilities}, {"order", order}};
}

}  // namespace core::gamedev::side_rooms
