/*
 * Keeps the app's notifications in the `notifications` table of the module context's database and
 * reads them back. Each entry point first goes through table(), which runs the table's migration
 * before handing back the database, so send and recent both work on a fresh database, in either
 * order. send stamps each row with the context clock's time, written in ISO form to the second,
 * and returns the new row id. recent reads the rows by descending id. module() exposes both as the
 * callable functions of core.notification_service, with no routes.
 */
#include "core/notification_service/notification_service.h"

#include "lib/py/time.h"
#include "sdk/database.h"
#include "sdk/module.h"

namespace core::notification_service {

namespace {

std::shared_ptr<sdk::Database> table(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  // Called before every read or write. The statement uses IF NOT EXISTS, so repeating it leaves an
  // existing table as it is.
  db->migrate("notification_service",
              {{1, "CREATE TABLE IF NOT EXISTS notifications (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "type TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, project_id INTEGER NOT NULL, "
                   "priority INTEGER NOT NULL, created_at TEXT NOT NULL)"}});
  return db;
}

}  // namespace

std::string to_string(NotificationType t) {
  switch (t) {
    case NotificationType::TASK_COMPLETE: return "task_complete";
    case NotificationType::TASK_FAILED: return "task_failed";
    case NotificationType::AGENT_NEEDS_INPUT: return "agent_needs_input";
    case NotificationType::INFO: return "info";
  }
  // Reached only when t holds a value outside the four enumerators, such as a cast integer; such a
  // value reads as info.
  return "info";
}

// This field list drives record_to_json and record_from_json below. id and created_at are not
// listed, so the JSON form carries only the five fields a caller sets.
const sdk::Record<Notification>& record_of(const Notification*) {
  static const sdk::Record<Notification> r(
      "Notification", {sdk::field("type", &Notification::type), sdk::field("title", &Notification::title),
                       sdk::field("body", &Notification::body), sdk::field("project_id", &Notification::project_id),
                       sdk::field("priority", &Notification::priority)});
  return r;
}
void to_json(Json& j, const Notification& n) { j = sdk::record_to_json(n); }
void from_json(const Json& j, Notification& n) { sdk::record_from_json(j, n, "notification"); }

int64_t NotificationService::send(const Notification& n) {
  auto db = table(*ctx_);
  // The context's clock is taken as fractional seconds since the epoch, turned into a date-time,
  // and written in ISO form with no fraction of a second.
  const std::string at =
      py::fromtimestamp(std::chrono::duration<double>(ctx_->now().time_since_epoch()).count()).isoformat("seconds");
  db->exec("INSERT INTO notifications (type, title, body, project_id, priority, created_at) VALUES (?, ?, ?, ?, ?, ?)",
           {n.type, n.title, n.body, n.project_id, n.priority, at});
  // The id of the row just inserted, read from the same database handle that ran the insert.
  return db->last_insert_id();
}

NotificationService get_notification_service(const sdk::ModuleContext& ctx) {
  // make_shared copies ctx into the service, so the service holds its own context and does not
  // depend on the caller's reference.
  return NotificationService(std::make_shared<const sdk::ModuleContext>(ctx));
}

Json recent(const sdk::ModuleContext& ctx, int64_t limit) {
  // Newest first, because AUTOINCREMENT ids grow with each insert. limit caps the number of rows,
  // so the default of 50 returns at most 50.
  return table(ctx)->query(
      "SELECT id, type, title, body, project_id, priority, created_at FROM notifications ORDER BY id DESC LIMIT ?",
      {limit});
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // Registers send, which takes a JSON notification, and recent, whose limit defaults to 50. The
  // third slot, which core.notifications fills with its routes, is empty here.
  return {"core.notification_service",
          {
              def("send",
                  [](const sdk::ModuleContext& ctx, const Notification& n) {
                    return get_notification_service(ctx).send(n);
                  },
                  arg("notification")),
              def("recent", &recent, arg("limit") = 50),
          },
          nullptr,
          nullptr};
}

}  // namespace core::notification_service
