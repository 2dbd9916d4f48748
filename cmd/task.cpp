/*
 * Sends a task to a project's agent team over the activity feed and prints the agents' events
 * until the task completes, the feed ends or a time limit passes. Both commands connect with
 * api::Connect and hold a FeedCloser so the socket closes on every return. They send a run_task
 * message and hand followFeed a handler that prints each event and returns a status when the
 * follow should stop. runTask can pause for clarification, reading one answer per question and
 * resending the task with the answers appended. quickStart first creates the project with
 * api::QuickStart and, after completion, deploys to any target other than local.
 */
#include "cmd/task.h"

#include <sys/stat.h>

#include <map>

#include "cmd/root.h"
#include "internal/api/agents.h"
#include "internal/api/deploy.h"
#include "lib/go/fmt.h"
#include "lib/go/time.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

const char* kTaskLong =
    "Send a task to the active agent team of a project and stream the real-time activity feed.\n"
    "\n"
    "All agents in the team work on the task in their defined execution order.\n"
    "The command connects via WebSocket and streams agent activity (thinking, speaking,\n"
    "task completion) until the task is done or one of two limits hits:\n"
    "  --timeout       hard cap on total wall-clock time (default 4h)\n"
    "  --idle-timeout  cap on silence between events (default 30m)\n"
    "\n"
    "Server-side work continues even if the CLI disconnects — you can re-attach later\n"
    "via the Kanban or the macOS app's activity feed.\n"
    "\n"
    "If the project has deploy channels configured and a QA agent approves the build,\n"
    "deployment happens automatically after the task completes.";

const char* kTaskExample =
    "  qov task \"Implement the login screen\" --project 1\n"
    "  qov task \"Fix the crash on startup\" --project 2 --timeout 2h\n"
    "  qov task \"Generate the full level set\" --project 3 --idle-timeout 1h";

const char* kQuickStartLong =
    "Analyzes your prompt, selects the best team template and LLM model,\n"
    "creates the project, sends the task, and streams the activity feed — all in one command.\n"
    "\n"
    "The system auto-detects project type (web, iOS, ML, etc.) from your prompt\n"
    "and picks the matching team template.";

const char* kQuickStartExample =
    "  qov quickstart \"Build a portfolio website with dark theme\"\n"
    "  qov quickstart \"iOS todo list app with SwiftUI\" --target testflight\n"
    "  qov quickstart \"Landing page for my startup\" --target github --repo owner/repo\n"
    "  qov quickstart \"Image classifier for cats and dogs\" --target local";

// Flag-bound globals read by the run lambdas; a project of 0 means --project was not given, and
// the duration defaults equal the flag defaults.
int64_t gTaskProject = 0;
std::chrono::nanoseconds gTimeout = std::chrono::hours(4);
std::chrono::nanoseconds gIdle = std::chrono::minutes(30);

std::string gTarget = "local";
// Empty means the flag was not given; quickStart leaves such settings out of the request.
std::string gRepo, gRecipients, gBundleID, gWorkflow, gModels;

// Closes the feed on every way out.
struct FeedCloser {
  api::WSClient& client;
  ~FeedCloser() { client.Close(); }
};

// The same message serves the first send and the resend after clarification, so the answers travel
// inside the task text itself.
Json runTaskMessage(const std::string& task) { return Json{{"type", "run_task"}, {"task", task}, {"direct", true}}; }

// One line of `in` up to its line break (not kept); the end of input before the break is an error ("EOF").
Result<std::string> readLine(std::FILE* in) {
  std::string line;
  for (;;) {
    int c = std::fgetc(in);
    // ferror separates a failed read from a plain end; a last line without a line break is dropped
    // and reported as "EOF", so a partial answer is never accepted.
    if (c == EOF) return Error(std::ferror(in) ? "read error" : "EOF");
    if (c == '\n') return line;
    line.push_back(static_cast<char>(c));
  }
}

