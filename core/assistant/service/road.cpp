// The steps of a build run around its agents: the checkpoint before them, the build gate after an agent's edits,
// the review-and-fix passes and the senior model's escalation after them, the quality pass, and the project's memory
// file at the end.
// Each step is a run event in plain words; a step that fails is reported and the steps after it still run.
#include <algorithm>

#include "core/architect/architect.h"
#include "core/architect/providers.h"
#include "core/assistant/service/internal.h"
#include "core/checkpoint/checkpoint.h"
#include "core/edit_gate/edit_gate.h"
#include "core/project_notes/project_notes.h"
#include "core/quality_pass/quality_pass.h"
#include "core/supervisor/records.h"
#include "core/supervisor/swift_fixes.h"
#include "core/supervisor/web.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::assistant::service {

namespace fs = std::filesystem;

namespace {

// Every step event carries type, ok and text. Keys in extra are merged in afterwards and would
// replace those three if they used the same names.
void step_event(Service& service, Run& run, const std::string& type, bool ok, const std::string& text,
                Json extra = Json::object()) {
  Json e{{"type", type}, {"ok", ok}, {"text", text}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  service.emit(run, std::move(e));
}

// Keeps at most n characters: n-1 of the text plus the ellipsis, so 10 characters with n = 8
// become 7 characters and "…".
std::string cut_text(const std::string& text, size_t n) { return py::len(text) > n ? py::cut(text, n - 1) + "…" : text; }

// The project's files, one relative path a line, at most `limit`, without the folders no one reads.
std::vector<std::string> project_files(const fs::path& root, size_t limit) {
  std::vector<std::string> out;
  std::error_code ec;
  // The walk stops at the first error or once limit files are collected. The sort runs afterwards,
  // so a capped list holds the first files met in walk order, not the first in alphabetical order.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator() && out.size() < limit; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(ec) && (name == ".git" || name == ".qov" || name == "node_modules" || name == "dist" ||
                                 name == "build" || name == ".next")) {
      // These folder names are skipped at any depth, not only at the root.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec)) out.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

supervisor::FileContents contents_of(const fs::path& root, const std::vector<std::string>& paths) {
  supervisor::FileContents out;
  size_t total = 0;
  for (const auto& p : paths) {
    // Empty paths and repeated paths are skipped, using a linear scan of what has been kept so
    // far.
    if (p.empty() || std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == p; })) continue;
    std::string why;
    // project_path gives nothing for a path it refuses, and that path is skipped; the reason in
    // why is not used here.
    auto target = project_path(root, p, why);
    if (!target) continue;
    auto text = qov::fs::read_file(*target);
    // A file over 64 KiB is skipped, and so is one that would push the total past 256 KiB; a
    // smaller file later in the list may still fit.
    if (!text.ok() || text.value().size() > 64 * 1024 || total + text.value().size() > 256 * 1024) continue;
    total += text.value().size();
    out.emplace_back(p, text.value());
  }
  return out;
}

// Asks a model for fixes and acts on the markers of its answer; the number of markers it held.
size_t ask_for_fixes(Service& service, Run& run, const std::string& who, const std::string& provider,
                     const std::string& model, const std::string& prompt, std::stop_token stop) {
  const std::string system = "You fix a project in its folder. " + who +
                             ": answer with [EDIT_FILE: ...] and [CREATE_FILE: ...] markers only for what must "
                             "change; answer without markers when nothing needs to.";
  const std::string reply = core::architect::call_provider(provider, model, system, prompt, stop);
  // The reply is capped before its markers are acted on, like any agent reply.
  ReplyActs acts = act_on_reply(service, run, who, capped_reply(reply), stop);
  // A files event is sent only when the reply changed at least one file.
  if (!acts.files.empty()) {
    service.emit(run, Json{{"type", "files"}, {"files", acts.files}, {"project_id", run.project.id},
                           {"folder", run.folder.string()}});
  }
  // Returns the number of markers, which review_passes uses to stop when a reviewer answers with
  // none.
  return acts.markers;
}

}  // namespace

