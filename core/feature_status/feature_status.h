// core.feature_status — which user-facing surfaces of the server are live.
//
// One table says, for each surface, whether it is available, coming soon (refused with 501) or owner-only
// (refused with 403; shown only to the owner). The server refuses gated calls with FeatureUnavailable and the app
// renders the public view (GET /config/features) as badges, so both read the same rows. QOV_UNGATE (comma-separated
// keys) forces surfaces open and QOV_DEV_TOOLS switches the developer tools on; both are read at every call.
// Warnings go to the logger "qov.feature_status".
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/auth.h"
#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace sdk {
struct Module;
struct RequestContext;
}  // namespace sdk

namespace core::feature_status {

using qov::Json;

inline constexpr std::string_view AVAILABLE = "available";
inline constexpr std::string_view COMING_SOON = "coming_soon";
inline constexpr std::string_view OWNER_ONLY = "owner_only";

struct Entry {
  std::string_view key;
  std::string_view status;
  std::string_view label;
  std::string_view note;
  std::optional<std::string_view> blocker;  // coming-soon rows only; never leaves the server but for the log
};

// The registry, in the order of the public view.
const std::vector<Entry>& FEATURES();
// The row of `key` (exact, case-sensitive), or nullptr.
const Entry* find_feature(std::string_view key);

// The entry fields the public view copies, in order.
inline constexpr std::array<std::string_view, 3> _PUBLIC_FIELDS = {"status", "label", "note"};

// Raised instead of running a gated path; carries the status the route must answer with.
class FeatureUnavailable : public py::Exception {
 public:
  FeatureUnavailable(std::string key, int status_code, std::string detail)
      : py::Exception(detail), key(std::move(key)), status_code(status_code), detail(std::move(detail)) {}
  const char* type() const noexcept override { return "FeatureUnavailable"; }

  std::string key;
  int status_code;  // 501 coming soon, 403 owner-only
  std::string detail;
};

// The status in force for `key`: "available" for a key the table lacks (with a warning) or one QOV_UNGATE lists
// (with a warning naming its blocker); else the row's status.
std::string status_of(const std::string& key);

// QOV_DEV_TOOLS trimmed and lower-cased is "1", "true", "yes" or "on".
bool dev_tools_enabled();

// The keys QOV_UNGATE forces open: items split at commas, trimmed, lower-cased, empty ones dropped.
std::set<std::string> _env_unlocked();

// {key: {status, label, note}} in table order. Owner-only rows appear (as available) only for the owner or with
// the developer switch on.
Json public_registry(bool is_owner = false);

// Returns when `key` is available; else raises FeatureUnavailable (501 coming soon, 403 otherwise).
void require_available(const std::string& key);

// Whether the caller of `db`'s request is the owner. Fails closed: when it cannot be told, the answer is no.
bool is_owner_user(const core::auth::Session& db);

// Returns for the owner; else raises FeatureUnavailable(dev_model_overrides, 403, ...).
void require_owner(const core::auth::Session& db);

// The problem object the host answers a refusal with: {kind, title, hint, action, detail}. 501 is
// "not_ready_yet", 403 "not_allowed"; the title is the refusal's sentence.
Json problem_for(int status_code, const std::string& detail);

// Raises sdk::HTTPException with the refusal's status, its detail and its problem. Never returns.
[[noreturn]] void http_error(const FeatureUnavailable& exc);

// A route guard: checks `key` afresh at every call and raises sdk::HTTPException through http_error when the
// surface is not available.
using Dependency = std::function<void()>;
Dependency gate(const std::string& key);

// The same guard for a route (sdk::Route::with_guard): 501 with the problem not_ready_yet while the surface is
// coming soon, 403 with not_allowed while it is owner-only.
std::function<void(sdk::RequestContext&)> route_guard(const std::string& key);

// The module's descriptor: its functions and its routes (GET /config/features).
sdk::Module module();

}  // namespace core::feature_status
