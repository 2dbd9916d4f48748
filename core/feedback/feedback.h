// core.feedback — feedback from the people who use Qov: kept in the server's database (table `feedback`) and
// sent to the makers' inbox, an HTTP address in the setting `feedback_inbox_url` (a JSON POST). What the inbox does
// not take is sent again later, after 1, 5, 30 and 120 minutes, then every 6 hours, by the module's clock; without
// an inbox nothing is sent and the answer says so (`delivery_configured` false).
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::feedback {

inline constexpr const char* kInboxSetting = "feedback_inbox_url";

// Keeps one feedback (body as `qov feedback submit` sends it: subject, description, category, severity,
// device_info, app_version) and tries the inbox at once: {"id", "status", "delivered", "delivery_configured"}.
// py::ValueError for a body without a description or subject, or with a category outside bug, crash, feature,
// general.
qov::Json submit_feedback(const sdk::ModuleContext& ctx, const qov::Json& body);
// The kept feedback, newest first, optionally of one status: {"feedbacks": [...], "total"}.
qov::Json list_feedback(const sdk::ModuleContext& ctx, const std::string& status);
// {"total", "by_status", "by_category", "delivered", "waiting", "delivery_configured"}.
qov::Json feedback_stats(const sdk::ModuleContext& ctx);
// Sends again what is due now: {"tried", "delivered"}.
qov::Json resend_due(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::feedback
