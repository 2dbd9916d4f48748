// A security audit of a project's own files: secrets written into the source (keys and tokens by their known
// shapes, private keys, passwords in assignments), transport security switched off, and plain-http addresses. An
// environment file that git would pick up is added to .gitignore, the one fix made by itself. Findings name the
// kind of secret and its place, never its value.
#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::tools::auto_security_audit {

using qov::Json;
namespace stdfs = std::filesystem;

namespace {

// Caps the listed issues only. The counts and score still take every match, so 250 matches list
// 200 issues but count 250.
constexpr size_t kMaxIssues = 200;

// severity is "critical", "high" or "medium" and picks the counter to raise; the other fields are
// copied into each issue.
struct Rule {
  const char* severity;
  const char* category;
  const char* pattern;
  const char* description;
  const char* recommendation;
};

// The order here must match compiled(), which is indexed the same way. Adding a rule means
// changing the array size in both places.
const std::array<Rule, 11>& rules() {
  // (?i) makes the assignment rule case-insensitive, and it needs a quoted value of 8 or more
  // non-blank characters. The http rule's lookahead skips loopback, the Android emulator host and
  // schema namespaces.
  static const std::array<Rule, 11> r = {{
      {"critical", "secret", R"(AKIA[0-9A-Z]{16})", "An AWS access key is written into the source.",
       "Move the key to the server side or an environment variable, and rotate it."},
      {"critical", "secret", R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH )?PRIVATE KEY-----)",
       "A private key is stored in the project.", "Remove the key from the project and rotate it."},
      {"critical", "secret", R"(\bsk-(?:ant-|proj-)?[A-Za-z0-9_\-]{20,})", "An AI provider API key is written into the source.",
       "Call the provider from a server and keep the key there; rotate this one."},
      {"critical", "secret", R"(\bsk_live_[0-9A-Za-z]{16,})", "A live Stripe secret key is written into the source.",
       "Keep secret keys on the server only; rotate this one."},
      {"critical", "secret", R"(\bgh[pousr]_[A-Za-z0-9]{36,})", "A GitHub token is written into the source.",
       "Remove the token and revoke it."},
      {"critical", "secret", R"(\bxox[abprs]-[A-Za-z0-9-]{10,})", "A Slack token is written into the source.",
       "Remove the token and revoke it."},
      {"high", "secret", R"(\bAIza[0-9A-Za-z_\-]{35}\b)", "A Google API key is written into the source.",
       "Restrict the key to the app in the Google console, or move it to the server side."},
      {"high", "secret",
       R"((?i)\b(?:password|passwd|secret|api_?key|access_?token|auth_?token)\b\s*[:=]\s*["'][^"'\s]{8,}["'])",
       "A password or secret is assigned in the source.", "Read it from the keychain, the server or the environment."},
      {"high", "transport", R"(<key>NSAllowsArbitraryLoads</key>\s*<true\s*/>)",
       "App Transport Security is switched off (NSAllowsArbitraryLoads).",
       "Remove NSAllowsArbitraryLoads and use https, or allow only the domains that need it."},
      {"high", "transport", R"(android:usesCleartextTraffic\s*=\s*"true")", "The app allows clear-text HTTP traffic.",
       "Remove usesCleartextTraffic or set it to false, and use https."},
      {"medium", "transport", R"(http://(?!localhost|127\.0\.0\.1|0\.0\.0\.0|10\.0\.2\.2|www\.w3\.org|schemas\.)[A-Za-z0-9])",
       "An address uses plain http.", "Use https."},
  }};
  return r;
}

// Each pattern is compiled once, on first use, and sits at the same index as its rule.
const std::vector<py::re::Pattern>& compiled() {
  static const std::vector<py::re::Pattern> p = [] {
    std::vector<py::re::Pattern> out;
    for (const auto& r : rules()) out.push_back(py::re::compile(r.pattern));
    return out;
  }();
  return p;
}

// Exact, case-sensitive match on the extension, so a ".SWIFT" file or a file with no extension is
// not read.
constexpr std::array<std::string_view, 30> kTextExtensions = {
    ".swift", ".m", ".h", ".kt", ".kts", ".java", ".gradle", ".xml", ".plist", ".js", ".jsx", ".mjs", ".ts", ".tsx",
    ".vue", ".svelte", ".html", ".css", ".json", ".yml", ".yaml", ".toml", ".py", ".rb", ".go", ".php", ".dart",
    ".properties", ".cfg", ".ini"};

