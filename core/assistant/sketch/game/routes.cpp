// The sketch page's build routes: the build's status, its price, its start and the play of a finished room.
#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/sketch.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::assistant::sketch::game {

namespace {

// Runs f inside refusing, wrapped by sdk::answering; a normal return becomes a 200 answer carrying
// f's result.
template <class F>
sdk::Answer build_answer(F&& f) {
  return sdk::answering([&] { return refusing([&] { return sdk::Answer(200, f()); }); });
}

}  // namespace

// All four routes share the required "sid" path parameter. Each handler captures ctx by value, so
// the routes do not depend on the caller's context object staying alive.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  const sdk::RouteParam sid("sid", "path", "string", true, "the sketch id: 1 to 64 letters, digits, '_' or '-'");
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("GET", "/sketches/{sid}/game", "sketch_game_status", "sketches", "read",
                         "The sketch's build: its state, stage, steps, film and cost, and whether it runs now",
                         [ctx](sdk::RequestContext& c) { return build_answer([&] { return status(ctx, c.path_param("sid")); }); })
                  .with_params({sid}));
  r.push_back(sdk::Route("GET", "/sketches/{sid}/game/price", "sketch_game_price", "sketches", "read",
                         "What the sketch's build will cost, in US dollars ({usd})",
                         [ctx](sdk::RequestContext& c) {
                           // Loads the stored sketch and returns its price wrapped as {"usd":
                           // ...}.
                           return build_answer([&] { return Json{{"usd", price(sketch::get(ctx, c.path_param("sid")))}}; });
                         })
                  .with_params({sid}));
  // Start is filed under the "spend" permission and play under "write", while the two lookups need
  // only "read".
  r.push_back(sdk::Route("POST", "/sketches/{sid}/game/start", "sketch_game_start", "sketches", "spend",
                         "Build the approved sketch into a game in the background (the top-down build is paid)",
                         [ctx](sdk::RequestContext& c) { return build_answer([&] { return start(ctx, c.path_param("sid")); }); })
                  .with_params({sid}));
  r.push_back(sdk::Route("POST", "/sketches/{sid}/game/play", "sketch_game_play", "sketches", "write",
                         "Open the built room in the game engine's window ({pid, scene, path})",
                         [ctx](sdk::RequestContext& c) { return build_answer([&] { return play(ctx, c.path_param("sid")); }); })
                  .with_params({sid}));
  return r;
}

}  // namespace core::assistant::sketch::game
