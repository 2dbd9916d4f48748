// core.notification_service — the app's own notifications: each one kept in the server's database
// (`notifications` of <runtime home>/data/qov.db), newest last, for the app to show.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "sdk/record.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::notification_service {

using qov::Json;

// What a notification is about, as its `type` text.
enum class NotificationType { TASK_COMPLETE, TASK_FAILED, AGENT_NEEDS_INPUT, INFO };
std::string to_string(NotificationType t);

struct Notification {
  std::string type = "info";  // a NotificationType's text
  std::string title;
  std::string body;
  int64_t project_id = 0;
  int64_t priority = 3;  // 1 (low) to 5 (urgent)
};
const sdk::Record<Notification>& record_of(const Notification*);
void to_json(Json& j, const Notification& n);
void from_json(const Json& j, Notification& n);

class NotificationService {
 public:
  explicit NotificationService(std::shared_ptr<const sdk::ModuleContext> ctx) : ctx_(std::move(ctx)) {}
  // Keeps the notification; its id.
  int64_t send(const Notification& n);

 private:
  std::shared_ptr<const sdk::ModuleContext> ctx_;
};
NotificationService get_notification_service(const sdk::ModuleContext& ctx);

// The last `limit` notifications, newest first: {id, type, title, body, project_id, priority, created_at}.
Json recent(const sdk::ModuleContext& ctx, int64_t limit = 50);

sdk::Module module();

}  // namespace core::notification_service
