/*
 * Builds the `assistant`, `approvals` and `readiness` command trees and EventRenderer, which
 * prints a chat turn's event stream. `assistant ask` starts a turn; an answer that is not running
 * is explained by explainTurn, otherwise the run's events are streamed through renderEvent, which
 * handles approvals by mode (ask, deny, leave). `assistant run` replays a stored transcript with
 * the renderer in replay mode, filling in the approvals already resolved first so that none is
 * asked again. Thin rows pair a server call with a printer. The checkpoints and undo rows print
 * inside their call and return null, so their printers do nothing.
 */
#include "cmd/assistant.h"

#include <iostream>

#include "cmd/chat.h"
#include "cmd/helpers.h"
#include "cmd/root.h"
#include "cmd/thin.h"
#include "internal/api/assistant.h"
#include "internal/api/projects.h"
#include "internal/api/client.h"
#include "internal/api/stream.h"
#include "internal/repl/mask.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

const char* kAssistantAskLong =
    "Run one chat turn and follow it live. The server picks the module from the prompt unless --module names one;\n"
    "the turn's events stream until it finishes. A tool that needs approval (a spend or an outward action) shows\n"
    "its card with its id:\n"
    "\n"
    "  --approve ask    asks y/N in the terminal (the default when standard input is a terminal)\n"
    "  --approve leave  prints the id and leaves the card pending for qov approvals allow <id> later\n"
    "  --approve deny   denies every card of this turn\n"
    "\n"
    "There is no \"allow all\": an approval is always one decision by a person.";

// Function-local statics: one FileOutput per stream, made on first use and shared by every printer
// here.
Output& stdOut() {
  static FileOutput out(stdout);
  return out;
}
Output& stdErr() {
  static FileOutput err(stderr);
  return err;
}

std::string joined(const Args& args) { return py::join(" ", args); }

// ---- assistant ask ----------------------------------------------------------------------------------------------

struct AskFlags {
  // Bound to the `assistant ask` flags; provider defaults to "claude" at registration.
  std::string provider, model, module, project, session, lang, approve;
  bool noStream = false;
};
AskFlags gAssistantAsk;

Status runAssistantAsk(Command&, const Args& args) {
  auto be = backend();
  if (!be) return be.error();
  const std::string prompt = joined(args);
  auto answer = api::StartTurn(be->client, assistantTurnBody(prompt, gAssistantAsk.provider, gAssistantAsk.model, gAssistantAsk.module,
                                                             gAssistantAsk.project, gAssistantAsk.session, gAssistantAsk.lang));
  if (!answer) return answer.error();
  Output& out = stdOut();
  // Any other status (a module question, a missing setup, a lock, a handoff, a project question)
  // is printed, and the command still succeeds.
  if (str(*answer, "status") != "running") {
    explainTurn(out, *answer);
    return {};
  }
  const std::string runID = str(*answer, "run_id");
  // --no-stream hands back the run id and stops without following the run.
  if (gAssistantAsk.noStream) {
    out.printf("  run %s · session %s — follow with: qov assistant run %s\n", runID, str(*answer, "session_id"),
               runID);
    return {};
  }
  std::string mode = gAssistantAsk.approve;
  // Outside a terminal, or with --json, the default is leave, so a script never blocks on y/N.
  if (mode.empty()) mode = !isTTY() || globalFlags().json ? "leave" : "ask";
  EventRenderer renderer(be->client, out, stdErr());
  std::optional<Json> finished;
  // Each event is rendered, and the renderer's status goes back to StreamRun; the run_finished
  // event is kept to judge the run afterwards.
  Status s = api::StreamRun(be->ws, runID, [&](const Json& event) -> Status {
    if (str(event, "type") == "run_finished") finished = event;
    return renderer.renderEvent(event, mode);
  });
  if (!s) return s;
  if (globalFlags().json) {
    // Under --json the run record is fetched with up to 500 events, and a failed fetch fails the
    // command.
    if (auto run = api::GetRun(be->client, runID, 500); !run) return run.error();
  }
  // A stream that closes without run_finished, or a finish event carrying an error text, makes the
  // command fail.
  if (!finished) return go::Errorf("run %s: the stream ended before the run finished", runID);
  if (std::string e = str(*finished, "error"); !e.empty()) return go::Errorf("run %s: %s", runID, e);
  return {};
}

