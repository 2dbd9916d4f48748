/*
 * Registers the game functions under the module name "core.assistant.sketch.game", with constants
 * exposed as zero-argument functions. Most functions bind directly with named arguments. `_set`
 * and `_step` are built by hand so that any extra keywords become record fields. Functions that
 * change an argument in place (`_check_topdown`'s warnings, `to_flow`'s graph, `_step`'s steps)
 * return an object holding "result" and the changed value, because a caller only sees the call's
 * answer. `platformer_target` answers [path, new] as a list.
 */
#include "core/assistant/sketch/game/game.h"
#include <algorithm>
#include <memory>

#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::assistant::sketch::game {

// Declared here so that module() can hand it over as the module's route list.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

// The sketch id of a call: the first positional value or the keyword `sid`, a text.
std::string sid_of(const sdk::Args& args, const char* function) {
  const Json* sid = args.find(0, "sid");
  if (sid == nullptr) throw py::TypeError(std::string(function) + "() missing 1 required positional argument: 'sid'");
  // A sid given both by position and by keyword raises TypeError with Python's wording.
  if (args.positional.size() > 0 && args.keywords.contains("sid")) {
    throw py::TypeError(std::string(function) + "() got multiple values for argument 'sid'");
  }
  // A sid that is not text raises a type error naming "str".
  if (!sid->is_string()) sdk::raise_argument_type("sid", "str", *sid);
  return sid->get<std::string>();
}

// _set(sid, **kw): every keyword but `sid` is a field of the record.
sdk::FunctionDef set_def() {
  sdk::FunctionDef d;
  d.name = "_set";
  d.signature = std::make_shared<const sdk::Signature>("_set", std::vector<sdk::Param>{{"sid", std::nullopt, false}});
  d.call = [](const sdk::ModuleContext& ctx, const sdk::Args& args) -> Json {
    // Only the sid may come by position. Every other value must be a keyword.
    if (args.positional.size() > 1) {
      throw py::TypeError("_set() takes 1 positional argument but " + std::to_string(args.positional.size()) +
                          " were given");
    }
    const std::string sid = sid_of(args, "_set");
    // All keywords except sid become record fields. For example, _set("s1", state="done") writes
    // {state: "done"}.
    Json kw = args.keywords;
    kw.erase("sid");
    _set(ctx, sid, kw);
    return nullptr;
  };
  return d;
}

// _step(sid, steps, key, state, detail=None, words=None, **kw): the step list comes back changed beside the
// result, start times included, for the caller to pass to its next call.
sdk::FunctionDef step_def() {
  // Position i maps to named[i]. The first four are required, while detail and words default to
  // null.
  static const char* const named[] = {"sid", "steps", "key", "state", "detail", "words"};
  sdk::FunctionDef d;
  d.name = "_step";
  std::vector<sdk::Param> params;
  for (const char* n : named) params.push_back({n, std::nullopt, false});
  d.signature = std::make_shared<const sdk::Signature>("_step", params);
  d.call = [](const sdk::ModuleContext& ctx, const sdk::Args& args) -> Json {
    // More than six positional values raises TypeError, with a message matching Python's for 4 to
    // 6 parameters.
    if (args.positional.size() > 6) {
      throw py::TypeError("_step() takes from 4 to 6 positional arguments but " +
                          std::to_string(args.positional.size()) + " were given");
    }
    Json value[6];
    for (std::size_t i = 0; i < 6; ++i) {
      const bool by_position = i < args.positional.size();
      // A parameter filled by position may not also come as a keyword.
      if (by_position && args.keywords.contains(named[i])) {
        throw py::TypeError(std::string("_step() got multiple values for argument '") + named[i] + "'");
      }
      const Json* v = args.find(i, named[i]);
      // A missing sid, steps, key or state raises TypeError. Missing detail or words become null.
      if (v == nullptr && i < 4) {
        throw py::TypeError(std::string("_step() missing 1 required positional argument: '") + named[i] + "'");
      }
      value[i] = v != nullptr ? *v : Json(nullptr);
    }
    // Only sid, key and state are checked as text. Steps, detail and words pass through unchecked.
    for (std::size_t i : {0, 2, 3}) {
      if (!value[i].is_string()) sdk::raise_argument_type(named[i], "str", value[i]);
    }
    Json kw = Json::object();
    // Keywords outside the six names are gathered as extra record fields for `_step`'s `kw`. A
    // field that `_step` also sets raises ValueError there.
    for (const auto& [k, v] : args.keywords.items()) {
      if (std::find(std::begin(named), std::end(named), k) == std::end(named)) kw[k] = v;
    }
    // A copy is passed so the changed list, start times included, can be returned for the caller's
    // next call.
    Json steps = value[1];
    _step(ctx, value[0].get<std::string>(), steps, value[2].get<std::string>(), value[3].get<std::string>(), value[4],
          value[5], kw);
    return Json{{"result", nullptr}, {"steps", steps}};
  };
  return d;
}

}  // namespace

sdk::Module module() {
  // Several exposed names differ from the C++ names: "_rows" is rows_, "_ARRIVE_FACING" is
  // ARRIVE_FACING, and "_jobs" wraps running_builds.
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
                    // The caller's warnings are copied because the Json argument is const, and the
                    // extended copy is returned.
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
                    // The graph is rebuilt from JSON, changed, and serialised back, so the caller
                    // gets the whole updated graph.
                    core::gamedev::flow::FlowGraph graph = core::gamedev::flow::FlowGraph::from_json(g);
                    Json result = to_flow(s, graph, known);
                    return Json{{"result", result}, {"graph", graph.to_json()}};
                  },
                  sdk::arg("s"), sdk::arg("g"), sdk::arg("known") = nullptr),
              sdk::def("PLATFORMER_STEPS", [] { return PLATFORMER_STEPS(); }),
              set_def(),
              step_def(),
              sdk::def("status", &status, sdk::arg("sid")),
              sdk::def("PRICE_HINT", [] { return PRICE_HINT; }),
              sdk::def("PRICE_PER_ROOM", [] { return PRICE_PER_ROOM; }),
              sdk::def("price", &price, sdk::arg("s")),
              sdk::def("start", &start, sdk::arg("sid")),
              sdk::def("_build", &_build, sdk::arg("sid")),
              sdk::def("play", &play, sdk::arg("sid")),
              sdk::def("_jobs",
                       [] {
                         // The sketches whose build thread is alive now.
                         return Json(running_builds());
                       }),
              sdk::def("side_extra", &side_extra, sdk::arg("rooms")),
              sdk::def("build_side", &build_side, sdk::arg("s"), sdk::arg("dest")),
              sdk::def("_run_side", &_run_side, sdk::arg("sid"), sdk::arg("s"), sdk::arg("folder")),
              sdk::def("_metrics_of", &_metrics_of, sdk::arg("out")),
              sdk::def("_film_seconds", &_film_seconds, sdk::arg("time_s")),
              sdk::def(
                  "platformer_target",
                  [](const sdk::ModuleContext& ctx, const Json& s, const std::string& sid) {
                    // The path becomes text and `fresh` becomes the `new` flag.
                    const auto [dest, fresh] = platformer_target(ctx, s, sid);
                    return Json::array({dest.string(), fresh});
                  },
                  sdk::arg("s"), sdk::arg("sid")),
              sdk::def("_run_platformer", &_run_platformer, sdk::arg("sid"), sdk::arg("s"), sdk::arg("folder")),
              sdk::def("_run", &_run, sdk::arg("sid"), sdk::arg("s"), sdk::arg("folder")),
          },
          routes,
          nullptr};
}

}  // namespace core::assistant::sketch::game
