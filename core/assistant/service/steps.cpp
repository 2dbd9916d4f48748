// One agent at work: a reply, its markers acted on in the project, their results sent back as the next message,
// until a reply without markers, the step cap, the budget or a stop.
#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include "core/architect/providers.h"
#include "core/assistant/service/internal.h"
#include "core/llm_client/llm_client.h"
#include "core/model_defaults/model_defaults.h"
#include "core/orchestrator/conductor/conductor.h"
#include "core/tools/cost_estimator/cost_estimator.h"
#include "lib/log.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::assistant::service {

namespace {

// How many earlier steps the next message recalls, and how much of each.
constexpr size_t kRecalledSteps = 4;
// Each recalled step keeps half of this for what the agent wrote and half for what its markers
// gave, so 3000 characters each; the final summary keeps all 6000 of the last reply's shown text.
constexpr size_t kRecallChars = 6000;

// Formats a dollar amount with two decimals for the budget line, e.g. 1.234 becomes "$1.23";
// snprintf truncates rather than writing past the 32-byte buffer.
std::string money(double usd) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "$%.2f", usd);
  return buf;
}

// Text of at most n characters, as py::len counts them, is returned as it is; longer text is cut
// to n - 1 characters plus "…", so the result is n long, e.g. n = 80 turns a 100-character command
// into 79 characters and the ellipsis.
std::string short_text(const std::string& text, size_t n) {
  return py::len(text) > n ? py::cut(text, n - 1) + "…" : text;
}

}  // namespace

// Walks the reply's markers in order and builds two texts: acts.lines, the results the agent reads
// in its next message, and acts.shown, the reply with each marker replaced by a short note in
// parentheses for the chat. acts.markers counts parsed and unreported markers alike, so a reply
// whose only markers were too malformed to read still keeps the agent's loop going.
ReplyActs act_on_reply(Service& service, Run& run, const std::string& agent, std::string_view reply,
                       std::stop_token stop) {
  ReplyActs acts;
  size_t unreported = 0;
  const std::vector<Marker> markers = parse_markers(reply, &unreported);
  acts.markers = markers.size() + unreported;
  // at is where the reply text already copied into shown ends; it only grows, so overlapping
  // markers never copy the same text twice.
  size_t at = 0;
  for (const Marker& m : markers) {
    // A marker found inside a malformed one before it is acted on, and its text was shown already.
    if (m.start >= at) acts.shown.append(reply.substr(at, m.start - at));
    at = std::max(at, m.end);
    // After a stop the loop still visits every remaining marker so that each gets a line saying it
    // was not carried out, instead of silently dropping out of the agent's recall.
    if (stop.stop_requested()) {
      acts.lines.push_back("The run was stopped before " + m.text + " was carried out.");
      acts.shown += "(not carried out: the run stopped)";
      continue;
    }
    const std::string word = marker_word(m.kind);
    if (!m.error.empty() && m.kind != MarkerKind::Tool) {  // a tool call's refusal is the tool runner's
      const std::string line = "The marker " + m.text + " was not carried out: " + m.error + ".";
      acts.lines.push_back(line);
      acts.shown += "(" + word + " marker refused: " + m.error + ")";
      service.emit(run, Json{{"type", "tool_refused"}, {"tool", word}, {"agent", agent}, {"reason", line}});
      continue;
    }
    switch (m.kind) {
      case MarkerKind::CreateFile:
      case MarkerKind::EditFile: {
        // Both act inside run.folder and add to run.tally; a.path is the path the file ended up
        // at, which the files list and events use, while the chat note shows the marker's own
        // path.
        const Acted a = m.kind == MarkerKind::CreateFile ? create_file(run.folder, m, run.tally)
                                                         : edit_file(run.folder, m, run.tally);
        acts.lines.push_back(a.line);
        if (a.ok) {
          acts.shown += (m.kind == MarkerKind::CreateFile ? "(wrote " : "(edited ") + m.path + ")";
          acts.edited = true;
          // A file written or edited twice in one reply is listed once.
          if (std::find(acts.files.begin(), acts.files.end(), a.path) == acts.files.end()) acts.files.push_back(a.path);
          service.emit(run, Json{{"type", "tool_use"},
                                 {"name", m.kind == MarkerKind::CreateFile ? "Write" : "Edit"},
                                 {"text", a.path},
                                 {"agent", agent}});
        } else {
          acts.shown += "(" + a.line + ")";
          service.emit(run, Json{{"type", "tool_refused"}, {"tool", word}, {"agent", agent}, {"reason", a.line}});
        }
        break;
      }
      case MarkerKind::Shell: {
        service.emit(run, Json{{"type", "tool_use"}, {"name", "Shell"}, {"text", m.body}, {"agent", agent}});
        ShellOptions o;
        o.project = run.folder;
        o.network = run.shell_network;
        // The command runs with the project folder and run.shell_network as its options, and takes
        // the stop token so that a stop can reach it.
        const ShellOutcome out = run_in_sandbox(m.body, o, stop);
        const std::string line = shell_line(m.body, out);
        acts.lines.push_back(line);
        acts.edited = acts.edited || out.ran;  // a command may change files
        acts.shown += "(ran " + short_text(m.body, 80) + ")";
        // out.ran picks the event: a command that ran is a tool_result with its line as body, even
        // on a non-zero exit (then ok is false); one that never ran is a tool_refused with the
        // line as reason.
        service.emit(run, Json{{"type", out.ran ? "tool_result" : "tool_refused"},
                               {"tool", "SHELL"},
                               {"agent", agent},
                               {out.ran ? "body" : "reason", short_text(line, MAX_TOOL_RESULT)},
                               {"ok", out.ran && out.exit_code == 0}});
        break;
      }
      case MarkerKind::Search: {
        // Search markers are always answered with this refusal, so the agent is told to go on
        // without results.
        const std::string line = "Web search is not available in this run: no search provider is set up on this "
                                 "Qov server, so [SEARCH: " + short_text(m.body, 80) +
                                 "] found nothing. Work from what you know.";
        acts.lines.push_back(line);
        acts.shown += "(search not available)";
        service.emit(run, Json{{"type", "tool_refused"}, {"tool", "SEARCH"}, {"agent", agent}, {"reason", line}});
        break;
      }
      case MarkerKind::Tool: {
        // A tool marker goes through the same runner as a batch of calls, as a batch of one; that
        // runner emits its own events and may block waiting for the user's approval.
        ToolMarker t = tool_marker(m);
        acts.shown += "(tool " + t.name + ")";
        for (auto& line : run_tool_calls(service, run, agent, {t}, stop)) acts.lines.push_back(std::move(line));
        break;
      }
    }
  }
  // The text after the last marker closes shown.
  acts.shown.append(reply.substr(at));
  if (unreported > 0) {
    const std::string line = std::to_string(unreported) + " malformed markers past the first " +
                             std::to_string(MAX_MALFORMED_MARKERS) + " were not read: none of them was carried out.";
    acts.lines.insert(acts.lines.begin(), line);  // first, so that a step's recall, cut to its length, keeps it
    acts.shown += "\n(" + std::to_string(unreported) + " more malformed markers refused)";
    service.emit(run, Json{{"type", "tool_refused"}, {"tool", "markers"}, {"agent", agent}, {"reason", line}});
  }
  acts.shown = py::strip(acts.shown);
  return acts;
}

