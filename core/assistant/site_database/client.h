// The hosted service's addresses and one HTTP call to it (inside the site database module).
#pragma once

#include <string>

#include "lib/http.h"

namespace core::assistant::site_database {

// The Management API's base address (no trailing slash).
std::string api_base();
// The domain of the service's project host names ("supabase.co"): a project is <ref>.<domain>.
std::string project_domain();
// The host name of the service's web site ("supabase.com").
std::string dashboard_host();

// Sends `req` (a bearer token only over https or to this machine) and gives the answer's body. A transport failure
// raises OSError (TimeoutError for a time-out); an answer of status 400 and above raises RuntimeError
// "Supabase said <status>: <message>", the message taken from a JSON body's "message", else the reason phrase.
std::string call(qov::http::Request req);

}  // namespace core::assistant::site_database
