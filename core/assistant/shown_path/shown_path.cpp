#include "core/assistant/shown_path/shown_path.h"

#include <cstdlib>

#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::assistant::shown_path {

namespace {

// Words shaped like the keys and tokens of the services Qov's agents meet.
constexpr const char* kKeys =
    R"(\bsk-(?:ant-|proj-)?[A-Za-z0-9_-]{12,}|\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}|\bgh[pousr]_[A-Za-z0-9]{20,})"
    R"(|\bgithub_pat_[A-Za-z0-9_]{20,}|\bxox[abprs]-[A-Za-z0-9-]{10,}|\bAKIA[A-Z0-9]{16}\b|\bAIza[A-Za-z0-9_-]{30,})"
    R"(|\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]+|(?i:bearer)\s+[A-Za-z0-9._-]{16,})";

}  // namespace

std::string mask(std::string_view text) {
  static const py::re::Pattern keys = py::re::compile(kKeys);
  std::string out = keys.sub("(a key, hidden)", text);
  const char* home = std::getenv("HOME");
  std::string h = home == nullptr ? "" : py::rstrip(home, "/");
  if (h.empty()) return out;
  // The home folder as a whole name: "/home/al" is not the start of "/home/alice".
  return py::re::sub(py::re::escape(h) + R"((?![\w.-]))", [](const py::re::Match&) { return std::string("~"); }, out);
}

}  // namespace core::assistant::shown_path
