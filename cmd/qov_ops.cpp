// Module pipelines, a game's pipeline, API keys and browser addresses (see qov_ops.h).
#include "cmd/qov_ops.h"

#include <algorithm>
#include <ostream>

#include "cmd/chat.h"
#include "cmd/helpers.h"
#include "cmd/loose.h"
#include "cmd/prompter.h"
#include "cmd/root.h"
#include "internal/api/stream.h"
#include "internal/repl/mask.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

// Flushes after each text, so a line shows up while a stream or a run is still going.
void write(std::ostream& out, const std::string& text) { out << text << std::flush; }

// A sequence of zero or less means no project and gives an empty query: 7 gives "?project_seq=7",
// 0 gives "".
std::string projectQuery(int64_t projectSeq) {
  return projectSeq > 0 ? "?project_seq=" + std::to_string(projectSeq) : std::string();
}

// Returns the member when it is an object, else one shared empty object. Lookups such as
// object(object(record, "spec"), ...) can then be chained without checks.
const Json& object(const Json& obj, std::string_view key) {
  static const Json none = Json::object();
  const Json& m = loose::member(obj, key);
  return m.is_object() ? m : none;
}

// Each builds a server path around one name passed through api::PathEscape; runPath is also the
// base of the run's /ws and /resume paths.
std::string runPath(const std::string& runID) { return "/assistant/pipelines/runs/" + api::PathEscape(runID); }
std::string gamePath(const std::string& game) { return "/gamedev/" + api::PathEscape(game) + "/pipeline"; }

// Prints one pipeline event; keeps the finished status and the paused stage.
void drawPipelineEvent(std::ostream& out, const Json& e, std::string& status, std::optional<std::string>& paused) {
  // Only two event types change state: pipeline_paused records the stage being waited on and
  // pipeline_finished the final status. Every other type is printed and forgotten, and unknown
  // types print nothing.
  const std::string type = str(e, "type");
  if (type == "pipeline_started") {
    write(out, go::Sprintf("  Pipeline %s · %s stages\n", str(e, "name"), str(e, "stages")));
  } else if (type == "stage_started") {
    write(out, go::Sprintf("  ▸ %s · %s %s\n", str(e, "stage"), str(e, "who"), str(e, "model")));
  } else if (type == "stage_progress") {
    write(out, go::Sprintf("    %s/%s %s\n", str(e, "done"), str(e, "total"), repl::Mask(str(e, "label"))));
  } else if (type == "stage_skipped") {
    write(out, go::Sprintf("  · %s skipped (%s)\n", str(e, "stage"), str(e, "reason")));
  } else if (type == "stage_finished") {
    write(out, go::Sprintf("  ■ %s %s\n", str(e, "stage"), str(e, "status")));
  } else if (type == "pipeline_paused") {
    paused = firstNonEmpty({str(e, "stage"), "the next stage"});
    write(out, go::Sprintf("  Waiting for your OK before %s.\n", *paused));
  } else if (type == "pipeline_finished") {
    status = str(e, "status");
    std::string line = "  Pipeline " + status;
    if (const std::string reason = str(e, "reason"); !reason.empty()) line += ": " + repl::Mask(reason);
    write(out, line + "\n");
  }
}

}  // namespace

// ---- module pipelines --------------------------------------------------------------------------------------------

Status pipelinesList(const api::Client& c, std::ostream& out, int64_t projectSeq) {
  // One request returns templates, saved pipelines and recent runs. The Saved and Recent runs
  // sections appear only when they have entries, and the whole text is written at once.
  Json answer;
  if (Status s = c.Get("/assistant/pipelines" + projectQuery(projectSeq), answer); !s) return s;
  std::string s = "  Ready pipelines (start one with: pipeline start <id>):\n";
  for (const Json& t : loose::objects(answer, "templates")) {
    s += go::Sprintf("    %-14s %s · %d stages\n", str(t, "id"), str(t, "name"),
                     static_cast<int64_t>(loose::objects(t, "stages").size()));
  }
  if (auto saved = loose::objects(answer, "saved"); !saved.empty()) {
    s += "  Saved:\n";
    for (const Json& p : saved) s += go::Sprintf("    %-14s %s\n", str(p, "id"), str(p, "name"));
  }
  if (auto runs = loose::objects(answer, "runs"); !runs.empty()) {
    s += "  Recent runs:\n";
    for (const Json& r : runs) {
      s += go::Sprintf("    %-14s %-24s %s\n", str(r, "id"), clip(str(r, "name"), 24), str(r, "status"));
    }
  }
  write(out, s);
  return {};
}

