// `qov setup`, the server's tool check and installs, the chat's first-run notice and the pre-run's one line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cmd/chat.h"
#include "cmd/command.h"
#include "cmd/loose.h"
#include "cmd/root.h"
#include "cmd/server.h"
#include "cmd/setup.h"
#include "internal/api/operation.h"
#include "internal/config/config.h"
#include "internal/permissions/permissions.h"
#include "internal/repl/mask.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::cmd {

// Read again on every loop of waitComponent, where it is capped by the time left before the
// deadline. Setting it lower shortens each pause from the next poll on.
std::chrono::milliseconds componentPollInterval{3000};

namespace {

const char* kSetupCommandLong =
    "Checks this computer for Qov: the system checks, then every tool Qov's work uses (Node.js, the video\n"
    "tools, the game tools, the browser for checking sites, the Claude and ChatGPT apps), each tested once.\n"
    "\n"
    "  qov setup                 check everything\n"
    "  qov setup --fix           install every required tool that is missing or broken\n"
    "  qov setup --fix node      install the named tools (optional ones too)\n"
    "  qov setup --for games     only what making games needs\n"
    "\n"
    "Qov installs the tools into its own folder (no administrator rights). What only you can install\n"
    "(Xcode, Android Studio, Ollama) is shown with its download link.";

// Joins `unit` n times, so n of zero or less gives the empty string. It repeats a string rather
// than a char because the rule line uses a multi-byte box-drawing character.
std::string repeatSetup(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Flushes after each write so that progress lines appear before the long waits on the server: up
// to 300 s for the components check, and up to installWait for each install.
void writeSetup(std::ostream& out, const std::string& text) { out << text << std::flush; }

// A tool is ready only when the server reports both flags true. Installed without runs is shown as
// broken, and not installed is shown as missing.
bool readyAndRuns(const Json& component) { return loose::yes(component, "installed") && loose::yes(component, "runs"); }

}  // namespace

std::string dim(std::string_view text) {
  // The faint and reset escape codes are added only when standard output is a terminal. Piped
  // output stays plain, and the test is on stdout whatever stream the caller writes to.
  if (::isatty(STDOUT_FILENO) == 0) return std::string(text);
  return "\x1b[2m" + std::string(text) + "\x1b[0m";
}

// ---- the server's tool check -----------------------------------------------------------------------------------------

Result<Json> setupComponents(const api::Client& c, std::ostream& out, const std::vector<std::string>& goals) {
  std::string path = "/assistant/components-check";
  // With no goals the path carries no query. Otherwise the goals are joined with commas and
  // escaped as one value: {web, games} becomes web,games before escaping.
  if (!goals.empty()) {
    std::string joined;
    for (size_t i = 0; i < goals.size(); ++i) joined += (i > 0 ? "," : "") + goals[i];
    path += "?goals=" + api::QueryEscape(joined);
  }
  // The server tests each tool once, so this request allows 300 s. Any failure, including that
  // time-out, returns before anything is printed.
  auto check = api::Send(c.WithTimeout(std::chrono::seconds(300)), api::Request::Get(path), api::AnyValue());
  if (!check) return check.error();
  std::string s = "  Tools\n";
  for (const Json& comp : loose::objects(*check, "components")) {
    std::string state = "missing";
    if (readyAndRuns(comp)) {
      state = "ready";
    } else if (loose::yes(comp, "installed")) {
      state = "broken";
    }
    std::string name = loose::text(comp, "name");
    if (loose::yes(comp, "optional")) name += " (optional)";
    // The name and the masked detail are clipped to 32 and 60 columns so that each row stays on
    // one line.
    s += go::Sprintf("    %-8s %-32s %s\n", state, go::Clip(name, 32), go::Clip(repl::Mask(loose::text(comp, "detail")), 60));
  }
  // The summary follows the server's overall ready flag, not the rows above. Without that flag, no
  // line is added.
  if (loose::yes(*check, "ready")) s += "  Ready: every tool your work needs is installed and runs.\n";
  writeSetup(out, s);
  // The whole answer is returned so that setupFix can reuse its component list and runSetup can
  // read its ready flag.
  return *check;
}

std::pair<std::string, std::string> waitComponent(const api::Client& c, const std::string& id,
                                                  std::chrono::milliseconds timeout, const Clock& clock) {
  const auto deadline = clock.now() + timeout;
  const api::Client poll = c.WithTimeout(std::chrono::seconds(120));
  // Polls the component list until the job for `id` leaves the running state or the deadline
  // passes. A failed request is ignored and tried again after the pause.
  while (clock.now() < deadline) {
    auto jobs = api::Send(poll, api::Request::Get("/assistant/components"), api::AnyValue());
    if (jobs) {
      for (const Json& comp : loose::objects(*jobs, "components")) {
        const Json& job = loose::member(comp, "job");
        // Other ids, and a component without a job object, are skipped. If the id never shows up,
        // the loop runs until the time-out.
        if (loose::text(comp, "id") != id || !job.is_object()) continue;
        const std::string state = loose::text(job, "state");
        // Any state other than running ends the wait, so done, a failure or an unknown state is
        // returned as it stands.
        if (state != "running") return {state, loose::text(job, "detail")};
      }
    }
    // Sleeps the shorter of the interval and the time left plus 1 ms. With 2 s left and a 3 s
    // interval it sleeps 2001 ms, so the next clock check already sees the deadline passed.
    clock.sleep_for(std::min<std::chrono::milliseconds>(
        componentPollInterval,
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now() + std::chrono::milliseconds(1))));
  }
  return {"timed out", "still installing; check again with qov setup"};
}

