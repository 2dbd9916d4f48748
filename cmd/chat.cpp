/*
 * Runs the interactive chat: a loop reads lines and sends slash commands to slash, `qov <command>`
 * lines to terminalLine and everything else as a turn. A turn posts the body from turnBody to
 * /assistant/turns on the slow client; a "running" answer is followed over the run's stream, where
 * draw turns each event into printed lines and into a turnOutcome, and any other answer goes to
 * card. chatState carries provider, model, session and project between turns, and follow resets
 * the per-run fields before each stream. An InterruptWatch, alive only while a run is followed,
 * turns the first Ctrl+C into a stop request for that run.
 */
#include "cmd/chat.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "cmd/helpers.h"
#include "cmd/loose.h"
#include "cmd/root.h"
#include "cmd/update.h"
#include "internal/api/operation.h"
#include "internal/api/problem.h"
#include "internal/api/stream.h"
#include "internal/repl/mask.h"
#include "lib/go/fmt.h"
#include "lib/go/os.h"
#include "lib/go/strconv.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

// Only the client that posts turns gets this timeout; the other calls keep the backend client's
// own.
constexpr std::chrono::seconds kChatTurnTimeout{600};

const char* kChatLong =
    "Talk to Qov in the terminal. Type a message, or a command:\n"
    "\n"
    "  /model      list the models, or pick one (claude/opus, codex/astra)\n"
    "  /project    pick the project the chat works on\n"
    "  /pipeline   module pipelines; /game the game pipeline\n"
    "  /keys       which keys are set; /keys set <name> asks for one, hidden\n"
    "  /setup      check the tools; /setup fix installs them\n"
    "  /approve    /deny   answer an approval card\n"
    "  /help       everything else\n"
    "\n"
    "Paid steps always ask first. Ctrl+C stops a running turn.";

// ---- Ctrl+C while a run is followed ----------------------------------------------------------------------------

// The signal handler only writes one byte into a pipe; the watcher thread does the rest.
int gInterruptPipe[2] = {-1, -1};
// Counts Ctrl+C presses since InterruptWatch reset it; it must be lock-free to be touched from the
// signal handler, which the static_assert checks.
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only the first press writes the byte (write is safe in a signal handler); the second restores
// the default action and raises SIGINT again, ending the process as Ctrl+C normally does.
void onInterrupt(int) {
  if (gInterrupts.fetch_add(1) == 0) {
    const char b = 'i';
    [[maybe_unused]] ssize_t n = ::write(gInterruptPipe[1], &b, 1);
    return;
  }
  // Ctrl+C again while the stop is pending: it does what Ctrl+C usually does.
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  ::sigemptyset(&usual.sa_mask);
  ::sigaction(SIGINT, &usual, nullptr);
  ::raise(SIGINT);
}

