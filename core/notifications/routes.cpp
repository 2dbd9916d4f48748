// Notification routes:
//   GET/PUT /notifications/settings    the level, sound and remote push; a PUT carries only what changes
//   POST    /notifications/test        {"title", "body"}: a test notification, pushed when remote push is on
#include "core/notifications/notifications.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::notifications {

// Each handler captures ctx by value, so the routes hold their own copy of the module context.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  using sdk::RequestContext;
  using sdk::Route;
  // One schema serves both as the GET response and the PUT body. No property is required, which
  // fits a PUT carrying only the fields that change. The level enum is built from LEVELS(), so the
  // schema and the checks in update_settings use the same list.
  const Json settings_schema = {{"type", "object"},
                                {"properties",
                                 {{"level", {{"type", "string"}, {"enum", LEVELS()}}},
                                  {"sound_enabled", {{"type", "boolean"}}},
                                  {"remote_enabled", {{"type", "boolean"}}},
                                  {"ntfy_topic", {{"type", "string"}}}}}};
  return {
      Route("GET", "/notifications/settings", "get_notification_settings", "notifications", "read",
            "The notification settings",
            [ctx](RequestContext&) { return sdk::Answer(200, get_settings(ctx)); })
          .with_response(settings_schema),
      Route("PUT", "/notifications/settings", "update_notification_settings", "notifications", "write",
            "Change some of the notification settings",
            [ctx](RequestContext& c) {
              const Json& body = sdk::object_body(c);
              // Unlike the GET, this call is wrapped in sdk::answering, because update_settings
              // throws py::ValueError on bad fields.
              return sdk::answering([&] { return sdk::Answer(200, update_settings(ctx, body)); });
            })
          .with_body(settings_schema),
      Route("POST", "/notifications/test", "send_test_notification", "notifications", "outward",
            "Send a test notification (to the phone too when remote push is on)",
            [ctx](RequestContext& c) {
              const Json& body = sdk::object_body(c);
              const std::string title = sdk::text_field(body, "title");
              const std::string text = sdk::text_field(body, "body");
              // Only PushFailed is caught here. The notification is already stored at that point,
              // and the failed push is answered as 502 because the fault lies with the ntfy
              // server.
              try {
                return sdk::Answer(200, send_test(ctx, title, text));
              } catch (const PushFailed& e) {
                sdk::refuse(502, "server_error", e.what());
              }
            })
          .with_body({{"type", "object"},
                      {"properties", {{"title", {{"type", "string"}}}, {"body", {{"type", "string"}}}}}}),
  };
}

}  // namespace core::notifications
