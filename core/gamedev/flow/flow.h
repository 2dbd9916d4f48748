// A game project's level flow: rooms as nodes (a title, a beat, the abilities a room grants and requires), the ways
// between them as directed edges, each with a door contract (where a player arriving is placed and which way they
// face), and the node the game starts in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace core::gamedev::flow {

struct FlowContract {
  std::string spawn;      // where the arriving player is placed ("left door")
  std::string direction;  // which way they face ("right")
  bool camera_handoff = false;
};
qov::Json to_json(const FlowContract& c);  // {"spawn", "direction", "camera_handoff"}
// A contract from its record form: every field by name, a missing one keeps its default. TypeError for a value of
// the wrong kind.
FlowContract contract_of(const qov::Json& record);

struct FlowEdge {
  std::string src, dst;
  FlowContract contract;
};
qov::Json to_json(const FlowEdge& e);  // {"src", "dst", "contract"}

struct FlowGraph {
  qov::Json nodes = qov::Json::object();  // node id to {"id", "title", "beat", "grants", "requires"}, in order added
  std::vector<FlowEdge> edges;
  std::string entry;  // empty: no entry

  // The JSON form: {"nodes": [node, ...], "edges": [edge, ...], "entry": id or null}.
  qov::Json to_json() const;
  // From the JSON form; a missing part is empty. TypeError for a form that is not one.
  static FlowGraph from_json(const qov::Json& form);
  bool has_node(const std::string& id) const { return nodes.contains(id); }
};

// Adds a node titled `title` with `beat` and returns it. Its id comes from `node_id` (else the title): lower case,
// every run of characters other than letters and digits made one "_", trimmed of "_" and cut to 60 characters
// ("node" when nothing is left); an id already taken gets "_2", "_3", ... appended.
qov::Json add_node(FlowGraph& g, const std::string& title, const std::string& beat, const std::string& node_id = "");
// Sets the fields of `changes` (a record) on the node; KeyError for a node the graph does not hold, TypeError when
// `changes` is not a record or would change the node's id.
void update_node(FlowGraph& g, const std::string& node_id, const qov::Json& changes);
// Gives the edge from `src` to `dst` the contract; KeyError when there is no such edge.
void update_edge(FlowGraph& g, const std::string& src, const std::string& dst, const FlowContract& contract);
// Makes the node the graph's entry; KeyError for a node the graph does not hold.
void set_entry(FlowGraph& g, const std::string& node_id);

}  // namespace core::gamedev::flow
