// `qov git`, `qov preview` and `qov safe-edit`: git in a project folder, the live preview server of a project, and
// Safe Edit Mode with its checkpoints, through the local server.
#include <ctime>
#include <string>
#include <utility>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/helpers.h"
#include "cmd/thin.h"
#include "internal/api/client.h"
#include "internal/api/projects.h"
#include "lib/go/fmt.h"
#include "lib/go/strconv.h"

namespace qov::cmd {

namespace {

using namespace std::chrono_literals;

// How long the commands that run builds, restores or tests on the server wait for its answer.
constexpr std::chrono::milliseconds kLongWait = 10min;
// A preview's dev server may take up to a minute to answer its first request.
constexpr std::chrono::milliseconds kPreviewWait = 2min;

// Long help of `qov safe-edit`; its subcommand lines describe the rows that addSafeEdit registers
// below.
constexpr const char* kSafeEditLong =
    "Non-Destructive Edit Mode: before each agent run on an existing project, the server takes a snapshot of the\n"
    "workspace (a git commit or a tarball) and verifies the build after the task. A failed verification restores the\n"
    "snapshot automatically, so the repository never gets a broken commit.\n"
    "\n"
    "  on <project-id>                      Enable Safe Edit Mode\n"
    "  off <project-id>                     Disable Safe Edit Mode\n"
    "  status <project-id>                  Show the setting and the latest checkpoints\n"
    "  checkpoints <project-id>             List recent checkpoints\n"
    "  restore <project-id> <checkpoint-id> Restore a checkpoint\n"
    "  verify <project-id>                  Run the build verifier without making changes";

// A JSON object posted through the package's client; `wait` replaces its 15 s where the server works longer.
Result<Json> postObject(const std::string& path, const Json& body, std::chrono::milliseconds wait = api::kDefaultTimeout) {
  Json out;
  if (Status s = api::DefaultClient().WithTimeout(wait).Post(path, body, &out); !s) return s.error();
  // A null answer passes unchanged. Any other non-object becomes an error worded in the form of
  // Go's encoding/json unmarshal message, so the caller sees the same text for every kind of wrong
  // answer.
  if (out.is_object() || out.is_null()) return out;
  // Null and objects have already returned above, so whatever is not an array, string or bool is
  // reported as a number.
  const char* kind = out.is_array() ? "array" : out.is_string() ? "string" : out.is_boolean() ? "bool" : "number";
  return Error(std::string("json: cannot unmarshal ") + kind + " into Go value of type map[string]interface {}");
}

// An answer's `error`, when its printed form is not empty, as the command's error.
Status bodyError(const Json& answer) {
  // Non-objects and answers without an `error` member count as success.
  if (!answer.is_object() || !answer.contains("error")) return {};
  // Any JSON value is printed with %v, so a non-string `error` such as a number or object still
  // fails the command once its printed text is not empty.
  const std::string text = go::Sprintf("%v", answer["error"]);
  if (text.empty()) return {};
  return Error("server: " + text);
}

// The cast truncates fractions of a second. The time is shown in the machine's local zone, with or
// without seconds. Both formats need at most 19 characters for four-digit years, which fits the
// 32-byte buffer.
std::string localTime(double unix_seconds, bool seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, seconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// Parses the first argument as a decimal integer. On failure the parse error is wrapped, so the
// message begins with "invalid project id:".
Result<int64_t> projectId(thin::Input& in) {
  auto id = go::Atoi(in.arg(0));
  if (!id) return Error::wrap("invalid project id: %w", id.error());
  return *id;
}

// The project id of the first argument, then the client; `call` makes the request with both.
template <class F>
auto withProject(thin::Input& in, F&& call) -> decltype(call(std::declval<const api::Client&>(), int64_t{})) {
  // The id is parsed before the client is fetched, so a bad id fails without asking for a client.
  // Both errors convert into whatever `call` returns.
  auto id = projectId(in);
  if (!id) return id.error();
  auto c = in.client();
  if (!c) return c.error();
  return call(*c, *id);
}

// Errors from the request, a non-object answer or a non-empty body `error` each end the command
// before anything is printed. `print` only sees clean answers, and the default timeout applies.
Status gitCall(const std::string& path, const Json& body, const std::function<void(const Json&)>& print) {
  auto answer = postObject(path, body);
  if (!answer) return answer.error();
  if (Status s = bodyError(*answer); !s) return s;
  print(*answer);
  return {};
}

void addGit(Command& root) {
  Command& git = root.add({.use = "git", .short_help = "Git operations for projects"});
  git.add({
      .use = "status [project-path]",
      .short_help = "Show git status",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& a) {
        // The whole answer is printed as JSON.
        return gitCall("/git/status", Json{{"project_path", a[0]}}, [](const Json& j) { printJSON(j); });
      },
  });
  git.add({
      .use = "log [project-path]",
      .short_help = "Show git log",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& a) {
        return gitCall("/git/log", Json{{"project_path", a[0]}}, [](const Json& j) {
          // An answer without a `commits` array prints nothing and still succeeds. Entries that
          // are not objects are skipped.
          if (!j.is_object() || !j.contains("commits") || !j["commits"].is_array()) return;
          for (const Json& c : j["commits"]) {
            if (!c.is_object()) continue;
            go::Printf("  %s  %s  %s\n", str(c, "hash"), str(c, "date"), str(c, "message"));
          }
        });
      },
  });
  git.add({
      .use = "commit [project-path]",
      .short_help = "Stage all and commit",
      .args = ExactArgs(1),
      .flags = {flags::String("message", "Commit message").Short("m").Required()},
      .run = [](Command& c, const Args& a) {
        // The flag is marked required, so a missing -m is refused before any request is made.
        return gitCall("/git/commit", Json{{"project_path", a[0]}, {"message", c.GetString("message")}},
                       [](const Json& j) { go::Printf("%v\n", member(j, "output")); });
      },
  });
}

void addPreview(Command& root) {
  Command& preview = root.add({.use = "preview", .short_help = "Live preview management"});
  preview.add({
      .use = "start [project-path] [project-id]",
      .short_help = "Start live preview server",
      .args = ExactArgs(2),
      .run = [](Command&, const Args& a) -> Status {
        // The project id is sent as the argument text, not as a number. kPreviewWait gives the dev
        // server time to answer its first request.
        auto j = postObject("/preview/start", Json{{"project_path", a[0]}, {"project_id", a[1]}}, kPreviewWait);
        if (!j) return j.error();
        // A text `url` takes precedence over `error`. An answer with neither prints nothing and
        // still succeeds.
        if (member(*j, "url").is_string()) {
          go::Printf("🌐 Preview running: %s\n", member(*j, "url").get<std::string>());
        } else if (member(*j, "error").is_string()) {
          go::Printf("❌ %s\n", member(*j, "error").get<std::string>());
        }
        return {};
      },
  });
  preview.add({
      .use = "stop [project-id]",
      .short_help = "Stop live preview server",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& a) -> Status {
        // The id is escaped into the path, and the body is JSON null.
        auto j = postObject("/preview/stop/" + api::PathEscape(a[0]), nullptr);
        if (!j) return j.error();
        // Only a literal true `success` prints. Any other answer is silent.
        if (member(*j, "success") == true) go::Printf("⏹️  Preview stopped\n");
        return {};
      },
  });
  preview.add({
      .use = "status [project-id]",
      .short_help = "Check preview server status",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& a) -> Status {
        // Unlike start and stop, status uses a GET. Any answer whose `success` is not exactly true
        // is reported as not running.
        auto j = api::Get("preview/status/" + api::PathEscape(a[0]));
        if (!j) return j.error();
        if (member(*j, "success") == true) {
          go::Printf("🌐 Running: %s\n", str(*j, "url"));
        } else {
          go::Printf("⏹️  Not running\n");
        }
        return {};
      },
  });
}

