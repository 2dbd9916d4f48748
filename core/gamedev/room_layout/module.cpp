/*
 * Registers room_layout's functions as the module core.gamedev.room_layout and converts between
 * the module's Base64 text and the PNG bytes the functions use. Incoming pictures pass through
 * png_from_base64. paint returns its picture Base64-encoded, beside its second value. Results that
 * come as a pair travel as two-element arrays.
 */
#include "core/gamedev/room_layout/room_layout.h"
#include "lib/fs.h"
#include "sdk/module.h"

namespace core::gamedev::room_layout {

// Shared by adopt_painting and fit, so text that is not Base64 raises a ValueError before any
// image work.
std::string png_from_base64(const std::string& text) {
  auto bytes = qov::fs::base64_decode(text);
  if (!bytes) throw py::ValueError("png is not Base64 text");
  return std::move(*bytes);
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.gamedev.room_layout",
          {def("CELL", [] { return CELL; }),
           def("parse", &parse, arg("text"), arg("room_id"), arg("cell")),
           def("check", &check, arg("parsed")),
           def("generate_region",
               [](sdk::TruncatedInt n, sdk::TruncatedInt seed) { return generate_region(n.value, seed.value); },
               arg("n"), arg("seed") = 1),
           def("paint",
               [](const sdk::ModuleContext& ctx, const qov::Json& sketch, const qov::Json& canon, const std::string& style,
                  bool go_ahead) {
                 // The result is the array [Base64 PNG, usd], in that order; canon, style and
                 // go_ahead are keyword-only.
                 auto [png, usd] = paint(ctx, sketch, canon, style, go_ahead);
                 return qov::Json::array({qov::fs::base64_encode(png), usd});
               },
               arg("sketch"), sdk::kw_only(), arg("canon") = nullptr, arg("style") = "", arg("go_ahead") = false),
           def("adopt_painting",
               [](const qov::Json& sketch, const std::string& png) {
                 // The pair from adopt_painting is returned as the array [room, cells].
                 auto [room, cells] = adopt_painting(sketch, png_from_base64(png));
                 return qov::Json::array({room, cells});
               },
               arg("sketch"), arg("png")),
           def("fit", [](const qov::Json& sketch, const std::string& png) { return fit(sketch, png_from_base64(png)); },
               arg("sketch"), arg("png")),
           def("region_json", &region_json, arg("rooms"), arg("links"), arg("start")),
           def("check_region", &check_region, arg("rooms"), arg("links"), arg("start"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::room_layout
