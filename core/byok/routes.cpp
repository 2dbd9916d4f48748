// Routes of the four provider keys the settings screens and `qov config keys` manage:
//   GET    /config/{openai,claude,figma,meshy}   {"has_key"}: whether a key is stored (never the key)
//   POST   /config/...                           {"api_key"}: stores it (0600 under keys/); an empty value removes it
//   DELETE /config/...                           {"removed"}: whether there was one
#include <array>

#include "core/byok/byok.h"
#include "lib/fs.h"
#include "lib/py/str.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::byok {

namespace {

// id forms the path /config/<id> and the operation names, label goes into route summaries,
// config_key names the stored key file.
struct Provider {
  const char* id;
  const char* label;
  const char* config_key;
};
constexpr std::array<Provider, 4> kProviders = {{
    {"openai", "OpenAI", "openai_api_key"},
    {"claude", "Claude", "claude_api_key"},
    {"figma", "Figma", "figma_api_key"},
    {"meshy", "Meshy", "meshy_api_key"},
}};

// JSON schema of the POST body: an object with a required string api_key.
const Json kKeyBody = {{"type", "object"},
                       {"properties", {{"api_key", {{"type", "string"}}}}},
                       {"required", Json::array({"api_key"})}};

// Reads the file directly, so a missing, unreadable or blank file is just false, where resolve_key
// would throw on an unreadable one.
bool has_stored_key(const sdk::ModuleContext& ctx, const std::string& config_key) {
  auto text = qov::fs::read_file(key_file(ctx.runtime_home, config_key));
  return text.ok() && !py::strip(*text).empty();
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  // Three routes per provider, twelve in all; ctx and key are captured by value because the
  // handlers run long after this loop has ended.
  for (const Provider& p : kProviders) {
    const std::string path = std::string("/config/") + p.id;
    const std::string key = p.config_key;
    const std::string label = p.label;
    out.push_back(sdk::Route("GET", path, std::string("get_") + p.id + "_key", "config", "read",
                             "Whether the " + label + " key is set",
                             [ctx, key](sdk::RequestContext&) {
                               return sdk::Answer(200, Json{{"has_key", has_stored_key(ctx, key)}});
                             }));
    out.push_back(sdk::Route("POST", path, std::string("set_") + p.id + "_key", "config", "write",
                             "Store the " + label + " key",
                             [ctx, key](sdk::RequestContext& c) {
                               // A body that is not an object, lacks api_key or holds a non-string
                               // there gets a 422.
                               const Json* v = c.body.is_object() && c.body.contains("api_key") ? &c.body["api_key"]
                                                                                                 : nullptr;
                               if (v == nullptr || !v->is_string()) {
                                 throw sdk::HTTPException(422, "The key is sent as the text `api_key`.");
                               }
                               // An empty or blank api_key removes the stored key, so the answer
                               // then reports has_key false.
                               set_key(ctx, key, v->get<std::string>());
                               // Answers with what is on disk after the write, not with the input.
                               return sdk::Answer(200, Json{{"has_key", has_stored_key(ctx, key)}});
                             })
                      .with_body(kKeyBody));
    out.push_back(sdk::Route("DELETE", path, std::string("delete_") + p.id + "_key", "config", "destructive",
                             "Remove the " + label + " key",
                             [ctx, key](sdk::RequestContext&) {
                               // removed is false when no key was stored.
                               return sdk::Answer(200, Json{{"removed", delete_key(ctx, key)}});
                             }));
  }
  return out;
}

}  // namespace core::byok