// Each line holds the full id, the local time with seconds, the ref type, the file count and the
// status. A non-empty note follows after a dash.
void printCheckpointLines(thin::Input&, const std::vector<api::SafeEditCheckpoint>& list) {
  if (list.empty()) {
    go::Printf("No checkpoints yet.\n");
    return;
  }
  for (const auto& c : list) {
    const std::string note = c.note && !c.note->empty() ? " — " + *c.note : "";
    go::Printf("%s  %s  [%s]  files=%d  %s%s\n", c.id, localTime(c.created_at, true), c.ref_type,
               c.files_changed_count, c.status, note);
  }
}

void addSafeEdit(Command& root) {
  Command& se = root.add({.use = "safe-edit", .short_help = "Non-Destructive Edit Mode controls", .long_help = kSafeEditLong});
  // Builds the on and off rows. They differ only in the captured flag and in their texts.
  auto toggle = [](bool on) {
    return thin::Row<void>{
        .use = std::string(on ? "on" : "off") + " <project-id>",
        .short_help = on ? "Enable Safe Edit Mode for a project" : "Disable Safe Edit Mode for a project",
        .args = ExactArgs(1),
        .call = [on](thin::Input& in) {
          return withProject(in, [on](const api::Client& c, int64_t id) -> Status {
            // Only safe_edit_mode is sent in the update.
            auto r = api::UpdateProject(c, id, Json{{"safe_edit_mode", on}});
            if (!r) return r.error();
            go::Printf(on ? "Safe Edit Mode enabled for project %d.\n" : "Safe Edit Mode disabled for project %d.\n", id);
            return {};
          });
        },
    };
  };
  // Shared by status and checkpoints. It sets exactly one argument and a call that asks for at
  // most `limit` checkpoints. Use, help and printer come from the caller.
  auto listing = [](int64_t limit, thin::Row<std::vector<api::SafeEditCheckpoint>> row) {
    row.args = ExactArgs(1);
    row.call = [limit](thin::Input& in) {
      return withProject(in, [limit](const api::Client& c, int64_t id) { return api::ListCheckpoints(c, id, limit); });
    };
    return row;
  };
  thin::add(se, {
      toggle(true),
      toggle(false),
      listing(5, {.use = "status <project-id>",
                  .short_help = "Show Safe Edit setting + latest checkpoints",
                  .print = [](thin::Input& in, const std::vector<api::SafeEditCheckpoint>& list) {
                    // The heading parses the first argument again instead of receiving the id from
                    // the call.
                    go::Printf("Project %d — recent checkpoints (%d):\n", *go::Atoi(in.arg(0)),
                               static_cast<int64_t>(list.size()));
                    if (list.empty()) go::Printf("  (none yet)\n");
                    for (const auto& c : list) {
                      // Only the first 8 characters of the id are shown; substr keeps a shorter id
                      // whole.
                      go::Printf("  • %s  [%s]  %s  files=%d  status=%s\n", c.id.substr(0, 8), c.ref_type,
                                 localTime(c.created_at, false), c.files_changed_count, c.status);
                    }
                  }}),
      listing(20, {.use = "checkpoints <project-id>",
                   .short_help = "List recent checkpoints",
                   .print = printCheckpointLines}),
      thin::Row<api::SafeEditRestoreResult>{
          .use = "restore <project-id> <checkpoint-id>",
          .short_help = "Restore a checkpoint",
          .args = ExactArgs(2),
          .timeout = kLongWait,
          .call = [](thin::Input& in) {
            // `in` is captured by reference so that the checkpoint id can be read from the second
            // argument.
            return withProject(in, [&in](const api::Client& c, int64_t id) -> Result<api::SafeEditRestoreResult> {
              auto r = api::RestoreCheckpoint(c, id, in.arg(1));
              // An answer that arrives with ok false becomes an error carrying the server's text,
              // which is empty when absent. Transport errors pass through unchanged.
              if (r && !r->ok) return Error("restore failed: " + r->error.value_or(""));
              return r;
            });
          },
          .print = [](thin::Input&, const api::SafeEditRestoreResult&) { go::Printf("Restored.\n"); },
      },
      thin::Row<api::SafeEditVerifyResult>{
          .use = "verify <project-id>",
          .short_help = "Run the project build verifier without making changes",
          .args = ExactArgs(1),
          .timeout = kLongWait,
          .call = [](thin::Input& in) {
            return withProject(in, [](const api::Client& c, int64_t id) { return api::VerifyProject(c, id); });
          },
          .print = [](thin::Input&, const api::SafeEditVerifyResult& v) {
            go::Printf("%s  type=%s  cmd=%s  duration=%.1fs\n", std::string(v.ok ? "✅ PASS" : "❌ FAIL"), v.project_type,
                       v.command, v.duration_s);
            // The skip reason prints only when present and non-empty. Stderr prints only on
            // failure.
            if (v.skipped_reason && !v.skipped_reason->empty()) go::Printf("  skipped: %s\n", *v.skipped_reason);
            if (!v.ok && !v.stderr_summary.empty()) go::Printf("  stderr: %s\n", v.stderr_summary);
          },
      },
  });
}

}  // namespace

// Registers the git, preview and safe-edit groups under root, in that order.
void addWorkspaceToolCommands(Command& root) {
  addGit(root);
  addPreview(root);
  addSafeEdit(root);
}

}  // namespace qov::cmd