// A phase step event, built through step_event with type "phase".
void phase_event(Service& service, Run& run, bool ok, const std::string& text, Json extra) {
  step_event(service, run, "phase", ok, text, std::move(extra));
}

std::vector<core::brief_phases::BriefPhase> brief_phases_of(Service& service, Run& run,
                                                            const std::vector<std::string>& roles,
                                                            std::stop_token stop) {
  namespace bp = core::brief_phases;
  // The "app" module is passed to the phase cutter as "ios".
  const std::string project_type = run.module == "app" ? "ios" : run.module;
  // Returns empty with no event when the partitioner is off or the brief should not be cut.
  if (!bp::is_partitioner_enabled() || !bp::should_partition_brief(run.brief, project_type)) return {};
  std::vector<bp::BriefPhase> phases;
  std::string why;
  try {
    bp::CallLlm call;
    // Uses the architect's own model call when the architect is enabled; otherwise it uses the
    // run's provider and model.
    if (const auto architect = core::architect::get_architect(); architect && architect->enabled()) {
      call = [architect, stop](const std::string& system, const std::string& user) {
        return architect->_call_llm(system, user, stop);
      };
    } else {
      const std::string provider = _provider_of(run.provider);
      const std::string model = _model_of(provider, run.model);
      call = [provider, model, stop](const std::string& system, const std::string& user) {
        return core::architect::call_provider(provider, model, system, user, stop);
      };
    }
    phases = bp::partition_brief(run.brief, project_type, roles, call, stop);
  } catch (const bp::Stopped&) {
    return {};
  } catch (const core::architect::CallCancelled&) {
    return {};
  } catch (const std::exception& e) {
    // Any other error is kept as the reason, and control falls through to the "one pass" event
    // below.
    why = " (" + sdk::describe_error(e) + ")";
  }
  // Reached both after a failure and when the cutter returns no phases.
  if (phases.empty()) {
    phase_event(service, run, false, "The brief could not be cut into phases" + why + ": it runs in one pass.",
                Json{{"phases", Json::array()}});
    return {};
  }
  std::vector<std::string> titles;
  Json records = Json::array();
  for (const auto& p : phases) {
    titles.push_back(p.title);
    records.push_back(p.as_dict());
  }
  phase_event(service, run, true,
              "The brief runs in " + std::to_string(phases.size()) + " phases: " + py::join("; ", titles) + ".",
              Json{{"phases", records}});
  return phases;
}

std::optional<std::pair<std::string, std::string>> phase_model_of(Service& service, const std::string& model_tier) {
  // Returns nullopt for an empty or "standard" tier. Any other tier asks for the senior model, and
  // a failure there is logged and gives nullopt.
  if (model_tier.empty() || model_tier == "standard") return std::nullopt;
  try {
    return core::supervisor::resolve_senior_model(service.ctx());
  } catch (const std::exception& e) {
    log().warning("no stronger model for a heavy phase: " + sdk::describe_error(e));
    return std::nullopt;
  }
}

std::vector<std::string> phase_lacks(const fs::path& folder, const std::vector<std::string>& symbols) {
  if (symbols.empty()) return {};
  try {
    // The second half of feature_coverage's pair is taken as the symbols the folder lacks. An
    // empty symbol list or a throw gives an empty result.
    return core::edit_gate::feature_coverage(folder.string(), Json(symbols)).second;
  } catch (const std::exception& e) {
    log().warning("the phase's symbols could not be looked for: " + sdk::describe_error(e));
    return {};
  }
}