// Fetches the template first. If it carries a validation object that is not ok, the non-warning
// issues are printed and the call fails with exit status 2 before anything starts. A template
// without validation starts as it is.
Result<std::string> pipelineStart(const api::Client& c, std::ostream& out, const std::string& templateID,
                                  int64_t projectSeq) {
  Json tmpl;
  if (Status s = c.Get("/assistant/pipelines/templates/" + api::PathEscape(templateID) + projectQuery(projectSeq), tmpl);
      !s) {
    return s.error();
  }
  const Json& validation = loose::member(tmpl, "validation");
  if (validation.is_object() && !loose::yes(validation, "ok")) {
    std::string s = "  This pipeline cannot start yet:\n";
    for (const Json& issue : loose::objects(validation, "issues")) {
      if (!loose::yes(issue, "warning")) s += go::Sprintf("    %s\n", repl::Mask(str(issue, "text")));
    }
    write(out, s);
    return exitError(2, "pipeline needs a team or a fix first (see above)");
  }
  // The run request sends the template's pipeline member unchanged; the run id returned is what
  // pipelineFollow and pipelineStatus take.
  Json body = Json::object();
  body["pipeline"] = loose::member(tmpl, "pipeline");
  Json started;
  if (Status s = c.Post("/assistant/pipelines/run", body, &started); !s) return s.error();
  const Json& run = object(started, "run");
  const std::string id = str(run, "id");
  write(out, go::Sprintf("  Started %s · run %s\n", str(run, "name"), id));
  return id;
}

// Each pass opens the run's stream until pipeline_finished or pipeline_paused arrives. A stream
// error returns that error. A finish, or a stream that ends with neither event, returns the status
// seen so far. A pause asks approve; a yes posts resume and opens the stream again, while no
// approver or a no returns waiting_approval.
std::pair<std::string, std::optional<Error>> pipelineFollow(const api::Client& c, std::string_view wsBase,
                                                            std::ostream& out, const std::string& runID,
                                                            const Approval& approve) {
  constexpr int kMaxResumes = 50;
  std::string status;
  for (int resumes = 0;; ++resumes) {
    // Reset on each pass, so a pause from an earlier stream is not taken as a new one.
    std::optional<std::string> paused;
    Status streamed = api::StreamPath(wsBase, runPath(runID) + "/ws", {"pipeline_finished", "pipeline_paused"},
                                      [&](const Json& e) -> Status {
                                        drawPipelineEvent(out, e, status, paused);
                                        return {};
                                      });
    if (!streamed) return {status, streamed.error()};
    if (!paused) return {status, std::nullopt};
    if (!approve || !approve(*paused)) return {"waiting_approval", std::nullopt};
    if (Status s = c.Post(runPath(runID) + "/resume", Json{{"approve", true}}, nullptr); !s) {
      return {status, s.error()};
    }
    // Since resumes counts from 0, the call returns right after the 50th resume request, without
    // reading the stream again.
    if (resumes + 1 >= kMaxResumes) return {status, std::nullopt};
  }
}

Status pipelineStatus(const api::Client& c, std::ostream& out, const std::string& runID) {
  Json answer;
  std::string s;
  // With a run id this shows that run's stages; without one, it lists the ten runs the server
  // returns for limit=10.
  if (!runID.empty()) {
    if (Status st = c.Get(runPath(runID), answer); !st) return st;
    const Json& run = object(answer, "run");
    s += go::Sprintf("  %s · %s\n", str(run, "name"), str(run, "status"));
    for (const Json& stage : loose::objects(run, "stages")) {
      s += go::Sprintf("    %-12s %-12s %s\n", str(stage, "id"), str(stage, "status"), str(stage, "who"));
    }
  } else {
    if (Status st = c.Get("/assistant/pipelines/runs?limit=10", answer); !st) return st;
    auto runs = loose::objects(answer, "runs");
    if (runs.empty()) s += "  No pipeline runs yet.\n";
    for (const Json& r : runs) {
      s += go::Sprintf("  %-14s %-24s %s\n", str(r, "id"), clip(str(r, "name"), 24), str(r, "status"));
    }
  }
  write(out, s);
  return {};
}