// ---- printers ---------------------------------------------------------------------------------------------------

void printRuns(thin::Input&, const Json& answer) {
  // One padded line per run, with the model clipped to 14 characters.
  for (const Json& r : objectsOf(answer, "runs")) {
    stdOut().printf("  %-24s %-8s %-7s %-14s %-9s %ss\n", str(r, "run_id"), str(r, "module"), str(r, "provider"),
                    clip(str(r, "model"), 14), str(r, "status"), str(r, "duration_s"));
  }
}

void printRun(thin::Input& in, const Json& answer) {
  Output& out = stdOut();
  const Json& meta = member(answer, "meta");
  if (meta.is_object()) {
    // in.arg(0) is the run id the user gave.
    out.printf("  run %s · %s · %s/%s · %s\n", in.arg(0), str(meta, "module"), str(meta, "provider"),
               str(meta, "model"), str(meta, "status"));
  }
  auto client = in.client();
  // Without a client only the meta line is shown.
  if (!client) return;
  EventRenderer renderer(*client, out, stdErr());
  // Replay makes approval_request events print without being answered.
  renderer.replay = true;
  const Json& events = member(answer, "events");
  if (!events.is_array()) return;
  for (const Json& e : events) {
    // A first pass records each resolved approval's status, so the second pass prints the known
    // outcome instead of a pending hint.
    if (e.is_object() && str(e, "type") == "approval_resolved") renderer.answered[str(e, "approval_id")] = str(e, "status");
  }
  for (const Json& e : events) {
    // Rendered in leave mode, so an unresolved approval shows the allow/deny hint and nothing is
    // sent; render errors are ignored.
    if (e.is_object()) (void)renderer.renderEvent(e, "leave");
  }
}

void printRoute(thin::Input&, const Json& answer) {
  Output& out = stdOut();
  const std::string module = str(answer, "module");
  // A missing module shows as "?".
  out.printf("  %s → %s (confidence %s)\n", str(answer, "decision"), module.empty() ? std::string("?") : module,
             str(answer, "confidence"));
  if (std::string reason = str(answer, "reason"); !reason.empty()) out.printf("  %s\n", reason);
}

void printApprovals(thin::Input&, const Json& answer) {
  std::vector<Json> list = objectsOf(answer, "approvals");
  if (list.empty()) {
    stdOut().write("  No pending approvals.\n");
    return;
  }
  for (const Json& a : list) {
    stdOut().printf("  %-14s %-8s %-7s %-32s %ss  %s\n", str(a, "approval_id"), str(a, "module"), str(a, "class"),
                    str(a, "tool"), str(a, "age_s"), clip(str(a, "summary"), 60));
  }
}

void printAny(thin::Input&, const Json& answer) { printJSON(answer); }

std::string upperFirst(std::string_view verb) {
  std::string s(verb);
  // Only an ASCII lowercase first letter changes: "allow" gives "Allow".
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

Spec sessionVerb(std::string_view verb, std::string_view help) {
  const std::string v(verb);
  // The captured verb is both the command word and the action passed to SessionAction, so `stop
  // <id>` sends "stop" for that session.
  return thin::Row<Json>{
      .use = v + " <session-id>",
      .short_help = std::string(help),
      .args = ExactArgs(1),
      .call = [v](thin::Input& in) { return in.call(api::SessionAction, in.arg(0), v); },
      .print =
          [v](thin::Input&, const Json& answer) {
            // Prints the server's status, or "ok" when it sent none.
            stdOut().printf("  %s: %s\n", v, firstNonEmpty({str(answer, "status"), "ok"}));
          },
  };
}

}  // namespace

// ---- reading y/N --------------------------------------------------------------------------------------------------

std::optional<std::string> readStdinLine() {
  std::string line;
  // At end of input with nothing read the answer is nullopt; text read before the end is still
  // returned.
  if (!std::getline(std::cin, line)) {
    if (line.empty()) return std::nullopt;
  }
  return line;
}

