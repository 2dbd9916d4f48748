// `qov-server serve`: the local server.
//
// It listens on loopback only: HOST (default localhost) chooses among 127.0.0.1 and ::1, and a HOST that is not a
// loopback name is refused with a warning and 127.0.0.1 used instead. The port is QOV_PORT when set (1 to 65535;
// failing to listen there is fatal), else the default port (47800, or QOV_DEFAULT_PORT) when free, else any free
// port. Once it accepts connections it
// writes server.json in the runtime home ({service, port, pid, started_at, instance, owner}, mode 0600, through a
// temporary file and a rename); SIGTERM or SIGINT remove that file (when it is still ours) and end the process.
//
// Before anything else it makes sure that the runtime home is its user's alone, and takes the home's lock: one
// server per home, so a second start on the same home ends at once with a sentence naming the running server.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace host {

inline constexpr int kDefaultPort = 47800;

// The port a server without QOV_PORT tries first: QOV_DEFAULT_PORT when it names a port (read as QOV_PORT is),
// else 47800. Tests set it so that their servers never touch the machine's own server port.
int default_port();

// QOV_PORT's value read as the command line reads it: surrounding blanks removed, decimal, 1 to 65535; else 0.
int parse_port(const char* value);

// The addresses to listen on for a HOST value, and whether the value had to be overridden.
std::vector<std::string> listen_addresses(const std::string& host, bool* overridden);

// "" when `home` is a folder that belongs to this user and that neither group nor others may write (a symbolic
// link to it must be this user's too); otherwise the sentence that refuses it.
std::string home_refusal(const std::filesystem::path& home);

// Takes the lock of the server on `home` (an exclusive flock on server.lock, which then holds this process's id)
// and returns the open descriptor that holds it, for the life of the process. When another process holds it:
// -1, and `refusal` says which.
int lock_home(const std::filesystem::path& home, std::string* refusal);

// Writes `record` as `home`/server.json (mode 0600) through a temporary sibling and a rename.
void write_runtime_file(const std::filesystem::path& home, const qov::Json& record);
// Removes `home`/server.json when it still names `instance`; true when it removed it.
bool remove_runtime_file(const std::filesystem::path& home, const std::string& instance);

// Runs the server until SIGTERM or SIGINT. Returns the exit code.
int serve_main();

}  // namespace host