// The clarification step: the questions asked one by one and the task sent again with the answers.
Status clarify(const TaskIO& io, api::WSClient& client, const api::ActivityEvent& ev, const std::string& typed) {
  // Without a terminal nothing is read: the questions are printed so the user can put answers into
  // the prompt, and the follow ends with this error.
  if (!io.terminal) {
    io.out.printf("\n🤔 Qov needs clarification (%s) but stdin is not a TTY — aborting.\n", ev.Reason);
    // Questions are numbered from 1, so the first prints as Q1.
    for (size_t i = 0; i < ev.Questions.size(); ++i) io.out.printf("  Q%d: %s\n", i + 1, ev.Questions[i]);
    return Error(
        "clarification required but no interactive terminal — re-run from a real shell or pass answers in the "
        "prompt as [clarification: q → a]");
  }
  io.out.printf("\n🤔 Qov needs clarification (%s):\n", ev.Reason);
  if (!ev.CandidateFiles.empty()) {
    io.out.write("  Candidate files:\n");
    for (const auto& f : ev.CandidateFiles) io.out.printf("    • %s\n", f);
  }
  // The server's copy of the prompt is preferred, falling back to the typed task only when it is
  // empty. Example: prompt "Fix crash", question "Which screen?", answer "  login " gives "Fix
  // crash\n[clarification: Which screen? → login]".
  std::string text = ev.OriginalPrompt.empty() ? typed : ev.OriginalPrompt;
  for (size_t i = 0; i < ev.Questions.size(); ++i) {
    io.out.printf("\n  Q%d: %s\n  > ", i + 1, ev.Questions[i]);
    auto answer = readLine(io.in);
    // A failed read or an end of input stops the whole command; answers gathered so far are not
    // sent.
    if (!answer) return go::Errorf("could not read clarification answer: %w", answer.error());
    text += "\n[clarification: " + ev.Questions[i] + " → " + py::strip(*answer) + "]";
  }
  io.out.write("\n  Resuming task with answers…\n");
  // After the resend the follow loop keeps running, so the resumed run's events arrive on the same
  // feed.
  if (Status s = client.SendJSON(runTaskMessage(text)); !s) {
    return go::Errorf("failed to resend task with answers: %w", s.error());
  }
  return {};
}

// An empty --target falls back to "local", which also turns the deploy step off.
std::string targetOf(const std::string& flag) { return flag.empty() ? "local" : flag; }

}  // namespace

// Both deadlines are measured from a single reading of the clock; the total deadline never moves,
// and the idle one moves on each event.
Status followFeed(api::WSClient& client, const Clock& clock, std::chrono::nanoseconds total,
                  std::chrono::nanoseconds idle, const FollowTexts& texts, const FollowHandler& handler) {
  const auto start = clock.now();
  const auto total_deadline = start + std::chrono::duration_cast<Clock::time_point::duration>(total);
  auto idle_deadline = start + std::chrono::duration_cast<Clock::time_point::duration>(idle);
  api::ActivityEvent ev;
  for (;;) {
    // Each wait ends at the earlier deadline. Example: total 4h, idle 30m, start at 0: the first
    // wait ends at 30m at the latest; an event at 10m moves the idle deadline to 40m.
    switch (client.Wait(clock, std::min(total_deadline, idle_deadline), ev)) {
      case api::WSClient::Wake::Ended:
        return Error(texts.closed);
      case api::WSClient::Wake::Deadline:
        // When both limits have passed, the total text wins. Example: total 1h, idle 30m, last
        // event at 45m: the idle deadline is 75m, the wait ends at 60m, and the total text is
        // returned.
        return Error(clock.now() >= total_deadline ? texts.total : texts.idle);
      case api::WSClient::Wake::Event:
        break;
    }
    // The idle deadline is restarted before the handler runs, so time the handler spends (such as
    // waiting for clarification answers) counts against the next idle window.
    idle_deadline = clock.now() + std::chrono::duration_cast<Clock::time_point::duration>(idle);
    if (ev.Type == "error") {
      return Error(ev.Message.empty() ? std::string("the server cannot run this task") : ev.Message);
    }
    // Any status from the handler ends the follow, success included; nullopt waits for the next
    // event.
    if (auto end = handler(ev)) return *end;
  }
}

bool stdinIsTerminal(std::FILE* in) {
  struct stat st {};
  // If fstat fails, the input is treated as a terminal; otherwise only a character device counts,
  // so pipes and regular files do not.
  if (::fstat(fileno(in), &st) != 0) return true;
  return S_ISCHR(st.st_mode);
}