// While it lives, Ctrl+C does not end the process: the first one posts the stop of the run (once); the stream goes on
// until the server ends the run.
class InterruptWatch {
 public:
  InterruptWatch(api::Client client, Output& out, std::string runID) {
    // If a pipe cannot be made the handler is never installed, installed_ stays false and the
    // destructor does nothing, so Ctrl+C keeps its earlier behaviour.
    if (::pipe2(gInterruptPipe, O_CLOEXEC) != 0 || ::pipe2(end_, O_CLOEXEC) != 0) return;
    // Reset before the handler goes in, so a count left from an earlier run cannot make the first
    // Ctrl+C of this run end the process.
    gInterrupts = 0;
    struct sigaction watch {};
    watch.sa_handler = onInterrupt;
    ::sigemptyset(&watch.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal restart instead of failing with
    // EINTR, so the stream being read is not broken by Ctrl+C.
    watch.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &watch, &previous_);
    installed_ = true;
    const int signalled = gInterruptPipe[0], ended = end_[0];
    // client and runID are moved into the thread and out is held by reference; the destructor
    // joins the thread, so out is only used while the watch lives.
    watcher_ = std::thread([client = std::move(client), &out, runID = std::move(runID), signalled, ended] {
      pollfd fds[2] = {{signalled, POLLIN, 0}, {ended, POLLIN, 0}};
      for (;;) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // The signal pipe is checked first, so when both pipes are ready in one poll the stop is
        // still posted.
        if ((fds[0].revents & POLLIN) != 0) break;
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
      }
      out.write("\n  Stopping...\n");
      Json answer;
      (void)client.Post("/assistant/runs/" + api::PathEscape(runID) + "/stop", Json(nullptr), &answer);
    });
  }
  // Order matters: wake and join the watcher, put back the earlier handler, and only then close
  // the pipes, so the handler can never write into a closed descriptor.
  ~InterruptWatch() {
    if (!installed_) return;
    const char b = 'e';
    [[maybe_unused]] ssize_t n = ::write(end_[1], &b, 1);
    if (watcher_.joinable()) watcher_.join();
    ::sigaction(SIGINT, &previous_, nullptr);
    for (int fd : {gInterruptPipe[0], gInterruptPipe[1], end_[0], end_[1]}) ::close(fd);
    gInterruptPipe[0] = gInterruptPipe[1] = -1;
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  int end_[2] = {-1, -1};
  struct sigaction previous_ {};
  bool installed_ = false;
  std::thread watcher_;
};

// ---- small readers ---------------------------------------------------------------------------------------------

// A JSON number as Go reads it into a float64; anything else counts 0.
double number(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// ("claude", "") gives "claude"; ("codex", "astra") gives "codex/astra".
std::string choiceOf(const std::string& provider, const std::string& model) {
  return model.empty() ? provider : provider + "/" + model;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  return py::replace(s, from, to);
}

// An id in decimal, as a project list gives it (whole numbers only).
std::optional<int64_t> wholeNumber(const Json& v) {
  // 7 and 7.0 both give 7; 7.5 and "7" give nothing.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

// ---- the outcome -------------------------------------------------------------------------------------------------

Json turnOutcome::to_json() const {
  // "status" is always present; every other key appears only when its value is non-empty, so an
  // empty field is absent rather than "" or [].
  Json j = Json::object();
  j["status"] = Status;
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) j[key] = v;
  };
  text("run_status", RunStatus);
  text("card", Card);
  text("run_id", RunID);
  text("session_id", SessionID);
  text("module", Module);
  text("provider", Provider);
  text("model", Model);
  text("text", Text);
  list("progress", Progress);
  list("previews", Previews);
  list("files", Files);
  list("pending_approvals", Pending);
  text("error", Error);
  text("duration_s", Duration);
  return j;
}

// ---- the session ---------------------------------------------------------------------------------------------------

chatState::chatState(api::Client c, api::Client s, std::string wsBase, Prompter& input, Output& output)
    : client(std::move(c)), slow(std::move(s)), ws(std::move(wsBase)), in(&input), out(&output) {}

std::string chatState::promptText() const {
  // A projectSeq above zero means a project is chosen, e.g. "qov:blog> ".
  if (projectSeq > 0) return "qov:" + projectName + "> ";
  return "qov> ";
}

void chatState::start() {
  const ChatFlags& flags = chatFlags();
  // The project comes first so that loadSetup reads that project's history.
  if (!flags.project.empty()) {
    // A project flag that matches nothing prints the error and the chat starts without a project.
    if (Status s = useProject(flags.project); !s) out->printf("  %s\n", s.error().message());
  }
  game = flags.game;
  loadSetup();
  // Flags override what the server's saved setup gave.
  if (!flags.provider.empty()) provider = flags.provider;
  if (!flags.model.empty()) model = flags.model;
  // With no provider from setup or flags, the default is claude, and the first ready model
  // replaces it only when no model is set: "codex/astra" gives provider codex and model astra,
  // "claude" gives provider claude and no model.
  if (provider.empty()) {
    provider = "claude";
    std::vector<std::string> ready = readyModels();
    if (!ready.empty() && model.empty()) {
      const std::string& first = ready.front();
      size_t slash = first.find('/');
      provider = first.substr(0, slash);
      if (slash != std::string::npos) model = first.substr(slash + 1);
    }
  }
  out->printf("Qov chat · %s · %s. Type a message, /help for commands, /quit to leave.\n",
              choiceOf(provider, model), projectSeq > 0 ? "project " + projectName : std::string("no project"));
  if (std::string notice = updateNotice(); !notice.empty()) out->printf("  %s\n", notice);
}