Result<int> setupFix(const api::Client& c, std::ostream& out, const std::vector<std::string>& ids,
                     const std::vector<std::string>& goals, std::chrono::milliseconds installWait) {
  auto check = setupComponents(c, out, goals);
  if (!check) return check.error();
  const std::vector<Json> components = loose::objects(*check, "components");
  // Named ids are used as given, optional tools included. Only when no ids are named does it take
  // every required tool that is not ready.
  std::vector<std::string> todo = ids;
  if (todo.empty()) {
    for (const Json& comp : components) {
      if (!loose::yes(comp, "optional") && !readyAndRuns(comp)) todo.push_back(loose::text(comp, "id"));
    }
  }
  // Returns 0 after the table has been printed and before any install request is sent.
  if (todo.empty()) {
    writeSetup(out, "  Nothing to install.\n");
    return 0;
  }
  // Counts each tool that still needs the user: unknown ids, installs that could not start,
  // installs ending in anything but done, and tools only the user can install.
  int count = 0;
  for (const std::string& id : todo) {
    // Ids are matched against the check's list, so an id the server does not list is reported and
    // counted without any request.
    auto found = std::find_if(components.begin(), components.end(),
                              [&](const Json& comp) { return loose::text(comp, "id") == id; });
    if (found == components.end()) {
      writeSetup(out, go::Sprintf("  %s: no such tool here\n", id));
      ++count;
      continue;
    }
    const Json& comp = *found;
    // Only tools the server can install are posted. The install runs on the server, and its
    // outcome is learned by polling through waitComponent on the steady clock.
    if (loose::yes(comp, "can_install")) {
      writeSetup(out, go::Sprintf("  Installing %s...\n", loose::text(comp, "name")));
      Status started = api::Send(c, api::Request::Post(api::PathOf("/assistant/components/{}/install", id)));
      if (!started) {
        writeSetup(out, go::Sprintf("    could not start: %s\n", friendlyErr(started.error())));
        ++count;
        continue;
      }
      auto [state, detail] = waitComponent(c, id, installWait);
      writeSetup(out, go::Sprintf("    %s %s\n", state, go::Clip(repl::Mask(detail), 160)));
      if (state != "done") ++count;
    } else {
      // A tool the server cannot install is printed with its guide and any steps, one step per
      // line, and it is always counted.
      std::string s = go::Sprintf("  %s is installed by you: %s\n", loose::text(comp, "name"), loose::text(comp, "guide"));
      const Json& steps = loose::member(comp, "steps");
      if (steps.is_array()) {
        for (const Json& step : steps) s += go::Sprintf("    %v\n", step);
      }
      writeSetup(out, s);
      ++count;
    }
  }
  return count;
}

// ---- machine checks ----------------------------------------------------------------------------------------------

void checkFirstRunPermissions(std::ostream& out) {
  const std::filesystem::path home = config::RuntimeHome();
  const std::filesystem::path marker = home / ".setup_done";
  struct stat st {};
  // Only the marker's existence is tested; its content is never read.
  if (::stat(marker.c_str(), &st) == 0) return;
  const permissions::Report report = permissions::Check();
  // Only missing required checks are listed. When the report is ok, nothing is printed, but the
  // marker below is still written.
  if (!report.ok) {
    std::string s = go::Sprintf("\n  Qov first-run system check: %s\n\n", report.platform);
    for (const auto& check : report.checks) {
      if (!check.Granted && !check.Optional) s += go::Sprintf("  Missing: %s. %s\n", check.Name, check.FixHint);
    }
    s += "\n  Run 'qov setup' for full details.\n\n";
    writeSetup(out, s);
  }
  // Written whatever the checks found, so the notice shows once per runtime home.
  std::error_code ec;
  // Errors from these filesystem calls land in ec and are ignored. If the home cannot be made, no
  // marker is written and the notice shows again on the next run.
  std::filesystem::create_directories(home, ec);
  if (std::filesystem::is_directory(home, ec)) {
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << "ok";
    std::filesystem::permissions(marker, std::filesystem::perms(0644), ec);
  }
}