void architect_analysis(Service& service, Run& run, std::stop_token stop) {
  const auto architect = core::architect::get_architect();
  // Returns with no event when there is no architect or it is disabled.
  if (!architect || !architect->enabled()) return;
  Json agents = Json::array();
  for (const Json& m : run.team) {
    // A team member without id, name or role gets 0 or "" for that key.
    agents.push_back(Json{{"id", m.value("id", Json(0))}, {"name", m.value("name", Json(""))}, {"role", m.value("role", Json(""))}});
  }
  const std::vector<std::string> files = project_files(run.folder, 200);
  const std::string project = files.empty() ? std::string() : "The project's files:\n" + py::join("\n", files);
  try {
    const core::architect::TaskAnalysis a = architect->analyze_task(run.brief, agents, project, stop);
    // A stop that comes during the analysis discards its result without an event.
    if (stop.stop_requested()) return;
    // A failed analysis comes back with the record's own defaults (no kind of task, no confidence).
    if (a.task_type.empty() && a.confidence == 0.0) {
      step_event(service, run, "analysis", false,
                 "The architect's analysis of the task failed (no model answered); the agents start without it.");
      return;
    }
    std::string note = "The architect's analysis of the task:\nComplexity: " + a.complexity +
                       (a.task_type.empty() ? std::string() : "\nKind of task: " + a.task_type);
    if (!a.risks.empty()) note += "\nRisks:\n- " + py::join("\n- ", a.risks);
    if (!a.phase_hints.empty()) note += "\nWhat to watch for between phases:\n- " + py::join("\n- ", a.phase_hints);
    // The rewritten task is added only to an unphased run.
    if (!a.rewritten_prompt.empty() && !run.phased) note += "\nThe task, stated in full:\n" + a.rewritten_prompt;
    // The note is appended to the run's context, and the agent instructions replace any set
    // before.
    run.context.push_back(note);
    run.agent_instructions = a.agent_instructions;
    step_event(service, run, "analysis", true,
               "The architect analysed the task: " + a.complexity + " complexity, " + std::to_string(a.risks.size()) +
                   " risk(s), an instruction for " + std::to_string(a.agent_instructions.size()) + " agent(s).",
               Json{{"complexity", a.complexity}, {"risks", a.risks}});
  } catch (const core::architect::CallCancelled&) {
    // The run was stopped: its end says so.
  } catch (const std::exception& e) {
    step_event(service, run, "analysis", false,
               "The architect's analysis of the task failed: " + sdk::describe_error(e) + "; the agents start without it.");
  }
}

void take_checkpoint(Service& service, Run& run) {
  // A failed build check restores only the checkpoint taken for these agents, never an earlier phase's.
  run.checkpoint_id.clear();
  // With safe edit off, no checkpoint is taken and checkpoint_id stays empty, so
  // restore_after_failed_gate then does nothing.
  if (!safe_edit_on(service.ctx(), run.project.id)) return;
  try {
    const auto r = core::checkpoint::create_checkpoint(service.ctx(), run.project.id, run.id, run.folder.string(),
                                                       "before the agents of " + run.id);
    // A checkpoint counts only when the result is ok and also carries an id.
    if (r.ok && r.checkpoint_id) {
      run.checkpoint_id = *r.checkpoint_id;
      step_event(service, run, "checkpoint", true,
                 "Checkpoint " + *r.checkpoint_id + " taken before the agents: /undo brings this state back.",
                 Json{{"checkpoint_id", *r.checkpoint_id}, {"project_id", run.project.id}});
    } else {
      step_event(service, run, "checkpoint", false,
                 "No checkpoint could be taken before the agents: " + r.error.value_or("unknown reason") + ".");
    }
  } catch (const std::exception& e) {
    step_event(service, run, "checkpoint", false,
               "No checkpoint could be taken before the agents: " + sdk::describe_error(e) + ".");
  }
}

