// The OSError Python raises for an errno, of its subclass and worded as Python words it:
// "[Errno 2] No such file or directory: '/x/y'".
#pragma once

#include <filesystem>
#include <string>

namespace py {

[[noreturn]] void raise_os_error(int err, const std::string& path);
[[noreturn]] inline void raise_os_error(int err, const std::filesystem::path& path) { raise_os_error(err, path.string()); }

}  // namespace py
