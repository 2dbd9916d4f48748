/*
 * Exposes the part orders, the edit instruction and sheet cutting as the module
 * core.gamedev.rig_parts.
 */
#include "core/gamedev/rig_parts/rig_parts.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::gamedev::rig_parts {

sdk::Module module() {
  using qov::Json;
  using sdk::arg;
  using sdk::def;
  // Pictures cross `call` as standard Base64 text.
  return {"core.gamedev.rig_parts",
          {def("HUMANOID", [] { return HUMANOID(); }), def("CREATURE", [] { return CREATURE(); }),
           def("prompt", [](const std::string& kind) { return prompt(kind); }, arg("kind")),
           def("split",
               [](const std::string& png, const std::vector<std::string>& order, bool grid) {
                 // Text that is not Base64 is refused before any image work. Each cut piece comes
                 // back as Base64 under its part name, so a name repeated in order keeps only its
                 // last piece.
                 const auto bytes = qov::fs::base64_decode(png);
                 if (!bytes) throw py::ValueError("png is not Base64 text");
                 Json out = Json::object();
                 for (const auto& [name, piece] : split(*bytes, order, grid)) out[name] = qov::fs::base64_encode(piece);
                 return out;
               },
               arg("png"), arg("order"), sdk::kw_only(), arg("grid") = false)},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::rig_parts
