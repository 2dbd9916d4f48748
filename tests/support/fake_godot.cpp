#include "tests/support/fake_godot.h"

#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/json.h"
#include "lib/process.h"
#include "tests/support/python.h"

namespace qov::testing {

namespace {

// The stand-in runs on the interpreter itself, not through a shim: a build starts the engine several times.
std::string wrapper(const TempDir& dir) {
  // exec replaces the shell with the interpreter, so no extra shell process stays per start; "$@"
  // passes the engine arguments through unchanged.
  dir.write("godot", "#!/bin/sh\nexec '" + python3_path() + "' '" + QOV_SOURCE_DIR + "/tests/support/fake_godot.py' \"$@\"\n");
  ::chmod(dir.file("godot").c_str(), 0755);
  return dir.file("godot");
}
}  // namespace

FakeGodot::FakeGodot()
    : program_(wrapper(dir_)),
      bin_("QOV_GODOT_BIN", program_),
      log_("QOV_FAKE_GODOT_LOG", dir_.file("calls.jsonl")),
      scenario_("QOV_FAKE_GODOT_SCENARIO", dir_.file("scenario.json")) {}

FakeGodot::~FakeGodot() {
  // Whatever a test left running (a player, a hung run's child) ends with the fake.
  for (const qov::Json& c : calls()) {
    for (const char* key : {"pid", "child"}) {
      if (c.contains(key) && qov::proc::alive(c[key].get<pid_t>())) ::kill(c[key].get<pid_t>(), SIGKILL);
    }
  }
}

void FakeGodot::scenario(const std::string& out, const std::string& err, int exit, bool hang, bool movie,
                         bool hang_import) {
  // Rewrites the whole file on each call, so any start that reads it afterwards sees the latest
  // scenario.
  dir_.write("scenario.json", qov::Json{{"stdout", out},
                                        {"stderr", err},
                                        {"exit", exit},
                                        {"hang", hang},
                                        {"movie", movie},
                                        {"hang_import", hang_import}}
                                  .dump());
}

std::vector<qov::Json> FakeGodot::calls() const {
  std::vector<qov::Json> out;
  std::ifstream in(dir_.file("calls.jsonl"));
  // Lines that do not parse to an object, such as a partly written last line, are skipped.
  for (std::string line; std::getline(in, line);) {
    qov::Json j = qov::parse_json(line);
    if (j.is_object()) out.push_back(j);
  }
  return out;
}

std::vector<qov::Json> FakeGodot::argvs() const {
  std::vector<qov::Json> out;
  for (const qov::Json& c : calls()) {
    if (c.contains("argv")) out.push_back(c["argv"]);
  }
  return out;
}

std::vector<int> FakeGodot::processes() const {
  const std::string wanted = "QOV_FAKE_GODOT_LOG=" + dir_.file("calls.jsonl");
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only numeric /proc entries are processes; this test process is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // The trailing NUL makes the entry match exactly, so a longer log path that begins with this
    // one does not count. An unreadable environ reads as empty and is skipped.
    if (env.find(wanted + '\0') != std::string::npos && qov::proc::alive(pid)) out.push_back(pid);
  }
  return out;
}

std::vector<std::string> FakeGodot::env() const {
  return {"QOV_GODOT_BIN=" + program_, "QOV_FAKE_GODOT_LOG=" + dir_.file("calls.jsonl"),
          "QOV_FAKE_GODOT_SCENARIO=" + dir_.file("scenario.json")};
}

}  // namespace qov::testing
