// Sending a drawn game's rooms to a game project's level flow.
#include <set>
#include <tuple>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace {

namespace flow = core::gamedev::flow;

// True when any row of the room's tiles holds the character. The rows must be strings, because
// get_ref throws on any other type.
bool room_has(const Json& room, char tile) {
  for (const Json& row : room["tiles"])
    if (row.get_ref<const std::string&>().find(tile) != std::string::npos) return true;
  return false;
}

// A 'B' tile wins over 'E', so a room with both becomes "finale".
std::string beat_of(const Json& room) {
  if (room_has(room, 'B')) return "finale";
  if (room_has(room, 'E')) return "fight";
  return "traverse";
}

// The label is the side's word plus " door", and the facing comes from ARRIVE_FACING for the side
// the player arrives on.
flow::FlowContract arrival_contract(const std::string& side) {
  return flow::FlowContract{SIDES()[side].get<std::string>() + " door", ARRIVE_FACING()[side].get<std::string>(), true};
}

}  // namespace

// Each room becomes a flow node, reusing the id that `known` recorded for it while the graph still
// has that node, or adding a new one. Each door pair then adds or updates two directed edges. The
// entry is set last. The result maps room ids to node ids and counts both added and updated edges.
Json to_flow(const Json& s, flow::FlowGraph& g, const Json& known) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  if (!known.is_null() && !known.is_object()) sdk::raise_argument_type("known", "dict", known);
  const std::string genre = genre_of(s);
  const Json rooms = rooms_of(s);
  // Only the pairs are used. Link problems do not stop the export.
  const Json pairs = link_pairs(rooms)[0];
  const Json earlier = known.is_null() ? Json::object() : known;
  // Taken before any node is added, since the entry rule below needs the graph's state as it
  // arrived.
  const bool was_empty = g.nodes.empty();

  Json nodes = Json::object(), added = Json::array();
  for (const Json& room : rooms) {
    const std::string beat = beat_of(room);
    const std::string id = room["id"], title = room["name"];
    const Json& before = get(earlier, id);
    std::string node_id;
    if (before.is_string() && g.has_node(before.get<std::string>())) {
      node_id = before.get<std::string>();
      flow::update_node(g, node_id, {{"title", title}, {"beat", beat}});
    } else {
      // The sketch's name is needed only when a node is added, because it goes into the new node's
      // third argument.
      if (!s.contains("name")) throw py::KeyError(py::repr_str("name"));
      node_id = flow::add_node(g, title, beat, text_of(s["name"]) + " " + title)["id"].get<std::string>();
      added.push_back(node_id);
    }
    Json grants = Json::array(), requires_ = Json::array();
    if (genre == "side") {
      // A room that holds the pickup grants the ability. A room that holds only the gate requires
      // it. For example, 'J' with 'j' gives grants [double_jump], while a lone 'k' gives requires
      // [dash].
      for (const auto& [pickup, gate, ability] : {std::tuple{'J', 'j', "double_jump"}, std::tuple{'K', 'k', "dash"}}) {
        const bool grants_it = room_has(room, pickup);
        if (grants_it) grants.push_back(ability);
        if (room_has(room, gate) && !grants_it) requires_.push_back(ability);
      }
    }
    // Written on every call, so grants and requires left over from an earlier export are replaced,
    // even with empty lists.
    flow::update_node(g, node_id, {{"grants", grants}, {"requires", requires_}});
    nodes[id] = node_id;
  }

  std::int64_t edges = 0;
  for (const Json& p : pairs) {
    const std::string a = nodes[p[0].get<std::string>()], b = nodes[p[2].get<std::string>()];
    // Each direction carries the contract for where it arrives: a→b lands on b's side (p[3]) and
    // b→a lands on a's side (p[1]).
    for (const auto& [src, dst, side] : {std::tuple{a, b, p[3].get<std::string>()}, std::tuple{b, a, p[1].get<std::string>()}}) {
      const flow::FlowContract contract = arrival_contract(side);
      bool exists = false;
      for (const flow::FlowEdge& e : g.edges) exists |= e.src == src && e.dst == dst;
      if (exists) {
        flow::update_edge(g, src, dst, contract);
      } else {
        g.edges.push_back(flow::FlowEdge{src, dst, contract});
      }
      // Counted whether the edge was added or updated, so each pair adds 2.
      ++edges;
    }
  }

  // Only the first room with a '@' tile is considered.
  for (const Json& room : rooms) {
    if (!room_has(room, '@')) continue;
    std::set<std::string> ours;
    for (const auto& [room_id, node] : earlier.items())
      if (node.is_string()) ours.insert(node.get<std::string>());
    for (const Json& node : added) ours.insert(node.get<std::string>());
    // An entry the graph already has is replaced only when it is one of this sketch's nodes, from
    // `known` or just added. An entry that belongs to anything else is kept.
    if (was_empty || g.entry.empty() || ours.count(g.entry) > 0) flow::set_entry(g, nodes[room["id"].get<std::string>()]);
    break;
  }
  return {{"nodes", nodes}, {"added", added}, {"edges", edges}, {"entry", g.entry.empty() ? Json(nullptr) : Json(g.entry)}};
}

}  // namespace core::assistant::sketch::game