void chatState::loadSetup() {
  // Only one history entry is needed: the session id and the saved setup come with it.
  std::string path = "/assistant/history?limit=1";
  if (projectSeq > 0) path += "&project_seq=" + std::to_string(projectSeq);
  Json answer;
  // A failed call leaves every field as it was.
  if (!client.Get(path, answer)) return;
  // On success the session is always replaced by the answer's.
  session = str(answer, "session_id");
  if (answer.is_object() && answer.contains("setup") && answer["setup"].is_object()) {
    const Json& setup = answer["setup"];
    provider = str(setup, "provider");
    model = str(setup, "model");
    runMode = str(setup, "run_mode");
    crewPlanID = str(setup, "crew_plan_id");
  }
}

void chatState::saveSetup() {
  Json body = Json::object();
  // Only provider and model are saved; run mode and crew plan are not sent, and the call's result
  // is ignored.
  body["setup"] = Json{{"provider", provider}, {"model", model}};
  if (projectSeq > 0) body["project_seq"] = projectSeq;
  Json answer;
  (void)client.Put("/assistant/chat-setup", body, &answer);
}

Status chatState::useProject(std::string_view given) {
  Json list;
  if (Status s = client.Get("/projects", list); !s) return go::Errorf("could not list projects: %w", s.error());
  std::string name = go::TrimSpace(given);
  // "#12" and "12" name the same project.
  if (!name.empty() && name.front() == '#') name.erase(0, 1);
  const std::string lowered = py::lower(name);
  // Picking a project clears the session, so the next turn starts a new session there.
  auto take = [&](int64_t id, const std::string& projName) {
    projectSeq = id;
    projectName = projName;
    session.clear();
  };
  // A non-array answer counts as no projects and ends in the "no project called" error.
  if (!list.is_array()) list = Json::array();
  for (const Json& p : list) {
    if (!p.is_object()) continue;
    auto id = wholeNumber(p.value("id", Json()));
    const std::string projName = str(p, "name");
    // First pass: an exact id or a name equal apart from case wins at once, before any partial
    // match is tried.
    if ((id && std::to_string(*id) == name) || py::lower(projName) == lowered) {
      take(id.value_or(0), projName);
      return {};
    }
  }
  std::vector<std::string> candidates;
  std::optional<int64_t> only;
  // Second pass: names containing the text in any case; e.g. "blog" against "Blog Site" (#3) and
  // "blog api" (#5) gives "several projects match: #3 Blog Site, #5 blog api".
  for (const Json& p : list) {
    if (!p.is_object()) continue;
    const std::string projName = str(p, "name");
    if (py::lower(projName).find(lowered) == std::string::npos) continue;
    auto id = wholeNumber(p.value("id", Json()));
    candidates.push_back(go::Sprintf("#%d %s", id.value_or(0), projName));
    only = id.value_or(0);
  }
  // A single partial match is taken by calling again with its id, which then matches in the first
  // pass.
  if (candidates.size() == 1) return useProject(std::to_string(*only));
  if (candidates.empty()) return go::Errorf("no project called %q (/project list shows them)", std::string(given));
  return go::Errorf("several projects match: %s", py::join(", ", candidates));
}

