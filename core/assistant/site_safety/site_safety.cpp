#include "core/assistant/site_safety/site_safety.h"

#include <algorithm>
#include <array>

#include "lib/fs.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/walk.h"

namespace core::assistant::site_safety {

namespace fs = std::filesystem;
using qov::Json;

namespace {

struct KeyPattern {
  const char* kind;
  const char* pattern;
};

// Patterns of keys that must never ship; each is specific enough that a match is a key, not prose.
constexpr std::array<KeyPattern, 10> kKeys = {{
    {"Stripe secret key", R"(\b[sr]k_live_[0-9A-Za-z]{16,})"},
    {"AWS access key", R"(\bAKIA[0-9A-Z]{16}\b)"},
    {"private key", R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |PGP )?PRIVATE KEY)"},
    {"GitHub token", R"(\bgh[pousr]_[A-Za-z0-9]{36,})"},
    {"Slack token", R"(\bxox[abprs]-[A-Za-z0-9-]{10,})"},
    {"Anthropic key", R"(\bsk-ant-[A-Za-z0-9_-]{20,})"},
    {"OpenAI key", R"(\bsk-(?:proj-)?[A-Za-z0-9]{20,})"},
    {"Google API key", R"(\bAIza[0-9A-Za-z_-]{35})"},
    {"Supabase service key", R"(service_role['"]?\s*[:=]\s*['"]eyJ[A-Za-z0-9_-]{20,})"},
    {"SendGrid key", R"(\bSG\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43})"},
}};

constexpr uintmax_t kLargestFile = 2 * 1024 * 1024;
constexpr size_t kMostFindings = 50;

Json scan_folder(const fs::path& folder, const std::vector<std::string>& skipped) {
  Json findings = Json::array();
  int64_t files = 0;
  py::walk(folder.string(), [&](py::WalkEntry& e) {
    std::erase_if(e.dirnames, [&](const std::string& d) {
      return std::find(skipped.begin(), skipped.end(), d) != skipped.end();
    });
    std::sort(e.dirnames.begin(), e.dirnames.end());
    std::sort(e.filenames.begin(), e.filenames.end());
    for (const auto& name : e.filenames) {
      const fs::path file = fs::path(e.dirpath) / name;
      std::error_code ec;
      if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) > kLargestFile || ec) continue;
      auto text = qov::fs::read_file(file);
      if (!text || text->find('\0') != std::string::npos) continue;
      ++files;
      const std::vector<std::string> lines = py::splitlines(py::decode_utf8(*text, py::Errors::Replace));
      for (size_t i = 0; i < lines.size() && findings.size() < kMostFindings; ++i) {
        for (const auto& k : kKeys) {
          if (py::re::compile(k.pattern).search(lines[i])) {
            findings.push_back(Json{{"file", file.lexically_relative(folder).string()},
                                    {"line", static_cast<int64_t>(i + 1)},
                                    {"kind", k.kind}});
            break;
          }
        }
      }
    }
  });
  return Json{{"ok", findings.empty()}, {"findings", findings}, {"files", files}};
}

std::string told(const Json& record, const std::string& where) {
  const Json findings = record.is_object() ? record.value("findings", Json::array()) : Json::array();
  if (!findings.is_array() || findings.empty()) return "";
  std::vector<std::string> shown;
  for (size_t i = 0; i < findings.size() && i < 3; ++i) {
    const Json& f = findings[i];
    shown.push_back(f.value("kind", "a key") + " in " + f.value("file", "?") + " (line " +
                    std::to_string(f.value("line", int64_t{0})) + ")");
  }
  std::string out = "a secret key is in " + where + ": " + py::join("; ", shown);
  if (findings.size() > 3) out += " and " + std::to_string(findings.size() - 3) + " more";
  return out + ". Move it to a server-side setting and revoke it.";
}

}  // namespace

Json scan(const fs::path& folder) { return scan_folder(folder, {".git", "node_modules"}); }

Json scan_app(const fs::path& folder) {
  return scan_folder(folder, {".git", "node_modules", "Pods", "build", "DerivedData", ".gradle", ".expo", "dist",
                              ".next", ".qov", "venv", ".venv", "__pycache__"});
}

std::string summary(const Json& record) { return told(record, "the site's files"); }
std::string app_summary(const Json& record) { return told(record, "the source"); }

}  // namespace core::assistant::site_safety
