/*
 * Registers the image functions under "core.tools.ai_image_providers" so they can be called by
 * name. The MODELS and PRICES tables are returned as they are. The generate and edit wrappers take
 * the options as keyword-only arguments, build ImageOptions from them and return
 * ImageResult::to_json(). The edit wrapper takes the picture as standard Base64 text and decodes
 * it first.
 */
#include "core/tools/ai_image_providers/ai_image_providers.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::tools::ai_image_providers {

namespace {

ImageOptions options_of(const std::string& model, const std::string& size, const std::string& quality,
                        const std::string& background) {
  ImageOptions o;
  o.model = model;
  o.size = size;
  o.quality = quality;
  o.background = background;
  return o;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // The keyword defaults come from a default ImageOptions, so they follow any change to its member
  // initialisers.
  const ImageOptions d;
  // Pictures cross `call` as standard Base64 text.
  return {"core.tools.ai_image_providers",
          {def("MODELS", [] { return MODELS(); }), def("PRICES", [] { return PRICES(); }),
           def("gpt_image_generate",
               [](const sdk::ModuleContext& ctx, const std::string& prompt, const std::string& model,
                  const std::string& size, const std::string& quality, const std::string& background) {
                 return gpt_image_generate(ctx, prompt, options_of(model, size, quality, background)).to_json();
               },
               arg("prompt"), sdk::kw_only(), arg("model") = d.model, arg("size") = d.size,
               arg("quality") = d.quality, arg("background") = d.background),
           def("gpt_image_edit",
               [](const sdk::ModuleContext& ctx, const std::string& image, const std::string& prompt,
                  const std::string& model, const std::string& size, const std::string& quality,
                  const std::string& background) {
                 auto png = qov::fs::base64_decode(image);
                 // Undecodable Base64 raises before any request is made. Failures after that point
                 // come back inside the result's "error" instead.
                 if (!png) throw py::ValueError("image is not Base64 text");
                 return gpt_image_edit(ctx, *png, prompt, options_of(model, size, quality, background)).to_json();
               },
               arg("image"), arg("prompt"), sdk::kw_only(), arg("model") = d.model, arg("size") = d.size,
               arg("quality") = d.quality, arg("background") = d.background),
           def("estimate_cost_usd", [](const Json& usage) { return estimate_cost_usd(usage); }, arg("usage"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::ai_image_providers
