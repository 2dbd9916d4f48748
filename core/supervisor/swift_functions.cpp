/*
 * Exposes the Swift half of the supervisor as a list of named SDK function definitions, each with
 * its argument names and defaults. Most entries bind a swift:: function directly. Lambdas adapt
 * the rest: one supplies the registry's tool lookup to the analysis, and one turns a JSON object
 * into the ordered name-to-paths list that the duplicate-function repair takes.
 */
#include "core/supervisor/functions.h"
#include "core/supervisor/swift_fixes.h"
#include "lib/py/errors.h"

namespace core::supervisor {

namespace {

using qov::Json;

// {"name": ["path", ...], ...} in the order given.
swift::DupErrors dup_errors_of(const Json& value) {
  // Each level is checked before it is read. A non-object, a non-list value or a non-string path
  // raises an argument-type error naming dup_errors, so {"f": ["A.swift", 3]} fails on the 3.
  if (!value.is_object()) sdk::raise_argument_type("dup_errors", "dict", value);
  swift::DupErrors out;
  for (const auto& [name, paths] : value.items()) {
    std::vector<std::string> list;
    if (!paths.is_array()) sdk::raise_argument_type("dup_errors", "dict of lists", value);
    for (const auto& p : paths) {
      if (!p.is_string()) sdk::raise_argument_type("dup_errors", "dict of lists of str", value);
      list.push_back(p.get<std::string>());
    }
    // Pairs are appended in the order items() yields them, and that is the order the repair
    // receives.
    out.push_back({name, std::move(list)});
  }
  return out;
}

}  // namespace

std::vector<sdk::FunctionDef> swift_functions() {
  using sdk::arg;
  using sdk::def;
  return {
      def("analyze_workspace",
          [](const std::string& workspace, const std::optional<std::string>& project_name, const std::string& brief) {
            // The analysis always runs with the tools of the server's registry, and callers cannot
            // pass their own lookup through this entry.
            return swift::analyze_workspace(workspace, project_name, brief, swift::registry_tools());
          },
          arg("workspace"), arg("project_name") = nullptr, arg("brief") = ""),
      def("auto_fix_swift_patterns", &swift::auto_fix_swift_patterns, arg("workspace")),
      def("auto_fix_cross_file_mismatches", &swift::auto_fix_cross_file_mismatches, arg("workspace")),
      def("auto_fix_from_build_errors", &swift::auto_fix_from_build_errors, arg("workspace"), arg("build_output")),
      def("remove_identical_duplicates", &swift::remove_identical_duplicates, arg("workspace"), arg("build_output")),
      def("_fix_duplicate_global_functions",
          [](const std::string& workspace, const Json& dup_errors) {
            // The JSON is converted and checked here, so a malformed argument raises before any
            // workspace file is touched.
            return swift::_fix_duplicate_global_functions(workspace, dup_errors_of(dup_errors));
          },
          arg("workspace"), arg("dup_errors")),
      def("_fix_missing_codable", &swift::_fix_missing_codable, arg("workspace"), arg("types")),
      def("_add_codable_to_type",
          [](const std::string& workspace, const std::string& type_name, const std::vector<std::string>& fixes) {
            std::vector<std::string> out = fixes;
            swift::_add_codable_to_type(workspace, type_name, out);
          },
          arg("workspace"), arg("type_name"), arg("fixes")),
      def("auto_fix_project_yml", &swift::auto_fix_project_yml, arg("workspace")),
      def("scaffold_placeholder_left", &swift::scaffold_placeholder_left, arg("workspace")),
  };
}

}  // namespace core::supervisor
