// The feature coverage gate of a brief phase: does the workspace's source text mention every symbol the phase
// requires? A plain text search: no parser, no build, no process.
#include <array>
#include <fstream>

#include "core/edit_gate/edit_gate.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/walk.h"
#include "sdk/registry.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

namespace {

// Matches case-insensitively by lowercasing the extension first, so "View.SWIFT" counts; a name
// with no extension gives an empty text and never matches.
bool source_extension(const fs::path& file) {
  static const std::array<std::string_view, 11> kExtensions = {".swift", ".kt",  ".java", ".ts", ".tsx", ".js",
                                                               ".jsx",   ".py",  ".dart", ".m",  ".mm"};
  const std::string ext = py::lower(file.extension().string());
  for (auto e : kExtensions) {
    if (ext == e) return true;
  }
  return false;
}

// A plain substring test on the whole path text, so each fragment needs a slash on both sides:
// "ws/build/a.swift" is skipped, while a file named "build.swift" is kept.
bool in_skipped_folder(const std::string& path_text) {
  for (const char* fragment : {"/build/", "/DerivedData/", "/node_modules/", "/.build/", "/Pods/", "/.git/"}) {
    if (path_text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Passes with nothing missing when the list is empty or the workspace is not a folder, before any
// file is read.
std::pair<bool, std::vector<std::string>> feature_coverage(const std::string& workspace_path, const Json& symbols) {
  if (!symbols.is_array()) sdk::raise_argument_type("symbols", "list", symbols);
  if (symbols.empty()) return {true, {}};
  std::error_code ec;
  if (!fs::is_directory(workspace_path, ec)) return {true, {}};

  std::string blob;
  bool first = true;
  // Every accepted file is joined into one text, separated by a newline, so a symbol cannot match
  // across two files unless it contains a newline itself.
  py::walk(workspace_path, [&](py::WalkEntry& e) {
    for (const auto& name : e.filenames) {
      const fs::path file = fs::path(e.dirpath) / name;
      std::error_code file_ec;
      if (!fs::is_regular_file(file, file_ec)) continue;
      if (!source_extension(file)) continue;
      if (in_skipped_folder(file.string())) continue;
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      std::string data((std::istreambuf_iterator<char>(in)), {});
      // A read that fails midway drops the file rather than adding part of it.
      if (in.bad()) continue;
      if (!first) blob += '\n';
      blob += py::decode_utf8(data, py::Errors::Ignore);
      first = false;
    }
  });

  std::vector<std::string> missing;
  for (const auto& s : symbols) {
    // Entries that count as false, such as an empty text or null, are skipped; any other value
    // that is not a text raises the same TypeError a Python `in` test would.
    if (!sdk::py_truth(s)) continue;
    if (!s.is_string()) {
      throw py::TypeError("'in <string>' requires string as left operand, not " + sdk::py_type_name(s));
    }
    const std::string symbol = s.get<std::string>();
    // A case-sensitive substring search, so the symbol "Log" is found inside "Logger".
    if (blob.find(symbol) == std::string::npos) missing.push_back(symbol);
  }
  return {missing.empty(), missing};
}

}  // namespace core::edit_gate