bool chatState::ask(std::string_view question) {
  // End of input or a read error counts as no.
  auto answer = in->ReadLine(std::string(question) + " [y/N] ");
  if (!answer) return false;
  std::string a = py::lower(go::TrimSpace(*answer));
  // Accepts "y" and "yes" in any case, with blanks around them.
  return a == "y" || a == "yes";
}

void chatState::show(std::string_view prefix, std::string_view text) {
  std::string s = plain(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (s.empty()) return;
  std::string printed;
  size_t pos = 0;
  for (;;) {
    size_t nl = s.find('\n', pos);
    printed += std::string(prefix) + s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) + "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  out->write(printed);
}

bool chatState::terminalLine(std::string_view line) {
  std::vector<std::string> words = py::split(line);
  // A line with only "qov", or not starting with it, is not handled here and goes to the server as
  // a turn.
  if (words.size() < 2 || py::lower(words[0]) != "qov") return false;
  const std::string word = py::lower(words[1]);
  // Only a real subcommand of the root counts; "qov please help" stays a message.
  if (root == nullptr || root->find_child(word) == nullptr) return false;
  // A command that repl::Resolve accepts runs as its slash form, e.g. "qov keys set X" as "/keys
  // set X"; the others only get a note.
  if (repl::Resolve(word).second) {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    (void)slash(repl::Parse("/" + py::join(" ", rest)));
  } else {
    out->printf("  `qov %s` runs in a terminal, not in the chat: open another terminal window for it, or leave with "
                "/quit.\n",
                word);
    out->write("  /help lists what works here.\n");
  }
  return true;
}

// ---- turns -------------------------------------------------------------------------------------------------------

void chatState::turn(std::string_view prompt, const Json& extra) {
  // The outcome was already drawn while the run was followed; only an error needs printing here.
  turnOutcome o = runTurn(prompt, extra, "ask");
  if (o.Status == "error") show("  ", o.Error);
}

Json chatState::turnBody(std::string_view prompt, const Json& extra) const {
  Json body = Json::object();
  body["prompt"] = std::string(prompt);
  body["provider"] = provider;
  // The language is always "en"; every optional key is sent only when set.
  body["lang"] = "en";
  if (!model.empty()) body["model"] = model;
  if (!session.empty()) body["session_id"] = session;
  if (projectSeq > 0) body["context_project_seq"] = projectSeq;
  if (!game.empty()) body["game_project"] = game;
  if (!runMode.empty()) body["run_mode"] = runMode;
  if (!crewPlanID.empty()) body["crew_plan_id"] = crewPlanID;
  // Extra keys are copied last, so they override: extra {"provider": "codex"} replaces the chosen
  // provider.
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  }
  return body;
}

turnOutcome chatState::runTurn(std::string_view given, const Json& extra, std::string_view mode) {
  // `given` may view lastPrompt itself (/go sends the last prompt again): copy it before lastPrompt changes.
  const std::string prompt(given);
  lastPrompt = prompt;
  Json answer;
  if (Status s = slow.Post("/assistant/turns", turnBody(prompt, extra), &answer); !s) {
    turnOutcome o;
    o.Status = "error";
    o.Error = friendlyErr(s.error());
    return o;
  }
  // A non-object answer becomes an empty object, has no "running" status and goes to card.
  if (!answer.is_object()) answer = Json::object();
  if (str(answer, "status") == "running") {
    lastCard.reset();
    // The session given for the run replaces the one the chat had.
    session = str(answer, "session_id");
    // A build without a project made one: the chat works on it from now on.
    if (const int64_t made = loose::whole(answer, "project_id"); made > 0 && projectSeq != made) {
      projectSeq = made;
      projectName = shownTarget(str(answer, "project_folder"));
      out->printf("  Working in project #%d %s (%s)\n", projectSeq, projectName, str(answer, "project_folder"));
    }
    return follow(str(answer, "run_id"), mode);
  }
  return card(answer);
}

