// core.assistant.site_database — the databases of the websites Qov builds. For now: which site's database a built
// website uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sdk {
struct Module;
}

namespace core::assistant::site_database {

// The name of the site whose database the website in `project` uses, read from the browser snippet file
// qov-backend.js lying directly in it; nothing when there is no such file or it names no site.
std::optional<std::string> site_of(const std::filesystem::path& project);

sdk::Module module();

}  // namespace core::assistant::site_database
