// Writes small fixture files for the delivery tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qov::testing {

inline void put(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace qov::testing
