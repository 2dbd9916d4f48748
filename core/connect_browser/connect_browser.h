// core.connect_browser — accounts connected by logging in through the browser, and the reminders to renew them.
// This server makes no browser logins, so there is never a login to renew.
#pragma once

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::connect_browser {

// The logins due for renewal: [{platform, renews_on, name, reminder}]; empty here.
qov::Json reminders();

sdk::Module module();

}  // namespace core::connect_browser
