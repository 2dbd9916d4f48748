/*
 * Registers the settings functions and the test send under core.notifications, together with the
 * routes built in routes.cpp.
 */
#include "core/notifications/notifications.h"
#include "sdk/module.h"

namespace core::notifications {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.notifications",
          {
              def("get_settings", &get_settings),
              def("update_settings", &update_settings, arg("fields")),
              def("send_test", &send_test, arg("title"), arg("body")),
          },
          routes,
          nullptr};
}

}  // namespace core::notifications
