// The project records the verify route reads: one row per project in the server's database, table `projects`,
// with the fields of the command line's Project record. The route takes a project's folder from here and never
// from the request.
#include "core/db/models/models.h"
#include "core/edit_gate/edit_gate.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::edit_gate {

void ensure_projects_table(const sdk::ModuleContext& ctx) { core::db::models::ensure_schema(*ctx.database()); }

std::optional<std::string> project_location(const sdk::ModuleContext& ctx, int64_t project_id) {
  ensure_projects_table(ctx);
  Json row = ctx.database()->query_one("SELECT location FROM projects WHERE id = ?", {project_id});
  if (!row.is_object()) return std::nullopt;
  const Json& location = row["location"];
  if (!location.is_string() || location.get<std::string>().empty()) return std::nullopt;
  return location.get<std::string>();
}

}  // namespace core::edit_gate
