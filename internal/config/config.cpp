/*
 * Finds the program's runtime home, loads and saves its config.toml, reads the running server's
 * server.json, and decides which port to use. Load resets to defaults, reads the file (a missing
 * one is fine), parses the TOML, and then decode() fills the known keys section by section with
 * type checks. Encode writes every field back, and Save creates the directory first. EffectivePort
 * picks the port, in order, from QOV_PORT, an explicit config port, the runtime file for a local
 * host, and then the defaults.
 */
#include "internal/config/config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "lib/ascii.h"
#include "lib/fs.h"
#include "lib/go/os.h"
#include "lib/go/strconv.h"
#include "lib/go/text.h"
#include "lib/json.h"

namespace qov::config {
namespace {

// With no directory the bare name comes back, and a trailing slash is not doubled: "/h/" with "x"
// gives "/h/x".
std::string join_path(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Reads a whole file. Sets `missing` when it does not exist.
qov::Result<std::string> read_file(const std::string& file, bool& missing) {
  // Only ENOENT at open sets `missing`; every other failure leaves it false so callers can tell
  // absence from trouble.
  missing = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) missing = true;
    return qov::Error("open " + file + ": " + qov::errno_text(err));
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return qov::Error("read " + file + ": " + qov::errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Creates `dir` and its parents with `mode` (like mkdir -p).
qov::Status make_dirs(const std::string& dir, mode_t mode) {
  // An empty path is a success with nothing made.
  if (dir.empty()) return {};
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    // Every prefix up to a slash is tried in turn: "/a/b" tries "", which is skipped, then "/a",
    // then "/a/b".
    partial = dir.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;  // leading "/"
    if (::mkdir(partial.c_str(), mode) != 0) {
      int err = errno;
      struct stat st {};
      // A prefix that already exists as a directory is fine, while one that exists as anything
      // else is an error.
      if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      if (err == EEXIST) return qov::Error("mkdir " + partial + ": not a directory");
      return qov::Error("mkdir " + partial + ": " + qov::errno_text(err));
    }
  }
  return {};
}

// ---- TOML encoding -----------------------------------------------------------------------------------------

std::string toml_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_float(double v) {
  char buf[64];
  // If to_chars fails, the text is empty and ends up as ".0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  // NaN is written without its sign.
  if (s == "-nan") s = "nan";
  // A float without a dot or an exponent would read back as an integer, so 1.0, which prints as
  // "1", becomes "1.0"; "1e+20" and "inf" are left alone.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "inf" and "nan" contain an n
  return s;
}

// ---- TOML decoding -----------------------------------------------------------------------------------------

const char* toml_type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "bool";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    default: return "unknown";
  }
}

qov::Error mismatch(const toml::node& n, const std::string& key, const char* want) {
  // The message names the line, the dotted key and both types, for example a string found where an
  // integer is wanted.
  return qov::Error("toml: line " + std::to_string(n.source().begin.line) + " (last key \"" + key +
                    "\"): incompatible types: TOML value has type " + toml_type_name(n) +
                    "; destination has type " + want);
}

qov::Status decode_string(const toml::table& t, const char* table, const char* key, std::string& out) {
  const toml::node* n = t.get(key);
  // A missing key leaves `out` at its current value, which is how defaults survive decoding.
  if (!n) return {};
  auto v = n->value<std::string>();
  if (!n->is_string() || !v) return mismatch(*n, std::string(table) + "." + key, "string");
  out = *v;
  return {};
}

qov::Status decode_int(const toml::table& t, const char* table, const char* key, int& out) {
  const toml::node* n = t.get(key);
  if (!n) return {};
  if (!n->is_integer()) return mismatch(*n, std::string(table) + "." + key, "integer");
  int64_t v = *n->value<int64_t>();
  // The 64-bit TOML integer must fit in int, so a port of 3000000000 is rejected instead of
  // wrapped.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return qov::Error("toml: line " + std::to_string(n->source().begin.line) + " (last key \"" + table + "." +
                      key + "\"): " + std::to_string(v) + " is out of range for int");
  }
  out = static_cast<int>(v);
  return {};
}

qov::Status decode_bool(const toml::table& t, const char* table, const char* key, bool& out) {
  const toml::node* n = t.get(key);
  if (!n) return {};
  if (!n->is_boolean()) return mismatch(*n, std::string(table) + "." + key, "bool");
  out = *n->value<bool>();
  return {};
}

qov::Status decode_float(const toml::table& t, const char* table, const char* key, double& out) {
  const toml::node* n = t.get(key);
  if (!n) return {};
  if (n->is_floating_point()) {
    out = *n->value<double>();
  } else if (n->is_integer()) {  // an integer fits a float field
    out = static_cast<double>(*n->value<int64_t>());
  } else {
    return mismatch(*n, std::string(table) + "." + key, "float");
  }
  return {};
}

// The section `name` of the document: nullptr when absent; an error when the key is not a table.
qov::Result<const toml::table*> section(const toml::table& doc, const char* name) {
  const toml::node* n = doc.get(name);
  // A missing section gives a null table pointer, which decode() treats as nothing to read.
  if (!n) return static_cast<const toml::table*>(nullptr);
  // A key such as server = 1 fails instead of being ignored.
  if (!n->is_table()) return mismatch(*n, name, "table");
  return n->as_table();
}

