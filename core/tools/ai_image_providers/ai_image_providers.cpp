/*
 * Gets one picture from the OpenAI images API and reports each outcome as an ImageResult rather
 * than an exception. gpt_image_generate posts JSON and gpt_image_edit posts a multipart form. Both
 * first map the caller's model through MODELS and then share send. send resolves the key, checks
 * the URL's transport, sets auth, timeout, size cap and stop token, and reads data[0].b64_json.
 * The usage record is tagged with the provider's model name, so estimate_cost_usd can later price
 * it against PRICES.
 */
#include "core/tools/ai_image_providers/ai_image_providers.h"

#include "core/byok/byok.h"
#include "core/llm_client/llm_client.h"
#include "lib/fs.h"
#include "lib/http.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::tools::ai_image_providers {

namespace {

constexpr auto kImageTimeout = std::chrono::minutes(5);  // a high-quality picture takes a minute or two
// 96 << 20 bytes is 96 MiB, or 100,663,296 bytes, which leaves room for a large Base64 picture.
constexpr size_t kMaxAnswer = size_t{96} << 20;

ImageResult failed(std::string why) {
  ImageResult r;
  r.error = std::move(why);
  return r;
}

std::string image_base_url() { return core::llm_client::base_url("OPENAI_BASE_URL", "https://api.openai.com/v1"); }

// The provider's own words for a refused request: error.message of its JSON answer, else the start of the body.
std::string provider_error(const qov::http::Response& r) {
  // Anything other than an object holding a string error.message falls back to the body text. That
  // text is decoded with replacement characters, trimmed and cut to 300, giving for example "HTTP
  // 401 from the image service: …".
  const Json body = qov::parse_json(r.body);
  std::string text;
  if (body.is_object() && body.contains("error") && body["error"].is_object() && body["error"].contains("message") &&
      body["error"]["message"].is_string()) {
    text = body["error"]["message"].get<std::string>();
  } else {
    text = py::cut(py::strip(py::decode_utf8(r.body, py::Errors::Replace)), 300);
  }
  return "HTTP " + std::to_string(r.status) + " from the image service" + (text.empty() ? "" : ": " + text);
}

// Sends one request and reads the picture out of the answer.
ImageResult send(const sdk::ModuleContext& ctx, qov::http::Request req, const std::string& provider_model,
                 const ImageOptions& opt) {
  const std::string key = core::byok::resolve_key(ctx, "OPENAI_API_KEY", std::string("openai_api_key"));
  // A missing key fails before anything is sent.
  if (key.empty()) return failed("No OpenAI key: set one with qov config keys set-openai.");
  try {
    // A transport check that throws ValueError becomes a failed result, and the key is never sent.
    core::llm_client::check_key_transport(req.url, "OpenAI");
  } catch (const py::ValueError& e) {
    return failed(e.what());
  }
  req.method = "POST";
  req.headers.emplace_back("Authorization", "Bearer " + key);
  req.timeout = kImageTimeout;
  req.max_body = kMaxAnswer;
  req.stop = opt.stop;
  auto answer = qov::http::Transport::instance().send(req);
  if (!answer) {
    if (const auto* f = answer.error().find<qov::http::TransportFailure>()) {
      // A cancelled transfer gives exactly "cancelled", the text ImageOptions promises for a
      // requested stop.
      if (f->kind == qov::http::FailureKind::cancelled) return failed("cancelled");
      return failed("could not reach the image service: " + f->reason);
    }
    return failed("could not reach the image service: " + answer.error().message());
  }
  const qov::http::Response& r = *answer;
  if (r.status < 200 || r.status >= 300) return failed(provider_error(r));
  const Json body = qov::parse_json(r.body);
  // Each step is checked before it is indexed, so an answer of the wrong shape becomes a failed
  // result instead of a JSON exception.
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array() || body["data"].empty() ||
      !body["data"][0].is_object() || !body["data"][0].contains("b64_json") || !body["data"][0]["b64_json"].is_string()) {
    return failed("the image service's answer held no picture");
  }
  ImageResult out;
  out.success = true;
  out.image_base64 = body["data"][0]["b64_json"].get<std::string>();
  // With no usage record, usage is still {"model": …}. estimate_cost_usd prices that at 0 because
  // it holds no tokens.
  out.usage = body.contains("usage") && body["usage"].is_object() ? body["usage"] : Json::object();
  out.usage["model"] = provider_model;
  return out;
}

// The provider's name of our model, or none.
const Json* provider_model(const std::string& model) {
  // The pointer points into the static MODELS table and stays valid for the whole run.
  auto it = MODELS().find(model);
  return it == MODELS().end() ? nullptr : &*it;
}