void checkFirstRunPermissions() { checkFirstRunPermissions(std::cout); }

void preRunPermissionNotice() {
  const permissions::Report report = permissions::Check();
  const int n = report.NeedAttention();
  // Stays silent when the report is ok or nothing needs attention. It writes to standard error so
  // that standard output stays free for the command itself.
  if (report.ok || n == 0) return;
  std::fprintf(stderr, "\n  %d check(s) need attention. Run 'qov setup' for details.\n\n", n);
}

// ---- the command -------------------------------------------------------------------------------------------------

Status runSetup(Command& cmd, const Args& names) {
  std::ostream& out = std::cout;
  const bool fix = cmd.GetBool("fix");
  const std::vector<std::string> goals = cmd.GetStrings("for");

  const permissions::Report report = permissions::Check();
  // A heading underlined with 50 box-drawing characters. After it, each check prints in one of
  // three forms: ok with its description, optional with its fix hint, or missing with both.
  std::string s = go::Sprintf("\n  Qov system check: %s\n  %s\n", report.platform, repeatSetup("\u2500", 50));
  for (const auto& check : report.checks) {
    if (check.Granted) {
      s += go::Sprintf("  ok       %-28s %s\n", check.Name, dim(check.Description));
    } else if (check.Optional) {
      s += go::Sprintf("  optional %-28s %s\n", check.Name, dim(check.FixHint));
    } else {
      s += go::Sprintf("  missing  %-28s %s\n", check.Name, dim(check.Description));
      s += go::Sprintf("           %s\n", check.FixHint);
    }
  }
  s += "\n";
  writeSetup(out, s);

  auto manager = getServerManager();
  // Naming any tool implies --fix. Installing first requires the server to run, and a failure to
  // start it ends the command with that error.
  const bool install = fix || !names.empty();
  if (install) {
    if (Status st = manager->EnsureRunning(); !st) return st;
  }
  // The error from buildConfig is dropped, so the client uses whatever BaseURL cfg holds
  // afterwards.
  config::Config cfg;
  (void)buildConfig(cfg);
  const api::Client client = api::Client::New(cfg.BaseURL());

  bool tools = false;
  // Without a healthy server the tool check is skipped and tools is set to true, so in that case
  // only the system checks decide the exit status.
  if (!manager->IsHealthy()) {
    writeSetup(out,
          "  The tools are checked by the Qov server, which is not running.\n"
          "  Start it with: qov server start   (or run: qov setup --fix)\n");
    tools = true;
  } else if (install) {
    // After installing, the table is printed again to show the final states. Tools pass only when
    // the server says ready and nothing is left: a left of 1 fails even if the re-check reports
    // ready.
    auto left = setupFix(client, out, names, goals);
    if (!left) return left.error();
    writeSetup(out, "\n");
    auto check = setupComponents(client, out, goals);
    if (!check) return check.error();
    tools = loose::yes(*check, "ready") && *left == 0;
    if (*left > 0) writeSetup(out, go::Sprintf("  %d tool(s) were not installed; see above.\n", *left));
  } else {
    auto check = setupComponents(client, out, goals);
    if (!check) return check.error();
    tools = loose::yes(*check, "ready");
    if (!tools) writeSetup(out, "  qov setup --fix installs what is missing.\n");
  }
  writeSetup(out, "\n");
  // The macOS permission hint is added only when some system check failed on that platform.
  if (!report.ok && report.platform == "macOS") {
    writeSetup(out,
          "  To grant macOS permissions: System Settings, Privacy and Security; grant\n"
          "  Accessibility, Automation and Full Disk Access to your terminal, then run qov setup again.\n");
  }
  // Exits with status 1 when either the system checks or the tools are not complete.
  if (!report.ok || !tools) return exitError(1, "setup is not complete");
  writeSetup(out, "  Qov is ready.\n");
  return {};
}

void addSetupCommand(Command& root) {
  // ArbitraryArgs lets any number of tool ids follow `setup`; they arrive in runSetup as names.
  root.add({
      .use = "setup [component ...]",
      .short_help = "Check what Qov needs on this computer; --fix installs the tools",
      .long_help = kSetupCommandLong,
      .args = ArbitraryArgs,
      .flags =
          {
              flags::Bool("fix", "Install the missing tools"),
              flags::Strings("for", "Only what this work needs: web, apple_apps, android, games, sales, local_ai"),
          },
      .run = runSetup,
  });
}

}  // namespace qov::cmd