bool yesAnswer(const std::optional<std::string>& line) {
  // Only "y" or "Y", with surrounding space trimmed, allows; an empty line or no line at all
  // denies.
  return line && py::lower(go::TrimSpace(*line)) == "y";
}

// ---- the renderer -------------------------------------------------------------------------------------------------

Status EventRenderer::renderEvent(const Json& event, std::string_view mode) {
  // Dispatches on the event type; a type not listed here prints nothing and returns success.
  const std::string type = str(event, "type");
  if (type == "error") {
    err.printf("  ✗ %s\n", eventProblem(event));
  } else if (type == "assets") {
    for (const Json& a : objectsOf(event, "assets")) {
      out.printf("  📎 %s\n", firstNonEmpty({str(a, "path"), str(a, "name"), str(a, "id")}));
    }
  } else if (type == "tool_use") {
    out.printf("  ⚙ %s\n", str(event, "name"));
  } else if (type == "checkpoint" || type == "gate" || type == "review" || type == "escalation" ||
             type == "quality" || type == "memory" || type == "budget" || type == "step_cap" ||
             type == "analysis" || type == "phase" || type == "delivery" || type == "repair" ||
             type == "steps_note") {
    // Progress events show masked text, cut to its first line.
    std::string text = repl::Mask(str(event, "text"));
    if (size_t nl = text.find('\n'); nl != std::string::npos) text = text.substr(0, nl);
    out.printf("  · %s: %s\n", type, text);
  } else if (type == "run_started") {
    // Remembered for approval_request events that come without a session id.
    lastSession = str(event, "session_id");
    out.printf("  ▸ %s · %s/%s · run %s · session %s\n", str(event, "module_label"), str(event, "provider"),
               str(event, "model"), str(event, "run_id"), lastSession);
  } else if (type == "run_finished") {
    std::string line = go::Sprintf("  ■ %s · %ss", str(event, "status"), str(event, "duration_s"));
    if (std::string dir = str(event, "outputs_dir"); !dir.empty()) line += " · outputs " + dir;
    out.write(line + "\n");
  } else if (type == "assistant_text") {
    out.printf("%s\n", repl::Mask(str(event, "text")));
  } else if (type == "prereq_required") {
    out.printf("  ⚠ needs setup first (prereq %s) — see: qov readiness --module %s\n", str(event, "prereq_id"),
               str(event, "module"));
  } else if (type == "approval_request") {
    // Masked text clipped to 200 characters; in replay nothing more is done.
    out.printf("  the agent wants to run: %s\n", clip(repl::Mask(str(event, "text")), 200));
    if (replay) return {};
    bool allow = false;
    // Only ask mode prompts; under leave or deny the request is answered with a refusal at once.
    if (mode == "ask") {
      out.write("    allow? [y/N] ");
      allow = yesAnswer(readLine());
    }
    const std::string session = firstNonEmpty({str(event, "session_id"), lastSession});
    return api::AnswerPermission(client, session, str(event, "request_id"), allow);
  } else if (type == "approval_required") {
    return handleApproval(event, mode);
  }
  return {};
}

// Builds one line: the id, then tool and class, summary and estimated dollars, each only when
// present.
Status EventRenderer::handleApproval(const Json& event, std::string_view mode) {
  const std::string id = str(event, "approval_id");
  std::string line = "  ✋ approval " + id;
  if (std::string tool = str(event, "tool"); !tool.empty()) {
    line += go::Sprintf(" · %s (%s)", tool, str(event, "class"));
  }
  if (std::string summary = str(event, "summary"); !summary.empty()) line += " — " + summary;
  const Json& cost = member(event, "cost_estimate");
  if (cost.is_object()) {
    if (std::string usd = str(cost, "usd"); !usd.empty()) line += " · ~$" + usd;
  }
  out.write(line + "\n");
  // An approval with a known outcome (filled during replay) shows it and is not asked again.
  if (auto done = answered.find(id); done != answered.end()) {
    out.printf("    → %s\n", done->second);
    return {};
  }
  if (mode == "ask") {
    out.write("    allow? [y/N] ");
    return resolveApproval(client, out, id, yesAnswer(readLine()));
  }
  // deny refuses at once; leave, or any other mode string, only prints the hint and leaves the
  // card pending.
  if (mode == "deny") return resolveApproval(client, out, id, false);
  out.printf("    pending — qov approvals allow %s | qov approvals deny %s\n", id, id);
  return {};
}

