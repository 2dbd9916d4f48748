#include "core/assistant/request_class/request_class.h"

#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::assistant::request_class {

namespace {

// Operations that price, measure or rehearse a paid job without running it.
const py::re::Pattern& free_paths() {
  static const py::re::Pattern re = py::re::compile(R"(dry-run|/rd-cost|/measure\b|/estimate)", py::re::I);
  return re;
}

const char* const kFreeNote = " Free: it only estimates or rehearses the job and calls no paid model or provider.";

}  // namespace

std::string free_note(const std::string& method, const std::string& path) {
  const std::string m = py::lower(method);
  if (m == "delete") return {};
  if (free_paths().search(path)) return kFreeNote;
  return {};
}

}  // namespace core::assistant::request_class
