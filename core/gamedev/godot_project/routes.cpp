// The game routes of `qov game`:
//   POST /game/detect/{project}?project_path=...   how the game is made
//   GET  /game/platforms                           what Godot can export for here
//   POST /game/build/{project}  {"project_path", "target_platform"}   a Godot export (501 without the engine)
//   POST /game/test/{project}   {"project_path"}                      the GUT tests (501 without the engine)
//   POST /game/deploy/steam/{project}, /game/deploy/itch/{project}    501: no uploader here
#include "core/db/models/models.h"
#include "core/gamedev/godot_project/godot_project.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::gamedev::godot_project {

namespace {

using qov::Json;

// Hands the work to answering_or_not_ready, so a NotReady thrown anywhere inside f becomes the 501
// not_ready_yet answer.
template <class F>
sdk::Answer run(F&& f) {
  return sdk::answering_or_not_ready<NotReady>(f);
}

// Builds a JSON Schema object in which every listed key is typed as a string and none is required.
// For example, {"project_path"} gives {type: object, properties: {project_path: {type: string}}}.
Json string_props(std::initializer_list<const char*> keys) {
  Json props = Json::object();
  for (const char* k : keys) props[k] = {{"type", "string"}};
  return {{"type", "object"}, {"properties", props}};
}

}  // namespace

// ctx is captured by value in each handler, so the handlers keep their own copy after routes
// returns.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // This one description of the project path parameter is shared by the detect, build and test
  // routes.
  const sdk::RouteParam project("project", "path", "integer", true, "The project's number (0: none)");
  // id is called inside the lambdas passed to run, so reading the project number happens within
  // the same wrapper as the work.
  auto id = [](const sdk::RequestContext& c) { return core::db::models::path_id(c.path_params, "project"); };
  return {
      sdk::Route("POST", "/game/detect/{project}", "game_detect", "game", "read", "How the game is made",
                 [ctx, id](sdk::RequestContext& c) {
                   // project_path comes from the query string. When it is absent it defaults to
                   // ".", the project's own folder.
                   return run([&] { return detect_game(ctx, id(c), c.query_param("project_path", ".")); });
                 })
          .with_params({project, sdk::RouteParam("project_path", "query", "string", false, "The game's folder")}),
      sdk::Route("GET", "/game/platforms", "game_platforms", "game", "read", "What the game can be built for",
                 [ctx](sdk::RequestContext&) { return run([&] { return game_platforms(ctx); }); }),
      sdk::Route("POST", "/game/build/{project}", "game_build", "game", "write", "Export the game for a platform",
                 [ctx, id](sdk::RequestContext& c) {
                   // object_body is called before run, outside the NotReady wrapper. Only the call
                   // to build_game runs inside it.
                   const Json& b = sdk::object_body(c);
                   return run([&] {
                     // The route calls build_game directly, so the arg defaults registered in
                     // module.cpp do not apply. Each field is whatever text_field returns.
                     return build_game(ctx, id(c), sdk::text_field(b, "project_path"),
                                       sdk::text_field(b, "target_platform"));
                   });
                 })
          .with_params({project})
          .with_body(string_props({"project_path", "target_platform"})),
      sdk::Route("POST", "/game/test/{project}", "game_test", "game", "write", "Run the game's automated tests",
                 [ctx, id](sdk::RequestContext& c) {
                   const Json& b = sdk::object_body(c);
                   // As with build, the body is read outside run, and project_path is taken as
                   // text_field gives it.
                   return run([&] { return test_game(ctx, id(c), sdk::text_field(b, "project_path")); });
                 })
          .with_params({project})
          .with_body(string_props({"project_path"})),
      sdk::not_ready_route("POST", "/game/deploy/steam/{project}", "game_deploy_steam", "game", "outward",
                           "Upload a build to Steam",
                           "Uploading to Steam needs SteamCMD, which this server does not run."),
      sdk::not_ready_route("POST", "/game/deploy/itch/{project}", "game_deploy_itch", "game", "outward",
                           "Upload a build to itch.io",
                           "Uploading to itch.io needs its uploader butler, which this server does not run."),
  };
}

}  // namespace core::gamedev::godot_project
