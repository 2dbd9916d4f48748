// core.assistant.site_payments — whether a site's checkout links are sound: the hosted checkout pages its files
// link to (Stripe payment links and checkout, Lemon Squeezy, Paddle, PayPal), each one an offer.
#pragma once

#include <filesystem>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::site_payments {

// Null when the site links to no checkout; else {"ok", "offers": [links], "problems": [texts]}: a link that is not
// https, or a payment link still in test mode, is a problem.
qov::Json check_site(const std::filesystem::path& root);

sdk::Module module();

}  // namespace core::assistant::site_payments
