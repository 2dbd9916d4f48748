// Sending a drawn game to a level flow through `qov-server call`: the graph travels as JSON and comes back changed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/gamedev/flow/flow.h"
#include "lib/json_fwd.h"
#include "tests/support/module_calls.h"

namespace core::assistant::sketch::game {
// Sends sketches to the game module's to_flow function with a serialized FlowGraph and checks both
// the graph that comes back and the result summary. The test then calls the flow library's node,
// edge and entry functions directly. to_flow takes the sketch s, the graph g as JSON and an
// optional known object that maps room ids to node ids. Passing a result's nodes map back as known
// makes a later send update the same nodes instead of adding new ones. The result reports that
// room-to-node map, the ids added, an edge count and the entry.
sdk::Module module();

namespace {

using qov::Json;

// One ModuleCalls is built on first use and shared by every test here.
Json flow_call(const std::string& f, const Json& args) {
  static const qov::testing::ModuleCalls calls(module());
  return calls(f, args);
}

// A side-view room with a D at each end of the top row, the caller's middle row and a solid floor.
// The 8 by 3 grid matches these three rows of eight.
Json side_room(const std::string& id, const std::string& name, const std::string& row, Json links = Json::object()) {
  return {{"id", id}, {"name", name}, {"tiles", {"D......D", row, "########"}}, {"links", std::move(links)}, {"grid", {8, 3}}};
}

// Gate holds the @, so it becomes the entry. Gate and Hall link their top doors to each other, and
// Loft has no links. Node ids join the sketch name and the room name in lower case, for example
// keep_gate.
const Json kSketch = {{"name", "Keep"},
                      {"genre", "side"},
                      {"rooms",
                       {side_room("room_1", "Gate", "@..E....", {{"N", {{"room", "room_2"}, {"side", "N"}}}}),
                        side_room("room_2", "Hall", "..Jj..EB", {{"N", {{"room", "room_1"}, {"side", "N"}}}}),
                        side_room("room_3", "Loft", "...k....")}}};

TEST(SketchFlow, TwoSendsToOneGraphUpdateInPlace) {
  // An empty graph as JSON is the starting point, so every room is added as a new node.
  const Json first = flow_call("to_flow", {{"s", kSketch}, {"g", core::gamedev::flow::FlowGraph{}.to_json()}});
  const Json& r1 = first["result"];
  EXPECT_EQ(r1["nodes"], (Json{{"room_1", "keep_gate"}, {"room_2", "keep_hall"}, {"room_3", "keep_loft"}}));
  EXPECT_EQ(r1["added"], Json::array({"keep_gate", "keep_hall", "keep_loft"}));
  // The one pair of linked top doors counts as 2: one edge each way, as g1's edge list shows.
  EXPECT_EQ(r1["edges"], 2);
  EXPECT_EQ(r1["entry"], "keep_gate");
  const Json& g1 = first["graph"];
  EXPECT_EQ(g1["nodes"][0], (Json{{"id", "keep_gate"}, {"title", "Gate"}, {"beat", "fight"}, {"grants", Json::array()},
                                  {"requires", Json::array()}}));
  // Hall holds J (a double jump pickup in the reading test's labels) and a B, and comes back as
  // finale granting double_jump. Loft holds only k (a dash gate) and requires dash.
  EXPECT_EQ(g1["nodes"][1]["beat"], "finale");
  EXPECT_EQ(g1["nodes"][1]["grants"], Json::array({"double_jump"}));
  EXPECT_EQ(g1["nodes"][1]["requires"], Json::array());
  EXPECT_EQ(g1["nodes"][2]["beat"], "traverse");
  EXPECT_EQ(g1["nodes"][2]["requires"], Json::array({"dash"}));
  // A contract describes the arrival: the hero spawns at the arriving door, moves away from it and
  // gets a camera handoff. Both ends here are top doors, so the two edges carry the same contract.
  EXPECT_EQ(g1["edges"], Json::array({{{"src", "keep_gate"}, {"dst", "keep_hall"},
                                       {"contract", {{"spawn", "top door"}, {"direction", "down"}, {"camera_handoff", true}}}},
                                      {{"src", "keep_hall"}, {"dst", "keep_gate"},
                                       {"contract", {{"spawn", "top door"}, {"direction", "down"}, {"camera_handoff", true}}}}}));

  // The second send: rooms renamed, the door moved to the west side; no node is added, the edges are updated.
  Json again = kSketch;
  again["rooms"][0]["name"] = "Outer gate";
  // Hall's link now leaves from its W side. The next line puts a D at the left of Hall's middle
  // row so that the door exists, and Gate's link now arrives at Hall's W.
  again["rooms"][1]["links"] = {{"W", {{"room", "room_1"}, {"side", "N"}}}};
  again["rooms"][1]["tiles"][1] = "D.Jj..EB";
  again["rooms"][0]["links"] = {{"N", {{"room", "room_2"}, {"side", "W"}}}};
  // known holds the nodes map from the first send, so the three rooms find their nodes in g1. They
  // are updated in place: added is empty and the node count stays 3.
  const Json second = flow_call("to_flow", {{"s", again}, {"g", g1}, {"known", r1["nodes"]}});
  EXPECT_EQ(second["result"]["nodes"], r1["nodes"]);
  EXPECT_EQ(second["result"]["added"], Json::array());
  EXPECT_EQ(second["result"]["edges"], 2);
  const Json& g2 = second["graph"];
  EXPECT_EQ(g2["nodes"].size(), 3u);
  EXPECT_EQ(g2["nodes"][0]["title"], "Outer gate");
  ASSERT_EQ(g2["edges"].size(), 2u);
  // Edge 0 runs from Gate to Hall and now arrives at Hall's left door, moving right. Edge 1 still
  // arrives at Gate's top door.
  EXPECT_EQ(g2["edges"][0]["contract"]["spawn"], "left door");
  EXPECT_EQ(g2["edges"][0]["contract"]["direction"], "right");
  EXPECT_EQ(g2["edges"][1]["contract"]["spawn"], "top door");
}

TEST(SketchFlow, EntriesAndNodesTheGraphNoLongerHolds) {
  // A graph with nodes and an entry of its own keeps that entry.
  core::gamedev::flow::FlowGraph g;
  // The graph's own node, with id intro, is made the entry before the sketch is sent.
  core::gamedev::flow::add_node(g, "Intro", "traverse", "intro");
  core::gamedev::flow::set_entry(g, "intro");
  Json out = flow_call("to_flow", {{"s", kSketch}, {"g", g.to_json()}});
  EXPECT_EQ(out["result"]["entry"], "intro");
  // One that has no entry gets the hero's room; a known node it no longer holds is made anew.
  g.entry.clear();
  out = flow_call("to_flow", {{"s", kSketch}, {"g", g.to_json()}, {"known", {{"room_1", "gone"}}}});
  EXPECT_EQ(out["result"]["entry"], "keep_gate");
  EXPECT_EQ(out["result"]["added"], Json::array({"keep_gate", "keep_hall", "keep_loft"}));
  // An entry among this sketch's nodes moves to the hero's room.
  Json sent = out["graph"];
  // The entry now points at Loft, one of this sketch's own nodes, so to_flow moves it back to
  // Gate, the hero's room.
  sent["entry"] = "keep_loft";
  out = flow_call("to_flow", {{"s", kSketch}, {"g", sent}, {"known", out["result"]["nodes"]}});
  EXPECT_EQ(out["result"]["entry"], "keep_gate");
  // Without a hero start the entry is not touched; a top-down room sends no abilities.
  const Json topdown = {{"name", "Keep"}, {"rooms", {{{"tiles", {"jJkK"}}}}}};
  out = flow_call("to_flow", {{"s", topdown}, {"g", core::gamedev::flow::FlowGraph{}.to_json()}});
  EXPECT_EQ(out["result"]["entry"], nullptr);
  EXPECT_EQ(out["graph"]["nodes"][0]["grants"], Json::array());
  EXPECT_EQ(out["result"]["edges"], 0);
  // known given as an array raises TypeError. A sketch without a name raises KeyError.
  EXPECT_THROW(flow_call("to_flow", {{"s", topdown}, {"g", Json::object()}, {"known", Json::array()}}), py::TypeError);
  EXPECT_THROW(flow_call("to_flow", {{"s", {{"tiles", {"@"}}}}, {"g", Json::object()}}), py::KeyError);
}

TEST(SketchFlow, TwoPairsBetweenTwoRoomsAndAPairWithinOneRoom) {
  const Json twice = {{"name", "T"},
                      {"rooms",
                       {{{"tiles", {"D....D", "@....."}}, {"links", {{"N", {{"room", "room_2"}, {"side", "S"}}}}}},
                        {{"tiles", {"......", "D....D"}}, {"links", {{"S", {{"room", "room_1"}, {"side", "N"}}}}}}}}};
  Json two_pairs = twice;
  two_pairs["rooms"][0]["links"]["W"] = {{"room", "room_2"}, {"side", "E"}};
  // The two rooms are joined twice, N to S and W to E. The result counts 4 edges, but the graph
  // holds only 2, one per direction. Both contracts shown are the W–E pair's arrivals: room_2's
  // right door and room_1's left door.
  Json out = flow_call("to_flow", {{"s", two_pairs}, {"g", core::gamedev::flow::FlowGraph{}.to_json()}});
  EXPECT_EQ(out["result"]["edges"], 4);
  ASSERT_EQ(out["graph"]["edges"].size(), 2u);
  EXPECT_EQ(out["graph"]["edges"][0]["contract"]["spawn"], "right door");
  EXPECT_EQ(out["graph"]["edges"][1]["contract"]["spawn"], "left door");

  // A room linked to itself from N to S counts 2 edges, but the graph keeps a single self-edge.
  // Its contract arrives at the top door and moves down.
  const Json within = {{"name", "W"}, {"rooms", {{{"tiles", {"D....D"}}, {"links", {{"N", {{"room", "room_1"}, {"side", "S"}}}}}}}}};
  out = flow_call("to_flow", {{"s", within}, {"g", core::gamedev::flow::FlowGraph{}.to_json()}});
  EXPECT_EQ(out["result"]["edges"], 2);
  ASSERT_EQ(out["graph"]["edges"].size(), 1u);
  EXPECT_EQ(out["graph"]["edges"][0]["contract"]["spawn"], "top door");
  EXPECT_EQ(out["graph"]["edges"][0]["contract"]["direction"], "down");
}

TEST(FlowGraphs, NodeIdsAreUniqueAndChangesAreChecked) {
  using namespace core::gamedev::flow;
  FlowGraph g;
  // Ids come from the third argument slugged: lower case, with runs of other characters joined
  // into one underscore and trailing ones dropped. A repeated slug gets _2. When nothing is left
  // after slugging, the id is node.
  EXPECT_EQ(add_node(g, "Hall", "fight", "My Game  Hall!")["id"], "my_game_hall");
  EXPECT_EQ(add_node(g, "Hall", "fight", "my game hall")["id"], "my_game_hall_2");
  EXPECT_EQ(add_node(g, "***", "fight")["id"], "node");
  // An unknown node, an edge that does not exist between two existing nodes, and an unknown entry
  // all raise KeyError.
  EXPECT_THROW(update_node(g, "nope", {{"beat", "x"}}), py::KeyError);
  EXPECT_THROW(update_edge(g, "my_game_hall", "node", FlowContract{}), py::KeyError);
  EXPECT_THROW(set_entry(g, "nope"), py::KeyError);
  // to_json and from_json round-trip unchanged. from_json and contract_of check value types, so a
  // number for src or spawn raises TypeError.
  const FlowGraph back = FlowGraph::from_json(g.to_json());
  EXPECT_EQ(back.to_json(), g.to_json());
  EXPECT_THROW(FlowGraph::from_json({{"edges", {{{"src", 1}}}}}), py::TypeError);
  EXPECT_THROW(contract_of({{"spawn", 1}}), py::TypeError);
}

}  // namespace
}  // namespace core::assistant::sketch::game
