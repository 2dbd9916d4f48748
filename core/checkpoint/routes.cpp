// The checkpoint routes of a project: the listing, the restore and the delete. A checkpoint is reached only through
// the project it belongs to.
#include <charconv>

#include "core/checkpoint/checkpoint.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/route.h"

namespace core::checkpoint {

namespace {

// Parses the whole text as a signed decimal: "12" gives 12 and "-3" gives -3, while "12a", " 12",
// "+12" or a value too large for int64 fail the checks below with 422.
int64_t integer_param(const std::string& text, const std::string& name) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // An empty text fails too, for example a limit query of "" sent explicitly; p != end catches
  // trailing characters that from_chars left unread.
  if (text.empty() || ec != std::errc() || p != end) {
    const std::string detail = "The parameter " + name + " must be a whole number.";
    throw sdk::HTTPException(422, detail, sdk::problem("invalid_input", detail));
  }
  return value;
}

// The checkpoint when it belongs to the project; 404 otherwise, the same answer as for no checkpoint at all.
Json owned_checkpoint(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  // The project id is parsed before any lookup, so a malformed id gets 422 rather than 404.
  const int64_t project_id = integer_param(c.path_param("project_id"), "project_id");
  const std::string cp_id = c.path_param("cp_id");
  Json row = fetch_checkpoint(ctx, cp_id);
  // The stored project_id is compared with the parsed integer, so a checkpoint of another project
  // gives the same 404 as an unknown id.
  if (row.is_null() || row["project_id"] != project_id) {
    const std::string detail = "Checkpoint not found: " + cp_id;
    throw sdk::HTTPException(404, detail, sdk::problem("not_found", detail));
  }
  return row;
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // Each handler captures ctx by value, so the routes keep working after this call returns.
  return {
      sdk::Route("GET", "/projects/{project_id}/checkpoints", "list_project_checkpoints", "projects", "read",
                 "The project's checkpoints, newest first",
                 [ctx](sdk::RequestContext& c) {
                   const int64_t project_id = integer_param(c.path_param("project_id"), "project_id");
                   // An absent limit falls back to "20"; zero or a negative limit gives an empty
                   // list without a query.
                   const int64_t limit = integer_param(c.query_param("limit", "20"), "limit");
                   return sdk::Answer(200, list_checkpoints(ctx, project_id, limit));
                 })
          .with_params({sdk::RouteParam("project_id", "path", "integer", true, "The project"),
                        sdk::RouteParam("limit", "query", "integer", false, "Most checkpoints listed (20)")}),
      sdk::Route("POST", "/projects/{project_id}/checkpoints/{cp_id}/restore", "restore_project_checkpoint",
                 "projects", "destructive",
                 "Restore a checkpoint, after a safety checkpoint of the current state",
                 [ctx](sdk::RequestContext& c) {
                   Json row = owned_checkpoint(ctx, c);
                   // The restore uses the stored row's id, so it acts on the checkpoint already
                   // checked for ownership.
                   return sdk::Answer(200, Json(restore_checkpoint(ctx, row["id"])));
                 })
          .with_params({sdk::RouteParam("project_id", "path", "integer", true, "The project"),
                        sdk::RouteParam("cp_id", "path", "string", true, "The checkpoint")}),
      sdk::Route("DELETE", "/projects/{project_id}/checkpoints/{cp_id}", "delete_project_checkpoint", "projects",
                 "destructive", "Delete a checkpoint and its archive",
                 [ctx](sdk::RequestContext& c) {
                   Json row = owned_checkpoint(ctx, c);
                   // The row can still vanish between the lookup and the delete, for example
                   // through a concurrent request, and that case also answers 404.
                   if (!delete_checkpoint(ctx, row["id"])) {
                     const std::string detail = "Checkpoint not found: " + c.path_param("cp_id");
                     throw sdk::HTTPException(404, detail, sdk::problem("not_found", detail));
                   }
                   return sdk::Answer(200, Json{{"ok", true}, {"deleted", row["id"]}});
                 })
          .with_params({sdk::RouteParam("project_id", "path", "integer", true, "The project"),
                        sdk::RouteParam("cp_id", "path", "string", true, "The checkpoint")}),
  };
}

}  // namespace core::checkpoint
