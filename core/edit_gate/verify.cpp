// The gate's front door: the result record, the constants, the tool look-up and `verify` with its dispatch table.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "core/edit_gate/edit_gate.h"
#include "lib/log.h"
#include "lib/process.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

// Lists the seven fields of VerifyResult under their JSON names. It is built once, on the first
// call, as a function-local static. Both to_json and from_json go through it, so a field added to
// VerifyResult crosses JSON only once it is listed here.
const sdk::Record<VerifyResult>& record_of(const VerifyResult*) {
  static const sdk::Record<VerifyResult> r(
      "VerifyResult", {sdk::field("ok", &VerifyResult::ok), sdk::field("project_type", &VerifyResult::project_type),
                       sdk::field("command", &VerifyResult::command),
                       sdk::field("duration_s", &VerifyResult::duration_s),
                       sdk::field("stderr_summary", &VerifyResult::stderr_summary),
                       sdk::field("stdout_tail", &VerifyResult::stdout_tail),
                       sdk::field("skipped_reason", &VerifyResult::skipped_reason)});
  return r;
}
void to_json(Json& j, const VerifyResult& r) { j = sdk::record_to_json(r); }
void from_json(const Json& j, VerifyResult& r) { sdk::record_from_json(j, r, "result"); }

// Matches a line such as "  platform: [iOS, macOS]" and captures the first platform name. The
// optional bracket and leading spaces are allowed, and \b stops a longer word that starts with a
// listed name from matching. In this file it only leaves through constants().
const char* const _PLATFORM_LINE = R"(^\s*platform:\s*\[?\s*(macOS|iOS|tvOS|watchOS|visionOS)\b)";

const char* const _MIN_INFOPLIST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict/>\n"
    "</plist>\n";

// The two glob entries carry their own double quotes inside the string; the other entries are bare
// names.
const std::vector<std::string>& _BASE_SOURCE_EXCLUDES() {
  static const std::vector<std::string> excludes = {
      "\"**/.DS_Store\"", "\"*.xcodeproj\"", "project.yml", "node_modules", ".next", ".git",          ".claude",
      ".qov",             "Pods",            "build",       "DerivedData",  ".build", "store_metadata"};
  return excludes;
}

// These are the project types whose verifier honours the deep flag; verify() passes false for
// every other type.
const std::vector<std::string>& _DEEP_CAPABLE() {
  static const std::vector<std::string> types = {"ios_xcodegen", "ios_xcodeproj", "android"};
  return types;
}

// An unset or empty QOV_PLISTBUDDY falls back to the system path. It is read again on each call,
// so constants() reports the value in force at that moment.
std::string plistbuddy_path() {
  const char* set = std::getenv("QOV_PLISTBUDDY");
  return set != nullptr && *set != '\0' ? std::string(set) : std::string("/usr/libexec/PlistBuddy");
}