AgentSteps::AgentSteps(Service& service, Run& run, std::string agent, std::string provider, std::string model)
    : service_(service), run_(run), agent_(std::move(agent)), provider_(std::move(provider)),
      model_(std::move(model)) {}

// Prices one reply from the token counts the LLM client reported for this thread, or, when it
// reported none, at about four characters a token: 8000 characters of prompt and 2000 of reply
// count as 2000 in and 500 out. The counts are this reply's alone only because run resets
// thread_usage just before each call. The model priced falls back to the provider's default model,
// then to the provider name; ollama replies always cost 0.
double AgentSteps::cost_of(const std::string& system, const std::string& user, const std::string& reply) const {
  auto& usage = core::llm_client::thread_usage();
  int64_t in = usage.input_tokens;
  int64_t out = usage.output_tokens;
  if (!usage.reported) {  // about four characters a token
    in = static_cast<int64_t>((system.size() + user.size()) / 4);
    out = static_cast<int64_t>(reply.size() / 4);
  }
  std::string priced = model_;
  if (priced.empty()) {
    try {
      priced = core::model_defaults::default_model(provider_);
    } catch (const std::exception&) {
      priced = provider_;
    }
  }
  if (provider_ == "ollama") return 0.0;
  const auto price = core::tools::cost_estimator::price_of(priced);
  // Prices are per million tokens: at 3.0 in and 15.0 out, 2000 in and 500 out cost 0.006 + 0.0075
  // = 0.0135.
  return static_cast<double>(in) * price.input / 1e6 + static_cast<double>(out) * price.output / 1e6;
}

