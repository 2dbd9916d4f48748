// POST /projects/{project_id}/verify: the build gate over a project of the server's records. The folder checked is
// the project's own; the request chooses only how (its type, a time-out, a deep check).
#include <charconv>
#include <mutex>
#include <set>

#include "core/edit_gate/edit_gate.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/route.h"

namespace core::edit_gate {

namespace {

// Every malformed part of a request ends here as a 422 with an "invalid_input" problem body; being
// noreturn lets callers use it as a guard without an else.
[[noreturn]] void invalid(const std::string& detail) {
  throw sdk::HTTPException(422, detail, sdk::problem("invalid_input", detail));
}

int64_t project_id_of(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be one integer with nothing left over. "42" gives 42; "4x" stops at 'x',
  // so p != end and it is refused. An empty text is refused, and so is a value beyond int64, which
  // from_chars reports as out of range. A leading minus is accepted, so "-5" passes here and fails
  // later as an unknown project.
  if (text.empty() || ec != std::errc() || p != end) invalid("The parameter project_id must be a whole number.");
  return value;
}

// The project folders being checked now. A check regenerates parts of an Xcode app's folder, so two checks of one
// folder must not overlap: the second request is refused while the first runs.
class FoldersInCheck {
 public:
  // True only for the first claimant of a folder. insert's second member is false when the folder
  // is already held.
  bool claim(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mu_);
    return folders_.insert(folder).second;
  }
  // Must run once per successful claim, or the folder stays refused (409) until the process
  // restarts.
  void release(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mu_);
    folders_.erase(folder);
  }

 private:
  std::mutex mu_;
  std::set<std::string> folders_;
};

// A function-local static gives one shared set for all requests, created on first use.
FoldersInCheck& folders_in_check() {
  static FoldersInCheck folders;
  return folders;
}

sdk::Answer verify_project(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  const int64_t project_id = project_id_of(c.path_param("project_id"));
  const Json& body = c.body;
  // A missing body arrives as null and means all defaults; any other non-object is refused.
  if (!body.is_null() && !body.is_object()) invalid("The body must be a JSON object.");

  std::optional<std::string> project_type;
  double timeout = VERIFIER_TIMEOUT_DEFAULT;
  bool deep = false;
  if (body.is_object()) {
    // An explicit null is treated as absent, so the field falls back to its default.
    if (auto it = body.find("project_type"); it != body.end() && !it->is_null()) {
      if (!it->is_string()) invalid("project_type must be a text or null.");
      project_type = it->get<std::string>();
    }
    if (auto it = body.find("timeout"); it != body.end() && !it->is_null()) {
      // Booleans are refused by name so that true or false is never taken as a number of seconds.
      if (!it->is_number() || it->is_boolean()) invalid("timeout must be a number of seconds.");
      timeout = it->get<double>();
      // Written as !(timeout > 0) so that zero, negatives and NaN all fail the same test.
      if (!(timeout > 0) || timeout > DEEP_BUILD_TIMEOUT) {
        invalid("timeout must be more than 0 and at most 600 seconds.");
      }
    }
    if (auto it = body.find("deep"); it != body.end() && !it->is_null()) {
      if (!it->is_boolean()) invalid("deep must be true or false.");
      deep = it->get<bool>();
    }
  }

  std::optional<std::string> location;
  // A database without the expected column or table throws here. That is answered as 501 "not
  // ready", not as a server error.
  try {
    location = project_location(ctx, project_id);
  } catch (const sdk::DatabaseError&) {
    // Project records kept by another store, without a folder column.
    return sdk::Answer(501, sdk::not_ready_body("Verifying a project needs its folder in the project records, "
                                                "which this Qov does not keep yet."));
  }
  if (!location) {
    const std::string detail = "Project not found: " + std::to_string(project_id);
    throw sdk::HTTPException(404, detail, sdk::problem("not_found", detail));
  }
  // The resolved folder is the key, so two spellings of one folder count as the same check.
  const std::string folder = resolve_project_path(*location).string();
  if (!folders_in_check().claim(folder)) {
    const std::string detail = "A check of this project is already running.";
    throw sdk::HTTPException(409, detail, sdk::problem("conflict", detail));
  }
  // The destructor releases the claim on every way out of this function, including an exception
  // thrown by verify.
  struct Release {
    std::string folder;
    ~Release() { folders_in_check().release(folder); }
  } release{folder};
  // verify receives the stored location, not the resolved key; the key serves only to keep checks
  // from overlapping.
  return sdk::Answer(200, Json(verify(*location, project_type, timeout, deep)));
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // These schemas describe the route. The checks in verify_project enforce the same bounds
  // themselves.
  Json body_schema = {{"type", "object"},
                      {"properties",
                       {{"project_type", {{"type", {"string", "null"}}}},
                        {"timeout", {{"type", "number"}, {"exclusiveMinimum", 0}, {"maximum", DEEP_BUILD_TIMEOUT}}},
                        {"deep", {{"type", "boolean"}}}}}};
  Json result_schema = {{"type", "object"},
                        {"properties",
                         {{"ok", {{"type", "boolean"}}},
                          {"project_type", {{"type", "string"}}},
                          {"command", {{"type", "string"}}},
                          {"duration_s", {{"type", "number"}}},
                          {"stderr_summary", {{"type", "string"}}},
                          {"stdout_tail", {{"type", "string"}}},
                          {"skipped_reason", {{"type", {"string", "null"}}}}}}};
  // The handler captures ctx by value, so each request reaches the database through the context
  // the route was built with.
  return {sdk::Route("POST", "/projects/{project_id}/verify", "verify_project", "projects", "write",
                     "Check that the project still builds: the cheapest failing check of its stack, or a real "
                     "compile with deep",
                     [ctx](sdk::RequestContext& c) { return verify_project(ctx, c); })
              .with_params({sdk::RouteParam("project_id", "path", "integer", true, "The project")})
              .with_body(body_schema)
              .with_response(result_schema)};
}

}  // namespace core::edit_gate
