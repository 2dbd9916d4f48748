/*
 * Holds the table of user-facing features and turns each row's status into allow-or-refuse
 * decisions. status_of looks a key up and reparses QOV_UNGATE on every call, so environment
 * changes apply without a restart. require_available turns a non-available status into
 * FeatureUnavailable. gate and route_guard wrap that check and rethrow it as sdk::HTTPException
 * through http_error and problem_for. is_owner_user decides ownership by trying the developer
 * switch, then the super-admin role, then the signed-in user; any failure along the way denies.
 * public_registry builds the outward view from the same rows and hides owner-only features from
 * non-owners.
 */
#include "core/feature_status/feature_status.h"

#include <cstdlib>

#include "core/access_role/access_role.h"
#include "core/data_collection/data_collection.h"
#include "sdk/http_exception.h"
#include "sdk/problems.h"
#include "sdk/route.h"
#include "lib/log.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::feature_status {

namespace {

const qov::log::Logger& logger() { return qov::log::get("qov.feature_status"); }

// Unset and empty variables both come back as "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The log's form of a failure: the message, then the exception's type and text on their own line.
std::string with_trace(const std::string& message, const std::exception& e) {
  // py::Exception subclasses report their own type name; any other std::exception is labelled
  // "Exception".
  const auto* pe = dynamic_cast<const py::Exception*>(&e);
  return message + "\n" + (pe ? pe->type() : "Exception") + ": " + e.what();
}

}  // namespace

const std::vector<Entry>& FEATURES() {
  static const std::vector<Entry> table = {
      {"git_create_pr", AVAILABLE, "Create Pull Request",
       "Open a pull request from the current branch on your connected GitHub repo.", std::nullopt},
      {"share_link", COMING_SOON, "Share Link",
       "Public sharing needs a hosted backend, which the local-first beta does not run.",
       "tools_router.create_share_link mints a token and forgets it; /shared/{token} resolves to nothing."},
      {"market_research_deep_dive", COMING_SOON, "Deep Dive",
       "The summary report works. The follow-up deep-dive agent is still in progress.",
       "run_research(deep=True) returns a 'not implemented' placeholder; needs the ASC API integration."},
      {"distributed_workers", COMING_SOON, "Distributed Workers", "Multi-machine builds are not part of the beta.",
       "Requires QOV_WORKER_PSK pairing plus an end-to-end test across two machines."},
      {"password_reset", AVAILABLE, "Reset Password", "A 6-digit code is emailed; it works for 10 minutes.",
       std::nullopt},
      {"project_android", COMING_SOON, "Android Apps",
       "Android apps are built from the chat (the old project scaffold below is what stays off).",
       "file_ops._scaffold_android writes only build.gradle.kts + MainActivity.kt (no manifest/settings/gradle "
       "wrapper/deps) \u2014 not a buildable Gradle project. edit_gate._verify_android now fails CLOSED when the "
       "JDK/SDK toolchain is absent (was a fake pass), and edit_gate.android_toolchain_ready() gates on JDK + Android "
       "SDK. Before un-gating: a full Gradle+Compose scaffold, plus a creation-time toolchain check (most machines "
       "lack the multi-GB Android SDK \u2014 unlike Xcode, which ships with macOS)."},
      {"project_game", COMING_SOON, "Games",
       "Games are built from the chat (the old project scaffold below is what stays off).",
       "scaffold_project has no 'game' branch (returns 'Unknown project type'), and the _game_build tool calls "
       "svc.build()/deploy()/run_tests(path) \u2014 methods that do not exist on game_build_service. Needs a "
       "scaffolder, fixed tool wiring, and bundled engines."},
      {"dev_model_overrides", OWNER_ONLY, "Model Overrides (Dev)",
       "Pins agent roles to specific models for cost-controlled benchmarking.", std::nullopt},
      {"voice_console", OWNER_ONLY, "Voice Console",
       "Voice-drive multiple Claude Code sessions from a phone. Developer tooling.", std::nullopt},
  };
  return table;
}