// Runs the build check on the folder and reports it as a gate event naming the agent; it returns
// whether the check ran, whether it passed, and its error text.
GateOutcome run_gate(Service& service, Run& run, const std::string& agent) {
  GateOutcome g;
  try {
    const auto v = core::edit_gate::verify(run.folder.string());
    // The check counts as run unless verify gives a reason for skipping it.
    g.ran = !v.skipped_reason.has_value();
    g.ok = v.ok;
    // The stderr summary is used when present, otherwise the stdout tail. It is trimmed and kept
    // to 4000 characters, while the event text shows at most 800.
    g.errors = cut_text(py::strip(v.stderr_summary.empty() ? v.stdout_tail : v.stderr_summary), 4000);
    std::string text;
    if (!g.ran) {
      text = "Build check after " + agent + "'s edits: nothing to check (" + *v.skipped_reason + ").";
    } else if (v.ok) {
      text = "Build check after " + agent + "'s edits passed (" + v.command + ").";
    } else {
      text = "Build check after " + agent + "'s edits failed (" + v.command + ")" +
             (g.errors.empty() ? std::string(".") : ":\n" + cut_text(g.errors, 800));
    }
    step_event(service, run, "gate", v.ok, text, Json{{"agent", agent}, {"command", v.command}});
  } catch (const std::exception& e) {
    // A check that throws counts as not run and passing, so add_build_errors takes no build errors
    // from it.
    g.ran = false;
    g.ok = true;
    step_event(service, run, "gate", false, "The build check could not run: " + sdk::describe_error(e) + ".");
  }
  return g;
}

void restore_after_failed_gate(Service& service, Run& run) {
  // Nothing is restored without a checkpoint taken for this run.
  if (run.checkpoint_id.empty()) return;
  try {
    const auto r = core::checkpoint::restore_checkpoint(service.ctx(), run.checkpoint_id);
    step_event(service, run, "checkpoint", r.ok,
               r.ok ? "The build check failed, so the project was put back as checkpoint " + run.checkpoint_id +
                          " had it."
                    : "The build check failed and the checkpoint could not be restored: " +
                          r.error.value_or("unknown reason") + ".",
               Json{{"checkpoint_id", run.checkpoint_id}, {"restored", r.ok}});
  } catch (const std::exception& e) {
    step_event(service, run, "checkpoint", false,
               "The build check failed and the checkpoint could not be restored: " + sdk::describe_error(e) + ".");
  }
}

namespace {

// What one review pass found: the rule-based fixes it made, the issues left and the build's errors.
struct PassFindings {
  std::vector<std::string> fixed;
  std::vector<core::supervisor::ReviewIssue> issues;
  std::string build_errors;
};

void add_build_errors(Service& service, Run& run, int pass, PassFindings& f) {
  const GateOutcome gate = run_gate(service, run, "review pass " + std::to_string(pass));
  // Build errors are kept only when the check ran and failed.
  f.build_errors = gate.ran && !gate.ok ? gate.errors : "";
  if (!f.build_errors.empty()) {
    // Parsed build errors are added to the issues the analysis found.
    for (auto& i : core::supervisor::analyze_build_output(f.build_errors)) f.issues.push_back(std::move(i));
  }
}

// The web half: the React and Next.js fixes, the workspace's analysis, then the build.
PassFindings web_pass(Service& service, Run& run, int pass) {
  PassFindings f;
  // The pattern fixes run before the analysis, so the analysis sees the fixed files.
  f.fixed = core::supervisor::auto_fix_web_patterns(run.folder);
  f.issues = core::supervisor::analyze_web_workspace(run.folder);
  add_build_errors(service, run, pass, f);
  return f;
}

// The Swift half: the XcodeGen spec, the Swift pattern and cross-file fixes, the workspace's analysis, then the
// build, whose errors are fixed by rule where a rule knows them.
PassFindings swift_pass(Service& service, Run& run, int pass) {
  namespace swift = core::supervisor::swift;
  const std::string ws = run.folder.string();
  PassFindings f;
  // The spec, pattern and cross-file fixes run in that order, all before the analysis.
  for (auto fixes : {swift::auto_fix_project_yml(ws), swift::auto_fix_swift_patterns(ws),
                     swift::auto_fix_cross_file_mismatches(ws)}) {
    for (auto& x : fixes) f.fixed.push_back(std::move(x));
  }
  f.issues = swift::analyze_workspace(ws, run.project.name, run.brief, swift::registry_tools());
  add_build_errors(service, run, pass, f);
  if (!f.build_errors.empty()) {
    // Fixes from build errors come after the build, so only the next pass's build checks them.
    for (auto& x : swift::auto_fix_from_build_errors(ws, f.build_errors)) f.fixed.push_back(std::move(x));
  }
  return f;
}

// A Swift app: an XcodeGen spec, a Swift package or Swift sources.
bool is_swift_project(const fs::path& folder) {
  // Looks at up to 5000 files; the first Swift sign it finds decides.
  for (const auto& p : project_files(folder, 5000)) {
    if (p == "project.yml" || p == "Package.swift" || p.ends_with(".swift")) return true;
  }
  return false;
}

}  // namespace

