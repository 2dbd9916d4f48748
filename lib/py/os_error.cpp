/*
 * Builds the message Python gives for an errno and a path, "[Errno N] <strerror text>: '<path>'",
 * then throws the matching OSError subclass; EACCES and EPERM both give PermissionError, and any
 * errno not listed gives plain OSError.
 */
#include "lib/py/os_error.h"

#include <cerrno>
#include <cstring>

#include "lib/py/errors.h"
#include "lib/py/repr.h"

namespace py {

void raise_os_error(int err, const std::string& path) {
  const std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + repr_str(path);
  switch (err) {
    case ENOENT: throw FileNotFoundError(msg);
    case EEXIST: throw FileExistsError(msg);
    case EISDIR: throw IsADirectoryError(msg);
    case ENOTDIR: throw NotADirectoryError(msg);
    case EACCES:
    case EPERM: throw PermissionError(msg);
    default: throw OSError(msg);
  }
}

}  // namespace py