// ---- a game's pipeline -------------------------------------------------------------------------------------------

Status gamePipelineShow(const api::Client& c, std::ostream& out, const std::string& game) {
  Json record;
  if (Status s = c.Get(gamePath(game), record); !s) return s;
  std::string s;
  if (loose::yes(record, "exists")) {
    s += go::Sprintf("  %s · game pipeline\n", game);
    const Json& states = object(record, "states");
    for (const Json& step : loose::objects(object(record, "spec"), "steps")) {
      const Json& state = object(states, str(step, "id"));
      s += go::Sprintf("    %-12s %-20s %-14s %s\n", str(step, "id"), clip(str(step, "title"), 20), str(state, "state"),
                       clip(plain(str(state, "message")), 60));
    }
    const Json& summary = loose::member(record, "summary");
    if (summary.is_object() && !str(summary, "next").empty()) s += go::Sprintf("  Next: %s\n", str(summary, "next"));
  } else {
    s += go::Sprintf("  %s has no pipeline yet. Templates:", game);
    std::vector<std::string> names;
    // Template names come from the keys of templates and are sorted, so the list reads the same
    // each time.
    for (const auto& [name, value] : object(record, "templates").items()) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) s += " " + name;
    s += "\n";
  }
  write(out, s);
  return {};
}

Result<std::string> gamePipelineRun(const api::Client& c, std::ostream& out, const std::string& game,
                                    const std::string& templateName, const std::string& idea,
                                    const std::string& step, bool all, const Approval& approve) {
  // At most three run requests go out, counting the first; each approval uses one.
  constexpr int kMaxRequests = 3;
  Json record;
  if (Status s = c.Get(gamePath(game), record); !s) return s.error();
  // A reply that is not an object is replaced, so that the merge below can assign keys into it.
  if (!record.is_object()) record = Json::object();
  if (!loose::yes(record, "exists")) {
    // With no pipeline yet, one is made from templateName, or from platformer_2d when none is
    // given. The reply's members then overwrite the record's, so the new spec is used when the
    // idea is set below.
    const std::string tmpl = templateName.empty() ? "platformer_2d" : templateName;
    write(out, go::Sprintf("  Starting %s's pipeline from the %s template.\n", game, tmpl));
    Json made;
    if (Status s = c.Post(gamePath(game) + "/template", Json{{"template", tmpl}}, &made); !s) return s.error();
    if (made.is_object()) {
      for (const auto& [key, value] : made.items()) record[key] = value;
    }
  }
  if (!idea.empty()) {
    // The idea goes only to the first step whose kind is concept; if there is no such step, it is
    // dropped without a message.
    for (const Json& s : loose::objects(object(record, "spec"), "steps")) {
      if (str(s, "kind") != "concept") continue;
      Json body = Json::object();
      body["id"] = loose::member(s, "id");
      body["settings"] = Json{{"idea", idea}};
      if (Status st = c.Post(gamePath(game) + "/step/update", body, nullptr); !st) return st.error();
      write(out, "  Idea set on the Concept step.\n");
      break;
    }
  }
  // The mode is chosen here: no step gives all, a step alone gives step, and a step with all gives
  // to_here. So step art with all false sends mode step and step art.
  Json request = Json::object();
  request["mode"] = (all || step.empty()) ? "all" : "step";
  request["approve"] = false;
  if (!step.empty()) {
    request["step"] = step;
    if (all) request["mode"] = "to_here";
  }
  // Each pass posts the request and prints the steps that ran. A reply with no stopped object ends
  // the run with an empty string. A stop returns its reason, unless the reason is needs_approval
  // and a yes is given; then the same request goes again with approve set and step pinned to the
  // stopped step. With sent at 3, that reason comes back without asking.
  for (int sent = 1;; ++sent) {
    Json answer;
    if (Status s = c.Post(gamePath(game) + "/run", request, &answer); !s) return s.error();
    std::string lines;
    for (const Json& r : loose::objects(answer, "ran")) {
      lines += go::Sprintf("  ■ %-10s %-6s %s\n", str(r, "step"), str(r, "state"), plain(str(r, "message")));
    }
    const Json& stopped = loose::member(answer, "stopped");
    if (!stopped.is_object()) {
      // The done message depends on the mode, and approval never changes the mode.
      lines += request["mode"] == "step" ? "  Done.\n" : "  Every step is done.\n";
      write(out, lines);
      return std::string();
    }
    lines += go::Sprintf("  Stopped at %s: %s\n", str(stopped, "step"), plain(str(stopped, "message")));
    write(out, lines);
    const std::string reason = str(stopped, "reason");
    if (reason == "needs_approval") {
      // A yes given after the last allowed request would change nothing, so the question is not asked then.
      if (sent >= kMaxRequests || !approve || !approve(str(stopped, "message"))) return reason;
      request["approve"] = true;
      request["step"] = loose::member(stopped, "step");
      continue;
    }
    // open is the only reason that gets extra words; any other reason is returned with just the
    // stop line.
    if (reason == "open") {
      write(out,
            "  That step is made by hand or by the chat (ask Qov, or use the app's tab); the automatic steps before "
            "it are done.\n");
    }
    return reason;
  }
}

