// The engine stand-in of tests/support/fake_godot.py, found through QOV_GODOT_BIN while a FakeGodot lives: it logs
// every start, imports, plays a scenario, films with ffmpeg's test picture, and as the player stays up until killed.
#pragma once

#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

class FakeGodot {
 public:
  FakeGodot();
  ~FakeGodot();
  FakeGodot(const FakeGodot&) = delete;
  FakeGodot& operator=(const FakeGodot&) = delete;

  // The autopilot run's answer: what it prints, its exit code; `hang` makes it never end, `hang_import` every
  // import.
  void scenario(const std::string& out, const std::string& err = "", int exit = 0, bool hang = false,
                bool movie = true, bool hang_import = false);
  // The starts so far, in order: {"argv": ["godot", ...], "pid", "secrets"} (and {"child": pid} of a hung run's child).
  std::vector<qov::Json> calls() const;
  // Only the argument lists.
  std::vector<qov::Json> argvs() const;
  // The live processes started as this fake (and their children): those whose environment names its log.
  std::vector<int> processes() const;
  // The environment entries that point a server process at this fake.
  std::vector<std::string> env() const;
  const std::string& program() const { return program_; }

 private:
  TempDir dir_{"qov-fake-godot"};
  std::string program_;
  ScopedEnv bin_, log_, scenario_;
};

}  // namespace qov::testing
