/*
 * Classifies a project by the marker files it holds and, from that type, reports which icon and
 * share-image assets it lacks. detect_project_type checks marker families in a fixed order, so the
 * first family found wins. generate_missing_assets takes the given type or that detection, then
 * looks for assets by matching path substrings across the project's file listing. For a web
 * project without an icon, it writes favicon.svg and links it from the index page's head; other
 * types only get names in the missing list.
 */
#include "core/tools/auto_assets/auto_assets.h"

#include <cstdint>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/py/str.h"

namespace core::tools::auto_assets {

namespace stdfs = std::filesystem;

namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A missing or unreadable file reads as the empty string, so every contains() test on it is false.
std::string file_text(const stdfs::path& root, const stdfs::path& rel) { return read_inside(root, rel).value_or(""); }

// A favicon from the app's name: its first letter on a colour of its own.
std::string favicon_svg(const std::string& app_name) {
  // Surrounding blanks are stripped first, so " notes" and "notes" give the same letter and the
  // same colour.
  const std::string name = py::strip(app_name);
  // A blank name falls back to "A"; otherwise the first character as py::at gives it, upper-cased
  // and escaped below.
  const std::string letter = name.empty() ? "A" : py::upper(py::at(name, 0));
  // 32-bit FNV-1a over the name's bytes: xor each byte, then multiply, wrapping modulo 2^32. The
  // same name always yields the same hue.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  // The hash reduced to a hue from 0 to 359; saturation and lightness stay fixed, so only the
  // colour varies between apps.
  const int hue = static_cast<int>(h % 360);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
         "<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"hsl(" + std::to_string(hue) + ", 62%, 42%)\"/>"
         "<text x=\"32\" y=\"43\" font-family=\"system-ui, sans-serif\" font-size=\"34\" font-weight=\"700\" "
         "text-anchor=\"middle\" fill=\"#fff\">" + escape_markup(letter) + "</text></svg>\n";
}

}  // namespace

std::string detect_project_type(const stdfs::path& workspace) {
  const stdfs::path root = project_root(workspace);
  // Paths in this listing are used relative to root: they are passed back to read_inside, and
  // their filename and parent folder are tested.
  const std::vector<stdfs::path> files = project_files(root, 5000, 6);
  auto named = [&](std::string_view name) {
    for (const auto& f : files) {
      if (f.filename() == name) return true;
    }
    return false;
  };
  // Android goes first. A manifest anywhere, or a Gradle script mentioning com.android, decides
  // it, even in a project that also holds Xcode or Flutter files.
  for (const auto& f : files) {
    const std::string n = f.filename().string();
    if (n == "AndroidManifest.xml") return "android";
    if ((n == "build.gradle" || n == "build.gradle.kts") && contains(file_text(root, f), "com.android")) {
      return "android";
    }
  }
  for (const auto& f : files) {
    const std::string n = f.filename().string();
    // An XcodeGen spec counts only if it mentions "platform". It is macos when it names macOS and
    // never iOS (case-sensitive); naming both gives ios.
    if (n == "project.yml" && contains(file_text(root, f), "platform")) {
      const std::string spec = file_text(root, f);
      return contains(spec, "macOS") && !contains(spec, "iOS") ? "macos" : "ios";
    }
    // Only a project.pbxproj directly inside an X.xcodeproj folder counts. It is macos only when
    // it sets SDKROOT = macosx and mentions iphoneos nowhere.
    if (n == "project.pbxproj" && f.parent_path().extension() == ".xcodeproj") {
      const std::string pbx = file_text(root, f);
      return contains(pbx, "SDKROOT = macosx") && !contains(pbx, "iphoneos") ? "macos" : "ios";
    }
  }
  // Checked after the Xcode step, so a project.godot beside a Swift or Xcode project is not
  // reached; the later checks are ordered the same way.
  if (named("project.godot")) return "godot";
  if (named("pubspec.yaml")) return "flutter";
  if (named("Package.swift")) return "swiftui";
  for (const auto& f : files) {
    if (f.extension() == ".swift") return "swiftui";
  }
  if (named("package.json") || named("index.html")) return "web";
  return "unknown";
}

Json generate_missing_assets(const stdfs::path& workspace, const std::string& app_name,
                             const std::optional<std::string>& project_type) {
  const stdfs::path root = project_root(workspace);
  // value_or's argument is evaluated before the call, so detection runs even when a type is passed
  // in.
  const std::string type = project_type.value_or(detect_project_type(root));
  Json generated = Json::array();
  Json missing = Json::array();
  const std::vector<stdfs::path> files = project_files(root);
  // Matches against generic_string, whose separators are '/', so the substrings below hold on any
  // platform.
  auto any_path = [&](std::string_view part) {
    for (const auto& f : files) {
      if (contains(f.generic_string(), part)) return true;
    }
    return false;
  };
  // The trailing slash requires a file inside an AppIcon.appiconset folder, not just a name that
  // starts that way.
  if (type == "ios" || type == "macos" || type == "swiftui") {
    if (!any_path("AppIcon.appiconset/")) missing.push_back("AppIcon");
  } else if (type == "android") {
    // The leading slash means the icon must sit in a folder, e.g.
    // "app/src/main/res/mipmap-hdpi/ic_launcher.png" matches.
    if (!any_path("/ic_launcher")) missing.push_back("ic_launcher");
  } else if (type == "web") {
    const stdfs::path web = web_folder(root);
    stdfs::path index = web / "index.html";
    std::string page = file_text(root, index);
    // When the web folder's index page is empty or absent, the top-level index.html is tried
    // instead; with an empty web folder both paths are the same, so no second read is made.
    if (page.empty() && !web.empty()) {
      index = "index.html";
      page = file_text(root, index);
    }
    // Any file whose path contains "favicon." or an icon link already in the page counts as having
    // an icon, so nothing is written.
    const bool has_icon = any_path("favicon.") || contains(page, "rel=\"icon\"") || contains(page, "rel=\"shortcut icon\"");
    if (!has_icon) {
      // The favicon goes into the web folder; it is listed as generated only when create_inside
      // reports success.
      if (create_inside(root, web / "favicon.svg", favicon_svg(app_name))) generated.push_back("favicon.svg");
      // The link is inserted just before the first "</head>"; a page without one, including an
      // empty page, keeps its text unchanged.
      const size_t head = page.find("</head>");
      if (head != std::string::npos) {
        // A public/ folder is served at the site's root.
        const std::string href = web.empty() ? "favicon.svg" : "/favicon.svg";
        page.insert(head, "  <link rel=\"icon\" href=\"" + href + "\" type=\"image/svg+xml\">\n");
        rewrite_inside(root, index, page);
      }
    }
    // A share image needs a picture drawn for the app: it is listed, not made.
    if (!contains(page, "og:image") && !any_path("og-image.") && !any_path("og_image.")) missing.push_back("og-image");
  }
  // project_type echoes the type actually used, given or detected.
  return Json{{"generated", generated}, {"missing", missing}, {"project_type", type}};
}

}  // namespace core::tools::auto_assets
