// The project's type from its marker files, and the branding assets a web project lacks (favicon, share image).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::tools::auto_assets {

using qov::Json;

// "ios", "macos", "swiftui", "android", "web", "godot", "flutter" or "unknown", from the files the project holds:
// an Android manifest or Gradle Android plugin; an XcodeGen spec or an Xcode project (macOS when it builds for
// macosx); a Swift package or Swift sources; project.godot; pubspec.yaml; package.json or index.html.
std::string detect_project_type(const std::filesystem::path& workspace);

// For a web project, a favicon and a share image (SVG, from the app's name) where none exists, linked from the
// index page; for other types only the list of what is missing. {"generated": [...], "missing": [...]}.
Json generate_missing_assets(const std::filesystem::path& workspace, const std::string& app_name,
                             const std::optional<std::string>& project_type);

sdk::Module module();

}  // namespace core::tools::auto_assets
