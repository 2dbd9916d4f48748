// `qov runtime`: the agent runtime of one project on the local server: its audit trail and per-agent sums, the
// shared memory, the project memory file, lessons, approval gates and agent messages, and the Architect (its
// status, its settings and its improvement suggestions).
#include <ctime>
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

// The long help of the `runtime` group; its examples name subcommands registered in
// addRuntimeCommands, so renaming a row means editing this text as well.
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

// The keys listed here match kArchitectSettings one for one; a new setting needs an entry in both
// places.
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

// The keys architectConfig reads, in this order, when it is given no arguments; the listing prints
// them in the same order.
const char* const kArchitectSettings[] = {"architect_provider",         "architect_model",
                                          "architect_prompt_analyze",   "architect_prompt_review",
                                          "architect_prompt_post_task", "architect_prompt_suggest"};

// A status that is not initialized returns early, so enabled, provider, model and calls are never
// shown for it; provider and model are optional and their lines are left out when absent.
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

// The argument count picks the mode: none lists every known setting, one reads that key, and two
// or more set the key to the remaining arguments. The client is fetched first, and a client error
// is returned before anything is printed.
Status architectConfig(thin::Input& in) {
  const Args& args = in.args();
  auto client = in.client();
  if (!client) return client.error();
  // In listing mode a failed read of one key is printed in its own row and the loop goes on to the
  // next key, so the listing as a whole always returns success.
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
    // The doubled percent sign survives Sprintf as a literal "%w", so wrap receives a format such
    // as "failed to get architect_model: %w" with the cause still to be inserted.
    if (!value) return Error::wrap(go::Sprintf("failed to get %s: %%w", key), value.error());
    if (value->empty()) {
      go::Printf("  %s: (default)\n", key);
    } else {
      go::Printf("  %s: %s\n", key, *value);
    }
    return {};
  }
  // Every argument after the key forms the value, joined by single spaces, so `architect-config
  // architect_prompt_review Check the tests` stores "Check the tests" without quoting. Spacing
  // inside a quoted argument stays as it is.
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
  // The size is cast to int64_t to match the other counts passed to %d.
  go::Printf("  IMPROVEMENT SUGGESTIONS (%d)\n\n", static_cast<int64_t>(r.suggestions.size()));
  int64_t n = 0;
  for (const auto& s : r.suggestions) {
    // The pre-increment numbers the suggestions from 1; the category is upper-cased, so "perf"
    // prints as "[PERF]".
    go::Printf("  %d. [%s] %s (%s priority)\n", ++n, py::upper(s.category), s.title, s.priority);
    go::Printf("     %s\n\n", s.description);
  }
}

