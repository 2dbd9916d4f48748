/*
 * Registers the core.connect_browser module, whose only function, reminders, always answers an
 * empty array.
 */
#include "core/connect_browser/connect_browser.h"
#include "sdk/module.h"

namespace core::connect_browser {

qov::Json reminders() { return qov::Json::array(); }

sdk::Module module() { return {"core.connect_browser", {sdk::def("reminders", &reminders)}, nullptr, nullptr}; }

}  // namespace core::connect_browser