// ".env.local" counts as an environment file, but ".envrc" does not, since it lacks the dot after
// "env"; the example and sample files are exempt.
bool is_env_file(const stdfs::path& p) {
  const std::string n = p.filename().string();
  return n == ".env" || (py::startswith(n, ".env.") && n != ".env.example" && n != ".env.sample");
}

// Lock files and minified scripts are skipped, since both are generated text.
bool scanned(const stdfs::path& p) {
  const std::string n = p.filename().string();
  if (n == "package-lock.json" || n == "yarn.lock" || n == "Package.resolved" || py::endswith(n, ".min.js")) {
    return false;
  }
  const std::string ext = p.extension().string();
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), ext) != kTextExtensions.end();
}

// Whether a line of .gitignore matches the file `name` at the project's top.
bool ignored_by_git(const std::string& gitignore, const std::string& name) {
  // Blank lines, comments and negations are skipped, and a leading '/' is dropped. fnmatch with no
  // flags lets ".env*" match ".env.local".
  for (const auto& line : py::splitlines(gitignore)) {
    std::string pattern = py::strip(line);
    if (pattern.empty() || pattern[0] == '#' || pattern[0] == '!') continue;
    if (pattern[0] == '/') pattern.erase(0, 1);
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace

Json run_security_audit(const stdfs::path& workspace) {
  const stdfs::path root = project_root(workspace);
  Json issues = Json::array();
  int64_t critical = 0, high = 0, medium = 0, auto_fixed = 0;
  std::vector<std::string> unignored_env;
  for (const auto& rel : project_files(root)) {
    // Environment files are never scanned for content; only those at the project's top are checked
    // against .gitignore.
    if (is_env_file(rel)) {
      if (rel.parent_path().empty()) unignored_env.push_back(rel.filename().string());
      continue;
    }
    if (!scanned(rel)) continue;
    auto raw = read_inside(root, rel);
    if (!raw) continue;
    // Invalid UTF-8 bytes are dropped, so offsets and line numbers refer to the decoded text.
    const std::string text = py::decode_utf8(*raw, py::Errors::Ignore);
    for (size_t i = 0; i < rules().size(); ++i) {
      const Rule& rule = rules()[i];
      for (const auto& m : compiled()[i].finditer(text)) {
        const std::string severity = rule.severity;
        (severity == "critical" ? critical : severity == "high" ? high : medium)++;
        // Counting comes before this check, so matches past the cap still lower the score.
        if (issues.size() >= kMaxIssues) continue;
        const auto before = std::string_view(text).substr(0, m.start_byte());
        issues.push_back(Json{{"severity", severity},
                              {"category", rule.category},
                              {"file_path", rel.generic_string()},
                              {"line", static_cast<int64_t>(std::count(before.begin(), before.end(), '\n') + 1)},
                              {"description", rule.description},
                              {"recommendation", rule.recommendation}});
      }
    }
  }
  // Environment files at the project's top stay out of git.
  std::string gitignore = read_inside(root, ".gitignore").value_or("");
  std::string added;
  for (const auto& name : unignored_env) {
    // Names that an existing .gitignore line already matches are not added again.
    if (ignored_by_git(gitignore, name)) continue;
    added += name + "\n";
  }
  if (!added.empty()) {
    // A newline is added first when the file lacks a final one, so the first added name does not
    // join the last existing line.
    if (!gitignore.empty() && gitignore.back() != '\n') gitignore += "\n";
    rewrite_inside(root, ".gitignore", gitignore + added);
    // Counts one fix for each name appended.
    auto_fixed += static_cast<int64_t>(py::splitlines(added).size());
  }
  // For example, 1 critical, 2 high and 3 medium give 100 - 25 - 20 - 6 = 49; four criticals
  // already reach the floor of 0.
  const int64_t score = std::max<int64_t>(0, 100 - 25 * critical - 10 * high - 2 * medium);
  return Json{{"score", score},        {"critical_count", critical}, {"high_count", high},
              {"medium_count", medium}, {"auto_fixed", auto_fixed},   {"issues", issues}};
}

// The module exposes run_security_audit alone, taking the workspace as its only argument.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_security_audit",
          {def("run_security_audit", &run_security_audit, arg("workspace"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_security_audit
