// The root of the qov command tree: global flags, the JSON envelope, exit codes, the pre-run that makes sure the
// local server runs, and the entry Execute. See cmd/command.h for declaring commands and attaching a group.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/command.h"
#include "internal/config/config.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::cmd {

// ---- process-wide values -------------------------------------------------------------------------------------

// The global (persistent) flags of the root, held for the life of the command. Any command may read them.
struct GlobalFlags {
  std::string host;
  int port = 0;
  std::string scheme;
  bool no_server = false;
  bool json = false;
};
GlobalFlags& globalFlags();

// The chat's four text flags, shared by the root and `chat` (each pair binds the same value).
struct ChatFlags {
  std::string provider;
  std::string model;
  std::string project;
  std::string game;
};
ChatFlags& chatFlags();
// The flag declarations bound to chatFlags(), for the commands that carry them.
std::vector<FlagSpec> chatFlagSpecs();

// An error that ends the process with `code` (commands return it: exitError(3, "a step waits for approval")).
qov::Error exitError(int code, std::string msg);
// The exit status for a command's error: the positive code of an exit error along its chain, else 1.
int exitCodeOf(const qov::Error& err);
// A plain error made from a string ("--json needs a subcommand (the TUI has no JSON form)").
qov::Error jsonErr(std::string text);

// A command that knows its own result better than the recorded calls sets it; it replaces the envelope's result.
void SetJSONResult(qov::Json value);
const std::optional<qov::Json>& JSONResult();
void ClearJSONResult();

// ---- configuration -------------------------------------------------------------------------------------------

// config::Load with the global flags laid over it: a non-empty --host replaces the host, a --port other than 0
// replaces the port and marks it explicit, a non-empty --scheme replaces the scheme. On a load error the flags are
// not applied and `out` holds what Load left.
qov::Status buildConfig(config::Config& out);
qov::Result<config::Config> buildConfig();

// ---- the client's credentials ----------------------------------------------------------------------------------

// What setupClient puts on the shared HTTP transport.
struct ClientSetup {
  bool configured = false;  // false: the configuration could not be assembled; nothing is installed
  std::string base_url;
  std::string token;          // QOV_TOKEN, else the configuration's access token
  bool use_client_key = false;  // local server and QOV_NO_CLIENT_KEY unset
  bool may_register = false;    // no stored key yet: a key may be registered (a server is known to run)
};
// The decision alone: reads the configuration, the environment and server.json; changes nothing.
// `stored_key_exists` tells whether a client key is stored in the runtime home.
ClientSetup planClientSetup(bool stored_key_exists);
// Installs the bearer token and, for a local server, the client key. Runs before every command. A key is asked
// for at most once per command tree (the process), so a denied or unanswered request is not asked again.
void setupClient();
// True when the base URL's host is local (parsed: http://localhost.example.org:8000 is not).
bool isLocalHost(std::string_view base_url);

// ---- the root ------------------------------------------------------------------------------------------------

// The root command's pre-run: warns once on standard error when config.toml cannot be read (for every command
// that uses the configuration), then makes sure the local server runs (never stops the command).
qov::Status rootPreRun(Command& c, const Args& args);
// The warning about a config.toml that cannot be read, printed at most once per command tree.
void warnConfigError(const qov::Error& err);
// True when the pre-run does nothing for this command (server and config commands, version, help, setup,
// worker start, --no-server).
bool preRunSkips(const Command& c);
// The root's own run step: the chat.
qov::Status runRoot(Command& c, const Args& args);

// Makes sure the local server runs for this configuration. Replaced by the server manager.
qov::Status ensureServer(const config::Config& cfg);

// Builds a fresh command tree (global and chat flags back to their defaults).
std::unique_ptr<Command> NewRootCommand();
// Adds the help groups to the root and assigns each root command its group, or hides it, as the table of
// cmd/groups.h says; the parser's help command goes to "system".
void groupCommands(Command& root);

// ---- running -------------------------------------------------------------------------------------------------

// A call to the local server as recorded while a command runs.
struct RecordedCall {
  std::string method;
  std::string path;  // request URI as sent: path plus query
  int status = 0;
  std::string body;  // the answer body
};

struct EnvelopeCall {
  std::string method;
  std::string path;
  int status = 0;
};

// What JSON mode prints.
struct Envelope {
  bool ok = false;
  std::string command;
  qov::Json result;  // null when none
  std::vector<EnvelopeCall> calls;
  std::string error;  // left out when empty
  std::string text;   // left out when empty
  qov::Json to_json() const;
};

Envelope buildEnvelope(const std::string& command_path, const std::vector<RecordedCall>& calls,
                       const std::optional<qov::Error>& err, const std::string& captured);
// The envelope as printed: indented by two spaces, "<", ">" and "&" not escaped, object keys of the result sorted.
std::string formatEnvelope(const Envelope& env);

// Runs the tree in JSON mode on `root` with `args` (after the program name): standard output is captured while
// the command runs and one envelope is printed. Returns the exit status.
int runJSON(Command& root, const Args& args);

// The entry: groups the commands, picks JSON mode (an exact "--json" or "--json=true" before any "--") or the
// ordinary run, and returns the exit status. Errors go to standard error as one line; a flag error is followed by
// "See: <command path> --help".
int Execute(const Args& args);

}  // namespace qov::cmd
