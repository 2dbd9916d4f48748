// Which stack a project folder holds, from the marker files that stand directly in it. The tests run in a fixed
// order; the first that holds decides, which is the tie-break for a folder with the markers of several stacks.
#include <fstream>

#include "core/edit_gate/edit_gate.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

namespace {

// An entry of that name stands in the folder (a link counts when its target exists).
bool has_marker(const fs::path& dir, const char* name) {
  std::error_code ec;
  return fs::exists(dir / name, ec);
}

// Some entry of the folder, file or folder, has a name ending in `suffix` (the glob "*<suffix>").
bool has_entry_ending(const fs::path& dir, std::string_view suffix) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (py::endswith(it->path().filename().string(), suffix)) return true;
  }
  return false;
}

// The file's bytes; nothing when it cannot be read (missing, a folder, no permission).
std::optional<std::string> read_bytes(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

bool _has_xcodegen_marker(const fs::path& yml) {
  auto data = read_bytes(yml);
  if (!data) return false;
  const std::string head = py::lower(py::cut(py::decode_utf8(*data, py::Errors::Ignore), 512));
  return head.find("name:") != std::string::npos &&
         (head.find("targets:") != std::string::npos || head.find("options:") != std::string::npos);
}

// A manifest that cannot be read, is not UTF-8, does not parse or is not shaped as a manifest (an object whose
// dependency lists, when present and not empty, are objects) is not a Next.js app's.
bool _is_nextjs(const fs::path& pkg_json) {
  auto data = read_bytes(pkg_json);
  if (!data || !py::is_valid_utf8(*data)) return false;
  Json manifest;
  try {
    manifest = py::json::loads(*data);
  } catch (const std::exception&) {
    return false;
  }
  if (!manifest.is_object()) return false;
  bool next = false;
  for (const char* key : {"dependencies", "devDependencies"}) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !sdk::py_truth(*it)) continue;
    if (!it->is_object()) return false;
    next = next || it->contains("next");
  }
  return next;
}

std::string detect_project_type(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return "unknown";
  if (has_marker(path, "project.yml") && _has_xcodegen_marker(path / "project.yml")) return "ios_xcodegen";
  if (has_entry_ending(path, ".xcodeproj") || has_entry_ending(path, ".xcworkspace")) return "ios_xcodeproj";
  if (has_marker(path, "Package.swift")) return "swift_package";
  for (const char* gradle : {"settings.gradle", "settings.gradle.kts", "build.gradle", "build.gradle.kts", "gradlew"}) {
    if (has_marker(path, gradle)) return "android";
  }
  if (has_marker(path, "package.json")) {
    if (_is_nextjs(path / "package.json")) return "nextjs";
    return has_marker(path, "tsconfig.json") ? "typescript" : "node";
  }
  if (has_marker(path, "go.mod")) return "go";
  if (has_marker(path, "Cargo.toml")) return "rust";
  if (has_marker(path, "pyproject.toml") || has_marker(path, "requirements.txt") || has_entry_ending(path, ".py")) {
    return "python";
  }
  return "unknown";
}

}  // namespace core::edit_gate
