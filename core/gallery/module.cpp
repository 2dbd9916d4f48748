// Routes of the gallery:
//   GET  /gallery?limit=&category=&platform=   approved entries -> {items, total}
//   POST /gallery/submit                       a submission, kept pending -> {id, status}
//   GET  /gallery/stats                        totals of the approved entries
#include <charconv>

#include "core/auth/accounts.h"
#include "core/gallery/gallery.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"

namespace core::gallery {

namespace {

// An absent `limit` reads as "50". from_chars must consume the whole text, so "", "12abc" and
// values out of int64 range all give a 422. A negative value such as "-5" parses and is later
// raised to 1 by list_gallery.
int64_t limit_of(const sdk::RequestContext& c) {
  const std::string v = c.query_param("limit", "50");
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) throw sdk::HTTPException(422, "`limit` must be a number.");
  return n;
}

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/gallery", "list_gallery", "gallery", "read", "Approved gallery entries",
                           [ctx](sdk::RequestContext& c) {
                             // The route passes the category and platform texts as they arrive. An
                             // absent parameter is whatever query_param returns for it.
                             return sdk::Answer(200, list_gallery(ctx, limit_of(c), c.query_param("category"),
                                                                  c.query_param("platform")));
                           })
                    .with_params({sdk::RouteParam("limit", "query", "integer"), sdk::RouteParam("category"),
                                  sdk::RouteParam("platform")}));
  out.push_back(sdk::Route("POST", "/gallery/submit", "submit_app", "gallery", "write",
                           "Submit an app (kept pending until approved)",
                           [ctx](sdk::RequestContext& c) {
                             // The bearer token is resolved before the submission is checked. When
                             // no user comes back, the entry is stored with an empty display name.
                             auto user = core::auth::user_for_token(ctx, c.bearer_token);
                             try {
                               // A successful submission answers 201 rather than 200. A ValueError
                               // from the checks becomes a 422 with its message.
                               return sdk::Answer(201, submit_app(ctx, c.body, user ? user->username : ""));
                             } catch (const py::ValueError& e) {
                               throw sdk::HTTPException(422, std::string(e.what()));
                             }
                           })
                    .with_body(qov::Json{{"type", "object"},
                                         {"properties",
                                          {{"app_name", {{"type", "string"}}},
                                           {"description", {{"type", "string"}}},
                                           {"category", {{"type", "string"}}},
                                           {"platform", {{"type", "string"}}},
                                           {"app_store_url", {{"type", "string"}}}}},
                                         {"required", qov::Json::array({"app_name", "description"})}}));
  out.push_back(sdk::Route("GET", "/gallery/stats", "gallery_stats", "gallery", "read", "Gallery totals",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, gallery_stats(ctx)); }));
  return out;
}

}  // namespace

// The callable defaults (limit 50, empty filters and display name) match the route defaults. The
// gallery has no start hook, hence the empty final member.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.gallery",
          {
              def("list_gallery", &list_gallery, arg("limit") = 50, arg("category") = "", arg("platform") = ""),
              def("submit_app", &submit_app, arg("body"), arg("display_name") = ""),
              def("gallery_stats", &gallery_stats),
          },
          routes,
          {}};
}

}  // namespace core::gallery
