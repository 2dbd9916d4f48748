// Server operations on projects, Safe Edit checkpoints, project verification and the app-store listing audit.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "internal/models/models.h"
#include "lib/error.h"
#include "lib/go/json.h"
#include "lib/json_fwd.h"

namespace qov::api {

// A checkpoint of Safe Edit Mode.
struct SafeEditCheckpoint {
  std::string id, task_id, ref_type;
  std::vector<std::string> files_changed;
  int64_t files_changed_count = 0;
  std::string status;
  std::optional<std::string> note;
  std::optional<int64_t> size_bytes;
  double created_at = 0;  // Unix seconds
  std::optional<double> restored_at;
};

struct SafeEditRestoreResult {
  bool ok = false;
  std::optional<std::string> checkpoint_id, error;
};

struct SafeEditVerifyResult {
  bool ok = false;
  std::string project_type, command;
  double duration_s = 0;
  std::string stderr_summary;
  std::optional<std::string> skipped_reason;
};

// Sent to the listing audit. Empty texts are left out, except the project path; the two switches always go.
struct ASOAuditRequest {
  std::string project_path, app_name, keywords, subtitle, whats_new, last_submitted_version;
  bool apply_fixes = false, push_user_tasks = false;
  std::string project_id;
  Json ToJSON() const;
};

struct ASOFinding {
  std::string check_id, category, severity, status, title, detail;
  bool auto_fixable = false;
  std::string user_action;
  std::vector<std::string> locations;
};

struct ASOFix {
  std::string check_id;
  bool applied = false;
  std::string message, suggested_value;
  std::vector<std::string> changed_files;
};

struct ASOAuditReport {
  bool success = false;
  std::string app_name;
  bool blocked = false;
  int64_t score = 0;
  std::vector<ASOFinding> findings;
  std::vector<ASOFix> fixes;
  Json user_tasks = Json::object();
  std::optional<std::string> error;
};

// Members in field order; those that may be absent are left out when they are.
void to_json(Json& j, const SafeEditCheckpoint& v);
void to_json(Json& j, const SafeEditRestoreResult& v);
void to_json(Json& j, const SafeEditVerifyResult& v);
void to_json(Json& j, const ASOFinding& v);
void to_json(Json& j, const ASOFix& v);
void to_json(Json& j, const ASOAuditReport& v);

extern const go::json::Record<SafeEditCheckpoint> kSafeEditCheckpoint;
extern const go::json::Record<SafeEditRestoreResult> kSafeEditRestoreResult;
extern const go::json::Record<SafeEditVerifyResult> kSafeEditVerifyResult;
extern const go::json::Record<ASOFinding> kASOFinding;
extern const go::json::Record<ASOFix> kASOFix;
extern const go::json::Record<ASOAuditReport> kASOAuditReport;

Result<std::vector<models::Project>> ListProjects(const Client& c);
// name and description always; location, project type and framework only when not empty.
Result<models::Project> CreateProject(const Client& c, std::string_view name, std::string_view description,
                                      std::string_view location, std::string_view project_type,
                                      std::string_view framework);
// `fields` is sent unchanged as the body.
Result<models::Project> UpdateProject(const Client& c, int64_t id, const Json& fields);
Status DeleteProject(const Client& c, int64_t id);

Result<std::vector<SafeEditCheckpoint>> ListCheckpoints(const Client& c, int64_t project_id, int64_t limit);
Result<SafeEditRestoreResult> RestoreCheckpoint(const Client& c, int64_t project_id, std::string_view checkpoint_id);
Status DeleteCheckpoint(const Client& c, int64_t project_id, std::string_view checkpoint_id);
Result<SafeEditVerifyResult> VerifyProject(const Client& c, int64_t project_id);

Result<ASOAuditReport> RunASOAudit(const Client& c, const ASOAuditRequest& request);

}  // namespace qov::api