// A record's Unix seconds as the local time of day, "15:04:05".
std::string clock(double unix_seconds) {
  // The cast drops the fractional seconds, so 1700000000.9 shows the same time as 1700000000.
  // localtime_r converts using the process's local time zone.
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  // The 16-byte buffer holds the eight characters of "HH:MM:SS" plus the terminator.
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// A missing id prints `none`: "system" for a sender by default, while messages pass "all" for an
// unaddressed recipient. An id of 7 gives "agent#7".
std::string agentLabel(const std::optional<int64_t>& id, const char* none = "system") {
  return id ? go::Sprintf("agent#%d", *id) : std::string(none);
}

void printAudit(thin::Input& in, const std::vector<models::AuditEntry>& entries) {
  if (entries.empty()) {
    go::Printf("  No audit entries yet.\n");
    return;
  }
  // The header echoes the --project and --limit flags as given, not the number of entries the
  // server returned.
  go::Printf("  AUDIT TRAIL (project %d, last %d)\n\n", in.number64("project"), in.number64("limit"));
  for (const auto& e : entries) {
    // An entry with an empty status is shown as "ok".
    go::Printf("  %s  %-12s  %-22s  [%s]\n", clock(e.timestamp), agentLabel(e.agent_id), e.action,
               e.status.empty() ? std::string("ok") : e.status);
  }
}

void printSummary(thin::Input& in, const models::AuditSummary& s) {
  go::Printf("  RUNTIME SUMMARY (project %d)\n\n", in.number64("project"));
  go::Printf("  Total Credits: %.1f\n\n", s.total_credits);
  // With no per-agent sums only the total is printed, without the table header.
  if (s.agents.empty()) return;
  go::Printf("  AGENT           ACTIONS  CREDITS\n");
  for (const auto& [name, sum] : s.agents) go::Printf("  %-16s %7d  %7.1f\n", name, sum.actions, sum.credits);
}

void printMemory(thin::Input& in, const models::MemorySnapshot& snap) {
  if (snap.empty()) {
    go::Printf("  Shared memory is empty.\n");
    return;
  }
  go::Printf("  SHARED MEMORY (project %d)\n\n", in.number64("project"));
  for (const auto& [ns, keys] : snap) {
    go::Printf("  [%s]\n", py::upper(ns));
    // Each value is formatted with %v and then cut to 60 bytes, so nested values stay on one line.
    for (const auto& [key, value] : keys) go::Printf("    %-20s %s\n", key, cutBytes(go::Sprintf("%v", value), 60));
    go::Printf("\n");
  }
}

void printNotes(thin::Input&, const models::ProjectNotes& n) {
  // The has_memory flag decides which branch runs; the memory text is printed as is, with no
  // indent.
  if (n.has_memory) {
    go::Printf("%s\n", n.memory);
  } else {
    go::Printf("  No project memory yet. Run a task first.\n");
  }
}

void printLessons(thin::Input& in, const std::vector<models::Lesson>& lessons) {
  if (lessons.empty()) {
    go::Printf("  No lessons learned yet.\n");
    return;
  }
  go::Printf("  LESSONS (project %d)\n\n", in.number64("project"));
  for (const auto& l : lessons) {
    go::Printf("  [%s] %s%s\n", py::upper(l.severity), l.summary, std::string(l.is_active ? "" : " [inactive]"));
    if (!l.detail.empty()) go::Printf("         %s\n", cutBytes(l.detail, 80));
    // Confidence is a fraction scaled to a percent, so 0.85 prints "confidence=85%"; the doubled
    // percent sign prints a literal one.
    go::Printf("         confidence=%.0f%% occurrences=%d source=%s\n\n", l.confidence * 100, l.occurrences, l.source);
  }
}

// The gate table is always printed; the early return after "No pending approvals" skips the
// resolve hints, which only make sense when there is something to resolve.
void printGates(thin::Input& in, const models::GateStatus& g) {
  go::Printf("  GATES (project %d)\n\n", in.number64("project"));
  go::Printf("  GATE TYPE          ENABLED\n");
  for (const auto& [type, on] : g.configs) go::Printf("  %-20s %s\n", type, std::string(on ? "ON" : "off"));
  if (g.pending.empty()) {
    go::Printf("\n  No pending approvals.\n");
    return;
  }
  go::Printf("\n  PENDING APPROVALS (%d)\n", static_cast<int64_t>(g.pending.size()));
  // The id printed here is the request id that `gate-resolve` takes as its argument.
  for (const auto& p : g.pending) go::Printf("  %s  %-16s  id=%s\n", clock(p.timestamp), p.gate_type, p.request_id);
  go::Printf("\n  Resolve with:\n");
  go::Printf("    qov runtime gate-resolve <id> --approve\n");
  go::Printf("    qov runtime gate-resolve <id> --reject --feedback \"reason\"\n");
}

void printMessages(thin::Input& in, const std::vector<models::RuntimeMessage>& messages) {
  if (messages.empty()) {
    go::Printf("  No agent messages yet.\n");
    return;
  }
  go::Printf("  AGENT MESSAGES (project %d, last %d)\n\n", in.number64("project"), in.number64("limit"));
  for (const auto& m : messages) {
    go::Printf("  %s  [%s]  %s → %s\n", clock(m.timestamp), m.kind, agentLabel(m.from_agent_id),
               agentLabel(m.to_agent_id, "all"));
    if (!m.subject.empty()) go::Printf("         Subject: %s\n", m.subject);
    if (!m.body.empty()) go::Printf("         %s\n", cutBytes(m.body, 100));
    go::Printf("\n");
  }
}

// Exactly one of --approve and --reject must be set, and both checks run before any server call.
// The feedback text is sent in either case and may be empty.
Status gateResolve(thin::Input& in) {
  const bool approve = in.yes("approve"), reject = in.yes("reject");
  if (!approve && !reject) return Error("specify --approve or --reject");
  if (approve && reject) return Error("cannot both approve and reject");
  const std::string feedback = in.text("feedback");
  // A failing call's status is returned unchanged, so nothing after it is printed.
  if (Status s = in.call(api::ResolveGate, in.arg(0), approve, feedback); !s) return s;
  if (approve) {
    go::Printf("  ✅ Gate %s approved\n", in.arg(0));
  } else {
    go::Printf("  ❌ Gate %s rejected: %s\n", in.arg(0), feedback);
  }
  return {};
}

// When both flags are given, --enable decides, because --disable is only read when --enable is
// off.
Status gateConfig(thin::Input& in) {
  const bool enable = in.yes("enable");
  if (!enable && !in.yes("disable")) return Error("specify --enable or --disable");
  // A timeout of zero or less sends no auto-approve value. A positive one is cut to whole seconds
  // before it is sent, so 12.7 sends 12.
  const double after = in.command().GetFloat64("auto-approve");
  std::optional<int64_t> sent;
  if (after > 0) sent = static_cast<int64_t>(after);
  const int64_t project = in.number64("project");
  if (Status s = in.call(api::ConfigureGate, project, in.arg(0), enable, sent); !s) return s;
  go::Printf("  ✓ Gate '%s' %s for project %d\n", in.arg(0), std::string(enable ? "enabled" : "disabled"), project);
  if (sent) go::Printf("    Auto-approve after: %.0fs\n", after);
  return {};
}

}  // namespace

