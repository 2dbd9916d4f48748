/*
 * Decides which project-relative paths agents may not write, from the lines of the project's
 * `.qovignore` or from a built-in seed when that file can't be read, and exposes loading and
 * checking as the core.qovignore module. `load` builds a QovIgnore holding the glob list and
 * whether the file was read, and `is_forbidden` tests one path against every glob in three ways.
 * The module functions keep no state: each call reads the file again, so an edit to `.qovignore`
 * counts from the next call.
 */
#include "core/qovignore/qovignore.h"

#include <fnmatch.h>

#include "lib/fs.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::qovignore {

const std::vector<std::string>& DEFAULT_GLOBS() {
  // Built once on first use and shared by every QovIgnore that falls back to the seed.
  static const std::vector<std::string> globs = {".env",    ".env.*", "*.pem",         "*.key",     "*.p12",
                                                 "*.keystore", ".git/**", "node_modules/**", ".qovignore"};
  return globs;
}

QovIgnore QovIgnore::load(const std::string& project_path) {
  QovIgnore q;
  auto text = qov::fs::read_file(std::filesystem::path(project_path) / ".qovignore");
  if (!text) {
    q.globs_ = DEFAULT_GLOBS();
    return q;
  }
  // A file that exists replaces the seed entirely: one holding only comments and blank lines
  // forbids nothing.
  q.file_exists_ = true;
  for (const auto& raw : py::splitlines(*text)) {
    const std::string line = py::strip(raw);
    if (line.empty() || line[0] == '#') continue;
    q.globs_.push_back(line);
  }
  return q;
}

bool QovIgnore::is_forbidden(const std::string& relative_path) const {
  // When there is no "/", rfind gives npos and npos + 1 wraps to 0, so the whole path is the name;
  // "a/b/.env" gives ".env".
  const std::string name = relative_path.substr(relative_path.rfind('/') + 1);
  for (const auto& g : globs_) {
    // fnmatch with flags 0 lets "*" match "/", so "*.pem" already matches "keys/x.pem" here.
    if (::fnmatch(g.c_str(), relative_path.c_str(), 0) == 0) return true;
    if (g.find('/') == std::string::npos && ::fnmatch(g.c_str(), name.c_str(), 0) == 0) return true;
    if (g.size() > 3 && g.compare(g.size() - 3, 3, "/**") == 0) {
      const std::string dir = g.substr(0, g.size() - 3);
      if (relative_path.rfind(dir + "/", 0) == 0 || relative_path.find("/" + dir + "/") != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.qovignore",
          {
              def("load",
                  [](const std::string& project_path) {
                    const QovIgnore q = QovIgnore::load(project_path);
                    return qov::Json{{"forbidden_globs", q.forbidden_globs()}, {"file_exists", q.file_exists()}};
                  },
                  arg("project_path")),
              def("is_forbidden",
                  [](const std::string& project_path, const std::string& relative_path) {
                    return QovIgnore::load(project_path).is_forbidden(relative_path);
                  },
                  arg("project_path"), arg("relative_path")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::qovignore