std::string multipart_field(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Walks the key path. A missing step, a non-integer, or a value of zero or below gives 0; for
// example {"input_tokens": -3} counts as 0.
int64_t count_at(const Json& v, std::initializer_list<const char*> path) {
  const Json* at = &v;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return 0;
    at = &(*at)[key];
  }
  return at->is_number_integer() && at->get<int64_t>() > 0 ? at->get<int64_t>() : 0;
}

}  // namespace

const Json& MODELS() {
  // Keys are the names callers pass in ImageOptions::model, and values are the provider's names
  // that PRICES is keyed by.
  static const Json t = {{"gpt-image-2.5-flare", "gpt-image-1-mini"}, {"gpt-image-2.5-sunburst", "gpt-image-1"}};
  return t;
}

const Json& PRICES() {
  static const Json t = {
      {"gpt-image-1", {{"text_input", 5.0}, {"image_input", 10.0}, {"image_output", 40.0}}},
      {"gpt-image-1-mini", {{"text_input", 2.0}, {"image_input", 2.5}, {"image_output", 8.0}}},
  };
  return t;
}

Json ImageResult::to_json() const {
  return Json{{"success", success}, {"image_base64", image_base64}, {"usage", usage}, {"error", error}};
}

ImageResult gpt_image_generate(const sdk::ModuleContext& ctx, const std::string& prompt, const ImageOptions& opt) {
  const Json* model = provider_model(opt.model);
  if (model == nullptr) return failed("unknown image model " + py::repr_str(opt.model));
  qov::http::Request req;
  req.url = image_base_url() + "/images/generations";
  req.headers = {{"Content-Type", "application/json"}};
  // Asks for one picture (n 1), and send reads only data[0].
  req.body = Json{{"model", *model},       {"prompt", prompt},         {"size", opt.size},
                  {"quality", opt.quality}, {"background", opt.background}, {"n", 1}}
                 .dump();
  return send(ctx, std::move(req), model->get<std::string>(), opt);
}

ImageResult gpt_image_edit(const sdk::ModuleContext& ctx, std::string_view image_png, const std::string& prompt,
                           const ImageOptions& opt) {
  const Json* model = provider_model(opt.model);
  if (model == nullptr) return failed("unknown image model " + py::repr_str(opt.model));
  // 18 random bytes in unpadded base64url give 24 characters after "qov-". Being random, the
  // boundary is unlikely to turn up inside the PNG bytes.
  const std::string boundary = "qov-" + qov::fs::base64url_nopad(qov::fs::random_bytes(18));
  std::string body;
  body += multipart_field(boundary, "model", model->get<std::string>());
  body += multipart_field(boundary, "prompt", prompt);
  body += multipart_field(boundary, "size", opt.size);
  body += multipart_field(boundary, "quality", opt.quality);
  body += multipart_field(boundary, "background", opt.background);
  body += multipart_field(boundary, "n", "1");
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"image.png\"\r\nContent-Type: image/png\r\n\r\n";
  // The PNG bytes go in raw and unescaped. The closing boundary ends in "--".
  body.append(image_png);
  body += "\r\n--" + boundary + "--\r\n";
  qov::http::Request req;
  req.url = image_base_url() + "/images/edits";
  req.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  req.body = std::move(body);
  return send(ctx, std::move(req), model->get<std::string>(), opt);
}

// Example for gpt-image-1 with input 100 (40 text, 60 image) and output 1000: 40×5 + 60×10 +
// 1000×40 = 40800, and 40800 / 1e6 = 0.0408 dollars. Without the split all 100 are priced as text,
// giving 0.0405.
double estimate_cost_usd(const Json& usage) {
  if (!usage.is_object()) return 0.0;
  const int64_t input = count_at(usage, {"input_tokens"});
  const int64_t output = count_at(usage, {"output_tokens"});
  // Returning here, before the price lookup, means a record with no tokens costs 0 even for an
  // unpriced model.
  if (input == 0 && output == 0) return 0.0;
  const std::string model = usage.contains("model") && usage["model"].is_string() ? usage["model"].get<std::string>() : "";
  auto row = PRICES().find(model);
  // usage["model"] must be a provider name, as send sets it. A caller name such as
  // "gpt-image-2.5-flare" has no row and throws.
  if (row == PRICES().end()) throw py::ValueError("no price for the image model " + py::repr_str(model));
  int64_t text = count_at(usage, {"input_tokens_details", "text_tokens"});
  int64_t image = count_at(usage, {"input_tokens_details", "image_tokens"});
  if (text + image == 0) text = input;  // no split given: all of it read as text
  return (text * (*row)["text_input"].get<double>() + image * (*row)["image_input"].get<double>() +
          output * (*row)["image_output"].get<double>()) /
         1e6;
}

}  // namespace core::tools::ai_image_providers
