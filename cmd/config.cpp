// `qov config`: the connection settings of config.toml, and the provider keys and the Apple signing Team ID that the
// server keeps.
#include <array>
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/root.h"
#include "cmd/thin.h"
#include "internal/api/settings.h"
#include "internal/config/config.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

namespace config_cmd {

constexpr const char* kConfigLong =
    "View or update Qov CLI configuration stored in ~/.qov/config.toml.\n"
    "These settings control how the CLI connects to the Qov backend.\n"
    "\n"
    "Subcommands:\n"
    "  show   Print the current configuration\n"
    "  set    Update backend connection settings\n"
    "  keys   Manage API keys (OpenAI, Claude)\n"
    "\n"
    "Examples:\n"
    "  qov config show\n"
    "  qov config set --host 192.168.1.50 --port 47800\n"
    "  qov config set --scheme https --host qov.example.com\n"
    "  qov config keys\n"
    "  qov config keys set-openai sk-...";

constexpr const char* kShowLong =
    "Print the current CLI configuration including backend host, port, scheme,\nand TUI theme.";

constexpr const char* kSetLong =
    "Update the backend connection settings. Use this to point the CLI at a\ndifferent Qov server (local or remote).\n"
    "\n"
    "Default: the port the local Qov server is running on (it records it in\n~/.qov/server.json; 47800 when nothing "
    "is running). --port pins a port;\n--port 0 goes back to automatic.";

constexpr const char* kKeysLong =
    "View and manage API keys. These keys are required for agents using\nOpenAI or Claude providers, Figma design "
    "integration, and Meshy 3D asset generation.\n"
    "\n"
    "  (no subcommand)  Show API key status\n"
    "  set-openai       Set the OpenAI API key\n"
    "  set-claude       Set the Claude API key\n"
    "  set-figma        Set the Figma API key\n"
    "  set-meshy        Set the Meshy API key\n"
    "  remove-openai    Remove the OpenAI API key\n"
    "  remove-claude    Remove the Claude API key\n"
    "  remove-figma     Remove the Figma API key\n"
    "  remove-meshy     Remove the Meshy API key";

constexpr const char* kSigningLong =
    "Auto-detect Apple signing identities from Keychain and save the\nTeam ID for iOS/macOS project generation.";

const std::string kRuler = "─────────────────────────────";  // 29

// One provider: its label, how its status line is padded, its operations and their sentences.
struct Provider {
  const char* id;
  const char* label;
  const char* pad;  // after "Label:" so that the marks line up
  Result<bool> (*check)(const api::Client&);
  Status (*set)(const api::Client&, std::string_view);
  Status (*remove)(const api::Client&);
  const char* set_fails;
  const char* remove_fails;
};
const std::array<Provider, 4> kProviders = {{
    {"openai", "OpenAI", "  ", api::CheckOpenAIKey, api::SetOpenAIKey, api::DeleteOpenAIKey,
     "failed to set OpenAI key: %w", "failed to remove OpenAI key: %w"},
    {"claude", "Claude", "  ", api::CheckClaudeKey, api::SetClaudeKey, api::DeleteClaudeKey,
     "failed to set Claude key: %w", "failed to remove Claude key: %w"},
    {"figma", "Figma", "   ", api::CheckFigmaKey, api::SetFigmaKey, api::DeleteFigmaKey,
     "failed to save Figma key: %w", "failed to remove Figma key: %w"},
    {"meshy", "Meshy", "   ", api::CheckMeshyKey, api::SetMeshyKey, api::DeleteMeshyKey,
     "failed to save Meshy key: %w", "failed to remove Meshy key: %w"},
}};

Status showConfig(Command&, const Args&) {
  auto cfg = config::Load();
  if (!cfg) return cfg.error();
  go::Printf("Qov CLI Configuration\n%s\n", kRuler);
  go::Printf("  Backend:     %s\n", cfg->BaseURL());
  go::Printf("  Host:        %s\n", cfg->server.host);
  go::Printf("  Port:        %d (%s)\n", cfg->EffectivePort(), cfg->PortSource());
  go::Printf("  Scheme:      %s\n", cfg->server.scheme);
  if (!cfg->server.server_dir.empty()) {
    go::Printf("  Server Dir:  %s\n", cfg->server.server_dir);
  } else {
    go::Printf("  Server Dir:  (auto-detect)\n");
  }
  go::Printf("  Theme:       %s\n", cfg->tui.theme);
  return {};
}

Status setConfig(Command& c, const Args&) {
  auto cfg = config::Load();
  if (!cfg) return cfg.error();
  if (c.Changed("host")) cfg->server.host = c.GetString("host");
  if (c.Changed("port")) {
    const int port = c.GetInt("port");
    if (static_cast<unsigned>(port) > 65535u) return Error("port must be between 1 and 65535, or 0 for automatic");
    cfg->server.port = port;
    cfg->server.port_explicit = port > 0;
  }
  if (c.Changed("scheme")) cfg->server.scheme = c.GetString("scheme");
  if (c.Changed("server-dir")) cfg->server.server_dir = c.GetString("server-dir");
  if (Status s = config::Save(*cfg); !s) return Error::wrap("failed to save config: %w", s.error());
  go::Printf("Config saved. Backend: %s\n", cfg->BaseURL());
  return {};
}

Status keyStatus(thin::Input& in) {
  auto client = in.client();
  if (!client) return client.error();
  go::Printf("API Keys\n%s\n", kRuler);
  for (const Provider& p : kProviders) {
    auto has = p.check(*client);
    if (!has) {
      go::Printf("  %s:%s✗ (error: %v)\n", std::string(p.label), std::string(p.pad), has.error().message());
    } else if (*has) {
      go::Printf("  %s:%s✓ configured\n", std::string(p.label), std::string(p.pad));
    } else {
      go::Printf("  %s:%s✗ not set\n", std::string(p.label), std::string(p.pad));
    }
  }
  return {};
}

Status signing(thin::Input& in) {
  const std::string set = in.text("set");
  auto client = in.client();
  if (!client) return client.error();
  if (!set.empty()) {
    if (Status s = api::SetAppleTeamID(*client, set); !s) return Error::wrap("failed to save Team ID: %w", s.error());
    go::Printf("  Apple Team ID saved: %s\n", set);
    return {};
  }
  auto info = api::GetAppleSigning(*client);
  if (!info) return Error::wrap("failed to detect signing: %w", info.error());
  go::Printf("  Apple Code Signing\n  %s\n", kRuler);
  if (!info->stored_team_id.empty()) {
    go::Printf("  Saved Team ID: %s\n\n", info->stored_team_id);
  } else {
    go::Printf("  Saved Team ID: (none)\n\n");
  }
  if (info->detected.empty()) {
    go::Printf("  No signing identities detected in Keychain.\n");
    go::Printf("  Set manually: qov config signing --set <TEAM_ID>\n");
    return {};
  }
  go::Printf("  Detected Identities (%d):\n", static_cast<int64_t>(info->detected.size()));
  for (size_t i = 0; i < info->detected.size(); ++i) {
    go::Printf("    %d. %s  (Team: %s)\n", static_cast<int64_t>(i + 1), info->detected[i].name,
               info->detected[i].team_id);
  }
  go::Printf("\n");
  if (!info->stored_team_id.empty()) return {};
  if (info->detected.size() == 1) {
    const std::string team = info->detected[0].team_id;
    if (Status s = api::SetAppleTeamID(*client, team); !s) {
      return Error::wrap("failed to auto-save Team ID: %w", s.error());
    }
    go::Printf("  Auto-saved Team ID: %s\n", team);
  } else {
    go::Printf("  To save: qov config signing --set <TEAM_ID>\n");
  }
  return {};
}

}  // namespace config_cmd