// Linear scan in table order; the first exact match wins.
const Entry* find_feature(std::string_view key) {
  for (const auto& e : FEATURES()) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

// Example: QOV_UNGATE=" Share_Link, ,project_game" yields {"share_link", "project_game"}; the
// blank middle item is dropped. When the variable is unset, the single empty item is dropped too,
// giving an empty set.
std::set<std::string> _env_unlocked() {
  std::set<std::string> keys;
  const std::string raw = env("QOV_UNGATE");
  size_t start = 0;
  while (true) {
    size_t comma = raw.find(',', start);
    std::string item = py::strip(raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) keys.insert(py::lower(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return keys;
}

// A key missing from the table counts as available, so an unregistered surface is never refused,
// only warned about.
std::string status_of(const std::string& key) {
  const Entry* entry = find_feature(key);
  if (!entry) {
    logger().warning("feature_status: unknown feature key " + py::repr_str(key) + " \u2014 treating as available");
    return std::string(AVAILABLE);
  }
  // The set holds lower-cased items and is matched against key exactly.
  if (_env_unlocked().count(key)) {
    std::string blocker = entry->blocker ? std::string(*entry->blocker) : std::string("(none recorded)");
    logger().warning("feature_status: " + py::repr_str(key) + " force-enabled via QOV_UNGATE \u2014 blocker: " + blocker);
    return std::string(AVAILABLE);
  }
  return std::string(entry->status);
}

bool dev_tools_enabled() {
  const std::string v = py::lower(py::strip(env("QOV_DEV_TOOLS")));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

// Each row is first copied in _PUBLIC_FIELDS order, then its status is replaced by status_of,
// which applies QOV_UNGATE. Hiding still follows the table's own status. For example,
// voice_console with is_owner false and the developer switch off is left out entirely even when it
// is ungated; for an owner it appears as available.
Json public_registry(bool is_owner) {
  const bool unlocked = is_owner || dev_tools_enabled();
  Json out = Json::object();
  for (const auto& e : FEATURES()) {
    Json row = Json::object();
    for (auto field : _PUBLIC_FIELDS) {
      if (field == "status") row["status"] = std::string(e.status);
      if (field == "label") row["label"] = std::string(e.label);
      if (field == "note") row["note"] = std::string(e.note);
    }
    row["status"] = status_of(std::string(e.key));
    if (e.status == OWNER_ONLY) {
      if (!unlocked) continue;
      row["status"] = std::string(AVAILABLE);
    }
    out[std::string(e.key)] = std::move(row);
  }
  return out;
}

// Ownership is not consulted here, so an owner-only key refuses owners as well. require_owner is
// the owner path. An unknown key returns silently because status_of calls it available.
void require_available(const std::string& key) {
  const std::string st = status_of(key);
  if (st == AVAILABLE) return;
  const Entry* entry = find_feature(key);
  const std::string label = entry ? std::string(entry->label) : key;
  const std::string note = entry ? std::string(entry->note) : std::string();
  if (st == COMING_SOON) {
    // strip removes the trailing space left when the note is empty.
    throw FeatureUnavailable(key, 501, py::strip(label + " is not available in the beta. " + note));
  }
  throw FeatureUnavailable(key, 403, label + " is restricted to the Qov developer build.");
}

// Checked in order: the developer switch, then the super-admin role (an error there is logged and
// falls through), then the current user. No user, or an exception in the last step, answers false.
bool is_owner_user(const core::auth::Session& db) {
  if (dev_tools_enabled()) return true;
  try {
    if (core::access_role::is_super_admin()) return true;
  } catch (const std::exception& e) {
    logger().warning(with_trace("feature_status: access role check failed", e));
  }
  try {
    std::optional<core::auth::User> user = core::auth::get_current_user(db);
    if (!user) return false;
    return core::data_collection::_is_owner_user(user->id, db);
  } catch (const std::exception& e) {
    logger().warning(with_trace("feature_status: owner check failed; denying", e));
    return false;
  }
}

// The refusal always carries the key dev_model_overrides, whatever surface called it.
void require_owner(const core::auth::Session& db) {
  if (!is_owner_user(db)) {
    throw FeatureUnavailable("dev_model_overrides", 403,
                             "This developer tool is restricted to the Qov developer build.");
  }
}

Json problem_for(int status_code, const std::string& detail) {
  // The command line's problem row for the status (501 not_ready_yet, 403 not_allowed), titled with the refusal's
  // own sentence: the command line shows titles, not details.
  Json p = sdk::problem(sdk::kind_for_status(status_code), detail);
  p["title"] = detail;
  return p;
}

void http_error(const FeatureUnavailable& exc) {
  throw sdk::HTTPException(exc.status_code, exc.detail, problem_for(exc.status_code, exc.detail));
}

// The dependency is built once, but it calls require_available on each request, so status changes
// take effect per call.
std::function<void(sdk::RequestContext&)> route_guard(const std::string& key) {
  auto dependency = gate(key);
  return [dependency](sdk::RequestContext&) { dependency(); };
}

// key is captured by value. Only FeatureUnavailable is converted to an HTTP error; any other
// exception passes through unchanged.
Dependency gate(const std::string& key) {
  return [key]() {
    try {
      require_available(key);
    } catch (const FeatureUnavailable& exc) {
      http_error(exc);
    }
  };
}

}  // namespace core::feature_status
