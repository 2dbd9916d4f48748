// Shared set-up of the build gate's tests: a project folder, small file writers and programs written as scripts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/edit_gate/edit_gate.h"
#include "tests/support/fake_tools.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::edit_gate::testing {

namespace fs = std::filesystem;
using qov::testing::FakeTools;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Parent folders are made first, so nested relative paths work; the file is truncated and written
// in binary mode, byte for byte.
inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An executable shell script.
inline void write_script(const fs::path& file, const std::string& body) {
  // The shebang makes the body run under sh, and mode 0755 lets it be started directly.
  write_file(file, "#!/bin/sh\n" + body + "\n");
  ::chmod(file.c_str(), 0755);
}

class GateTest : public ::testing::Test {
 protected:
  // Creates the folder under the test's temporary root if needed; the same name returns the same
  // folder with its contents kept.
  fs::path dir(const std::string& name = "proj") {
    fs::path d = root_.path() / name;
    fs::create_directories(d);
    return d;
  }
  TempDir root_{"qov-gate"};
};

}  // namespace core::edit_gate::testing
