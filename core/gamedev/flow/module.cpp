// Through `qov-server call` a graph travels as its JSON form; the functions that change it answer
// {"result", "graph"}.
#include "core/gamedev/flow/flow.h"
#include "sdk/module.h"

namespace core::gamedev::flow {

namespace {

// Every editing call answers its result together with the whole new graph, because the graph
// arrives as JSON, is rebuilt for each call and is not kept between calls.
qov::Json graph_answer(const qov::Json& result, const FlowGraph& g) { return {{"result", result}, {"graph", g.to_json()}}; }

}  // namespace

sdk::Module module() {
  // FlowGraph with no arguments answers the empty form {nodes: [], edges: [], entry: null}.
  return {"core.gamedev.flow",
          {sdk::def("FlowGraph", [] { return FlowGraph{}.to_json(); }),
           sdk::def(
               "add_node",
               [](const qov::Json& g, const std::string& title, const std::string& beat, const std::string& node_id) {
                 // from_json checks the incoming form, so a malformed graph fails before any edit
                 // is made.
                 FlowGraph graph = FlowGraph::from_json(g);
                 qov::Json node = add_node(graph, title, beat, node_id);
                 return graph_answer(node, graph);
               },
               sdk::arg("g"), sdk::arg("title"), sdk::arg("beat"), sdk::kw_only(), sdk::arg("node_id") = ""),
           sdk::def(
               "update_node",
               [](const qov::Json& g, const std::string& node_id, const qov::Json& changes) {
                 FlowGraph graph = FlowGraph::from_json(g);
                 update_node(graph, node_id, changes);
                 // update_node returns nothing, so the result part is null.
                 return graph_answer(nullptr, graph);
               },
               sdk::arg("g"), sdk::arg("node_id"), sdk::arg("changes")),
           sdk::def(
               "update_edge",
               [](const qov::Json& g, const std::string& src, const std::string& dst, const qov::Json& contract) {
                 FlowGraph graph = FlowGraph::from_json(g);
                 // contract_of checks the contract before the edge is looked up, so a bad contract
                 // fails even when no such edge exists.
                 update_edge(graph, src, dst, contract_of(contract));
                 return graph_answer(nullptr, graph);
               },
               sdk::arg("g"), sdk::arg("src"), sdk::arg("dst"), sdk::arg("contract")),
           sdk::def(
               "set_entry",
               [](const qov::Json& g, const std::string& node_id) {
                 FlowGraph graph = FlowGraph::from_json(g);
                 set_entry(graph, node_id);
                 return graph_answer(nullptr, graph);
               },
               sdk::arg("g"), sdk::arg("node_id")),
           sdk::def(
               "FlowContract",
               [](const std::string& spawn, const std::string& direction, bool camera_handoff) {
                 // Answers the JSON form of a contract built from its keyword-only fields, each
                 // with its default.
                 return to_json(FlowContract{spawn, direction, camera_handoff});
               },
               sdk::kw_only(), sdk::arg("spawn") = "", sdk::arg("direction") = "", sdk::arg("camera_handoff") = false),
           sdk::def(
               "FlowEdge",
               [](const std::string& src, const std::string& dst, const qov::Json& contract) {
                 // The contract is checked here too; src and dst are not tested against any graph.
                 return to_json(FlowEdge{src, dst, contract_of(contract)});
               },
               sdk::kw_only(), sdk::arg("src"), sdk::arg("dst"), sdk::arg("contract"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::flow