void addConfigCommands(Command& root) {
  Command& config = root.add({.use = "config", .short_help = "View or update Qov CLI configuration",
                              .long_help = config_cmd::kConfigLong});
  config.add({.use = "show",
              .short_help = "Print the current configuration",
              .long_help = config_cmd::kShowLong,
              .example = "  qov config show",
              .run = config_cmd::showConfig});
  config.add({.use = "set",
              .short_help = "Update backend connection settings",
              .long_help = config_cmd::kSetLong,
              .example = "  qov config set --host 192.168.1.50\n"
                         "  qov config set --host qov.example.com --scheme https\n"
                         "  qov config set --port 9000\n"
                         "  qov config set --server-dir ~/qov-server",
              .flags = {flags::String("host", "Backend hostname or IP"), flags::Int("port", "Backend port"),
                        flags::String("scheme", "http or https"),
                        flags::String("server-dir", "Path to Qov Server directory (containing main.py)")},
              .run = config_cmd::setConfig});
  Command& keys = config.add(thin::Row<void>{
                                        .use = "keys",
                                        .short_help = "Manage API keys (OpenAI, Claude, Figma, Meshy)",
                                        .long_help = config_cmd::kKeysLong,
                                        .example = "  qov config keys\n"
                                                   "  qov config keys set-openai sk-proj-...\n"
                                                   "  qov config keys set-claude sk-ant-...\n"
                                                   "  qov config keys set-figma figd_...\n"
                                                   "  qov config keys set-meshy msy_...\n"
                                                   "  qov config keys remove-openai",
                                        .call = config_cmd::keyStatus,
                                    });
  for (const config_cmd::Provider& p : config_cmd::kProviders) {
    thin::add(keys, {thin::Row<void>{
                        .use = std::string("set-") + p.id + " <key>",
                        .short_help = std::string("Set the ") + p.label + " API key",
                        .args = ExactArgs(1),
                        .call = [&p](thin::Input& in) { return in.call(p.set, std::string_view(in.arg(0))); },
                        .fails = p.set_fails,
                        .print = [&p](thin::Input&) { go::Printf("%s API key saved.\n", std::string(p.label)); },
                    }});
  }
  for (const config_cmd::Provider& p : config_cmd::kProviders) {
    thin::add(keys, {thin::Row<void>{
                        .use = std::string("remove-") + p.id,
                        .short_help = std::string("Remove the ") + p.label + " API key",
                        .call = [&p](thin::Input& in) { return in.call(p.remove); },
                        .fails = p.remove_fails,
                        .print = [&p](thin::Input&) { go::Printf("%s API key removed.\n", std::string(p.label)); },
                    }});
  }
  thin::add(config, {thin::Row<void>{
                        .use = "signing",
                        .short_help = "Detect and configure Apple code signing Team ID",
                        .long_help = config_cmd::kSigningLong,
                        .example = "  qov config signing\n  qov config signing --set ABCDE12345",
                        .flags = {flags::String("set", "Manually set Apple Team ID")},
                        .call = config_cmd::signing,
                    }});
}

}  // namespace qov::cmd
