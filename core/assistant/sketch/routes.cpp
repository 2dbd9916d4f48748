// The sketch page's routes of the store: save the drawing, read it, approve the reading.
#include "core/assistant/sketch/sketch.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::assistant::sketch {

namespace {

// A drawing of twelve rooms with their objects and a pen canvas fits many times over.
constexpr size_t kSketchBodyLimit = 2 * 1024 * 1024;

// Wraps a route's work so that its JSON result becomes a 200 answer. refusing sits between the
// work and sdk::answering, so a Refusal thrown by the work becomes the 409 conflict before the
// outer wrapper sees it.
template <class F>
sdk::Answer sketch_answer(F&& f) {
  return sdk::answering([&] { return refusing([&] { return sdk::Answer(200, f()); }); });
}

}  // namespace

// The three routes share the `sid` parameter. Each handler captures ctx by value, so the closure
// keeps its own copy after this call returns.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  const sdk::RouteParam sid("sid", "path", "string", true, "the sketch id: 1 to 64 letters, digits, '_' or '-'");
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("PUT", "/sketches/{sid}", "sketch_save", "sketches", "write",
                         "Save the sketch page's drawing; the stored record (its reading and build kept)",
                         [ctx](sdk::RequestContext& c) {
                           // The body is taken before sketch_answer runs, so an error raised here
                           // passes through neither refusing nor sdk::answering.
                           const qov::Json& body = sdk::object_body(c);
                           return sketch_answer([&] { return save(ctx, c.path_param("sid"), body); });
                         })
                  .with_params({sid})
                  .with_body(qov::Json{{"type", "object"}})
                  .with_body_limit(kSketchBodyLimit));
  // Takes no body: it reads the stored record, so a sketch that was never saved fails in get with
  // KeyError.
  r.push_back(sdk::Route("POST", "/sketches/{sid}/read", "sketch_read", "sketches", "write",
                         "Read the saved drawing by rules and keep the reading on the sketch",
                         [ctx](sdk::RequestContext& c) { return sketch_answer([&] { return read(ctx, c.path_param("sid")); }); })
                  .with_params({sid}));
  // Refused with 409 "read the rooms first" while the record has no kept reading.
  r.push_back(sdk::Route("POST", "/sketches/{sid}/approve", "sketch_approve", "sketches", "write",
                         "Approve the kept reading of the sketch",
                         [ctx](sdk::RequestContext& c) {
                           return sketch_answer([&] { return approve(ctx, c.path_param("sid")); });
                         })
                  .with_params({sid}));
  return r;
}

}  // namespace core::assistant::sketch