// ---- keys --------------------------------------------------------------------------------------------------------

const std::vector<KeyRow>& keyTable() {
  // Each name is what keysSet accepts and the path segment under /config/ that keysShow and
  // keysSet use; the label is only shown.
  static const std::vector<KeyRow> rows = {
      {"claude", "Anthropic API (Claude)"},
      {"openai", "OpenAI (ChatGPT, Codex)"},
      {"gemini", "Google Gemini"},
      {"openrouter", "OpenRouter"},
      {"replicate", "Replicate (pictures)"},
      {"sketchfab", "Sketchfab (3D models)"},
      {"elevenlabs", "ElevenLabs (voice)"},
      {"figma", "Figma"},
      {"meshy", "Meshy (3D)"},
      {"runway", "Runway (video)"},
      {"fal", "fal.ai"},
      {"banana", "Banana"},
      {"pexels", "Pexels (photos)"},
  };
  return rows;
}

Status keysShow(const api::Client& c, std::ostream& out) {
  write(out, "  Keys (values are never shown):\n");
  for (const KeyRow& row : keyTable()) {
    Json answer;
    std::string state = "unknown";
    // A failed lookup leaves the state as unknown instead of failing the whole listing. Only
    // has_key is read from the reply.
    if (c.Get("/config/" + api::PathEscape(row.name), answer)) state = loose::yes(answer, "has_key") ? "set" : "not set";
    write(out, go::Sprintf("    %-12s %-24s %s\n", row.name, row.label, state));
  }
  std::string s = "  How the AIs connect:\n";
  for (const std::string& line : aiConnectLines(c)) s += "    " + line + "\n";
  s += "  Set one: keys set <name> (asks for the value, hidden). Free and local: Ollama (qov ollama status).\n";
  write(out, s);
  return {};
}

std::vector<std::string> aiConnectLines(const api::Client& c) {
  // A plan sign-in wins over a key; otherwise has_key must read "true". The key argument is the
  // name suggested for keys set, so Codex points to openai.
  auto line = [](const Json& auth, const std::string& label, const std::string& key) {
    if (str(auth, "mode") == "plan") return go::Sprintf("%-8s your plan sign in", label);
    if (str(auth, "has_key") == "true") return go::Sprintf("%-8s your API key (set)", label);
    return go::Sprintf("%-8s needs your API key: keys set %s", label, key);
  };
  std::vector<std::string> lines;
  // Each lookup that fails is left out, and when none gives a line, a single line says the server
  // does not tell.
  if (Json claude; c.Get("/assistant/claude-auth", claude)) lines.push_back(line(claude, "Claude", "claude"));
  if (Json ai; c.Get("/assistant/ai-auth", ai)) {
    const Json& providers = object(ai, "providers");
    if (providers.contains("codex")) lines.push_back(line(providers["codex"], "Codex", "openai"));
    if (providers.contains("gemini")) lines.push_back(line(providers["gemini"], "Gemini", "gemini"));
  }
  if (lines.empty()) lines.push_back("(this Qov server is older and does not say)");
  return lines;
}

