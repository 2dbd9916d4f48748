// core.gallery — the gallery of apps people built with Qov, kept in the server's database (table
// `gallery_items`). A submission stays pending until someone approves it; lists and totals count approved entries
// only.
#pragma once

#include <cstdint>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::gallery {

// Approved entries, most liked first, optionally of one category and platform (compared without regard to case):
// {"items": [{"id", "app_name", "description", "category", "platform", "app_store_url", "display_name",
// "likes_count", "created_at"}], "total"}. `limit` is kept within 1..200.
qov::Json list_gallery(const sdk::ModuleContext& ctx, int64_t limit, const std::string& category,
                       const std::string& platform);
// Keeps a submission as pending: {"id", "status": "pending"}. `display_name` is the submitter's (may be empty).
// py::ValueError for a missing app name or description, an over-long value, or an App Store address that is not
// http(s).
qov::Json submit_app(const sdk::ModuleContext& ctx, const qov::Json& body, const std::string& display_name);
// Totals of the approved entries: {"total_items", "total_likes", "top_categories" (up to five, most entries
// first), "pending"}.
qov::Json gallery_stats(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::gallery
