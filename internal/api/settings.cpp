/*
 * Wraps the server's settings endpoints: the local model service, provider API keys, Apple
 * signing, single named settings and notification settings. The four providers share checkKey and
 * setKey and differ only in their path, and the Apple team ID reuses setKey, so it is posted under
 * "api_key". The private answer shapes ModelsAnswer and SettingAnswer are unwrapped, so callers
 * get a plain list or string. The notification calls pass Json through with AnObject and keep the
 * answer only for GetNotificationSettings.
 */
#include "internal/api/settings.h"

#include <optional>

#include "internal/api/operation.h"

namespace qov::api {

using go::json::Field;

const go::json::Record<keyStatusResponse> kKeyStatusResponse("api.keyStatusResponse", {
    Field("has_key", &keyStatusResponse::has_key),
});

const go::json::Record<SigningIdentity> kSigningIdentity("api.SigningIdentity", {
    Field("name", &SigningIdentity::name),
    Field("team_id", &SigningIdentity::team_id),
    Field("identity", &SigningIdentity::identity),
});

// detected is decoded with kSigningIdentity, the table above.
const go::json::Record<AppleSigningResponse> kAppleSigningResponse("api.AppleSigningResponse", {
    Field("stored_team_id", &AppleSigningResponse::stored_team_id),
    Field("detected", &AppleSigningResponse::detected, kSigningIdentity),
});

// Each to_json writes every member, with no optional members to leave out.
void to_json(Json& j, const keyStatusResponse& v) { j = Json{{"has_key", v.has_key}}; }
void to_json(Json& j, const SigningIdentity& v) {
  j = Json{{"name", v.name}, {"team_id", v.team_id}, {"identity", v.identity}};
}
void to_json(Json& j, const AppleSigningResponse& v) {
  j = Json{{"stored_team_id", v.stored_team_id}, {"detected", v.detected}};
}

namespace {

// The answer of "/ollama/models"; OllamaModels returns only its list.
struct ModelsAnswer {
  std::vector<std::string> models;
};
const go::json::Record<ModelsAnswer> kModelsAnswer("api.ollamaModelsResponse", {
    Field("models", &ModelsAnswer::models),
});

// value is optional; GetSetting turns an absent value into an empty string.
struct SettingAnswer {
  std::string key;
  std::optional<std::string> value;
};
const go::json::Record<SettingAnswer> kSettingAnswer("api.settingResponse", {
    Field("key", &SettingAnswer::key),
    Field("value", &SettingAnswer::value),
});

// Gives has_key from the answer, or the error from Send unchanged.
Result<bool> checkKey(const Client& c, const char* path) {
  auto r = Send(c, Request::Get(path), Into(kKeyStatusResponse));
  if (!r) return r.error();
  return r->has_key;
}

// Posts {"api_key": key} to the path; the answer is not decoded.
Status setKey(const Client& c, const char* path, std::string_view key) {
  return Send(c, Request::Post(path, Body().put("api_key", std::string(key))));
}

}  // namespace

Result<models::OllamaStatus> OllamaStatus(const Client& c) {
  return Send(c, Request::Get("/ollama/status"), Into(models::kOllamaStatus));
}

Status OllamaStart(const Client& c) { return Send(c, Request::Post("/ollama/start")); }

Result<std::vector<std::string>> OllamaModels(const Client& c) {
  auto r = Send(c, Request::Get("/ollama/models"), Into(kModelsAnswer));
  if (!r) return r.error();
  // The list is moved out of the decoded answer, which is not used afterwards.
  return std::move(r->models);
}

Status OllamaPull(const Client& c, std::string_view model) {
  return Send(c, Request::Post("/ollama/models/pull", Body().put("model", std::string(model))));
}

Status OllamaDelete(const Client& c, std::string_view model) {
  // A DELETE that carries a body naming the model, unlike the key deletions below, which send
  // none.
  return Send(c, Request::Delete("/ollama/models", Body().put("model", std::string(model))));
}

Result<bool> CheckOpenAIKey(const Client& c) { return checkKey(c, "/config/openai"); }
Status SetOpenAIKey(const Client& c, std::string_view key) { return setKey(c, "/config/openai", key); }
Status DeleteOpenAIKey(const Client& c) { return Send(c, Request::Delete("/config/openai")); }
Result<bool> CheckClaudeKey(const Client& c) { return checkKey(c, "/config/claude"); }
Status SetClaudeKey(const Client& c, std::string_view key) { return setKey(c, "/config/claude", key); }
Status DeleteClaudeKey(const Client& c) { return Send(c, Request::Delete("/config/claude")); }
Result<bool> CheckFigmaKey(const Client& c) { return checkKey(c, "/config/figma"); }
Status SetFigmaKey(const Client& c, std::string_view key) { return setKey(c, "/config/figma", key); }
Status DeleteFigmaKey(const Client& c) { return Send(c, Request::Delete("/config/figma")); }
Result<bool> CheckMeshyKey(const Client& c) { return checkKey(c, "/config/meshy"); }
Status SetMeshyKey(const Client& c, std::string_view key) { return setKey(c, "/config/meshy", key); }
Status DeleteMeshyKey(const Client& c) { return Send(c, Request::Delete("/config/meshy")); }

Result<AppleSigningResponse> GetAppleSigning(const Client& c) {
  return Send(c, Request::Get("/config/apple-signing"), Into(kAppleSigningResponse));
}

Status SetAppleTeamID(const Client& c, std::string_view team_id) {
  // Goes through setKey, so the team ID is posted as {"api_key": team_id} to the Apple signing
  // path.
  return setKey(c, "/config/apple-signing", team_id);
}

Result<std::string> GetSetting(const Client& c, std::string_view key) {
  auto r = Send(c, Request::Get(PathOf("/config/setting/{}", key)), Into(kSettingAnswer));
  if (!r) return r.error();
  // value_or("") makes an absent value and an empty one look the same to the caller.
  return r->value.value_or("");
}

Status SetSetting(const Client& c, std::string_view key, std::string_view value) {
  return Send(c, Request::Put(PathOf("/config/setting/{}", key), Body().put("value", std::string(value))));
}

// AnObject gives the answer back as Json, without a typed struct.
Result<Json> GetNotificationSettings(const Client& c) {
  return Send(c, Request::Get("/notifications/settings"), AnObject());
}

Status UpdateNotificationSettings(const Client& c, const Json& fields) {
  // The answer is read with AnObject and then dropped; only its error, if any, reaches the caller.
  auto r = Send(c, Request::Put("/notifications/settings", fields), AnObject());
  if (!r) return r.error();
  return {};
}

Status SendTestNotification(const Client& c) {
  Body b;
  // Fixed title and body texts; the answer is read and discarded as in UpdateNotificationSettings.
  b.put("title", "Qov CLI Test").put("body", "Notifications are working!");
  auto r = Send(c, Request::Post("/notifications/test", b), AnObject());
  if (!r) return r.error();
  return {};
}

}  // namespace qov::api
