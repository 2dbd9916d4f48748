// Runs python3 as an oracle for differential tests: a script reads JSON from stdin and prints JSON.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace py_test {

inline bool have_python() { return std::system("python3 -c 'pass' >/dev/null 2>&1") == 0; }

// Writes `script` and `input` to temporary files, runs python3 and returns its standard output, or nullopt when
// python3 failed.
inline std::optional<std::string> run_python(const std::string& script, const std::string& input) {
  char dir_tmpl[] = "/tmp/qov_py_oracle_XXXXXX";
  char* dir = mkdtemp(dir_tmpl);
  if (!dir) return std::nullopt;
  std::string d(dir);
  {
    std::ofstream(d + "/s.py", std::ios::binary) << script;
    std::ofstream(d + "/in.json", std::ios::binary) << input;
  }
  std::string cmd = "python3 " + d + "/s.py < " + d + "/in.json > " + d + "/out.json";
  int rc = std::system(cmd.c_str());
  std::optional<std::string> out;
  if (rc == 0) {
    std::ifstream f(d + "/out.json", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
  }
  std::remove((d + "/s.py").c_str());
  std::remove((d + "/in.json").c_str());
  std::remove((d + "/out.json").c_str());
  rmdir(d.c_str());
  return out;
}

}  // namespace py_test