turnOutcome chatState::follow(std::string_view id, std::string_view mode) {
  // Per-run fields are reset; filesAtStart_ keeps the count of files so far, so only files added
  // during this run go into the outcome.
  runID = std::string(id);
  lastLine.clear();
  filesAtStart_ = files.size();
  texts_.clear();
  signInNoted_ = false;
  finished_ = false;
  turnOutcome o;
  // Starts as "finished"; draw and the checks below may lower it to failed, stopped or error.
  o.Status = "finished";
  o.RunID = runID;
  o.SessionID = session;
  {
    // The watch lives only in this block, so Ctrl+C is back to normal once the stream is over.
    InterruptWatch watch(client, *out, runID);
    // The callback always returns success, so no event ends the stream early; draw's return value
    // is not used here.
    Status s = api::StreamRun(ws, runID, [&](const Json& event) -> Status {
      draw(event, mode, o);
      return {};
    });
    if (!s) {
      o.Status = "error";
      o.Error = friendlyErr(s.error());
    } else if (!finished_) {
      // The server closed the stream without telling how the run ended.
      o.Status = "error";
      o.Error = "the run ended without a result";
    }
  }
  // Texts are joined with a blank line between them; the new file paths are masked.
  o.Text = py::join("\n\n", texts_);
  for (size_t i = filesAtStart_; i < files.size(); ++i) o.Files.push_back(repl::Mask(files[i]));
  return o;
}

void chatState::addFiles(const Json& list) {
  if (!list.is_array()) return;
  for (const Json& e : list) {
    // A string is taken as a path; an object gives "path", else "file"; other entries and empty
    // paths are skipped, and duplicates are kept.
    std::string f;
    if (e.is_string()) {
      f = e.get<std::string>();
    } else if (e.is_object()) {
      f = firstNonEmpty({str(e, "path"), str(e, "file")});
    }
    if (!f.empty()) files.push_back(f);
  }
}

void chatState::progress(const std::string& words, turnOutcome& o) {
  // The same line twice in a row prints once and is recorded once; assistant_text clears lastLine
  // so the line can show again after text.
  if (words == lastLine) return;
  out->printf("  · %s\n", words);
  lastLine = words;
  o.Progress.push_back(words);
}

void chatState::drawTool(const Json& event, turnOutcome& o) {
  const std::string type = str(event, "type");
  const std::string name = str(event, "name");
  std::string text = str(event, "text");
  // Without text, the tool's input stands in for it.
  if (text.empty() && event.contains("input") && event["input"].is_object()) text = str(event, "input");
  progress(repl::Friendly(type, name, text), o);
  // With details on, a tool_use event also prints its name and its text cut to 200.
  if (details && type == "tool_use") out->printf("      %s\n", name + ": " + clip(text, 200));
}

