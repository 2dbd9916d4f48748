// core.tools.ai_image_providers — one picture from an image model: a fresh one from a prompt, or an edit of a given
// picture. The provider is OpenAI's images API (POST <base>/images/generations, POST <base>/images/edits as a
// multipart form) at OPENAI_BASE_URL (else https://api.openai.com/v1), with the user's OpenAI key. The callers'
// model names map to the provider's through MODELS; what a call cost is estimated from its usage by our own price
// table (PRICES, US dollars per million tokens).
#pragma once

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
struct Module;
}

namespace core::tools::ai_image_providers {

using qov::Json;

const Json& MODELS();  // our model name -> the provider's
const Json& PRICES();  // the provider's model -> {text_input, image_input, image_output}, US dollars per 1M tokens

struct ImageOptions {
  std::string model = "gpt-image-2.5-flare";
  std::string size = "1024x1024";
  std::string quality = "medium";
  std::string background = "transparent";
  std::stop_token stop;  // a stop requested aborts the transfer (the result then fails with "cancelled")
};

// The answer of one call. On success `image_base64` holds the picture (PNG, standard Base64) and `usage` the
// provider's usage record with the provider's `model` added; on failure `error` says why (the provider's own
// message where it sent one). A call never throws for a failed request.
struct ImageResult {
  bool success = false;
  std::string image_base64;
  Json usage;
  std::string error;
  Json to_json() const;
};

ImageResult gpt_image_generate(const sdk::ModuleContext& ctx, const std::string& prompt, const ImageOptions& opt);
ImageResult gpt_image_edit(const sdk::ModuleContext& ctx, std::string_view image_png, const std::string& prompt,
                           const ImageOptions& opt);

// The cost in US dollars of the call whose usage record this is (0 for a call that reported no usage);
// ValueError for a usage record of a model PRICES does not know.
double estimate_cost_usd(const Json& usage);

sdk::Module module();

}  // namespace core::tools::ai_image_providers