Status resolveApproval(const api::Client& client, Output& out, std::string_view approvalID, bool allow) {
  auto answer = api::ResolveApproval(client, approvalID, allow);
  if (!answer) return answer.error();
  // Prints the status the server gives back for the resolved approval.
  out.printf("    → %s\n", str(*answer, "status"));
  return {};
}

void explainTurn(Output& out, const Json& answer) {
  const std::string status = str(answer, "status");
  // Dumps the whole answer as JSON; used for needs, locked and any status not handled here.
  auto whole = [&] { out.write(formatJSON(answer) + "\n"); };
  if (status == "ask") {
    out.write("  Which module? Run again with --module <id>:\n");
    // The module candidates sit under decision, while the project candidates of ask_project sit at
    // the top level.
    for (const Json& c : objectsOf(member(answer, "decision"), "candidates")) {
      out.printf("    %-10s %s\n", str(c, "id"), str(c, "label"));
    }
  } else if (status == "needs") {
    out.printf("  %s is not ready — see: qov readiness --module %s\n", str(answer, "module_label"),
               str(answer, "module"));
    whole();
  } else if (status == "locked") {
    out.printf("  %s does not fit this project (the project's profile locks it).\n", str(answer, "module_label"));
    whole();
  } else if (status == "handoff") {
    out.write("  Provider 'qov' runs through the agent pipeline: use 'qov task' for it.\n");
  } else if (status == "ask_project") {
    out.printf("  %s needs a project. Run again with --project <name>:\n", str(answer, "module_label"));
    for (const Json& c : objectsOf(answer, "candidates")) {
      out.printf("    %-24s #%s  %s\n", str(c, "name"), str(c, "seq_id"), str(c, "path"));
    }
  } else {
    whole();
  }
}

// With module "web", tool "" and lang "en" the path is "/assistant/readiness?lang=en&module=web";
// with no module it is the requirements path and any tool is dropped.
std::string readinessPath(std::string_view module, std::string_view tool, std::string_view lang) {
  std::string path = module.empty() ? "/assistant/readiness/requirements" : "/assistant/readiness";
  std::vector<std::string> query;
  if (!lang.empty()) query.push_back("lang=" + api::QueryEscape(lang));
  if (!module.empty()) {
    query.push_back("module=" + api::QueryEscape(module));
    if (!tool.empty()) query.push_back("tool=" + api::QueryEscape(tool));
  }
  if (!query.empty()) path += "?" + py::join("&", query);
  return path;
}

Json assistantTurnBody(std::string_view prompt, std::string_view provider, std::string_view model,
                       std::string_view module, std::string_view project, std::string_view session,
                       std::string_view lang) {
  // prompt and provider are always sent, even empty; the other keys only when non-empty.
  Json body = Json::object();
  body["prompt"] = std::string(prompt);
  body["provider"] = std::string(provider);
  auto put = [&](const char* key, std::string_view v) {
    if (!v.empty()) body[key] = std::string(v);
  };
  put("model", model);
  put("module", module);
  put("project", project);
  put("session_id", session);
  put("lang", lang);
  return body;
}

Spec approvalVerb(std::string_view verb, bool allow) {
  // A plain Spec rather than a thin row: it resolves the approval on a fresh backend and prints
  // through resolveApproval.
  return Spec{
      .use = std::string(verb) + " <approval-id>",
      .short_help = upperFirst(verb) + " one pending approval",
      .args = ExactArgs(1),
      .run = [allow](Command&, const Args& args) -> Status {
        auto be = backend();
        if (!be) return be.error();
        return resolveApproval(be->client, stdOut(), args[0], allow);
      },
  };
}

