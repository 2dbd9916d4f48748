// The qov program's own settings and its runtime home.
//
// Settings live in config.toml in the runtime home (QOV_HOME, else ~/.qov). The global flags --host, --port and
// --scheme are laid over them by the command layer (cmd::buildConfig); QOV_PORT wins over both through
// EffectivePort. The running local server describes itself in server.json in the same folder (ReadRuntime).
//
// Nothing is cached: every call reads the files and the environment again, so a server.json written by a server
// that has just started is seen by the next call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace qov::config {

// The port a server started by qov uses when nothing else names one.
inline constexpr int kDefaultPort = 47800;
// kDefaultPort, or QOV_DEFAULT_PORT when that names a port (1..65535): the server tries the same one first, so
// tests keep their servers off the machine's own port.
int DefaultPort();
// The port older versions wrote into config.toml by default.
inline constexpr int kLegacyPort = 8000;

struct ServerConfig {
  std::string host = "localhost";
  int port = 0;  // 0: no port set
  bool port_explicit = false;  // written only when true
  std::string scheme = "http";
  std::string server_dir;
};

struct TUIConfig {
  std::string theme = "dark";
  double refresh_interval = 1.0;  // seconds
};

struct AuthConfig {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string username;
};

// The assembled configuration: a plain value; callers get their own copy.
struct Config {
  ServerConfig server;
  TUIConfig tui;
  AuthConfig auth;

  // "<scheme>://<host>:<EffectivePort>"; the host is used exactly as configured (an IPv6 address must be written
  // in brackets to give a usable URL).
  std::string BaseURL() const;
  // The same with "wss" when the scheme is exactly "https", else "ws".
  std::string WSURL() const;

  // QOV_PORT; else the configured port when explicit; else a live local server's port; else 8000 when the file
  // says 8000; else the default port (47800).
  int EffectivePort() const;
  // The configured port is the user's choice: above 0, and marked explicit, or anything but 8000, or 8000 on a
  // host that is not local.
  bool PortIsExplicit() const;
  // A server started by qov may choose its own port (no QOV_PORT, no explicit port).
  bool PortIsAutomatic() const;
  // A few words for status lines: "QOV_PORT", "set by you", "the running server" or "default".
  std::string PortSource() const;
};

// What the running local server writes as server.json.
struct Runtime {
  std::string service;
  int port = 0;
  long long pid = 0;
  std::string started_at;
  std::string instance;
  std::string owner;
};

// QOV_HOME when not empty; else ".qov" in the user's home folder; else the relative folder ".qov".
std::string RuntimeHome();
// server.json in the runtime home.
std::string RuntimeFile();
// config.toml in the runtime home.
std::string path();

// Reads config.toml over the defaults into `out` (always assigned). A missing file is no error; another read
// error is returned unchanged (with the defaults); a file that does not decode gives "config parse error: ..."
// with whatever was decoded before the fault.
qov::Status Load(Config& out);
// The same, for callers that do not want the partial record on an error.
qov::Result<Config> Load();

// Writes the whole record to config.toml (mode 0600, also when the file existed), creating the runtime home
// (mode 0755) when missing.
qov::Status Save(const Config& cfg);

// The record as config.toml holds it: sections server, tui, auth; port_explicit only when true.
std::string Encode(const Config& cfg);

// The live server's record, or nothing when server.json is missing, unreadable, not JSON, names a port outside
// 1..65535, or a process that is not alive.
std::optional<Runtime> ReadRuntime();

// True when a process of that id exists (also one of another user).
bool pidAlive(long long pid);

// QOV_PORT (blanks trimmed) as a decimal port; 0 when unset, not a number or outside 1..65535.
int envPort();

// True for an empty host, "localhost", and loopback addresses (127.0.0.0/8, ::1), ignoring case and square
// brackets. The host is parsed: a name that merely begins with "localhost" or "127." is not local.
bool IsLocalHost(std::string_view host);

}  // namespace qov::config