Status runTask(const TaskIO& io, std::string_view ws, int64_t project, const std::string& task,
               std::chrono::nanoseconds total, std::chrono::nanoseconds idle) {
  // The client lives inside conn; closer is declared after it and is destroyed first, so Close
  // runs while the client still exists.
  auto conn = api::Connect(ws, project);
  if (!conn) return go::Errorf("failed to connect: %w", conn.error());
  api::WSClient& client = **conn;
  FeedCloser closer{client};
  io.out.printf("Sending task to project %d: %q\n", project, task);
  io.out.printf("limits: total=%s idle=%s\n\n", go::FormatDuration(total), go::FormatDuration(idle));
  // A failed send returns before any follow, and the closer still closes the feed.
  if (Status s = client.SendJSON(runTaskMessage(task)); !s) return go::Errorf("failed to send task: %w", s.error());
  // The texts are given in FollowTexts field order: total limit, idle limit, feed closed.
  const FollowTexts texts{
      go::Sprintf("task hit hard timeout %s (server-side task may still be running)", go::FormatDuration(total)),
      go::Sprintf("no event in %s — disconnecting (server-side task may still be running)", go::FormatDuration(idle)),
      "connection closed unexpectedly (server-side task may still be running — check Kanban)"};
  // task_complete ends with success. Speaking and thinking events are printed, and clarification
  // is handled in place, ending the follow only when it fails. Every other event type is passed
  // over.
  return followFeed(client, io.clock, total, idle, texts, [&](const api::ActivityEvent& ev) -> std::optional<Status> {
    if (ev.Type == "task_complete") {
      io.out.printf("\n✓ Task complete: %s\n", ev.Message);
      return Status{};
    }
    if (ev.Type == "agent_speaking") {
      io.out.printf("  ● %s: %s\n", ev.AgentName, ev.Message);
    } else if (ev.Type == "agent_thinking") {
      io.out.printf("  ◔ %s is thinking...\n", ev.AgentName);
    } else if (ev.Type == "clarification_needed") {
      // The typed task is the fallback text when the event carries no original prompt.
      if (Status s = clarify(io, client, ev, task); !s) return s;
    }
    return std::nullopt;
  });
}

namespace {

// The prompt is the single argument or one line typed on standard input. The limits are fixed at
// kQuickStartTotal and kQuickStartIdle instead of coming from flags.
Status quickStart(const TaskIO& io, const config::Config& cfg, const Args& args) {
  api::Client c = api::Client::New(cfg.BaseURL());
  std::string prompt;
  if (!args.empty()) {
    prompt = args[0];
  } else {
    io.out.write("Enter your project description (what do you want to build?):\n> ");
    std::string line;
    bool any = false;
    // Unlike readLine, a last line without a line break is accepted as the prompt.
    for (int ch; (ch = std::fgetc(io.in)) != EOF && ch != '\n';) {
      line.push_back(static_cast<char>(ch));
      any = true;
    }
    // This fails only when nothing was read and the input ended or failed; a bare Enter passes
    // here and is refused below as an empty prompt.
    if (!any && (std::feof(io.in) || std::ferror(io.in))) return Error("failed to read prompt");
    prompt = line;
  }
  // A prompt of only white space is refused before any request is made.
  if (py::strip(prompt).empty()) return Error("prompt is required");
  std::map<std::string, std::string> settings;
  // Only non-empty flags enter settings, under the server's key names; --repo owner/repo alone
  // gives {"github_repo": "owner/repo"}.
  for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"github_repo", &gRepo},
                                   {"email_recipients", &gRecipients},
                                   {"testflight_bundle_id", &gBundleID},
                                   {"workflow_mode", &gWorkflow},
                                   {"model_tier", &gModels}}) {
    if (!value->empty()) settings[key] = *value;
  }
  const std::string target = targetOf(gTarget);
  io.out.printf("\n⚡ QuickStart\n  Prompt: %s\n  Target: %s\n\n", prompt, target);
  auto made = api::QuickStart(c, prompt, target, settings);
  if (!made) return go::Errorf("quickstart failed: %w", made.error());
  io.out.printf("  ✓ Project created (#%d)\n", made->project_id);
  io.out.printf("  ✓ Detected type: %s\n", made->detected_type);
  io.out.printf("  ✓ Team: %s\n", made->team_template_name);
  io.out.printf("  ✓ Model: %s/%s\n", made->model_provider, made->model_name);
  io.out.printf("  ✓ Agents: %d\n", made->agents.size());
  for (const auto& a : made->agents) io.out.printf("    %s %s (%s)\n", a.RoleEmoji(), a.name, a.role);
  io.out.write("\n  Connecting and sending task...\n");

  // The feed is opened for the project that the quickstart call just created.
  auto conn = api::Connect(cfg.WSURL(), made->project_id);
  if (!conn) return go::Errorf("failed to connect WebSocket: %w", conn.error());
  api::WSClient& client = **conn;
  FeedCloser closer{client};
  // The prompt itself is sent as the task.
  if (Status s = client.SendJSON(runTaskMessage(prompt)); !s) return go::Errorf("failed to send task: %w", s.error());
  // The limits printed here and in the texts are fixed strings, separate from the constants passed
  // to followFeed.
  io.out.write("  Task sent. Streaming activity (idle-timeout 30m, hard cap 4h)...\n\n");
  const FollowTexts texts{"task hit hard cap 4h (server-side task may still be running)",
                          "no event in 30m — disconnecting (server-side task may still be running)",
                          "connection closed unexpectedly (server-side task may still be running)"};
  // The id is copied out so the handler does not reach into made.
  const int64_t project = made->project_id;
  return followFeed(client, io.clock, kQuickStartTotal, kQuickStartIdle, texts,
                    [&](const api::ActivityEvent& ev) -> std::optional<Status> {
                      if (ev.Type == "task_complete") {
                        io.out.printf("\n  ✓ Task complete: %s\n", ev.Message);
                        // Deploy runs only after completion and only for a non-local target. Its
                        // outcome is printed, and the command ends with success whether or not the
                        // deploy worked.
                        if (target != "local") {
                          io.out.printf("\n  Deploying to %s...\n", target);
                          auto r = api::TriggerDeploy(c, project, target);
                          if (!r) {
                            io.out.printf("  ✗ Deploy failed: %s\n", r.error().message());
                          } else if (r->success) {
                            io.out.printf("  ✓ %s\n", r->message);
                            if (!r->url.empty()) io.out.printf("  URL: %s\n", r->url);
                          } else {
                            io.out.printf("  ✗ %s\n", r->message);
                          }
                        }
                        return Status{};
                      }
                      // Partial speaking events are skipped, so only finished messages print; tool
                      // events, which runTask ignores, are shown here.
                      if (ev.Type == "agent_speaking" && !ev.Partial) {
                        io.out.printf("  ● %s: %s\n", ev.AgentName, ev.Message);
                      } else if (ev.Type == "agent_thinking") {
                        io.out.printf("  ◔ %s is thinking...\n", ev.AgentName);
                      } else if (ev.Type == "agent_tool") {
                        io.out.printf("  ⚙ %s: %s\n", ev.AgentName, ev.Message);
                      }
                      return std::nullopt;
                    });
}

}  // namespace