// One reply per step: the user message is the task plus up to kRecalledSteps earlier steps, the
// provider's reply is charged to the run's shared spend, its markers are acted on, and its text
// and files are emitted. The loop ends normally on a reply without markers or past the step cap
// (outcome.error then holds the cap line); a stop, a cancelled call or a spent budget throw
// Cancelled instead.
AgentOutcome AgentSteps::run(const std::string& system, const std::string& task, std::stop_token stop) {
  AgentOutcome outcome;
  std::deque<std::string> recalled;
  std::string last_shown;
  const double budget = run_.req.budget_usd.value_or(DEFAULT_BUDGET_USD);
  for (int64_t step = 1;; ++step) {
    if (stop.stop_requested()) throw core::orchestrator::conductor::Cancelled();
    // With max_steps 10, ten replies are made and the eleventh pass stops here.
    if (step > run_.max_steps) {
      const std::string line = agent_ + " reached the step cap of " + std::to_string(run_.max_steps) +
                               " replies and was stopped there.";
      service_.emit(run_, Json{{"type", "step_cap"}, {"agent", agent_}, {"steps", run_.max_steps}, {"text", line}});
      outcome.error = line;
      break;
    }
    std::string user = task;
    // The first step sends the task alone; later ones add the recalled steps and the step count so
    // far.
    if (!recalled.empty()) {
      user += "\n\n## What your last steps did (step " + std::to_string(step) + " of at most " +
              std::to_string(run_.max_steps) + " now)\n\n";
      for (const auto& r : recalled) user += r + "\n\n";
      user += "Go on with the work, or reply without markers when it is done.";
    }
    core::llm_client::thread_usage() = {};
    std::string reply;
    try {
      reply = core::architect::call_provider(provider_, model_, system, user, stop, run_.req.tools);
    } catch (const core::architect::CallCancelled&) {
      throw core::orchestrator::conductor::Cancelled();
    }
    const double cost = cost_of(system, user, reply);
    // spent_usd is shared with the run's other agents, so the cost is added with a
    // compare-and-swap loop: on failure spent is reloaded with the current total and the add
    // retried; the += after it makes spent the total including this reply.
    double spent = run_.spent_usd.load();
    while (!run_.spent_usd.compare_exchange_weak(spent, spent + cost)) {
    }
    spent += cost;
    ++outcome.steps;

    bool cut = false;
    // Only the first MAX_REPLY_BYTES of the reply are read; cut says whether anything was dropped.
    const std::string_view read = capped_reply(reply, &cut);
    ReplyActs acts = act_on_reply(service_, run_, agent_, read, stop);
    if (cut) {
      acts.lines.push_back("Your reply was longer than " + std::to_string(MAX_REPLY_BYTES / (1024 * 1024)) +
                           " MB; what came after that was dropped.");
    }
    if (!acts.shown.empty()) {
      service_.emit(run_, Json{{"type", "assistant_text"}, {"text", acts.shown}, {"agent", agent_}});
    }
    if (!acts.files.empty()) {
      service_.emit(run_, Json{{"type", "files"},
                               {"files", acts.files},
                               {"project_id", run_.project.id},
                               {"folder", run_.folder.string()}});
      // The same files by their full paths, as the chat and `qov assistant` list what a run made.
      Json assets = Json::array();
      // The assets event carries each file joined to the run folder, the files event the
      // project-relative paths.
      for (const auto& f : acts.files) assets.push_back(Json{{"path", (run_.folder / f).string()}});
      service_.emit(run_, Json{{"type", "assets"}, {"assets", assets}});
      for (const auto& f : acts.files) {
        // outcome.files keeps each file once, in first-written order, and stops growing at
        // MAX_FILES_PER_RUN.
        if (std::find(outcome.files.begin(), outcome.files.end(), f) == outcome.files.end() &&
            outcome.files.size() < MAX_FILES_PER_RUN) {
          outcome.files.push_back(f);
        }
      }
    }
    // Taken before on_edit adds its line, so the summary holds only what the agent itself showed.
    last_shown = short_text(acts.shown, kRecallChars);
    // on_edit is called only when files may have changed; its non-empty answer joins the lines the
    // next step recalls, so on a reply that ends the loop it reaches no later step.
    if (acts.edited && on_edit) {
      if (std::string more = on_edit(acts); !more.empty()) acts.lines.push_back(std::move(more));
    }
    // The budget is checked after the reply's markers were carried out, so a step that pushes
    // spend past the cap still acts; stopping run_.stop halts the run's other agents too.
    if (spent >= budget) {
      run_.over_budget = true;
      const std::string line = "The run used its budget of " + money(budget) + " (" + money(spent) +
                               " spent) and stopped.";
      service_.emit(run_, Json{{"type", "budget"}, {"spent_usd", spent}, {"cap_usd", budget}, {"text", line}});
      run_.stop.request_stop();
      throw core::orchestrator::conductor::Cancelled();
    }
    if (acts.markers == 0) break;
    if (stop.stop_requested()) throw core::orchestrator::conductor::Cancelled();
    // Each half is cut to 3000 characters, and the deque keeps only the latest four steps, oldest
    // dropped first.
    std::string recall = "### Step " + std::to_string(step) + "\nYou wrote:\n" + short_text(acts.shown, kRecallChars / 2) +
                         "\n\nWhat it gave:\n" + short_text(py::join("\n", acts.lines), kRecallChars / 2);
    recalled.push_back(std::move(recall));
    while (recalled.size() > kRecalledSteps) recalled.pop_front();
  }
  // The summary is the last reply's shown text plus at most the first 40 files written, with ",
  // ..." when there were more.
  outcome.summary = last_shown;
  if (!outcome.files.empty()) {
    std::vector<std::string> head(outcome.files.begin(),
                                  outcome.files.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(outcome.files.size(), 40)));
    outcome.summary += "\n\nFiles written: " + py::join(", ", head) + (outcome.files.size() > 40 ? ", ..." : "");
  }
  return outcome;
}

}  // namespace core::assistant::service
