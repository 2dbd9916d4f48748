// `qov ollama`: the Ollama installation on the local server's computer and its models, through the server.
#include <chrono>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/thin.h"
#include "internal/api/settings.h"
#include "internal/models/models.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

namespace {

// A pull waits for the server, which waits for the download.
constexpr std::chrono::milliseconds kPullTimeout = std::chrono::minutes(10);

// Long help of the parent command. Its subcommand list is plain text and must be changed by hand
// when a row below is added, renamed or removed.
constexpr const char* kOllamaLong =
    "Ollama provides local language-model inference for agents that use the \"ollama\" provider.\n"
    "\n"
    "Subcommands:\n"
    "  status   installation and runtime status\n"
    "  start    start the Ollama service\n"
    "  models   list the installed models\n"
    "  pull     download a model from the Ollama registry\n"
    "  delete   delete an installed model\n"
    "\n"
    "Workflow:\n"
    "  1. Install Ollama from https://ollama.com\n"
    "  2. qov ollama start\n"
    "  3. qov ollama pull llama3\n"
    "  4. qov agents edit <id> --provider ollama --model llama3\n"
    "\n"
    "Examples:\n"
    "  qov ollama status\n"
    "  qov ollama start\n"
    "  qov ollama models\n"
    "  qov ollama pull codellama:13b\n"
    "  qov ollama delete mistral";

constexpr const char* kPullLong =
    "Download a model from the Ollama registry. Model sizes range from about 4 GB (7B parameters) to about\n"
    "40 GB (70B parameters).\n"
    "\n"
    "Popular models:\n"
    "  llama3          general purpose, 8B\n"
    "  codellama       code generation, 7B\n"
    "  codellama:13b   better quality, more memory\n"
    "  mistral         fast, general purpose, 7B\n"
    "  deepseek-coder  code-focused\n"
    "\n"
    "Example:\n"
    "  qov ollama pull llama3";

// Print step of the status row: a thin row with a result type hands print the input and the
// decoded result. The version shows only when installed and known, the model list or "none" always
// shows, and the download address shows only when not installed.
void printStatus(thin::Input&, const models::OllamaStatus& s) {
  go::Printf("Ollama Status\n─────────────────────────────\n");
  std::string installed = "✗ Not installed";
  // For example, installed with version v prints "✓ Installed  (v)", installed without a version
  // prints "✓ Installed", and otherwise "✗ Not installed" stays.
  if (s.is_installed) installed = s.version.empty() ? "✓ Installed" : "✓ Installed  (" + s.version + ")";
  go::Printf("  Installation: %s\n", installed);
  go::Printf("  Service:      %s\n", s.is_running ? "✓ Running" : "✗ Not running");
  if (!s.models.empty()) {
    // The count is cast to int64_t for the %d format, as the other printers here do.
    go::Printf("  Models (%d):\n", static_cast<int64_t>(s.models.size()));
    for (const auto& m : s.models) go::Printf("    • %s\n", m);
  } else {
    go::Printf("  Models:       none\n");
  }
  if (!s.is_installed) go::Printf("\n  Download: %s\n", s.install_url);
}

}  // namespace

void addOllamaCommands(Command& root) {
  // The parent only groups the subcommands below; it has no run of its own.
  Command& ollama = root.add({
      .use = "ollama",
      .short_help = "Manage local Ollama installation and models",
      .long_help = kOllamaLong,
  });
  // thin::add turns each row into a subcommand. A Row's type argument is what call yields and
  // print receives, and a Row<void> prints from the input alone.
  thin::add(ollama, {
      thin::Row<models::OllamaStatus>{
          .use = "status",
          .short_help = "Show Ollama installation and runtime status",
          .long_help = "Shows whether Ollama is installed and its version, whether the service is running, and\n"
                       "which models are downloaded.\n\nExample:\n  qov ollama status",
          .call = [](thin::Input& in) { return in.call(api::OllamaStatus); },
          .fails = "failed to get Ollama status: %w",
          .print = printStatus,
      },
      thin::Row<void>{
          .use = "start",
          .short_help = "Start the Ollama service",
          .long_help = "Starts the Ollama service when it is installed but not running. The service must run for\n"
                       "agents of the \"ollama\" provider to work.\n\nExample:\n  qov ollama start",
          .call =
              [](thin::Input& in) -> Status {
                // The client comes first, so a configuration error returns before anything prints.
                // "Starting Ollama..." then appears before the request, and a failed request goes
                // through in.failed.
                auto c = in.client();
                if (!c) return c.error();
                go::Printf("Starting Ollama...\n");
                if (Status s = api::OllamaStart(*c); !s) return in.failed(s.error());
                return {};
              },
          .fails = "failed to start Ollama: %w",
          .print = [](thin::Input&) { go::Printf("✓ Ollama started\n"); },
      },
      thin::Row<std::vector<std::string>>{
          .use = "models",
          .short_help = "List installed Ollama models",
          .long_help = "Lists the installed models; agents use one with --provider ollama --model <name>.\n\n"
                       "Example:\n  qov ollama models",
          .call = [](thin::Input& in) { return in.call(api::OllamaModels); },
          .fails = "failed to list models: %w",
          .print =
              [](thin::Input&, const std::vector<std::string>& models) {
                // An empty list prints a hint toward pull instead of a bare header.
                if (models.empty()) {
                  go::Printf("No models installed. Use: qov ollama pull <model>\n");
                  return;
                }
                go::Printf("Installed models:\n");
                for (const auto& m : models) go::Printf("  • %s\n", m);
              },
      },
      thin::Row<void>{
          .use = "pull <model>",
          .short_help = "Download a model from the Ollama registry",
          .long_help = kPullLong,
          .args = ExactArgs(1),
          .timeout = kPullTimeout,
          .call =
              [](thin::Input& in) -> Status {
                auto c = in.client();
                if (!c) return c.error();
                // ExactArgs(1) guarantees in.arg(0), the model name, such as "codellama:13b".
                go::Printf("Pulling %s (this may take a while)...\n", in.arg(0));
                if (Status s = api::OllamaPull(*c, in.arg(0)); !s) return in.failed(s.error());
                return {};
              },
          .fails = "failed to pull model: %w",
          .print = [](thin::Input& in) { go::Printf("✓ %s downloaded successfully\n", in.arg(0)); },
      },
      thin::Row<void>{
          .use = "delete <model>",
          .short_help = "Delete an installed Ollama model",
          .long_help = "Deletes an installed model to free disk space.\n\nExample:\n  qov ollama delete mistral",
          .args = ExactArgs(1),
          .call = [](thin::Input& in) -> Status { return in.call(api::OllamaDelete, in.arg(0)); },
          .fails = "failed to delete model: %w",
          .print = [](thin::Input& in) { go::Printf("✓ %s deleted\n", in.arg(0)); },
      },
  });
}

}  // namespace qov::cmd