// Both run lambdas build the configuration, then run with stdout as output and stdin as input,
// checking whether stdin is a terminal.
void addTaskCommands(Command& root) {
  root.add({
      .use = "task <description>",
      .short_help = "Send a task to the active team and stream the activity feed",
      .long_help = kTaskLong,
      .example = kTaskExample,
      .args = MinimumNArgs(1),
      .flags = {flags::Int64("project", "Project ID to send the task to").Bind(&gTaskProject),
                flags::Duration("timeout", "Total wall-clock cap (e.g. 30m, 2h, 4h)", std::chrono::hours(4))
                    .Bind(&gTimeout),
                flags::Duration("idle-timeout", "Disconnect if no event for this duration (e.g. 10m, 30m, 1h)",
                                std::chrono::minutes(30))
                    .Bind(&gIdle)},
      .run = [](Command&, const Args& args) -> Status {
        // The project check comes first, so a missing --project fails before any configuration is
        // read.
        if (gTaskProject == 0) return Error("--project is required");
        auto cfg = buildConfig();
        if (!cfg) return cfg.error();
        FileOutput out(stdout);
        TaskIO io{out, stdin, stdinIsTerminal(stdin)};
        // The arguments are joined with single spaces: `qov task Fix the crash --project 1` sends
        // "Fix the crash".
        return runTask(io, cfg->WSURL(), gTaskProject, py::join(" ", args), gTimeout, gIdle);
      },
  });
  root.add({
      .use = "quickstart [prompt]",
      .short_help = "Create a project from a prompt with zero configuration",
      .long_help = kQuickStartLong,
      .example = kQuickStartExample,
      .args = MaximumNArgs(1),
      .flags = {flags::String("target", "Deploy target: local, github, testflight, email", "local").Bind(&gTarget),
                flags::String("repo", "GitHub repo (owner/repo) for github target").Bind(&gRepo),
                flags::String("recipients", "Email recipients for email target").Bind(&gRecipients),
                flags::String("bundle-id", "Bundle ID for testflight target").Bind(&gBundleID),
                flags::String("workflow", "Workflow mode: supervised (default) or autonomous").Bind(&gWorkflow),
                flags::String("models", "Model level: flagship, balanced (default), or economy").Bind(&gModels)},
      .run = [](Command&, const Args& args) -> Status {
        // No project is required here; quickStart creates one, and MaximumNArgs(1) means a
        // multi-word prompt must be quoted.
        auto cfg = buildConfig();
        if (!cfg) return cfg.error();
        FileOutput out(stdout);
        TaskIO io{out, stdin, stdinIsTerminal(stdin)};
        return quickStart(io, *cfg, args);
      },
  });
}

}  // namespace qov::cmd