// Runs up to MAX_REVIEW_PASSES review-and-fix passes on a web or Swift project, then hands any
// build errors left after the passes to the senior model.
void review_passes(Service& service, Run& run, std::stop_token stop) {
  const std::string provider = _provider_of(run.provider);
  const std::string model = _model_of(provider, run.model);
  std::string build_errors;
  std::error_code ec;
  // A project counts as web when its module is "web" or the folder holds package.json; web is
  // checked first, so Swift is tried only when it is not web.
  const bool web = run.module == "web" || fs::exists(run.folder / "package.json", ec);
  const bool swift = !web && is_swift_project(run.folder);
  if (!web && !swift) {
    step_event(service, run, "review", true,
               "Review: the supervisor reviews web and Swift projects; this one is neither.",
               Json{{"pass", 0}, {"issues", 0}});
    return;
  }
  const std::string half = web ? "web" : "swift";
  for (int pass = 1; pass <= core::supervisor::MAX_REVIEW_PASSES; ++pass) {
    if (stop.stop_requested()) return;
    try {
      PassFindings found = web ? web_pass(service, run, pass) : swift_pass(service, run, pass);
      // Holds the latest pass's build errors, which are the ones the senior model receives.
      build_errors = found.build_errors;
      std::vector<core::supervisor::ReviewIssue> serious;
      for (const auto& i : found.issues) {
        // Only critical, error and warning issues are sent for fixing; issues of any other
        // severity are ignored.
        if (i.severity == "critical" || i.severity == "error" || i.severity == "warning") serious.push_back(i);
      }
      std::string text = "Review pass " + std::to_string(pass) + (web ? "" : " (Swift)") + ": ";
      if (!found.fixed.empty()) text += std::to_string(found.fixed.size()) + " pattern fix(es) applied; ";
      if (serious.empty()) {
        step_event(service, run, "review", true, text + "nothing left to fix.",
                   Json{{"pass", pass}, {"issues", 0}, {"half", half}});
        // A clean pass returns at once and skips the senior model.
        return;
      }
      step_event(service, run, "review", false, text + std::to_string(serious.size()) + " issue(s) to fix.",
                 Json{{"pass", pass}, {"issues", serious.size()}, {"half", half}});
      std::string instructions;
      std::vector<std::string> paths;
      for (const auto& i : serious) {
        instructions += "- [" + i.severity + "] " + (i.file_path.empty() ? std::string() : i.file_path + ": ") +
                        i.description + (i.fix_instruction.empty() ? "" : " Fix: " + i.fix_instruction) + "\n";
        // Paths may be empty or repeated; contents_of drops those.
        paths.push_back(i.file_path);
      }
      const std::vector<std::string> files = project_files(run.folder, 300);
      const std::string prompt = core::supervisor::build_fix_prompt_for_agent(
          run.brief, py::join("\n", files), instructions, contents_of(run.folder, paths), web ? run.module : "ios");
      // A reply with no markers ends the passes early, and any build errors left go on to the
      // senior model.
      if (ask_for_fixes(service, run, "Reviewer", provider, model, prompt, stop) == 0) break;
    } catch (const core::architect::CallCancelled&) {
      return;
    } catch (const std::exception& e) {
      step_event(service, run, "review", false,
                 "Review pass " + std::to_string(pass) + " failed: " + sdk::describe_error(e) + ".");
      // A failed pass ends the loop; build errors from an earlier pass can still be escalated.
      break;
    }
  }
  // The senior model is asked only when the last pass that ran saw build errors and the run was
  // not stopped.
  if (build_errors.empty() || stop.stop_requested()) return;
  // Build errors the passes left go to the senior model.
  try {
    std::string sp = provider;
    std::string sm = model;
    // Without a senior model, the run's own provider and model are used.
    if (auto senior = core::supervisor::resolve_senior_model(service.ctx())) std::tie(sp, sm) = *senior;
    const std::vector<std::string> files = project_files(run.folder, 300);
    const std::string prompt = core::supervisor::build_senior_fix_prompt(
        run.brief, py::join("\n", files), build_errors, contents_of(run.folder, files), web);
    step_event(service, run, "escalation", true, "The build still fails after the review passes: the senior model (" +
                                                     sp + ") gets its errors.");
    ask_for_fixes(service, run, "Senior engineer", sp, sm, prompt, stop);
    // The build is checked again after the senior fixes; the result is only reported and does not
    // restore the checkpoint.
    run_gate(service, run, "the senior model");
  } catch (const core::architect::CallCancelled&) {
  } catch (const std::exception& e) {
    step_event(service, run, "escalation", false, "The senior model could not be asked: " + sdk::describe_error(e) + ".");
  }
}

