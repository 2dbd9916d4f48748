// What lets scheduled agents run while the desktop app is closed, step by step with a fix for each gap: the
// background server, schedules switched on and kept on, a lasting Claude login, a way for results to reach the user,
// and (on a Mac) a machine that stays awake. The two macOS commands each run under a 5-second cap that ends the
// child's whole process group.
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/assistant/notify_channels/notify_channels.h"
#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/proposals.h"
#include "core/voice_console/session/session.h"
#include "lib/process.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents {

namespace {

namespace nc = core::assistant::notify_channels;
using internal::get_or;

// The server counts as running when this label appears anywhere in the text that `launchctl list`
// prints.
constexpr const char* kLaunchdLabel = "com.qov.voice-console";
constexpr auto kCommandCap = std::chrono::seconds(5);

// Guards only the override function; uname is called without it.
std::mutex mac_mu;
std::function<bool()>& mac_override() {
  static std::function<bool()> f;
  return f;
}

// The override is copied under the lock and called after releasing it, so a hook that blocks does
// not hold mac_mu. Without a hook, the uname system name "Darwin" decides.
bool is_mac() {
  std::function<bool()> f;
  {
    std::lock_guard<std::mutex> lock(mac_mu);
    f = mac_override();
  }
  if (f) return f();
  struct utsname u {};
  return ::uname(&u) == 0 && std::string(u.sysname) == "Darwin";
}

// What the command printed, or nothing when it could not start or ran past its cap. Its exit status is not read.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  // stderr is discarded, output is capped at 1 MiB, and a command past the 5-second cap gets a
  // 1-second grace before it is killed.
  qov::proc::Options o;
  o.argv = argv;
  o.stderr_to = qov::proc::Redirect::discard();
  o.timeout = kCommandCap;
  o.kill_grace = std::chrono::seconds(1);
  o.output_cap = 1024 * 1024;
  auto done = qov::proc::run(o);
  // A command that fails to start or times out yields nullopt. Invalid UTF-8 in the output is
  // replaced rather than refused.
  if (!done.ok() || done->timed_out) return std::nullopt;
  return py::decode_utf8(done->out, py::Errors::Replace);
}

// A step from a finding: true "ok", null "warn", false "todo"; an ok step has no fix.
Json report_step(const char* id, const char* title, const std::optional<bool>& found, const std::string& detail,
          const char* fix) {
  const char* state = !found ? "warn" : *found ? "ok" : "todo";
  return Json{{"id", id},
              {"title", title},
              {"state", state},
              {"detail", detail},
              {"fix", found && *found ? "" : fix}};
}

bool claude_token_available(const sdk::ModuleContext& ctx) {
  // A non-empty environment token wins. Otherwise the vault is asked, and any exception from it
  // counts as no token.
  const char* env = std::getenv("CLAUDE_CODE_OAUTH_TOKEN");
  if (env != nullptr && *env != '\0') return true;
  try {
    return !core::voice_console::session::vault_claude_token(ctx).empty();
  } catch (const std::exception&) {
    return false;
  }
}

Json claude_step(const sdk::ModuleContext& ctx) {
  const char* title = "Agents that think with Claude";
  const char* fix = "Open Settings, API Keys and press Connect my Claude plan once.";
  std::vector<std::string> names;
  for (const Json& s : _read(ctx)) {
    // Skips schedules switched off (`enabled` defaults to true when absent) and schedules with a
    // truthy `watch`; the rest are taken to use Claude.
    if (!sdk::py_truth(get_or(s, "enabled", true)) || sdk::py_truth(get_or(s, "watch", nullptr))) continue;
    names.push_back(py::str(get_or(s, "name", nullptr)));
  }
  // With no such schedule, the step is ok whatever the login state.
  if (names.empty()) return report_step("claude", title, true, "None scheduled: every scheduled job is a plain check.", fix);
  const bool token = claude_token_available(ctx);
  // With 5 names a to e, the detail reads "5 scheduled (a, b, c…). ".
  const std::vector<std::string> first(names.begin(), names.begin() + std::min<size_t>(3, names.size()));
  std::string detail = std::to_string(names.size()) + " scheduled (" + py::join(", ", first) +
                       (names.size() > 3 ? "…" : "") + "). ";
  detail += token ? "They log in with your saved long-lived token."
                  : "They use the login on this computer, which runs out in the background.";
  return report_step("claude", title, token ? std::optional<bool>(true) : std::nullopt, detail, fix);
}

Json sleep_step() {
  // Matches a line whose first word is "sleep" followed by a number. Only the first such line is
  // read; a number too large for int leaves minutes empty, which gives the warning below.
  static const py::re::Pattern line = py::re::compile(R"(^\s*sleep\s+(\d+))");
  std::optional<int64_t> minutes;
  if (const auto out = output_of({"pmset", "-g"})) {
    for (const std::string& l : py::splitlines(*out)) {
      if (auto m = line.match(l)) {
        try {
          minutes = py::int_(m->group(1));
        } catch (const py::OverflowError&) {
        }
        break;
      }
    }
  }
  const char* title = "The Mac stays awake";
  const char* fix = "System Settings, Energy: prevent sleep when the display is off, or use Qov Cloud.";
  if (!minutes) return report_step("sleep", title, std::nullopt, "Could not read the sleep setting.", fix);
  // A sleep value of 0 minutes means the machine never sleeps, the one case that is ok.
  if (*minutes == 0) return report_step("sleep", title, true, "This Mac does not go to sleep, so jobs run on time.", fix);
  return report_step("sleep", title, std::nullopt,
              "This Mac sleeps after " + std::to_string(*minutes) + " minutes: jobs wait until it wakes.", fix);
}

}  // namespace

// Passing an empty function restores the uname check.
void set_is_mac(std::function<bool()> f) {
  std::lock_guard<std::mutex> lock(mac_mu);
  mac_override() = std::move(f);
}

Json background_status(const sdk::ModuleContext& ctx) {
  const bool mac = is_mac();
  Json steps = Json::array();

  bool server = false;
  if (mac) {
    const auto out = output_of({"launchctl", "list"});
    server = out && out->find(kLaunchdLabel) != std::string::npos;
  }
  steps.push_back(report_step("server", "Qov keeps working in the background", server,
                       server ? "The Qov server keeps running after you close the app."
                              : "The server stops when the app closes.",
                       "Turn on Keep agents running in Settings (it installs Qov's background service)."));

  // Both must hold: a loop running now and the saved flag that turns it back on after a restart.
  const bool on = running() && saved_on(ctx);
  steps.push_back(report_step("schedules", "Scheduled agents are on", on,
                       on ? "On, and they come back on by themselves after a restart." : "Off: nothing runs at its time.",
                       "Turn schedules on, on this screen."));

  steps.push_back(claude_step(ctx));

  nc::_load(ctx);
  const bool telegram = _tg_ready(ctx);
  steps.push_back(report_step("messages", "Results reach you", telegram ? std::optional<bool>(true) : std::nullopt,
                       telegram ? "Telegram is set up." : "Only the Agents screen shows results.",
                       "Connect Telegram or the phone app under Notifications."));

  // The sleep step appears only on a Mac, so other systems report four steps.
  if (mac) steps.push_back(sleep_step());

  bool ready = true;
  // Only a full set of "ok" steps makes the status ready; a single warning, such as a Claude job
  // without a saved token, leaves it false.
  for (const Json& s : steps) ready = ready && s["state"] == "ok";
  return Json{{"steps", std::move(steps)}, {"ready", ready}};
}

}  // namespace core::assistant::timed_agents
