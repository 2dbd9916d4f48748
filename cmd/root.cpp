#include "cmd/root.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cmd/capture.h"
#include "cmd/chat.h"
#include "cmd/groups.h"
#include "cmd/program.h"
#include "internal/api/client.h"
#include "internal/api/clientkey.h"
#include "internal/api/record.h"
#include "lib/go/json.h"
#include "lib/go/os.h"
#include "lib/go/text.h"
#include "cmd/server.h"
#include "cmd/setup.h"
#include "lib/version.h"

namespace qov::cmd {
namespace {

std::optional<qov::Json>& json_result_slot() {
  static std::optional<qov::Json> v;
  return v;
}

const char* kRootIntro =
    "Qov from the terminal, on macOS, Windows and Linux.\n"
    "\n"
    "Run qov with no arguments to open the chat: the same assistant as the app's chat, with slash\n"
    "commands for models, projects, pipelines, keys and setup (see /help). The subcommands are for\n"
    "scripts and CI. The backend server starts automatically when a command needs it.\n"
    "\n"
    "Examples:";

// The root help's examples, each with the command words it runs: an example whose command this qov does not have is
// left out of the help.
struct RootExample {
  std::vector<std::string_view> words;
  std::string_view line;
};
const RootExample kRootExamples[] = {
    {{}, "  qov                                    open the chat"},
    {{"web"}, "  qov web                                Qov in a window: projects, chat, preview"},
    {{"keys", "set"}, "  qov keys set claude                    add your Claude API key (hidden)"},
    {{"setup"}, "  qov setup --fix                        install the tools Qov needs"},
    {{"projects", "list"}, "  qov projects list                      your projects"},
    {{"ask"}, "  qov ask \"make a landing page for a bakery\" --go"},
    {{"feedback", "submit"}, "  qov feedback submit \"what happened\""},
    {{"help"}, "  qov help <command>                     more about one command, with examples"},
};

std::string rootLongHelp(const Command& root) {
  std::string text = kRootIntro;
  for (const RootExample& e : kRootExamples) {
    const Command* c = &root;
    for (std::string_view w : e.words) {
      c = c->find_child(w);
      if (c == nullptr) break;
    }
    if (c != nullptr) text += "\n" + std::string(e.line);
  }
  return text;
}

// Set once this process has asked the server for a client key, whatever the answer: a request that was denied or
// that nobody answered in the app is not asked again by the same command.
bool& keyRegistrationTried() {
  static bool tried = false;
  return tried;
}

// Set once this process has warned about a config.toml that cannot be read.
bool& configWarned() {
  static bool warned = false;
  return warned;
}

// Commands that do not use the configuration (or, like `tui`, fail with its error themselves).
bool configUnused(const Command& c) {
  const std::string name = c.name();
  const std::string parent = c.parent() ? c.parent()->name() : std::string();
  return name == "version" || name == "help" || name == "tui" || name == "completion" || parent == "completion" ||
         name == "__complete";
}

// The checks of the machine that the pre-run reports before a command: one line on standard error when some need
// attention.
void preRunChecks() { preRunPermissionNotice(); }

}  // namespace

// ---- process-wide values ---------------------------------------------------------------------------------------

GlobalFlags& globalFlags() {
  static GlobalFlags g;
  return g;
}

ChatFlags& chatFlags() {
  static ChatFlags f;
  return f;
}

std::vector<FlagSpec> chatFlagSpecs() {
  ChatFlags& f = chatFlags();
  return {
      flags::String("provider", "claude | codex | qov (default: the project's last pick)").Bind(&f.provider),
      flags::String("model", "Model, e.g. opus, sonnet, astra").Bind(&f.model),
      flags::String("project", "Project name or #number").Bind(&f.project),
      flags::String("game", "Game project for /game and Vava Zuz turns").Bind(&f.game),
  };
}

qov::Error exitError(int code, std::string msg) { return qov::Error(std::move(msg), code); }

int exitCodeOf(const qov::Error& err) {
  int code = err.has_exit_code() ? err.exit_code() : 1;
  return code > 0 ? code : 1;
}

qov::Error jsonErr(std::string text) { return qov::Error(std::move(text)); }

void SetJSONResult(qov::Json value) { json_result_slot() = std::move(value); }
const std::optional<qov::Json>& JSONResult() { return json_result_slot(); }
void ClearJSONResult() { json_result_slot().reset(); }

// ---- configuration -----------------------------------------------------------------------------------------------

qov::Status buildConfig(config::Config& out) {
  if (auto s = config::Load(out); !s) return s;
  const GlobalFlags& g = globalFlags();
  if (!g.host.empty()) out.server.host = g.host;
  if (g.port != 0) {
    out.server.port = g.port;
    out.server.port_explicit = true;
  }
  if (!g.scheme.empty()) out.server.scheme = g.scheme;
  return {};
}

qov::Result<config::Config> buildConfig() {
  config::Config cfg;
  if (auto s = buildConfig(cfg); !s) return s.error();
  return cfg;
}

// ---- the client's credentials ------------------------------------------------------------------------------------

bool isLocalHost(std::string_view base_url) {
  std::string_view rest = base_url;
  auto scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return false;
  rest.remove_prefix(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return false;  // a URL that names no host is not ours to send keys to
  return config::IsLocalHost(host);
}

ClientSetup planClientSetup(bool stored_key_exists) {
  ClientSetup plan;
  auto cfg = buildConfig();
  if (!cfg) return plan;
  plan.configured = true;
  plan.base_url = cfg->BaseURL();
  plan.token = go::Getenv("QOV_TOKEN");
  if (plan.token.empty()) plan.token = cfg->auth.access_token;
  plan.use_client_key = go::Getenv("QOV_NO_CLIENT_KEY").empty() && isLocalHost(plan.base_url);
  if (plan.use_client_key && !stored_key_exists) {
    plan.may_register = !cfg->PortIsAutomatic() || config::ReadRuntime().has_value();
  }
  return plan;
}

void setupClient() {
  ClientSetup plan = planClientSetup(/*stored_key_exists=*/false);
  if (!plan.configured) return;
  api::InstallAuth(plan.base_url, plan.token);
  if (!plan.use_client_key) return;
  const std::string home = config::RuntimeHome();
  std::string key = api::LoadClientKey(home);
  // Without a stored key, register one only when a server is known to run (an explicit port, or a live
  // server.json); the pre-run calls this again once it has started the server.
  if (key.empty() && plan.may_register && !keyRegistrationTried()) {
    keyRegistrationTried() = true;
    key = api::RegisterClientKey(plan.base_url, home);
  }
  api::SetClientKey(key);
}

// ---- the root ----------------------------------------------------------------------------------------------------

qov::Status ensureServer(const config::Config& cfg) {
  // Starts the server when it does not answer (then watches it for the rest of this process), or restarts one
  // that a qov run started for another version.
  auto manager = managerFor(cfg);
  manager->SayWhenSlow = ::isatty(STDERR_FILENO) == 1;
  return manager->EnsureRunning();
}

bool preRunSkips(const Command& c) {
  const std::string name = c.name();
  const std::string parent = c.parent() ? c.parent()->name() : std::string();
  if (parent == "server" || name == "server" || name == "config" || parent == "config") return true;
  if (parent == "worker" && name == "start") return true;
  if (name == "version" || name == "help" || name == "setup") return true;
  // Completing a word at the shell's prompt must stay instant.
  if (name == "__complete") return true;
  return globalFlags().no_server;
}

void warnConfigError(const qov::Error& err) {
  if (configWarned()) return;
  configWarned() = true;
  std::fprintf(stderr, "\n  Warning: %s\n  Fix or remove %s.\n\n", err.message().c_str(), config::path().c_str());
}

qov::Status rootPreRun(Command& c, const Args&) {
  // A configuration that cannot be read leaves the command without its server address, token and key: say so,
  // also for the commands that start no server.
  auto cfg = buildConfig();
  if (!cfg && !configUnused(c)) warnConfigError(cfg.error());
  if (preRunSkips(c)) return {};
  preRunChecks();
  if (!cfg) return {};
  if (!config::IsLocalHost(cfg->server.host)) return {};
  if (auto s = ensureServer(*cfg); !s) {
    std::fprintf(stderr, "\n  Warning: %s\n\n", s.error().message().c_str());
    return {};
  }
  // Now that a server answers, a client key can be registered (when the transport holds none yet).
  if (api::CurrentClientKey().empty()) setupClient();
  return {};
}

qov::Status runRoot(Command& c, const Args& args) {
  if (globalFlags().json) return jsonErr("--json needs a subcommand (the TUI has no JSON form)");
  checkFirstRunPermissions();
  offerGetReady();
  return runChat(c, args);
}

std::unique_ptr<Command> NewRootCommand() {
  globalFlags() = GlobalFlags{};
  chatFlags() = ChatFlags{};
  ClearJSONResult();
  keyRegistrationTried() = false;
  configWarned() = false;
  GlobalFlags& g = globalFlags();
  auto root = std::make_unique<Command>(Spec{
      .use = "qov",
      .short_help = "Qov CLI: build anything with AI agents",
      .long_help = kRootIntro,
      .flags = chatFlagSpecs(),
      .persistent_flags =
          {
              flags::String("host", "Backend host (overrides config)").Bind(&g.host),
              flags::Int("port", "Backend port (overrides config)").Bind(&g.port),
              flags::String("scheme", "http or https (overrides config)").Bind(&g.scheme),
              flags::Bool("no-server", "Skip automatic server startup").Bind(&g.no_server),
              flags::Bool("json", "Print one JSON object (ok, result, calls, error) instead of tables").Bind(&g.json),
          },
      .persistent_pre_run = rootPreRun,
      .run = runRoot,
      .version = kVersion,
  });
  root->add_initializer(setupClient);
  for (const CommandGroup& group : commandGroups()) group.add(*root);
  return root;
}

void groupCommands(Command& root) {
  for (const HelpGroup& g : helpGroups()) root.add_group(std::string(g.id), std::string(g.title));
  for (const CommandGroup& group : commandGroups()) {
    for (const RootCommand& rc : group.commands) {
      Command* c = root.find_child(rc.name);
      if (c == nullptr || c->name() != rc.name) continue;
      if (rc.group == kHidden) {
        c->spec().hidden = true;
      } else if (rc.group != kOther) {
        c->spec().group = std::string(rc.group);
      }
    }
  }
  root.ensure_help_command();
  if (Command* help = root.help_command()) help->spec().group = "system";
  root.spec().long_help = rootLongHelp(root);
}

// ---- the envelope --------------------------------------------------------------------------------------------------

qov::Json Envelope::to_json() const {
  qov::Json j = qov::Json::object();
  j["ok"] = ok;
  j["command"] = command;
  j["result"] = result;
  j["calls"] = qov::Json::array();
  for (const auto& c : calls) {
    j["calls"].push_back(qov::Json{{"method", c.method}, {"path", c.path}, {"status", c.status}});
  }
  if (!error.empty()) j["error"] = error;
  if (!text.empty()) j["text"] = text;
  return j;
}

Envelope buildEnvelope(const std::string& command_path, const std::vector<RecordedCall>& calls,
                       const std::optional<qov::Error>& err, const std::string& captured) {
  Envelope env;
  env.command = command_path;
  env.result = nullptr;
  for (const auto& call : calls) {
    env.calls.push_back({call.method, call.path, call.status});
    if (call.status >= 400 || call.path.rfind("/health", 0) == 0) continue;
    auto decoded = go::json::Unmarshal(call.body);
    if (decoded.ok()) {
      env.result = std::move(*decoded);  // a body of null sets it back to none
    } else if (!call.body.empty()) {
      env.result = call.body;
    }
  }
  if (err) env.error = err->message();
  if (calls.empty() || (env.result.is_null() && !err)) env.text = go::TrimSpace(captured);
  env.ok = !err.has_value();
  return env;
}

std::string formatEnvelope(const Envelope& env) {
  // The envelope's own fields keep their order; values inside print as Go prints decoded JSON (keys sorted).
  auto value = [](const qov::Json& v) { return go::json::MarshalIndent(v, "  ", "  ", /*escape_html=*/false); };
  auto text = [](const std::string& t) { return go::json::QuoteString(t, /*escape_html=*/false); };
  qov::Json calls = qov::Json::array();
  for (const auto& c : env.calls) calls.push_back({{"method", c.method}, {"path", c.path}, {"status", c.status}});
  std::string o = "{\n";
  o += std::string("  \"ok\": ") + (env.ok ? "true" : "false") + ",\n";
  o += "  \"command\": " + text(env.command) + ",\n";
  o += "  \"result\": " + value(env.result) + ",\n";
  o += "  \"calls\": " + value(calls);
  if (!env.error.empty()) o += ",\n  \"error\": " + text(env.error);
  if (!env.text.empty()) o += ",\n  \"text\": " + text(env.text);
  o += "\n}";
  return o;
}

// ---- running -------------------------------------------------------------------------------------------------------

int runJSON(Command& root, const Args& args) {
  // Errors are not printed by the tree in JSON mode, and flag errors carry no "See:" line.
  root.set_flag_error_func(nullptr);
  ClearJSONResult();
  api::StartRecording();
  StdoutCapture capture;
  if (!capture.start()) return 1;
  Outcome outcome = root.execute(args);
  std::string text = capture.finish();

  std::string path;
  if (outcome.command) {
    path = outcome.command->path();
    std::string prefix = root.name() + " ";
    if (path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
  }
  std::vector<RecordedCall> calls;
  for (const auto& call : api::Calls()) calls.push_back({call->Method, call->Path, call->Status, call->Body()});
  Envelope env = buildEnvelope(path, calls, outcome.error, text);
  if (JSONResult()) env.result = *JSONResult();
  std::string out = formatEnvelope(env) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (env.ok) return 0;
  return exitCodeOf(*outcome.error);
}

namespace {

int executeTree(Command& root, const Args& args) {
  groupCommands(root);
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "--json" || a == "--json=true") return runJSON(root, args);
  }
  root.set_flag_error_func([](Command& c, const qov::Error& err) {
    return qov::Error::wrap("%w\nSee: " + c.path() + " --help", err);
  });
  Outcome outcome = root.execute(args);
  std::fflush(stdout);
  std::cout.flush();
  if (!outcome.error) return 0;
  std::fprintf(stderr, "%s\n", outcome.error->message().c_str());
  return exitCodeOf(*outcome.error);
}

}  // namespace

int Execute(const Args& args) {
  auto root = NewRootCommand();
  return executeTree(*root, args);
}

int ExecuteProgram(const Args& args) {
  // The process ends once the command has run: its tree (every command, flag and help text) goes with it, instead
  // of being taken apart node by node first.
  static Command* const root = NewRootCommand().release();
  return executeTree(*root, args);
}

}  // namespace qov::cmd
