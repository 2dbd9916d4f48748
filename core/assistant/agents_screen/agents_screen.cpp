/*
 * Fills in missing module labels on the Agents screen rows from the module catalog, using the same
 * rule for the running and recent lists.
 */
#include "core/assistant/agents_screen/agents_screen.h"

#include "core/assistant/modules/modules.h"

namespace core::assistant::agents_screen {

namespace {

void label_rows(Json& rows) {
  // Anything other than an array is left as it is, as are rows that are not objects.
  if (!rows.is_array()) return;
  for (Json& row : rows) {
    if (!row.is_object()) continue;
    const auto label = row.find("module_label");
    // A row that already has a non-empty string label keeps it.
    if (label != row.end() && label->is_string() && !label->get<std::string>().empty()) continue;
    const auto module = row.find("module");
    if (module == row.end() || !module->is_string()) continue;
    // A module that the catalog does not know leaves the row unchanged.
    if (const auto* m = core::assistant::modules::BY_ID().find(module->get<std::string>())) {
      row["module_label"] = m->label();
    }
  }
}

}  // namespace

void dress(Json& running, Json& recent) {
  label_rows(running);
  label_rows(recent);
}

}  // namespace core::assistant::agents_screen