// Decodes the document over `cfg`, section by section, key by key, stopping at the first fault.
qov::Status decode(const toml::table& doc, Config& cfg) {
  // Keys outside these sections and unknown keys inside them are never looked at, so they are
  // ignored.
  auto server = section(doc, "server");
  if (!server) return server.error();
  if (const toml::table* t = *server) {
    if (auto s = decode_string(*t, "server", "host", cfg.server.host); !s) return s;
    if (auto s = decode_int(*t, "server", "port", cfg.server.port); !s) return s;
    if (auto s = decode_bool(*t, "server", "port_explicit", cfg.server.port_explicit); !s) return s;
    if (auto s = decode_string(*t, "server", "scheme", cfg.server.scheme); !s) return s;
    if (auto s = decode_string(*t, "server", "server_dir", cfg.server.server_dir); !s) return s;
  }
  auto tui = section(doc, "tui");
  if (!tui) return tui.error();
  if (const toml::table* t = *tui) {
    if (auto s = decode_string(*t, "tui", "theme", cfg.tui.theme); !s) return s;
    if (auto s = decode_float(*t, "tui", "refresh_interval", cfg.tui.refresh_interval); !s) return s;
  }
  auto auth = section(doc, "auth");
  if (!auth) return auth.error();
  if (const toml::table* t = *auth) {
    if (auto s = decode_string(*t, "auth", "access_token", cfg.auth.access_token); !s) return s;
    if (auto s = decode_string(*t, "auth", "refresh_token", cfg.auth.refresh_token); !s) return s;
    if (auto s = decode_string(*t, "auth", "user_id", cfg.auth.user_id); !s) return s;
    if (auto s = decode_string(*t, "auth", "username", cfg.auth.username); !s) return s;
  }
  return {};
}

qov::Error parse_error(const qov::Error& cause) { return qov::Error::wrap("config parse error: %w", cause); }

}  // namespace

// ---- files ---------------------------------------------------------------------------------------------------

std::string RuntimeHome() {
  // A non-empty QOV_HOME wins. Otherwise the home is $HOME/.qov, or the relative ".qov" when HOME
  // is empty.
  std::string home = go::Getenv("QOV_HOME");
  if (!home.empty()) return home;
  std::string user_home = go::Getenv("HOME");
  if (user_home.empty()) return ".qov";
  return join_path(user_home, ".qov");
}

std::string RuntimeFile() { return join_path(RuntimeHome(), "server.json"); }

std::string path() { return join_path(RuntimeHome(), "config.toml"); }

qov::Status Load(Config& out) {
  // Reset first, so keys absent from the file keep their default values.
  out = Config{};
  bool missing = false;
  auto text = read_file(path(), missing);
  if (!text) {
    // A missing file is not an error, and the defaults stand.
    if (missing) return {};
    return text.error();
  }
  toml::table doc;
  try {
    // The path is passed to the parser as the source name used in its diagnostics.
    doc = toml::parse(*text, std::string_view(path()));
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    // Syntax errors report the line and column, and type errors from decode() report the line,
    // both under the same "config parse error:" prefix.
    return parse_error(qov::Error("toml: line " + std::to_string(where.line) + ", column " +
                                  std::to_string(where.column) + ": " + std::string(e.description())));
  }
  if (auto s = decode(doc, out); !s) return parse_error(s.error());
  return {};
}

qov::Result<Config> Load() {
  Config cfg;
  if (auto s = Load(cfg); !s) return s.error();
  return cfg;
}

std::string Encode(const Config& cfg) {
  std::string o;
  o += "[server]\n";
  o += "  host = " + toml_string(cfg.server.host) + "\n";
  o += "  port = " + std::to_string(cfg.server.port) + "\n";
  // Written only when true; a missing key decodes to the default.
  if (cfg.server.port_explicit) o += "  port_explicit = true\n";
  o += "  scheme = " + toml_string(cfg.server.scheme) + "\n";
  o += "  server_dir = " + toml_string(cfg.server.server_dir) + "\n";
  o += "\n[tui]\n";
  o += "  theme = " + toml_string(cfg.tui.theme) + "\n";
  o += "  refresh_interval = " + toml_float(cfg.tui.refresh_interval) + "\n";
  o += "\n[auth]\n";
  o += "  access_token = " + toml_string(cfg.auth.access_token) + "\n";
  o += "  refresh_token = " + toml_string(cfg.auth.refresh_token) + "\n";
  o += "  user_id = " + toml_string(cfg.auth.user_id) + "\n";
  o += "  username = " + toml_string(cfg.auth.username) + "\n";
  return o;
}

qov::Status Save(const Config& cfg) {
  // The directory is created with 0755 and the file is requested with 0600, because the file holds
  // the auth tokens.
  if (auto s = make_dirs(RuntimeHome(), 0755); !s) return s;
  return qov::fs::write_atomic(path(), Encode(cfg), 0600);
}

