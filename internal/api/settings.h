// Server operations on local models (Ollama), provider keys, Apple signing, single settings and notifications.
// The program never reads a key back: the key routes only say whether one is set.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "internal/models/models.h"
#include "lib/error.h"
#include "lib/go/json.h"
#include "lib/json_fwd.h"

namespace qov::api {

struct keyStatusResponse {
  bool has_key = false;
};

struct SigningIdentity {
  std::string name, team_id, identity;
};

struct AppleSigningResponse {
  std::string stored_team_id;
  std::vector<SigningIdentity> detected;
};

void to_json(Json& j, const keyStatusResponse& v);
void to_json(Json& j, const SigningIdentity& v);
void to_json(Json& j, const AppleSigningResponse& v);

extern const go::json::Record<keyStatusResponse> kKeyStatusResponse;
extern const go::json::Record<SigningIdentity> kSigningIdentity;
extern const go::json::Record<AppleSigningResponse> kAppleSigningResponse;

// ---- local models
Result<models::OllamaStatus> OllamaStatus(const Client& c);
Status OllamaStart(const Client& c);
// The names in the answer's `models`.
Result<std::vector<std::string>> OllamaModels(const Client& c);
Status OllamaPull(const Client& c, std::string_view model);
Status OllamaDelete(const Client& c, std::string_view model);

// ---- provider keys: whether one is set, set it, remove it
Result<bool> CheckOpenAIKey(const Client& c);
Status SetOpenAIKey(const Client& c, std::string_view key);
Status DeleteOpenAIKey(const Client& c);
Result<bool> CheckClaudeKey(const Client& c);
Status SetClaudeKey(const Client& c, std::string_view key);
Status DeleteClaudeKey(const Client& c);
Result<bool> CheckFigmaKey(const Client& c);
Status SetFigmaKey(const Client& c, std::string_view key);
Status DeleteFigmaKey(const Client& c);
Result<bool> CheckMeshyKey(const Client& c);
Status SetMeshyKey(const Client& c, std::string_view key);
Status DeleteMeshyKey(const Client& c);

// ---- Apple signing
Result<AppleSigningResponse> GetAppleSigning(const Client& c);
// The team id travels in the member `api_key`, as the server's key route reads it.
Status SetAppleTeamID(const Client& c, std::string_view team_id);

// ---- single settings
// The setting's value; an unset setting (null) reads as empty text.
Result<std::string> GetSetting(const Client& c, std::string_view key);
Status SetSetting(const Client& c, std::string_view key, std::string_view value);

// ---- notifications
Result<Json> GetNotificationSettings(const Client& c);
Status UpdateNotificationSettings(const Client& c, const Json& fields);
Status SendTestNotification(const Client& c);

}  // namespace qov::api
