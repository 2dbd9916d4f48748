// Python's shutil file copies, raising the OSError that Python raises.
#pragma once

#include <filesystem>

namespace py {

// shutil.copy2: the bytes of `from` into the file `to` (replaced when it exists), then the source's permission bits
// and access and modification times.
void copy2(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace py