// Returns true only for run_finished.
bool chatState::draw(const Json& event, std::string_view mode, turnOutcome& o) {
  const std::string type = str(event, "type");
  if (type == "run_started") {
    o.Module = str(event, "module");
    o.Provider = str(event, "provider");
    o.Model = str(event, "model");
    out->printf("  Qov is on it: %s with %s %s\n", str(event, "module_label"), o.Provider, o.Model);
  } else if (type == "assistant_text") {
    const std::string raw = str(event, "text");
    const std::string text = go::TrimSpace(repl::Mask(raw));
    if (!text.empty()) {
      out->write("\n" + text + "\n\n");
      texts_.push_back(text);
    }
    lastLine.clear();
    // signInNoted_ keeps the sign-in note to once per run.
    if (!signInNoted_ && raw.find("Please run /login") != std::string::npos) {
      signInNoted_ = true;
      out->write("  Claude Code is not signed in on this computer: run claude once in a terminal and sign in,\n");
      out->write("  or pick another model with /model.\n");
    }
  } else if (type == "tool_use") {
    drawTool(event, o);
  } else if (type == "checkpoint" || type == "gate" || type == "review" || type == "escalation" ||
             type == "quality" || type == "memory" || type == "budget" || type == "step_cap" ||
             type == "analysis" || type == "phase" || type == "repair" || type == "steps_note") {
    // The steps around the agents, each in its own plain words (a failed check's first line only).
    std::string text = go::TrimSpace(repl::Mask(str(event, "text")));
    // E.g. "Tests failed\nline 3: ..." shows only "Tests failed".
    if (size_t nl = text.find('\n'); nl != std::string::npos) text = text.substr(0, nl);
    if (!text.empty()) progress(text, o);
  } else if (type == "copy_check" || type == "deploy_started" || type == "delivery_started") {
    progress(repl::Friendly(type, "", ""), o);
  } else if (type == "team_run") {
    const std::string line = str(event, "line");
    if (!line.empty()) {
      progress(go::Sprintf("Team: %s ($%.2f so far, cap $%.2f)", line, number(event, "spent_usd"),
                           number(event, "cap_usd")),
               o);
    }
  } else if (type == "delivery") {
    if (const std::string verdict = go::TrimSpace(repl::Mask(str(event, "text"))); !verdict.empty()) progress(verdict, o);
    // Each of the four keys holding an http address is printed; previews keeps each address once
    // for the chat, while the outcome gets every one, repeats included.
    for (const char* key : {"deploy_url", "live_url", "url", "preview_url"}) {
      const std::string url = str(event, key);
      if (url.rfind("http", 0) != 0) continue;
      out->printf("  Preview: %s\n", url);
      if (std::find(previews.begin(), previews.end(), url) == previews.end()) previews.push_back(url);
      o.Previews.push_back(url);
    }
    if (event.contains("files")) addFiles(event["files"]);
  } else if (type == "assets") {
    if (event.contains("assets")) addFiles(event["assets"]);
  } else if (type == "result_card") {
    if (str(event, "action") == "place_game") {
      show("  ", str(event, "title"));
      if (event.contains("lines") && event["lines"].is_array()) {
        for (const Json& line : event["lines"]) show("    ", str(line));
      }
      out->write("  /place puts it in the game.\n");
      // Remembers this run for /place.
      placeRun = runID;
    }
  } else if (type == "connect_ai") {
    out->printf("  %s\n", cardTitle("connect_ai"));
    connectAI(str(event, "text"));
  } else if (type == "prereq_required") {
    show("  Needs setting up first: ",
         firstNonEmpty({str(event, "message"), str(event, "title"), str(event, "prereq_id")}));
    out->write("  See /setup and /keys, then send the message again.\n");
  } else if (type == "approval_request") {
    providerPermission(event, mode);
  } else if (type == "approval_required") {
    // An approval that qovApproval did not settle stays pending in the outcome.
    if (!qovApproval(event, mode)) o.Pending.push_back(str(event, "approval_id"));
  } else if (type == "stopped") {
    out->write("  Stopped.\n");
    o.Status = "stopped";
  } else if (type == "error") {
    const std::string problem = eventProblem(event);
    show("  Problem: ", problem);
    o.Error = repl::Mask(problem);
  } else if (type == "run_finished") {
    // Lets follow tell a finished stream from one that just closed.
    finished_ = true;
    o.RunStatus = str(event, "status");
    o.Duration = str(event, "duration_s");
    if (std::string err = str(event, "error"); !err.empty()) {
      o.Error = repl::Mask(err);
      // An error turns "finished" into "failed"; a run already stopped stays stopped.
      if (o.Status == "finished") o.Status = "failed";
    }
    const std::string& rs = o.RunStatus;
    // E.g. status "cancelled" gives failed, "stopped" gives stopped, and "done", "ok", "finished"
    // or "completed" keep finished.
    if (!rs.empty() && rs != "done" && rs != "ok" && rs != "finished" && rs != "completed" &&
        o.Status == "finished") {
      o.Status = rs == "stopped" ? "stopped" : "failed";
    }
    // E.g. "  Done: done in 12.3s · 2 file(s) made, /open to see them".
    std::string line = go::Sprintf("  Done: %s in %ss", rs.empty() ? std::string("finished") : rs, o.Duration);
    if (files.size() > filesAtStart_) {
      line += go::Sprintf(" · %d file(s) made, /open to see them", static_cast<int64_t>(files.size() - filesAtStart_));
    }
    out->write(line + "\n");
    return true;
  }
  return false;
}