Status keysSet(const api::Client& c, std::ostream& out, Prompter& in, const std::string& given) {
  // The name is trimmed and lowercased before the check, so " Claude " matches claude. An unknown
  // name fails with every valid name listed in table order.
  const std::string name = py::lower(go::TrimSpace(given));
  const auto& rows = keyTable();
  if (std::none_of(rows.begin(), rows.end(), [&](const KeyRow& r) { return r.name == name; })) {
    std::string names;
    for (const KeyRow& r : rows) names += (names.empty() ? "" : ", ") + r.name;
    return go::Errorf("unknown key %q; one of: %s", name, names);
  }
  auto read = in.ReadSecret(go::Sprintf("  Paste the %s key (hidden): ", name));
  if (!read) return read.error();
  std::string value = go::TrimSpace(*read);
  // The raw reply is overwritten with zero bytes once the trimmed copy is taken, and that copy is
  // overwritten after the request.
  std::fill(read->begin(), read->end(), '\0');
  // An empty entry is not an error: nothing is sent and the call succeeds.
  if (value.empty()) {
    write(out, "  Nothing typed; nothing changed.\n");
    return {};
  }
  Status saved = c.Post("/config/" + api::PathEscape(name), Json{{"api_key", value}}, nullptr);
  std::fill(value.begin(), value.end(), '\0');
  if (!saved) return go::Errorf("the server did not save it: %s", friendlyErr(saved.error()));
  write(out, go::Sprintf("  %s key saved on the Qov server.\n", name));
  return {};
}

// ---- what a browser can open -------------------------------------------------------------------------------------

std::vector<std::string> uiTargets(const api::Client& c) {
  // A failed request gives no targets instead of an error. From each run it takes only the last
  // preview's url, joined to the client's base, and any of deploy_url, live_url and url that start
  // with http and are longer than three characters.
  std::vector<std::string> targets;
  Json answer;
  if (!c.Get("/assistant/runs?limit=20", answer)) return targets;
  for (const Json& run : loose::objects(answer, "runs")) {
    if (auto previews = loose::objects(run, "previews"); !previews.empty()) {
      if (const std::string url = str(previews.back(), "url"); !url.empty()) targets.push_back(c.Base() + url);
    }
    for (const char* key : {"deploy_url", "live_url", "url"}) {
      const std::string url = str(run, key);
      if (url.size() > 3 && url.rfind("http", 0) == 0) targets.push_back(url);
    }
  }
  return targets;
}

// Merges known with the server's targets, keeps the first copy of each address in order, prints
// them masked and returns the list as shown. The API page line is always printed but is not part
// of the result.
std::vector<std::string> printUI(const api::Client& c, std::ostream& out, const std::vector<std::string>& known) {
  std::string s = "  For Qov's own window in the browser, run: qov web\n  What a browser can open:\n";
  s += go::Sprintf("    %s/docs   the server's API page\n", c.Base());
  std::vector<std::string> all = known;
  for (std::string& t : uiTargets(c)) all.push_back(std::move(t));
  std::vector<std::string> shown;
  for (const std::string& t : all) {
    if (std::find(shown.begin(), shown.end(), t) == shown.end()) shown.push_back(t);
  }
  for (const std::string& t : shown) s += go::Sprintf("    %s\n", repl::Mask(t));
  if (shown.empty()) s += "    (no previews yet: a run that builds a site or a game shows its addresses here)\n";
  write(out, s);
  return shown;
}

}  // namespace qov::cmd