void printCheckpoints(Output& out, const std::vector<api::SafeEditCheckpoint>& list) {
  if (list.empty()) {
    out.write("  No checkpoints yet.\n");
    return;
  }
  for (const auto& c : list) {
    // The note is shown when present, else the task id, clipped to 50 characters.
    out.printf("  %-28s %-8s %-9s %5d files  %s\n", c.id, c.ref_type, c.status, c.files_changed_count,
               clip(c.note.value_or(c.task_id), 50));
  }
}

void printRestore(Output& out, const api::SafeEditRestoreResult& r) {
  if (r.ok) {
    // A missing checkpoint id prints as "?".
    out.printf("  Restored: the project is back as the checkpoint had it; the state before is checkpoint %s.\n",
               r.checkpoint_id.value_or("?"));
  } else {
    out.printf("  Not restored: %s\n", r.error.value_or("unknown reason"));
  }
}

// ---- the commands ---------------------------------------------------------------------------------------------------

void addAssistantCommands(Command& root) {
  Command& a = root.add({
      .use = "assistant",
      .short_help = "The one chat, one call at a time: run a turn, follow it, list runs, control sessions",
  });
  a.add({
      .use = "ask <prompt>",
      .short_help = "Run one chat turn and follow it live",
      .long_help = kAssistantAskLong,
      .args = MinimumNArgs(1),
      .flags =
          {
              flags::String("provider", "claude | codex | qov", "claude").Bind(&gAssistantAsk.provider),
              flags::String("model", "Model (e.g. sonnet, opus, gpt-5-codex)").Bind(&gAssistantAsk.model),
              flags::String("module", "Module id (skip Qov's pick)").Bind(&gAssistantAsk.module),
              flags::String("project", "Project name").Bind(&gAssistantAsk.project),
              flags::String("session", "Continue this session").Bind(&gAssistantAsk.session),
              flags::String("lang", "Answer language (tr, en)").Bind(&gAssistantAsk.lang),
              flags::String("approve", "ask | leave | deny (see help)").Bind(&gAssistantAsk.approve),
              flags::Bool("no-stream", "Start the turn and return its run id").Bind(&gAssistantAsk.noStream),
          },
      .run = runAssistantAsk,
  });
  // Each row pairs a server call with the printer that lays out its answer.
  thin::add(a, {
                   thin::Row<Json>{
                       .use = "runs",
                       .short_help = "List recent chat runs",
                       .args = ArbitraryArgs,
                       .flags = {flags::Int("limit", "How many runs", 20)},
                       .call = [](thin::Input& in) { return in.call(api::ListRuns, in.number("limit")); },
                       .print = printRuns,
                   },
                   thin::Row<Json>{
                       .use = "run <run-id>",
                       .short_help = "Show one run: its record and transcript (events)",
                       .args = ExactArgs(1),
                       .flags = {flags::Int("events", "How many events (0 = record only)", 200)},
                       .call = [](thin::Input& in) { return in.call(api::GetRun, in.arg(0), in.number("events")); },
                       .print = printRun,
                   },
                   thin::Row<Json>{
                       .use = "route <prompt>",
                       .short_help = "Which module would take this prompt (nothing runs)",
                       .args = MinimumNArgs(1),
                       .call = [](thin::Input& in) { return in.call(api::RouteTurn, joined(in.args())); },
                       .print = printRoute,
                   },
                   thin::Row<Json>{
                       .use = "catalog",
                       .short_help = "The modules and the tools each one exposes to the chat",
                       .args = ArbitraryArgs,
                       .call = [](thin::Input& in) { return in.call(api::Catalog); },
                       .print = printAny,
                   },
                   thin::Row<Json>{
                       .use = "checkpoints <project-number>",
                       .short_help = "List a project's checkpoints (each run that edits it takes one first)",
                       .args = ExactArgs(1),
                       .call = [](thin::Input& in) -> Result<Json> {
                         // The first argument must parse as a project number; otherwise the %s
                         // message is filled with it.
                         auto id = in.whole_id(0, "invalid project number: %s");
                         if (!id) return id.error();
                         auto list = in.call(api::ListCheckpoints, *id, int64_t{20});
                         if (!list) return list.error();
                         printCheckpoints(stdOut(), *list);
                         // Already printed, so null is returned and the row's printer does
                         // nothing.
                         return Json(nullptr);
                       },
                       .print = [](thin::Input&, const Json&) {},
                   },
                   thin::Row<Json>{
                       .use = "undo <project-number> <checkpoint-id>",
                       .short_help = "Put a project back as a checkpoint had it (the state before is kept as one)",
                       .args = ExactArgs(2),
                       .call = [](thin::Input& in) -> Result<Json> {
                         auto id = in.whole_id(0, "invalid project number: %s");
                         if (!id) return id.error();
                         auto r = in.call(api::RestoreCheckpoint, *id, std::string_view(in.arg(1)));
                         if (!r) return r.error();
                         printRestore(stdOut(), *r);
                         return Json(nullptr);
                       },
                       .print = [](thin::Input&, const Json&) {},
                   },
                   sessionVerb("stop", "Stop a session's current turn"),
                   sessionVerb("interrupt", "Interrupt a session's current turn"),
                   sessionVerb("resume", "Resume a stopped session"),
                   sessionVerb("end", "End a session"),
               });
}