// ---- texts of failures -------------------------------------------------------------------------------------------

std::string eventProblem(const Json& event) {
  // E.g. message "Build failed", hint "Check the key" and detail "401" give "Build failed Check
  // the key", and only with QOV_DEBUG=1 also " (401)"; without a hint the detail is always added.
  std::string text = go::TrimSpace(str(event, "message"));
  const std::string hint = go::TrimSpace(str(event, "hint"));
  const std::string detail = go::TrimSpace(str(event, "detail"));
  if (!hint.empty()) text += " " + hint;
  if (!detail.empty() && (hint.empty() || go::Getenv("QOV_DEBUG") == "1")) text += " (" + detail + ")";
  return text;
}

std::string friendlyErr(const Error& err) {
  const api::Problem* p = api::AsProblem(err);
  // The client turns a failure before any answer into a problem; its detail keeps the transport's own words, and a
  // refused connection means that no server listens.
  const std::string own = p == nullptr ? err.message() : p->Status == 0 ? p->Detail : "";
  if (own.find("connection refused") != std::string::npos ||
      own.find("No connection could be made") != std::string::npos) {
    return repl::Mask("The Qov server is not running. Start it with: qov server start");
  }
  // A problem's text is flattened onto one line before masking.
  if (p != nullptr) return repl::Mask(replaceAll(replaceAll(p->Error(), "\r\n", " "), "\n", " "));
  std::string text = own;
  // E.g. `{"detail":"bad input"}` becomes `bad input`: the text after the key, with blanks, quotes
  // and braces stripped from both ends.
  if (size_t at = text.find("\"detail\":"); at != std::string::npos) {
    text = py::strip(text.substr(at + 9), " \"{}");
  }
  return repl::Mask(text);
}

// ---- the command ---------------------------------------------------------------------------------------------------

Status runChat(Command& c, const Args&) {
  // Without a backend the command ends with its error; the slow copy of its client is used for
  // turns.
  auto be = backend();
  if (!be) return be.error();
  api::Client slow = be->client.WithTimeout(kChatTurnTimeout);
  FileOutput out(stdout);
  std::unique_ptr<Prompter> in = newPrompter(out);
  chatState chat(be->client, slow, be->ws, *in, out);
  // terminalLine needs the root to tell real subcommands from ordinary words.
  chat.root = &c.root();
  chat.start();
  return chat.loop();
}

Status chatState::loop() {
  for (;;) {
    auto line = in->ReadLine(promptText());
    if (!line) {
      // End of input ends the chat cleanly; any other read failure is returned.
      if (!isEndOfInput(line.error())) return line.error();
      if (!in->Interactive()) out->write("\n");
      return {};
    }
    repl::ParsedLine parsed = repl::Parse(*line);
    // Blank lines are skipped.
    if (parsed.Text.empty()) continue;
    if (parsed.IsCommand) {
      // slash returns true only to leave the chat.
      if (slash(parsed)) return {};
      continue;
    }
    if (!terminalLine(parsed.Text)) turn(parsed.Text, Json::object());
  }
}

void addChatCommand(Command& root) {
  root.add({
      .use = "chat",
      .short_help = "Talk to Qov: the same chat as the app, with /commands (also: qov with no arguments)",
      .long_help = kChatLong,
      .flags = chatFlagSpecs(),
      .run = runChat,
  });
}

}  // namespace qov::cmd
