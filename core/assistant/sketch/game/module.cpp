#include "core/assistant/sketch/game/game.h"
#include "sdk/module.h"

namespace core::assistant::sketch::game {

sdk::Module module() {
  return {"core.assistant.sketch.game",
          {
              sdk::def("GRID", [] { return GRID(); }),
              sdk::def("CELL", [] { return CELL; }),
              sdk::def("TILES", [] { return TILES(); }),
              sdk::def("SIDE_TILES", [] { return SIDE_TILES(); }),
              sdk::def("GENRES", [] { return GENRES(); }),
              sdk::def("SIDES", [] { return SIDES(); }),
              sdk::def("MAX_ROOMS", [] { return MAX_ROOMS; }),
              sdk::def("OBJECT_CHARS", [] { return OBJECT_CHARS(); }),
              sdk::def("_ARRIVE_FACING", [] { return ARRIVE_FACING(); }),
              sdk::def("genre_of", &genre_of, sdk::arg("s")),
              sdk::def("tiles_of", [](const std::string& genre) { return tiles_of(genre); }, sdk::arg("genre")),
              sdk::def("blank", &blank, sdk::arg("genre") = "topdown"),
              sdk::def("_rows", &rows_, sdk::arg("rows"), sdk::arg("genre"), sdk::arg("grid") = nullptr),
              sdk::def("_grid_of", &grid_of, sdk::arg("v")),
              sdk::def("_source_of", &source_of, sdk::arg("v")),
              sdk::def("_marks_of", &marks_of, sdk::arg("v")),
              sdk::def("_tilemap_of", &tilemap_of, sdk::arg("v")),
              sdk::def("rooms_of", &rooms_of, sdk::arg("s")),
              sdk::def("clean_rooms", &clean_rooms, sdk::arg("rooms"), sdk::arg("genre")),
              sdk::def("rows_of", &rows_of, sdk::arg("s")),
              sdk::def("objects_of", &objects_of, sdk::arg("rows"), sdk::arg("raw"), sdk::arg("genre")),
              sdk::def("kind_of", &kind_of, sdk::arg("ch")),
              sdk::def("door_sides", &door_sides, sdk::arg("rows")),
              sdk::def("link_pairs", &link_pairs, sdk::arg("rooms")),
              // The warnings list is extended in place; through a call it comes back beside the problems.
              sdk::def(
                  "_check_topdown",
                  [](const Json& rooms, const Json& pairs, const Json& name, const Json& warnings) {
                    Json extended = warnings;
                    Json problems = check_topdown(rooms, pairs, name, extended);
                    return Json{{"result", problems}, {"warnings", extended}};
                  },
                  sdk::arg("rooms"), sdk::arg("pairs"), sdk::arg("name"), sdk::arg("warnings")),
              sdk::def("_regions", &regions, sdk::arg("room"), sdk::arg("tiles"), sdk::arg("door_info")),
              sdk::def("read", &read, sdk::arg("s")),
              // The graph travels as its JSON form and comes back changed beside the result.
              sdk::def(
                  "to_flow",
                  [](const Json& s, const Json& g, const Json& known) {
                    core::gamedev::flow::FlowGraph graph = core::gamedev::flow::FlowGraph::from_json(g);
                    Json result = to_flow(s, graph, known);
                    return Json{{"result", result}, {"graph", graph.to_json()}};
                  },
                  sdk::arg("s"), sdk::arg("g"), sdk::arg("known") = nullptr),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::sketch::game
