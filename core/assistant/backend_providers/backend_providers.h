// core.assistant.backend_providers — the databases other than Supabase that a built website can save its forms in
// (PocketBase, Firebase), as the website brief describes them to the building agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json_fwd.h"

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

// A site's tables with their row counts and newest rows (at most `limit` each), as the site's database reader
// gives them: {"site", "schema", "tables": {table: {"count", "rows"}}}. `provider` null (or "supabase") is a site
// of Qov's own site database, read by core.assistant.site_database's `data`; the rows of a PocketBase or Firebase
// site are not read here (NotImplementedError). `root`, the site's folder, is accepted for the callers that have
// it; the site is found by its name.
qov::Json data(const std::string& site, int64_t limit, const std::optional<std::string>& provider,
               const std::optional<std::string>& root);

sdk::Module module();

}  // namespace core::assistant::backend_providers
