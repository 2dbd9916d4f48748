// core.qovignore — the paths of a project that agents may not create or edit: the project's own `.qovignore`
// (one glob a line, "#" comments), or a default seed of secret and generated files when it has none.
#pragma once

#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::qovignore {

class QovIgnore {
 public:
  // Reads `<project_path>/.qovignore`; a missing or unreadable file gives the default seed.
  static QovIgnore load(const std::string& project_path);

  const std::vector<std::string>& forbidden_globs() const { return globs_; }
  // Whether the project has its own `.qovignore` file.
  bool file_exists() const { return file_exists_; }
  // Whether a write to `relative_path` (below the project folder, "/" separated) is refused: a glob matches the
  // whole path, or (a glob without "/") its file name, or (a glob ending in "/**") one of its folders.
  bool is_forbidden(const std::string& relative_path) const;

 private:
  std::vector<std::string> globs_;
  bool file_exists_ = false;
};

// The globs of a project without its own file.
const std::vector<std::string>& DEFAULT_GLOBS();

sdk::Module module();

}  // namespace core::qovignore