void addApprovalsCommands(Command& root) {
  Command& a = root.add({
      .use = "approvals",
      .short_help = "Pending approval cards (spend / outward tools) — list, allow, deny",
  });
  // list, plus allow and deny built by approvalVerb.
  thin::add(a, {
                   thin::Row<Json>{
                       .use = "list",
                       .short_help = "List pending approvals",
                       .args = ArbitraryArgs,
                       .flags = {flags::String("session", "Only this session's cards")},
                       .call = [](thin::Input& in) { return in.call(api::ListApprovals, in.text("session")); },
                       .print = printApprovals,
                   },
                   approvalVerb("allow", true),
                   approvalVerb("deny", false),
               });
}

void addReadinessCommand(Command& root) {
  // The group row itself answers `readiness` with --module and --tool; lang comes from the
  // persistent flag added below.
  Command& r = root.add(thin::Row<Json>{
      .use = "readiness",
      .short_help = "What each module needs before it can work (keys, tools, accounts)",
      .args = ArbitraryArgs,
      .flags = {flags::String("module", "One module"), flags::String("tool", "One tool")},
      .call =
          [](thin::Input& in) {
            return in.call(api::Readiness, readinessPath(in.text("module"), in.text("tool"), in.text("lang")));
          },
      .print = printAny,
  });
  // Persistent, so `readiness` and each subcommand all read --lang through in.text("lang").
  r.add_persistent_flag(flags::String("lang", "Language of the texts (tr, en)"));
  // Appends with "?", which fits its two callers since neither path carries a query yet.
  auto withLang = [](std::string path, thin::Input& in) {
    if (std::string lang = in.text("lang"); !lang.empty()) path += "?lang=" + api::QueryEscape(lang);
    return path;
  };
  thin::add(r, {
                   thin::Row<Json>{
                       .use = "panel <screen>",
                       .short_help = "A module screen's readiness strip",
                       .args = ExactArgs(1),
                       .call =
                           [withLang](thin::Input& in) {
                             // The screen name is path-escaped so it stays a single path segment.
                             return in.call(api::Readiness,
                                            withLang("/assistant/readiness/panel/" + api::PathEscape(in.arg(0)), in));
                           },
                       .print = printAny,
                   },
                   thin::Row<Json>{
                       .use = "requirements",
                       .short_help = "Every module's requirements",
                       .args = ArbitraryArgs,
                       .call =
                           [withLang](thin::Input& in) {
                             return in.call(api::Readiness, withLang("/assistant/readiness/requirements", in));
                           },
                       .print = printAny,
                   },
                   thin::Row<Json>{
                       .use = "recheck <prereq-id>",
                       .short_help = "\"Done, continue\": check a missing prerequisite again",
                       .args = ExactArgs(1),
                       .call = [](thin::Input& in) { return in.call(api::RecheckPrereq, in.arg(0)); },
                       .print = [](thin::Input&,
                                   const Json& answer) { stdOut().printf("  %s\n", str(answer, "status")); },
                   },
               });
}

}  // namespace qov::cmd
