// The dial log's rows: saving a changed row and finding the row of a follow-up. calls.json is one array of rows in
// the order the dials were made; rows are never removed.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// The row's id; KeyError when it has none.
const Json& id_of(const Json& row) {
  if (!row.is_object()) throw py::TypeError("a row of the dial log is a " + sdk::py_type_name(row) + ", not a dict");
  auto it = row.find("id");
  if (it == row.end()) throw py::KeyError("'id'");
  return *it;
}

// Under `_LOCK`: the first record of the list document `name` whose id is `id`, changed by `change`.
Json update_in(const sdk::ModuleContext& ctx, const char* name, const std::string& id,
               const std::function<bool(Json&)>& change) {
  std::lock_guard<StoreLock> hold(_LOCK());
  Json list = internal::read_kind(ctx, name, true);
  for (Json& rec : list) {
    if (!rec.is_object()) continue;
    auto it = rec.find("id");
    if (it == rec.end() || !it->is_string() || it->get_ref<const std::string&>() != id) continue;
    const bool changed = change(rec);
    Json out = rec;
    if (changed) _write(ctx, name, list);
    return out;
  }
  return nullptr;
}

}  // namespace

void _put_call(const sdk::ModuleContext& ctx, const Json& row) {
  if (!row.is_object()) sdk::raise_argument_type("row", "dict", row);
  const Json& id = id_of(row);
  std::lock_guard<StoreLock> hold(_LOCK());
  Json rows = internal::read_kind(ctx, "calls.json", true);
  for (Json& r : rows) {
    if (id_of(r) == id) r = row;
  }
  _write(ctx, "calls.json", rows);
}

Json _call(const sdk::ModuleContext& ctx, const std::string& call_id) {
  for (Json& r : dials(ctx, std::nullopt)) {
    if (!r.is_object() || internal::member(r, "id") != Json(call_id)) continue;
    if (!sdk::py_truth(internal::member(r, "follow_up"))) break;
    return std::move(r);
  }
  throw py::KeyError(py::repr_str(call_id));
}

namespace internal {

Json update_call(const sdk::ModuleContext& ctx, const std::string& id, const std::function<bool(Json&)>& change) {
  return update_in(ctx, "calls.json", id, change);
}

Json update_lead(const sdk::ModuleContext& ctx, const std::string& id, const std::function<bool(Json&)>& change) {
  return update_in(ctx, "leads.json", id, change);
}

}  // namespace internal

}  // namespace core::assistant::phone_outreach
