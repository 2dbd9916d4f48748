// What an agent's markers do to a project: files created and edited inside the project folder only, and commands
// run in a bubblewrap sandbox where the project folder is the one writable place.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/assistant/service/markers.h"

namespace core::assistant::service {

// The most a run's markers may write: bytes of one file, files created or edited, bytes in all.
inline constexpr size_t MAX_FILE_BYTES = 2 * 1024 * 1024;
inline constexpr size_t MAX_FILES_PER_RUN = 500;
inline constexpr size_t MAX_BYTES_PER_RUN = 64 * 1024 * 1024;

// What a run's markers have written so far (held by the run, checked against the caps above).
struct WriteTally {
  size_t files = 0;
  size_t bytes = 0;
};

// `relative` inside the project folder `root`, or nothing with the reason in `why`: an empty, absolute or "~" path,
// one that climbs with "..", one that names a ".git" folder's contents or the project's private ".qov/" folder,
// and one that leads outside through a link are all refused.
std::optional<std::filesystem::path> project_path(const std::filesystem::path& root, const std::string& relative,
                                                  std::string& why);

// The outcome of one marker: the sentence the agent reads back, and the project path it wrote (empty when none).
struct Acted {
  bool ok = false;
  std::string line;
  std::string path;
};

// [CREATE_FILE: writes the whole file (through a temporary sibling and a rename). [EDIT_FILE: replaces the old text
// by the new one where the old text stands exactly once in the file; an absent or repeated old text changes nothing
// and says so.
Acted create_file(const std::filesystem::path& root, const Marker& m, WriteTally& tally);
Acted edit_file(const std::filesystem::path& root, const Marker& m, WriteTally& tally);

// The sandbox of [SHELL: commands.
struct ShellOptions {
  std::filesystem::path project;   // the one writable folder, and the command's working folder
  bool network = false;            // the user's setting allows the network
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
  size_t output_cap = 64 * 1024;   // bytes of output kept (head and tail); 16 times as much ends the command
};

struct ShellOutcome {
  bool ran = false;         // false: refused (why says so), nothing ran
  int exit_code = -1;
  bool timed_out = false;
  std::string output;       // standard output and error together, cut to output_cap
  std::string why;          // why it was refused, or why it was ended before its own end
};

// Whether bubblewrap can make its namespaces here: tried once per process; `why` says what failed.
bool sandbox_available(std::string* why = nullptr);

// Runs `command` with /bin/sh inside bubblewrap: the system folders read-only, the project folder the one writable
// place, the home folder (and so ~/.qov) not there, no network unless allowed, an environment of PATH, HOME (the
// project), LANG and TERM only (no keys), standard input closed, the whole sandbox killed at the time-out, output
// capped (its head and tail), and a stop of the run ends it too. Never runs a command outside the sandbox: where bubblewrap cannot run it is refused.
ShellOutcome run_in_sandbox(const std::string& command, const ShellOptions& options, std::stop_token stop = {});

// The sentence an agent reads back about a command.
std::string shell_line(const std::string& command, const ShellOutcome& outcome);

}  // namespace core::assistant::service
