/*
 * Converts the level-flow graph between its structs and its JSON form, and edits a graph in place.
 * from_json checks each node and edge and reads contracts through contract_of, which rejects
 * unknown keys and wrong value types. add_node derives a unique id from a title or a suggestion;
 * update_node and update_edge change entries that already exist, and set_entry first checks that
 * the node exists. Nodes are keyed by their id in the nodes object, and edges are kept in a list
 * in the order they were given.
 */
#include "core/gamedev/flow/flow.h"

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::gamedev::flow {

qov::Json to_json(const FlowContract& c) {
  return {{"spawn", c.spawn}, {"direction", c.direction}, {"camera_handoff", c.camera_handoff}};
}

FlowContract contract_of(const qov::Json& record) {
  if (!record.is_object()) throw py::TypeError("a contract must be a dict");
  FlowContract c;
  // A missing key keeps the struct default, while an unknown key fails and is not ignored.
  for (const auto& [key, value] : record.items()) {
    if (key == "spawn" || key == "direction") {
      if (!value.is_string()) throw py::TypeError("contract field '" + key + "' must be a str");
      (key == "spawn" ? c.spawn : c.direction) = value.get<std::string>();
    } else if (key == "camera_handoff") {
      if (!value.is_boolean()) throw py::TypeError("contract field 'camera_handoff' must be a bool");
      c.camera_handoff = value.get<bool>();
    } else {
      throw py::TypeError("FlowContract has no field " + py::repr_str(key));
    }
  }
  return c;
}

qov::Json to_json(const FlowEdge& e) { return {{"src", e.src}, {"dst", e.dst}, {"contract", to_json(e.contract)}}; }

qov::Json FlowGraph::to_json() const {
  qov::Json out = {{"nodes", qov::Json::array()}, {"edges", qov::Json::array()}};
  // Only the node records are emitted, since each one carries its own id; their order is the
  // iteration order of the nodes object.
  for (const auto& [id, node] : nodes.items()) out["nodes"].push_back(node);
  for (const FlowEdge& e : edges) out["edges"].push_back(flow::to_json(e));
  // An empty entry string crosses as null, and from_json maps null back to an empty entry.
  out["entry"] = entry.empty() ? qov::Json(nullptr) : qov::Json(entry);
  return out;
}

FlowGraph FlowGraph::from_json(const qov::Json& form) {
  if (!form.is_object()) throw py::TypeError("a flow graph must be a dict");
  FlowGraph g;
  // A later node whose id was already seen replaces the earlier record.
  for (const qov::Json& node : form.value("nodes", qov::Json::array())) {
    if (!node.is_object() || !node.contains("id") || !node["id"].is_string())
      throw py::TypeError("a flow node must be a dict with a str id");
    g.nodes[node["id"].get<std::string>()] = node;
  }
  for (const qov::Json& edge : form.value("edges", qov::Json::array())) {
    if (!edge.is_object() || !edge.value("src", qov::Json()).is_string() || !edge.value("dst", qov::Json()).is_string())
      throw py::TypeError("a flow edge must be a dict with str src and dst");
    // A missing contract is read as {} and so gets every default; duplicate edges are kept as
    // given.
    g.edges.push_back({edge["src"], edge["dst"], contract_of(edge.value("contract", qov::Json::object()))});
  }
  const qov::Json entry = form.value("entry", qov::Json());
  if (!entry.is_null() && !entry.is_string()) throw py::TypeError("a flow entry must be a str or None");
  if (entry.is_string()) g.entry = entry.get<std::string>();
  return g;
}

namespace {

std::string id_base(const std::string& suggestion) {
  std::string out;
  // Only ASCII letters and digits survive; each run of anything else, including non-ASCII letters,
  // becomes one "_", and none is added at the start. Example: "Dark Forest!" becomes
  // "dark_forest_", then "dark_forest".
  for (char32_t c : py::to_u32(py::lower(suggestion))) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  // The trim comes before the cut, so the cut can leave a trailing "_" when the 60th character is
  // one.
  out = py::cut(py::strip(out, "_"), 60);
  return out.empty() ? "node" : out;
}

qov::Json& node_at(FlowGraph& g, const std::string& node_id) {
  auto it = g.nodes.find(node_id);
  // The message is the repr of the id, as a missing dict key would show it.
  if (it == g.nodes.end()) throw py::KeyError(py::repr_str(node_id));
  return *it;
}

}  // namespace

qov::Json add_node(FlowGraph& g, const std::string& title, const std::string& beat, const std::string& node_id) {
  const std::string base = id_base(node_id.empty() ? title : node_id);
  std::string id = base;
  // Suffixes start at 2: a second "Cave" node becomes cave_2, a third cave_3. A suffix can take
  // the id past 60 characters.
  for (int n = 2; g.has_node(id); ++n) id = base + "_" + std::to_string(n);
  qov::Json node = {{"id", id}, {"title", title}, {"beat", beat}, {"grants", qov::Json::array()},
                    {"requires", qov::Json::array()}};
  g.nodes[id] = node;
  return node;
}

void update_node(FlowGraph& g, const std::string& node_id, const qov::Json& changes) {
  if (!changes.is_object()) throw py::TypeError("changes must be a dict");
  qov::Json& node = node_at(g, node_id);
  for (const auto& [key, value] : changes.items()) {
    // Passing the node's own id is allowed; every other key, new or existing, is written as given.
    // Keys iterated before a differing id are already set when the TypeError is thrown.
    if (key == "id" && value != node["id"]) throw py::TypeError("a node's id cannot be changed");
    node[key] = value;
  }
}

void update_edge(FlowGraph& g, const std::string& src, const std::string& dst, const FlowContract& contract) {
  // When edges repeat, only the first matching edge gets the contract.
  for (FlowEdge& e : g.edges) {
    if (e.src == src && e.dst == dst) {
      e.contract = contract;
      return;
    }
  }
  throw py::KeyError(py::repr_str(src + " -> " + dst));
}

void set_entry(FlowGraph& g, const std::string& node_id) {
  // Called only for its KeyError, so the entry stays unchanged when the node is missing.
  node_at(g, node_id);
  g.entry = node_id;
}

}  // namespace core::gamedev::flow
