/*
 * Reads a built website's qov-backend.js to find the site whose database it uses.
 */
#include "core/assistant/site_database/site_database.h"

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"

namespace core::assistant::site_database {

std::optional<std::string> site_of(const std::filesystem::path& project) {
  const auto file = project / "qov-backend.js";
  if (!std::filesystem::exists(file)) return std::nullopt;
  auto text = qov::fs::read_file(file);
  if (!text) throw py::OSError(text.error().message());
  // The first match counts: "site": "shop" gives shop, while a name with capitals or hyphens is
  // not matched.
  static const py::re::Pattern pattern = py::re::compile(R"re("site":\s*"([a-z0-9_]+)")re");
  auto m = pattern.search(*text);
  if (!m) return std::nullopt;
  return m->group(1);
}

}  // namespace core::assistant::site_database