// ---- the running server --------------------------------------------------------------------------------------

bool pidAlive(long long pid) {
  // Non-positive pids and values beyond pid_t's range are refused before the cast, so kill never
  // sees a truncated pid.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 only checks that the process exists. EPERM means it exists but belongs to another
  // user, which still counts as alive.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::optional<Runtime> ReadRuntime() {
  bool missing = false;
  auto text = read_file(RuntimeFile(), missing);
  // Any read failure, a missing file included, means there is no running server.
  if (!text) return std::nullopt;
  qov::Json doc = qov::parse_json(*text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Runtime rt;
  // Every known key must have its type (null leaves the zero value); other keys are ignored.
  auto str = [&](const char* key, std::string& out) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto integer = [&](const char* key, long long& out) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (it->is_number_unsigned()) {
      // An unsigned JSON number above the long long maximum is refused rather than wrapped.
      if (it->get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        return false;
      }
      out = static_cast<long long>(it->get<unsigned long long>());
      return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<long long>();
    return true;
  };
  long long port = 0;
  // A wrongly typed known key rejects the whole file.
  if (!str("service", rt.service) || !integer("port", port) || !integer("pid", rt.pid) ||
      !str("started_at", rt.started_at) || !str("instance", rt.instance) || !str("owner", rt.owner)) {
    return std::nullopt;
  }
  // A port outside 1–65535, a missing port (0) included, rejects the file.
  if (port < 1 || port > 65535) return std::nullopt;
  rt.port = static_cast<int>(port);
  // A record whose pid is gone is treated as stale.
  if (!pidAlive(rt.pid)) return std::nullopt;
  return rt;
}

// ---- ports and hosts -----------------------------------------------------------------------------------------

int envPort() {
  // Surrounding spaces are trimmed. Any value that does not parse or lies outside 1–65535 counts
  // as unset (0).
  auto n = go::Atoi(go::TrimSpace(go::Getenv("QOV_PORT")));
  if (!n || *n < 1 || *n > 65535) return 0;
  return static_cast<int>(*n);
}

int DefaultPort() {
  auto n = go::Atoi(go::TrimSpace(go::Getenv("QOV_DEFAULT_PORT")));
  // An invalid QOV_DEFAULT_PORT falls back to kDefaultPort.
  if (!n || *n < 1 || *n > 65535) return kDefaultPort;
  return static_cast<int>(*n);
}

bool IsLocalHost(std::string_view host) {
  std::string h = ascii::lower(host);
  // Brackets are stripped from both ends, so "[::1]" is checked as "::1".
  size_t b = 0, e = h.size();
  while (b < e && (h[b] == '[' || h[b] == ']')) ++b;
  while (e > b && (h[e - 1] == '[' || h[e - 1] == ']')) --e;
  h = h.substr(b, e - b);
  // An empty host counts as local.
  if (h.empty() || h == "localhost") return true;
  unsigned char addr[16];
  // Any IPv4 address with first byte 127 is loopback, for example 127.5.5.5.
  if (::inet_pton(AF_INET, h.c_str(), addr) == 1) return addr[0] == 127;
  if (::inet_pton(AF_INET6, h.c_str(), addr) == 1) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(addr, loopback, 16) == 0) return true;
    // An IPv4 address written in IPv6 form is loopback when its IPv4 part is.
    return std::memcmp(addr, v4mapped, 12) == 0 && addr[12] == 127;
  }
  return false;
}

bool Config::PortIsExplicit() const {
  // A port of zero or below is never explicit.
  if (server.port <= 0) return false;
  if (server.port_explicit || server.port != kLegacyPort) return true;
  // The legacy port without the explicit flag counts as set by the user only for a remote host;
  // for a local host it is treated as automatic.
  return !IsLocalHost(server.host);
}

int Config::EffectivePort() const {
  // QOV_PORT overrides everything else.
  if (int p = envPort(); p > 0) return p;
  if (PortIsExplicit()) return server.port;
  if (IsLocalHost(server.host)) {
    // For a local host, the port of a live running server comes before the defaults.
    if (auto rt = ReadRuntime()) return rt->port;
  }
  // The legacy port is kept when no running server was found.
  if (server.port == kLegacyPort) return kLegacyPort;
  return DefaultPort();
}

bool Config::PortIsAutomatic() const {
  if (envPort() > 0) return false;
  return !PortIsExplicit();
}

std::string Config::PortSource() const {
  if (envPort() > 0) return "QOV_PORT";
  if (PortIsExplicit()) return "set by you";
  // This follows the same order as EffectivePort, so the label matches the port actually used.
  if (IsLocalHost(server.host) && ReadRuntime()) return "the running server";
  return "default";
}

std::string Config::BaseURL() const {
  return server.scheme + "://" + server.host + ":" + std::to_string(EffectivePort());
}

std::string Config::WSURL() const {
  // An https scheme gives wss and any other scheme gives ws; the port is the effective one.
  return std::string(server.scheme == "https" ? "wss" : "ws") + "://" + server.host + ":" +
         std::to_string(EffectivePort());
}

}  // namespace qov::config
