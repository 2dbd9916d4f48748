// `qov runtime`: the agent runtime of one project on the local server. The Architect's commands live here: its
// status, its settings and its improvement suggestions.
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/helpers.h"
#include "cmd/thin.h"
#include "internal/api/runtime.h"
#include "internal/api/settings.h"
#include "internal/models/models.h"
#include "lib/go/fmt.h"
#include "lib/py/str.h"

namespace qov::cmd {

namespace {

constexpr const char* kRuntimeLong =
    "Inspect and control the agent runtime of a project on the local server.\n"
    "\n"
    "Examples:\n"
    "  qov runtime audit --project 1       Recent audit entries\n"
    "  qov runtime summary --project 1     Credit and agent summary\n"
    "  qov runtime memory --project 1      Shared memory snapshot\n"
    "  qov runtime lessons --project 1     Learned lessons\n"
    "  qov runtime gates --project 1       Gate status and pending approvals\n"
    "  qov runtime messages --project 1    Agent-to-agent messages\n"
    "  qov runtime gate-resolve <id> --approve\n"
    "  qov runtime gate-resolve <id> --reject --feedback \"reason\"";

constexpr const char* kArchitectConfigLong =
    "Get or set the Architect's settings:\n"
    "  architect_provider          Model provider (claude, openai or ollama)\n"
    "  architect_model             Model name\n"
    "  architect_prompt_analyze    Custom pre-task analysis prompt\n"
    "  architect_prompt_review     Custom inter-phase review prompt\n"
    "  architect_prompt_post_task  Custom post-task review prompt\n"
    "  architect_prompt_suggest    Custom improvement suggestion prompt\n"
    "\n"
    "Examples:\n"
    "  qov runtime architect-config                              Show all settings\n"
    "  qov runtime architect-config architect_provider           Read one setting\n"
    "  qov runtime architect-config architect_provider openai    Set it";

const char* const kArchitectSettings[] = {"architect_provider",         "architect_model",
                                          "architect_prompt_analyze",   "architect_prompt_review",
                                          "architect_prompt_post_task", "architect_prompt_suggest"};

void printArchitect(thin::Input&, const models::ArchitectStatus& s) {
  go::Printf("  THE ARCHITECT\n\n");
  if (!s.initialized) {
    go::Printf("  Status: Not initialized\n");
    go::Printf("  Add a cloud API key (Claude or OpenAI) to enable.\n");
    return;
  }
  go::Printf("  Status:   %s\n", std::string(s.enabled ? "Active" : "Disabled"));
  if (s.provider) go::Printf("  Provider: %s\n", *s.provider);
  if (s.model) go::Printf("  Model:    %s\n", *s.model);
  go::Printf("  Calls:    %d\n", s.calls);
}

Status architectConfig(thin::Input& in) {
  const Args& args = in.args();
  auto client = in.client();
  if (!client) return client.error();
  if (args.empty()) {
    go::Printf("  ARCHITECT CONFIGURATION\n\n");
    for (const char* key : kArchitectSettings) {
      auto value = api::GetSetting(*client, key);
      if (!value) {
        go::Printf("  %-30s (error: %v)\n", std::string(key), value.error().message());
      } else if (!value->empty()) {
        go::Printf("  %-30s %s\n", std::string(key), cutBytes(*value, 50));
      } else {
        go::Printf("  %-30s (default)\n", std::string(key));
      }
    }
    return {};
  }
  const std::string& key = args[0];
  if (args.size() == 1) {
    auto value = api::GetSetting(*client, key);
    if (!value) return Error::wrap(go::Sprintf("failed to get %s: %%w", key), value.error());
    if (value->empty()) {
      go::Printf("  %s: (default)\n", key);
    } else {
      go::Printf("  %s: %s\n", key, *value);
    }
    return {};
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string value = py::join(" ", rest);
  if (Status s = api::SetSetting(*client, key, value); !s) {
    return Error::wrap(go::Sprintf("failed to set %s: %%w", key), s.error());
  }
  go::Printf("  %s = %s\n", key, value);
  return {};
}

void printSuggestions(thin::Input&, const models::ArchitectSuggestionsResponse& r) {
  if (r.suggestions.empty()) {
    go::Printf("  No suggestions — the system looks good!\n");
    return;
  }
  go::Printf("  IMPROVEMENT SUGGESTIONS (%d)\n\n", static_cast<int64_t>(r.suggestions.size()));
  int64_t n = 0;
  for (const auto& s : r.suggestions) {
    go::Printf("  %d. [%s] %s (%s priority)\n", ++n, py::upper(s.category), s.title, s.priority);
    go::Printf("     %s\n\n", s.description);
  }
}

}  // namespace

void addRuntimeCommands(Command& root) {
  Command& rt = root.add({
      .use = "runtime",
      .short_help = "Inspect the agent runtime — audit, memory, lessons, gates, messages",
      .long_help = kRuntimeLong,
  });
  rt.add_persistent_flag(flags::Int64("project", "Project ID", 1));
  thin::add(rt, {
                    thin::Row<models::ArchitectStatus>{
                        .use = "architect",
                        .short_help = "The Architect — LLM-powered meta-intelligence status and controls",
                        .args = NoArgs,
                        .call = [](thin::Input& in) { return in.call(api::ArchitectStatus); },
                        .fails = "failed to get architect status: %w",
                        .print = printArchitect,
                    },
                    thin::Row<void>{
                        .use = "architect-config [key] [value]",
                        .short_help = "Get or set Architect configuration (provider, model, prompts)",
                        .long_help = kArchitectConfigLong,
                        .args = ArbitraryArgs,
                        .call = architectConfig,
                    },
                    thin::Row<models::ArchitectSuggestionsResponse>{
                        .use = "architect-suggest",
                        .short_help = "Generate improvement suggestions from The Architect",
                        .args = NoArgs,
                        .call =
                            [](thin::Input& in) {
                              const int64_t project = in.number64("project");
                              go::Printf("  Analyzing project %d for improvements...\n\n", project);
                              return in.call(api::ArchitectSuggest, project);
                            },
                        .fails = "failed to get suggestions: %w",
                        .print = printSuggestions,
                    },
                });
}

}  // namespace qov::cmd
