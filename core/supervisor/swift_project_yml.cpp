// Repairs of the XcodeGen project spec (project.yml) as plain text: asset catalogs in the sources, the required
// Info.plist keys, the Xcode version, and generated and test folders kept out of a whole-folder source.
#include <algorithm>

#include "core/supervisor/swift_fixes.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::supervisor::swift {

namespace re = py::re;

namespace {

const std::vector<std::pair<std::string, std::string>>& required_keys() {
  static const std::vector<std::pair<std::string, std::string>> keys = {
      {"INFOPLIST_KEY_UIApplicationSceneManifest_Generation", "YES"},
      {"INFOPLIST_KEY_UIApplicationSupportsIndirectInputEvents", "YES"},
      {"INFOPLIST_KEY_UILaunchScreen_Generation", "YES"}};
  return keys;
}

const std::vector<std::string>& generated_dirs() {
  static const std::vector<std::string> dirs = {"store_metadata", "Screenshots", "Previews", "fastlane", "supabase",
                                                "scripts",        "node_modules", ".next",   ".git",     ".claude",
                                                ".qov",           "Pods",         "build",   "DerivedData", ".build",
                                                ".github"};
  return dirs;
}

std::string insert_at(const std::string& text, size_t byte, const std::string& piece) {
  return text.substr(0, byte) + piece + text.substr(byte);
}

// Catalogs are looked for under the spec's own folder, skipping any path that contains build,
// DerivedData or Preview. Each catalog that no source path covers gets its own "- path:" entry.
void add_asset_catalogs(std::string& content, const stdfs::path& project_dir, std::vector<std::string>& fixes) {
  // Every "- path: X" value anywhere in the spec counts as a source path, not only those inside
  // the sources list. The list is taken once, before any catalog is added.
  std::vector<std::string> source_paths = re::findall(R"(-\s*path:\s*(\S+))", content);
  WalkRule rule;
  rule.skip_substrings = {"build", "DerivedData", "Preview"};
  // Matches one sources entry indented six spaces, with its optional excludes block at eight and
  // ten spaces. The new entry goes after the last match, so the excludes block of that last entry
  // stays attached to it.
  static const re::Pattern entry = re::compile(R"((      - path: \S+\n(?:        excludes:\n(?:          - [^\n]+\n)*)?))");
  for (const auto& catalog : walk_named(project_dir, "Assets.xcassets", rule, true)) {
    std::string asset_rel = rel_text(catalog, project_dir);
    std::string asset_parent = rel_text(catalog.parent_path(), project_dir);
    // A catalog lying directly in the project folder gets the parent ".", so a "- path: ." entry
    // covers it.
    if (asset_parent.empty() || catalog.parent_path() == project_dir) asset_parent = ".";
    bool covered = false;
    for (const auto& sp : source_paths) {
      // A catalog is covered when a source path equals the catalog or its parent, or is a folder
      // prefix of either. For example, source "App" covers "App/Resources/Assets.xcassets" through
      // the "App/" prefix, while source "Ap" covers nothing.
      if (asset_rel == sp || asset_parent == sp || py::startswith(asset_parent, sp + "/") ||
          py::startswith(asset_rel, sp + "/")) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    std::vector<re::Match> ms = entry.finditer(content);
    // A spec with no entry at the expected indentation offers no insertion point, so the catalog
    // is left out without a fix entry.
    if (ms.empty()) continue;
    // source_paths is not updated after this insert, so each uncovered catalog is added
    // separately, even when two share a folder.
    content = insert_at(content, ms.back().end_byte(0), "      - path: " + asset_rel + "\n");
    fixes.push_back("project.yml: added '" + asset_rel + "' to sources");
  }
}

// Each missing key is inserted after the last eight-space INFOPLIST_KEY_ line. If there is none,
// it goes after PRODUCT_BUNDLE_IDENTIFIER together with a display-name key set to the project
// name. Once the first key is inserted, later keys find it, so the display name is added at most
// once per call.
void add_info_plist_keys(std::string& content, const std::string& project_name, std::vector<std::string>& fixes) {
  // The `.*` stops at a line feed, so the match ends at the end of its line. The inserted "\n
  // key: value" therefore lands before that line's own newline.
  static const re::Pattern last_key = re::compile(R"((        INFOPLIST_KEY_\w+:.*))");
  static const re::Pattern bundle = re::compile(R"((        PRODUCT_BUNDLE_IDENTIFIER:.*))");
  for (const auto& [key, value] : required_keys()) {
    // Presence is a plain substring test over the whole text, so a key mentioned in a comment or
    // in another target also counts as present.
    if (contains(content, key)) continue;
    std::vector<re::Match> ms = last_key.finditer(content);
    if (!ms.empty()) {
      content = insert_at(content, ms.back().end_byte(0), "\n        " + key + ": " + value);
      fixes.push_back("project.yml: added " + key);
      continue;
    }
    if (auto m = bundle.search(content)) {
      content = insert_at(content, m->end_byte(0),
                          "\n        INFOPLIST_KEY_CFBundleDisplayName: " + project_name + "\n        " + key + ": " + value);
      fixes.push_back("project.yml: added " + key);
    }
  }
}

void add_xcode_version(std::string& content, std::vector<std::string>& fixes) {
  // The check is a substring test: any mention of xcodeVersion leaves the spec unchanged.
  if (contains(content, "xcodeVersion")) return;
  const std::string anchor = "  createIntermediateGroups: true";
  // The version line is added only after an exact two-space "createIntermediateGroups: true" line,
  // once for every such line. When there is no such line, next equals content and no fix is
  // recorded.
  std::string next = replace_all(content, anchor, anchor + "\n  xcodeVersion: \"16.0\"");
  if (next != content) {
    content = std::move(next);
    fixes.push_back("project.yml: added xcodeVersion");
  }
}

// The folder name an exclude item stands for: build, build/, x/build and "build/**" all give build.
std::string exclude_name(const std::string& line) {
  std::string item = py::strip(line);
  item = py::lstrip(item, "- ");
  item = py::strip(item);
  item = py::strip(item, "\"");
  item = py::strip(item, "'");
  // The "excludes:" header line names no folder.
  if (item.empty() || item == "excludes:") return "";
  item = py::removesuffix(item, "/**");
  item = py::rstrip(item, "/");
  size_t slash = item.rfind('/');
  return slash == std::string::npos ? item : item.substr(slash + 1);
}

void add_excludes(std::string& content, const stdfs::path& project_dir, std::vector<std::string>& fixes) {
  std::vector<std::string> existing;
  std::error_code ec;
  // A missing project folder yields no existing folders, so nothing is excluded.
  if (stdfs::is_directory(project_dir, ec)) {
    for (const auto& e : stdfs::directory_iterator(project_dir)) {
      if (e.is_directory()) existing.push_back(e.path().filename().string());
    }
  }
  auto has = [&](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  std::vector<std::string> to_exclude;
  // Generated folders come first, in the table's order. Test folders (names ending in Tests)
  // follow, sorted by name: "AppUITests" and "AppTests" give AppTests, then AppUITests.
  for (const auto& d : generated_dirs()) {
    if (has(existing, d)) to_exclude.push_back(d);
  }
  std::vector<std::string> tests;
  for (const auto& d : existing) {
    if ((py::endswith(d, "Tests") || py::endswith(d, "UITests")) && !has(to_exclude, d)) tests.push_back(d);
  }
  std::sort(tests.begin(), tests.end());
  for (auto& t : tests) to_exclude.push_back(t);

  // Only an entry written exactly as six-space "- path: ." counts as a whole-folder source. Group
  // 1 is that line; group 2 is its excludes block, which may be empty.
  static const re::Pattern whole = re::compile(R"((      - path: \.\s*\n)((?:        excludes:\n(?:          - [^\n]+\n)*)?))");
  auto m = whole.search(content);
  if (!m || to_exclude.empty()) return;
  std::string block = m->group(2);
  std::vector<std::string> present;
  // Existing items are compared by folder name, so "build", "build/" and "x/build" all count as
  // already excluding build.
  for (const auto& line : split_lf(block)) {
    std::string n = exclude_name(line);
    if (!n.empty()) present.push_back(n);
  }
  std::vector<std::string> missing;
  for (const auto& d : to_exclude) {
    if (!has(present, d)) missing.push_back(d);
  }
  if (missing.empty()) return;
  std::string items;
  for (const auto& d : missing) items += "          - \"" + d + "/**\"\n";
  if (!block.empty()) {
    // Trailing line feeds of the block are reduced to one, so the new items follow the last
    // existing item directly.
    std::string trimmed = py::rstrip(block, "\n") + "\n";
    content = content.substr(0, m->start_byte(2)) + trimmed + items + content.substr(m->end_byte(2));
  } else {
    // With no excludes block yet, the header and the items go right after the "- path: ." line.
    content = insert_at(content, m->end_byte(1), "        excludes:\n" + items);
  }
  fixes.push_back("project.yml: excluded " + py::join(", ", missing) + " from sources");
}

}  // namespace

std::vector<std::string> auto_fix_project_yml(const std::string& workspace) {
  stdfs::path ws = workspace_path(workspace);
  std::vector<std::string> fixes;
  WalkRule rule;
  rule.skip_vendor = true;  // a spec inside a checkout or a generated folder is not ours to change
  // Every project.yml found below the workspace is repaired on its own, with its folder as the
  // project folder.
  for (const auto& spec : walk_named(ws, "project.yml", rule, true)) {
    std::error_code ec;
    if (!stdfs::is_regular_file(spec, ec)) continue;
    auto text = read_source_strict(spec);
    if (!text) continue;
    std::string content = *text;
    // A spec without a top-level "name:" line is skipped entirely. The multiline flag lets ^ match
    // at any line start, and the first word after the colon becomes the project name.
    auto name = re::search(R"(^name:\s*(\S+))", content, re::M);
    if (!name) continue;
    std::string project_name = name->group(1);
    stdfs::path project_dir = spec.parent_path();
    // The four repairs run in this order on one in-memory text, each seeing the earlier changes.
    // Fix descriptions are recorded as the repairs are made, before the write.
    add_asset_catalogs(content, project_dir, fixes);
    add_info_plist_keys(content, project_name, fixes);
    add_xcode_version(content, fixes);
    add_excludes(content, project_dir, fixes);
    // A spec whose text came out unchanged is never written back.
    if (content == *text) continue;
    if (auto err = write_source(spec, content)) {
      log_warning("  auto-fix project.yml write failed: %s", {*err});
      continue;
    }
    log_info("  auto-fix project.yml: %s", {spec.string()});
  }
  return fixes;
}

}  // namespace core::supervisor::swift
