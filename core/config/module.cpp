// Routes of the settings:
//   GET /config/setting/{key}   {"key", "value"}: the stored value, or null
//   PUT /config/setting/{key}   {"value"}: stores it (an empty value removes it)
// A provider key ("*_api_key") is not a setting: reading one answers a null value, writing one is refused with 400
// and a pointer to the key store.
#include "core/config/config.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"

namespace core::config {

namespace {

using qov::Json;

// Null JSON when the setting is absent; key names also give null, since the repository refuses
// them.
Json get_setting(const sdk::ModuleContext& ctx, const std::string& key) {
  auto v = repository(ctx)->get(key);
  return v ? Json(*v) : Json(nullptr);
}

// ValueError propagates; the PUT route turns it into a 400.
void set_setting(const sdk::ModuleContext& ctx, const std::string& key, const std::string& value) {
  repository(ctx)->set(key, value);
}

// Checked before the body is read, so the reply points to the key store instead of carrying the
// repository's ValueError text.
void refuse_key_setting(const std::string& key) {
  if (is_key_setting(key)) {
    throw sdk::HTTPException(400, "Provider keys are stored with the key store (qov keys), not as settings.");
  }
}

// Each handler captures ctx by value and builds a fresh repository through repository(ctx) on
// every request.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/config/setting/{key}", "get_setting", "config", "read", "One setting",
                           [ctx](sdk::RequestContext& c) {
                             std::string key = c.path_param("key");
                             // Answers without touching the database, in the same shape as an
                             // unset setting.
                             if (is_key_setting(key)) return sdk::Answer(200, Json{{"key", key}, {"value", nullptr}});
                             return sdk::Answer(200, Json{{"key", key}, {"value", get_setting(ctx, key)}});
                           }));
  out.push_back(sdk::Route("PUT", "/config/setting/{key}", "set_setting", "config", "write", "Change one setting",
                           [ctx](sdk::RequestContext& c) {
                             std::string key = c.path_param("key");
                             refuse_key_setting(key);
                             // A missing body or a missing "value" becomes null, which falls
                             // through to the empty string and deletes the setting.
                             const Json& v = c.body.is_object() && c.body.contains("value") ? c.body["value"] : Json();
                             // Numbers, booleans, arrays and objects get 422; only text or null
                             // are accepted.
                             if (!v.is_string() && !v.is_null()) {
                               throw sdk::HTTPException(422, "The setting's value must be text.");
                             }
                             // An empty name or one longer than 128 characters raises ValueError,
                             // answered as 400 with its message.
                             try {
                               set_setting(ctx, key, v.is_string() ? v.get<std::string>() : "");
                             } catch (const py::ValueError& e) {
                               throw sdk::HTTPException(400, std::string(e.what()));
                             }
                             // Re-read so the reply shows what is stored: null after a delete.
                             auto now = get_setting(ctx, key);
                             return sdk::Answer(200, Json{{"key", key}, {"value", now}});
                           })
                    .with_body(Json{{"type", "object"}, {"properties", {{"value", {{"type", "string"}}}}}}));
  // Runs the security tool on every request, which can take up to its 20-second timeout.
  out.push_back(sdk::Route("GET", "/config/apple-signing", "get_apple_signing", "config", "read",
                           "The saved Apple Team ID and the keychain's signing identities",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, apple_signing(ctx)); }));
  out.push_back(sdk::Route("POST", "/config/apple-signing", "set_apple_signing", "config", "write",
                           "Save the Apple Team ID (sent as `api_key`)",
                           [ctx](sdk::RequestContext& c) {
                             // The Team ID arrives in the field "api_key"; if absent or not text,
                             // the route answers 422.
                             const Json& v = c.body.is_object() && c.body.contains("api_key") ? c.body["api_key"]
                                                                                               : Json();
                             if (!v.is_string()) throw sdk::HTTPException(422, "The Team ID is sent as the text `api_key`.");
                             try {
                               // A format error from set_apple_team_id becomes 400 carrying its
                               // message.
                               set_apple_team_id(ctx, v.get<std::string>());
                             } catch (const py::ValueError& e) {
                               throw sdk::HTTPException(400, std::string(e.what()));
                             }
                             // Re-read from the repository, so the reply holds the trimmed ID as
                             // stored.
                             return sdk::Answer(200, Json{{"stored_team_id", repository(ctx)->get(kAppleTeamIdSetting).value_or("")}});
                           })
                    .with_body(Json{{"type", "object"}, {"properties", {{"api_key", {{"type", "string"}}}}}}));
  return out;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // The final callback hands the context's runtime home to set_runtime_home, so runtime_home() in
  // code without a context sees the same path.
  return {"core.config",
          {
              def("load_default_keys_from_env", &load_default_keys_from_env),
              def("get_setting", &get_setting, arg("key")),
              def("set_setting", &set_setting, arg("key"), arg("value")),
              def("detect_signing_identities", &detect_signing_identities),
              def("apple_signing", &apple_signing),
              def("set_apple_team_id", &set_apple_team_id, arg("team_id")),
          },
          routes,
          [](const sdk::ModuleContext& c) { set_runtime_home(c.runtime_home); }};
}

}  // namespace core::config
