/*
 * Copies a file's bytes, then its permission bits and access and modification times. The source is
 * stat'ed before the copy, so the times applied are the ones it had before copying. Each failed
 * step raises through raise_os_error.
 */
#include "lib/py/shutil.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "lib/py/os_error.h"

namespace py {

void copy2(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) raise_os_error(errno, from);
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) raise_os_error(ec.value(), ec.value() == ENOENT && !std::filesystem::exists(from) ? from : to);
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) raise_os_error(errno, to);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) raise_os_error(errno, to);
}

}  // namespace py
