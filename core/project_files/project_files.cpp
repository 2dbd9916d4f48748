/*
 * Finds where a project's canon records live. The .qov/canon folder is preferred, and the older
 * canon folder is used only when the file exists there alone. canon_file checks the name before
 * building any path and creates nothing, while canon_dir creates the current folder and reports
 * failures as OS errors.
 */
#include "core/project_files/project_files.h"

#include <cerrno>
#include <system_error>

#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/repr.h"

namespace core::project_files {

namespace stdfs = std::filesystem;

namespace {

const stdfs::path kCanon = stdfs::path(".qov") / "canon";
const stdfs::path kOlderCanon = "canon";

void check_plain_name(const std::string& name) {
  // The three-character literal keeps the NUL byte in the set. Names such as "a/b", "x\\y" or ".."
  // are refused.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    throw py::ValueError("a canon file name must be a plain file name, not " + py::repr_str(name));
  }
}

bool present(const stdfs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present. An error
  // yields a status that counts as absent.
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

}  // namespace

stdfs::path canon_file(const stdfs::path& root, const std::string& name) {
  check_plain_name(name);
  const stdfs::path current = root / kCanon / name;
  const stdfs::path older = root / kOlderCanon / name;
  if (!present(current) && present(older)) return older;
  return current;
}

stdfs::path canon_dir(const stdfs::path& root) {
  const stdfs::path dir = root / kCanon;
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) py::raise_os_error(ec.value(), dir);
  // A file already standing at the path is refused here with ENOTDIR rather than returned as the
  // folder.
  if (!stdfs::is_directory(dir)) py::raise_os_error(ENOTDIR, dir);
  return dir;
}

}  // namespace core::project_files