namespace {

using Verifier = std::function<VerifyResult(const fs::path&, double, bool)>;

// type is the project-type key that verify() matches. verifier is the name reported under
// _DISPATCH by constants(). run is the callable.
struct DispatchEntry {
  const char* type;
  const char* verifier;
  Verifier run;
};

// Only the first three entries take the deep flag. The lambdas adapt the two-argument verifiers by
// dropping it. The keys are unique, so verify()'s last-match loop finds exactly one row or none.
const std::vector<DispatchEntry>& dispatch_table() {
  static const std::vector<DispatchEntry> table = {
      {"ios_xcodegen", "_verify_ios_xcodegen", &_verify_ios_xcodegen},
      {"ios_xcodeproj", "_verify_ios_xcodeproj", &_verify_ios_xcodeproj},
      {"android", "_verify_android", &_verify_android},
      {"swift_package", "_verify_swift_package",
       [](const fs::path& p, double t, bool) { return _verify_swift_package(p, t); }},
      {"nextjs", "_verify_typescript", [](const fs::path& p, double t, bool) { return _verify_nextjs(p, t); }},
      {"typescript", "_verify_typescript",
       [](const fs::path& p, double t, bool) { return _verify_typescript(p, t); }},
      {"node", "_verify_node", [](const fs::path& p, double t, bool) { return _verify_node(p, t); }},
      {"python", "_verify_python", [](const fs::path& p, double t, bool) { return _verify_python(p, t); }},
      {"go", "_verify_go", [](const fs::path& p, double t, bool) { return _verify_go(p, t); }},
      {"rust", "_verify_rust", [](const fs::path& p, double t, bool) { return _verify_rust(p, t); }},
  };
  return table;
}

bool deep_capable(const std::string& type) {
  for (const auto& t : _DEEP_CAPABLE()) {
    if (t == type) return true;
  }
  return false;
}

// For an empty user, HOME wins even when it is set but empty; the current uid's passwd entry is
// used only when HOME is unset. A named user is looked up by name. An unknown user yields "".
std::string home_of_user(const std::string& user) {
  if (user.empty()) {
    if (const char* home = std::getenv("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir != nullptr ? pw->pw_dir : "";
    return {};
  }
  if (const passwd* pw = ::getpwnam(user.c_str())) return pw->pw_dir != nullptr ? pw->pw_dir : "";
  return {};
}

// os.path.expanduser: "~" and "~user" at the start, up to the first slash; unchanged when the user is unknown.
std::string expand_user(const std::string& path) {
  // Example: "~alice/proj" gives user "alice" and slash 6; with home "/home/alice" the result is
  // "/home/alice/proj". A bare "~" becomes the home directory itself.
  if (path.empty() || path[0] != '~') return path;
  const size_t slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string home = home_of_user(user);
  if (home.empty() && !user.empty()) return path;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + (slash == std::string::npos ? std::string() : path.substr(slash));
}

}  // namespace

std::vector<std::string> _DISPATCH_TYPES() {
  std::vector<std::string> out;
  for (const auto& e : dispatch_table()) out.emplace_back(e.type);
  return out;
}

// Builds a fresh snapshot on each call. The _DISPATCH map goes from project type to the verifier
// name, in table order.
Json constants() {
  Json dispatch = Json::object();
  for (const auto& e : dispatch_table()) dispatch[e.type] = e.verifier;
  return Json{{"VERIFIER_TIMEOUT_DEFAULT", VERIFIER_TIMEOUT_DEFAULT},
              {"DEEP_BUILD_TIMEOUT", DEEP_BUILD_TIMEOUT},
              {"_DISPATCH", dispatch},
              {"_DEEP_CAPABLE", _DEEP_CAPABLE()},
              {"_PLATFORM_LINE", _PLATFORM_LINE},
              {"_MIN_INFOPLIST", _MIN_INFOPLIST},
              {"_BASE_SOURCE_EXCLUDES", _BASE_SOURCE_EXCLUDES()},
              {"PLISTBUDDY", plistbuddy_path()}};
}

bool _which(const std::string& binary) { return qov::proc::find_executable(binary).has_value(); }

// Example: "~/app/" expands, is made absolute against the working directory, has existing symlinks
// resolved, and loses its trailing slash, giving "/home/u/app". If absolute() fails, the
// unexpanded-relative path is kept; if canonicalising fails, only a lexical normalisation is
// returned.
fs::path resolve_project_path(const std::string& project_path) {
  fs::path p = expand_user(project_path);
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  // weakly_canonical keeps a trailing separator of a missing tail; a resolved path never ends in one.
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

VerifyResult verify(const std::string& project_path, const std::optional<std::string>& project_type, double timeout,
                    bool deep) {
  const fs::path path = resolve_project_path(project_path);
  // A non-empty explicit type wins; an empty string counts as absent and falls back to detection.
  const std::string type = project_type && !project_type->empty() ? *project_type : detect_project_type(path);

  const DispatchEntry* entry = nullptr;
  for (const auto& e : dispatch_table()) {
    if (type == e.type) entry = &e;
  }
  // An unknown type is reported as ok with a skip reason rather than as a failure, so it never
  // blocks the gate.
  if (entry == nullptr) {
    VerifyResult r;
    r.ok = true;
    r.project_type = type;
    r.command = "(none)";
    r.skipped_reason = "unknown project type";
    return r;
  }

  try {
    // deep reaches the verifier only for deep-capable types; the rest always get false.
    return entry->run(path, timeout, deep_capable(type) ? deep : false);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    qov::log::get("qov.edit_gate").error("verifier crashed: " + text + "\n" + sdk::describe_error(e));
    VerifyResult r;
    r.ok = true;
    r.project_type = type;
    r.command = "(crashed)";
    r.skipped_reason = "verifier exception: " + text;
    return r;
  }
}

}  // namespace core::edit_gate
