// core.assistant.backend_providers — the databases other than Supabase that a built website can save its forms in
// (PocketBase, Firebase), as the website brief describes them to the building agent.
#pragma once

#include <string>

#include "lib/json.h"

namespace sdk {
struct Module;
}

namespace core::assistant::backend_providers {

// Provider id -> display name.
const qov::Json& LABELS();

// What the database step of the brief adds for the provider, joined directly to that step's text. KeyError for a
// provider this module does not know.
std::string spec_line(const std::string& provider);

// The brief's line on how the site's pages reach the provider. KeyError for an unknown provider.
std::string web_page_line(const std::string& provider);

sdk::Module module();

}  // namespace core::assistant::backend_providers
