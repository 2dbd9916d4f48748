// core.assistant.site_safety — a scan of a project's files for secret keys (payment, cloud, code-host, AI-provider
// and private keys) before anything ships. A finding names the file, the line and the kind of key, never the key.
#pragma once

#include <filesystem>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::site_safety {

// The files that go live (a served folder): {"ok", "findings": [{"file", "line", "kind"}], "files"}.
qov::Json scan(const std::filesystem::path& folder);
// An app's source, without the folders of dependencies and build output.
qov::Json scan_app(const std::filesystem::path& folder);
// What a scan found, in one short text ("" when nothing).
std::string summary(const qov::Json& record);
std::string app_summary(const qov::Json& record);

sdk::Module module();

}  // namespace core::assistant::site_safety