// Runs the quality pipeline on the folder and passes each of its steps on as a passing quality
// event.
void quality_pass(Service& service, Run& run, std::stop_token stop) {
  auto report = [&](const std::string& step, const std::string& detail) {
    step_event(service, run, "quality", true, detail, Json{{"step", step}});
  };
  try {
    const Json record = core::quality_pass::run_quality_pass_pipeline(
        run.folder, run.project.name.empty() ? run.folder.filename().string() : run.project.name, report,
        run.req.prompt, core::quality_pass::registry_tools(), stop);
    // A "skipped" key in the result means the pipeline found no project folder.
    if (record.contains("skipped")) step_event(service, run, "quality", false, "The quality pass found no project folder.");
  } catch (const core::quality_pass::Stopped&) {
    // The run was stopped: its end says so.
  } catch (const std::exception& e) {
    step_event(service, run, "quality", false, "The quality pass could not run: " + sdk::describe_error(e) + ".");
  }
}

// Updates the project's memory file from this run's agents, files and build result, keeping the
// earlier notes as input.
void write_memory(Service& service, Run& run, const std::vector<Json>& agents, const std::vector<Json>& files,
                  bool build_ok) {
  try {
    // The earlier notes are passed along so the new file can build on them.
    const std::string previous = core::project_notes::read_project_notes(run.folder);
    core::project_notes::write_project_notes(service.ctx(), run.folder, run.project.name, run.module, std::nullopt,
                                             run.req.prompt, agents, files, build_ok, previous);
    // Success is judged by the file existing afterwards, so a file left from an earlier run also
    // counts as written.
    const bool written = fs::exists(run.folder / core::project_notes::MEMORY_FILE);
    step_event(service, run, "memory", written,
               written ? std::string("The project's memory file ") + core::project_notes::MEMORY_FILE + " is up to date."
                       : "The project's memory file could not be written.");
  } catch (const std::exception& e) {
    step_event(service, run, "memory", false, "The project's memory file could not be written: " +
                                                  sdk::describe_error(e) + ".");
  }
}

}  // namespace core::assistant::service
