// Stand-ins for the programs a command looks for on PATH: small shell scripts in a folder of their own that
// record their arguments and answer as told. While a FakeTools lives, PATH holds only its folder (and /bin for
// the scripts' own shell), so nothing of the machine's is found by accident.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

class FakeTools {
 public:
  FakeTools() : dir_("qov-tools"), path_("PATH", dir_.dir()) {}

  const std::string& dir() const { return dir_.dir(); }

  // A program `name` that appends its arguments (one line, blank-separated) to <dir>/<name>.log, prints `out`
  // and exits with `code`.
  void add(const std::string& name, int code = 0, const std::string& out = "") {
    const std::string file = dir_.file(name);
    std::ofstream s(file, std::ios::trunc);
    s << "#!/bin/sh\n"
      << "echo \"$*\" >> '" << dir_.file(name + ".log") << "'\n";
    if (!out.empty()) s << "printf '%s' '" << out << "'\n";
    s << "exit " << code << "\n";
    s.close();
    ::chmod(file.c_str(), 0755);
  }
  // A program whose answer depends on its arguments: `script` is the shell body after the logging line.
  void add_script(const std::string& name, const std::string& script) {
    const std::string file = dir_.file(name);
    std::ofstream s(file, std::ios::trunc);
    s << "#!/bin/sh\n"
      << "echo \"$*\" >> '" << dir_.file(name + ".log") << "'\n"
      << script << "\n";
    s.close();
    ::chmod(file.c_str(), 0755);
  }
  void remove(const std::string& name) { std::remove(dir_.file(name).c_str()); }

  // The argument lines the program was called with, in order.
  std::vector<std::string> calls(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(dir_.file(name + ".log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace qov::testing