// Registers the `runtime` group. Each thin::Row pairs a server call with a failure format and, for
// rows that show data, a printer that receives the decoded result.
void addRuntimeCommands(Command& root) {
  Command& rt = root.add({
      .use = "runtime",
      .short_help = "Inspect the agent runtime — audit, memory, lessons, gates, messages",
      .long_help = kRuntimeLong,
  });
  // This is a persistent flag, so every subcommand below inherits --project, with 1 as its
  // default.
  rt.add_persistent_flag(flags::Int64("project", "Project ID", 1));
  // The rows share this reader by capture so that each one reads --project the same way.
  auto project = [](thin::Input& in) { return in.number64("project"); };
  thin::add(rt, {
                    thin::Row<models::AuditSummary>{
                        .use = "summary",
                        .short_help = "Show per-agent credit and action summary",
                        .args = NoArgs,
                        .call = [project](thin::Input& in) { return in.call(api::GetAuditSummary, project(in)); },
                        .fails = "failed to get summary: %w",
                        .print = printSummary,
                    },
                    thin::Row<std::vector<models::AuditEntry>>{
                        .use = "audit",
                        .short_help = "Show recent audit trail entries",
                        .args = NoArgs,
                        .flags = {flags::Int64("limit", "Number of entries to show", 20)},
                        .call =
                            [project](thin::Input& in) {
                              // The --limit flag belongs to this row alone; `messages` declares
                              // its own, with a default of 30 instead of 20.
                              return in.call(api::GetAuditEntries, project(in), in.number64("limit"));
                            },
                        .fails = "failed to get audit: %w",
                        .print = printAudit,
                    },
                    thin::Row<models::MemorySnapshot>{
                        .use = "memory",
                        .short_help = "Show shared memory snapshot",
                        .args = NoArgs,
                        .call = [project](thin::Input& in) { return in.call(api::GetMemorySnapshot, project(in)); },
                        .fails = "failed to get memory: %w",
                        .print = printMemory,
                    },
                    thin::Row<models::ProjectNotes>{
                        .use = "project-notes",
                        .short_help = "Show persistent project memory (task history, file manifest)",
                        .args = NoArgs,
                        .call = [project](thin::Input& in) { return in.call(api::GetProjectNotes, project(in)); },
                        .fails = "failed to get project memory: %w",
                        .print = printNotes,
                    },
                    thin::Row<std::vector<models::Lesson>>{
                        .use = "lessons",
                        .short_help = "Show learned lessons from past executions",
                        .args = NoArgs,
                        .call = [project](thin::Input& in) { return in.call(api::GetLessons, project(in)); },
                        .fails = "failed to get lessons: %w",
                        .print = printLessons,
                    },
                    thin::Row<models::GateStatus>{
                        .use = "gates",
                        .short_help = "Show gate configuration and pending approvals",
                        .args = NoArgs,
                        .call = [project](thin::Input& in) { return in.call(api::GetGateStatus, project(in)); },
                        .fails = "failed to get gates: %w",
                        .print = printGates,
                    },
                    thin::Row<void>{
                        .use = "gate-resolve <request-id>",
                        .short_help = "Approve or reject a pending gate request",
                        .args = ExactArgs(1),
                        .flags = {flags::Bool("approve", "Approve the gate request"),
                                  flags::Bool("reject", "Reject the gate request"),
                                  flags::String("feedback", "Feedback for rejection")},
                        .call = gateResolve,
                        .fails = "failed to resolve gate: %w",
                    },
                    thin::Row<void>{
                        .use = "gate-config <gate-type>",
                        .short_help = "Enable or disable a gate (design_review, code_review, deploy_approval, qa_approval)",
                        .args = ExactArgs(1),
                        .flags = {flags::Bool("enable", "Enable the gate"), flags::Bool("disable", "Disable the gate"),
                                  flags::Float64("auto-approve", "Auto-approve timeout in seconds (0=manual)", 0)},
                        .call = gateConfig,
                        .fails = "failed to configure gate: %w",
                    },
                    thin::Row<std::vector<models::RuntimeMessage>>{
                        .use = "messages",
                        .short_help = "Show agent-to-agent messages",
                        .args = NoArgs,
                        .flags = {flags::Int64("limit", "Number of messages to show", 30)},
                        .call =
                            [project](thin::Input& in) {
                              return in.call(api::GetMessages, project(in), in.number64("limit"));
                            },
                        .fails = "failed to get messages: %w",
                        .print = printMessages,
                    },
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
                              // The notice is printed before the call, so it appears even when the
                              // call fails.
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
