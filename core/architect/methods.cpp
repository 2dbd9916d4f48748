// The architect's judgements: task analysis, phase review, post-task review and its lessons, system suggestions,
// prompt optimisation, task verification and system fixes. Each asks its model once through _call_llm and turns a
// failure of the model step into its default result with one warning line.
#include <cstdio>

#include "core/architect/architect.h"
#include "core/architect/prompts.h"
#include "core/runtime/learning/learning.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/registry.h"

namespace core::architect {

namespace {

const qov::log::Logger& alog() { return qov::log::get("qov.architect"); }

// Formats a score with one decimal for the log lines, so a confidence of 0.66 is logged as "0.7".
std::string fmt1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Looks up `key` in a model reply and returns null when it is absent. A reply that is not an
// object (a list, text or null) raises AttributeError in Python's wording. Inside a method's try
// block that error turns the whole result into its default.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) {
    throw py::AttributeError("'" + std::string(obj.is_null() ? "NoneType" : obj.type_name()) +
                             "' object has no attribute 'get'");
  }
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An absent key gives `fallback`, but a key that is present with a non-text value raises
// TypeError, so a wrong type is never quietly replaced by the fallback.
std::string text_field(const Json& obj, const char* key, const std::string& fallback) {
  const Json* v = member(obj, key);
  if (v == nullptr) return fallback;
  if (!v->is_string()) throw py::TypeError(std::string("'") + key + "' is not text");
  return v->get<std::string>();
}

// A JSON boolean is accepted as a number, so "confidence": true yields 1.0 and false yields 0.0.
// Null, text or a list raise TypeError.
double number_field(const Json& obj, const char* key, double fallback) {
  const Json* v = member(obj, key);
  if (v == nullptr) return fallback;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (!v->is_number()) throw py::TypeError(std::string("'") + key + "' is not a number");
  return v->get<double>();
}

// Unlike number_field, nothing is converted: only a JSON true or false is accepted, so 1 or "yes"
// raises TypeError.
bool bool_field(const Json& obj, const char* key, bool fallback) {
  const Json* v = member(obj, key);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) throw py::TypeError(std::string("'") + key + "' is not true or false");
  return v->get<bool>();
}

// Every item must be text. A single non-text item fails the whole field rather than being skipped.
// An absent key gives an empty list.
std::vector<std::string> text_list_field(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (!v->is_array()) throw py::TypeError(std::string("'") + key + "' is not a list");
  for (const auto& item : *v) {
    if (!item.is_string()) throw py::TypeError(std::string("'") + key + "' holds a value that is not text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Copies the items as they are, of any type, so fields like `lessons` and `should_reinvoke` keep
// their raw JSON values.
std::vector<Json> list_field(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) throw py::TypeError(std::string("'") + key + "' is not a list");
  return std::vector<Json>(v->begin(), v->end());
}

// A value of the caller's record in its text form (str()), or `fallback` when the record lacks it.
std::string str_of(const Json& record, const char* key, const std::string& fallback) {
  // A value of any type is turned into text by py::str, so a numeric agent_name still prints.
  if (!record.is_object()) throw py::TypeError("an agent record or result must be a mapping");
  auto it = record.find(key);
  if (it == record.end()) return fallback;
  return py::str(*it);
}

// Unlike str_of, a missing key raises AttributeError instead of falling back. This is used where
// an agent record cannot do without the field (name, role, id).
const Json& required(const Json& record, const char* key) {
  if (!record.is_object()) throw py::TypeError("an agent record must be a mapping");
  auto it = record.find(key);
  if (it == record.end()) throw py::AttributeError(std::string("the agent record has no '") + key + "'");
  return *it;
}

// Called before any model step and outside the try blocks, so a non-list argument reaches the
// caller as an exception rather than as a default result.
void require_list(const Json& v, const char* name) {
  if (!v.is_array()) sdk::raise_argument_type(name, "list", v);
}

// Whether a result counts as successful: `success` true by its truth, or missing when `missing_ok`.
bool succeeded(const Json& result, bool missing_ok) {
  // Phase review and verification pass true here, so a result without `success` counts as OK.
  // Post-task review passes false, so the same result counts as FAILED there.
  if (!result.is_object()) throw py::TypeError("an agent result must be a mapping");
  auto it = result.find("success");
  if (it == result.end()) return missing_ok;
  return sdk::py_truth(*it);
}

int64_t agent_id(const Json& agent) {
  const Json& id = required(agent, "id");
  // Only a JSON integer is accepted; an id written as 3.0 raises TypeError.
  if (!id.is_number_integer()) throw py::TypeError("an agent's id must be an integer");
  return sdk::strict_int_argument(id, "id");  // beyond 64 bits: OverflowError, never a wrapped id
}

// The reply's texts by agent name, turned into texts by agent id over `agents` (agents sharing a name all get it).
std::map<int64_t, std::string> by_agent_id(const Json& reply, const char* key, const Json& agents) {
  // Loops over the agents, not over the reply's keys, so reply names that match no agent are
  // dropped. An agent whose name is not text is skipped. With agents {id 1, "coder"} and {id 2,
  // "coder"} and the reply {"coder": "x"}, the result is {1: "x", 2: "x"}.
  std::map<int64_t, std::string> out;
  const Json* by_name = member(reply, key);
  if (by_name == nullptr) return out;
  if (!by_name->is_object()) throw py::TypeError(std::string("'") + key + "' is not a mapping");
  for (const auto& agent : agents) {
    const Json& name = required(agent, "name");
    if (!name.is_string()) continue;
    auto it = by_name->find(name.get<std::string>());
    if (it == by_name->end()) continue;
    if (!it->is_string()) throw py::TypeError(std::string("'") + key + "' holds a value that is not text");
    // If two agents share an id, the later one in `agents` overwrites the earlier entry.
    out[agent_id(agent)] = it->get<std::string>();
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// len() of a reply value: code points of a text, items of a list or mapping; TypeError for anything else.
int64_t length_of(const Json& v) {
  // Used only on the verdict's `issues`. A reply whose issues is a number or a boolean therefore
  // raises here, and the verifier falls back to its minimal verdict.
  if (v.is_string()) return static_cast<int64_t>(py::len(v.get<std::string>()));
  if (v.is_array() || v.is_object()) return static_cast<int64_t>(v.size());
  throw py::TypeError("object of type '" + std::string(v.is_null() ? "NoneType" : v.type_name()) + "' has no len()");
}

}  // namespace

// ---- task analysis ------------------------------------------------------------------------------------------------

TaskAnalysis Architect::analyze_task(const std::string& task_prompt, const Json& available_agents,
                                     const std::string& project_context, std::stop_token stop) {
  // A disabled architect returns the default analysis before the agent list is even checked.
  if (!enabled_) return TaskAnalysis{};
  require_list(available_agents, "available_agents");
  std::vector<std::string> lines;
  for (const auto& agent : available_agents) {
    // Each agent must have both `name` and `role`. A missing one raises here, outside the try, and
    // reaches the caller.
    lines.push_back("- " + py::str(required(agent, "name")) + " (" + py::str(required(agent, "role")) + ")");
  }
  const std::string system_prompt = _get_prompt("analyze");
  std::string user = "## Task\n" + task_prompt + "\n\n## Available Agents\n" + join(lines, "\n") + "\n\n";
  if (!project_context.empty()) user += "## Project Context\n" + project_context + "\n\n";
  user +=
      "Analyze this task. Identify:\n1. Complexity and risks\n2. Specific instructions for each agent to maximize "
      "quality\n3. Phase execution hints (what to watch for between phases)\n";
  // The model call and the reading of the reply share one try block. CallCancelled is rethrown
  // before the general handler, so a stop request ends the caller's work instead of being logged
  // as a failed analysis.
  try {
    Json reply = _parse_json(_call_llm(system_prompt, user, stop));
    TaskAnalysis out;
    // Fields the model leaves out take defaults: complexity "medium", task_type "general" and
    // confidence 0.5. A present field of the wrong type fails the whole analysis.
    out.complexity = text_field(reply, "complexity", "medium");
    out.task_type = text_field(reply, "task_type", "general");
    out.risks = text_list_field(reply, "risks");
    out.phase_hints = text_list_field(reply, "phase_hints");
    out.confidence = number_field(reply, "confidence", 0.5);
    out.rewritten_prompt = text_field(reply, "rewritten_prompt", "");
    out.icon_description = text_field(reply, "icon_description", "");
    out.agent_instructions = by_agent_id(reply, "agent_instructions", available_agents);
    // The rewrite is logged only when the model returned one. Lengths are counted with py::len, so
    // "→" and other non-ASCII text count once each.
    if (!out.rewritten_prompt.empty()) {
      alog().info("Architect: prompt rewritten (" + std::to_string(py::len(task_prompt)) + " → " +
                    std::to_string(py::len(out.rewritten_prompt)) +
                    " chars), icon_desc=" + std::to_string(py::len(out.icon_description)) + " chars");
    }
    alog().info("Architect: task analysis complete (complexity=" + out.complexity +
                  ", risks=" + std::to_string(out.risks.size()) + ", confidence=" + fmt1(out.confidence) + ")");
    return out;
  } catch (const CallCancelled&) {
    throw;
  } catch (const std::exception& e) {
    alog().warning(std::string("Architect: task analysis failed: ") + e.what());
    // A failed analysis returns the same default-constructed value as a disabled architect, so
    // callers cannot tell the two apart from the result.
    return TaskAnalysis{};
  }
}

// ---- phase review -------------------------------------------------------------------------------------------------

PhaseReview Architect::review_phase(int64_t phase_priority, const Json& phase_results, const std::string& task_prompt,
                                    const Json& all_agents, std::stop_token stop) {
  if (!enabled_) return PhaseReview{};
  require_list(phase_results, "phase_results");
  require_list(all_agents, "all_agents");
  std::vector<std::string> blocks;
  for (const auto& r : phase_results) {
    // Missing `success` counts as OK here, so the block shows "True" for it. A present value is
    // shown in its own text form.
    const bool ok = succeeded(r, true);
    blocks.push_back("### " + str_of(r, "agent_name", "?") + " (" + str_of(r, "role", "?") + ")\nSuccess: " +
                     (r.contains("success") ? py::str(r["success"]) : std::string(ok ? "True" : "False")) +
                     "\nResponse preview: " + py::cut(str_of(r, "response", ""), 3000));
  }
  // Only checks that every agent has a `name`. Done outside the try, so a malformed agent list
  // raises to the caller instead of yielding a default review through by_agent_id's error.
  for (const auto& agent : all_agents) required(agent, "name");
  const std::string system_prompt = _get_prompt("review");
  const std::string user =
      "## Original Task\n" + py::cut(task_prompt, 2000) + "\n\n## Phase " + std::to_string(phase_priority) +
      " Results\n" + join(blocks, "\n\n") +
      "\n\nReview these outputs:\n1. Rate overall quality (0-1)\n2. Identify any issues or missing requirements\n3. "
      "Provide corrections for downstream agents\n4. Decide if any agent should be re-invoked\n";
  try {
    Json reply = _parse_json(_call_llm(system_prompt, user, stop));
    PhaseReview out;
    // The model's quality_score defaults to 0.7 when it is omitted.
    out.quality_score = number_field(reply, "quality_score", 0.7);
    out.issues = text_list_field(reply, "issues");
    out.downstream_context = text_field(reply, "downstream_context", "");
    // Kept as raw JSON values of any type; nothing here checks that they name real agents.
    out.should_reinvoke = list_field(reply, "should_reinvoke");
    out.corrections = by_agent_id(reply, "corrections", all_agents);
    // Logged only when issues were found, so a clean phase leaves no info line.
    if (!out.issues.empty()) {
      alog().info("Architect: phase " + std::to_string(phase_priority) + " review — quality=" +
                    fmt1(out.quality_score) + ", issues=" + std::to_string(out.issues.size()));
    }
    return out;
  } catch (const CallCancelled&) {
    throw;
  } catch (const std::exception& e) {
    alog().warning(std::string("Architect: phase review failed: ") + e.what());
    return PhaseReview{};
  }
}

// ---- post-task review and lessons ---------------------------------------------------------------------------------

PostTaskReview Architect::post_task_review(const std::string& task_prompt, const Json& all_results, bool build_success,
                                           bool deploy_success, int64_t project_id, std::stop_token stop) {
  // A disabled architect returns the default review and persists nothing.
  if (!enabled_) return PostTaskReview{};
  require_list(all_results, "all_results");
  std::vector<std::string> lines;
  for (const auto& r : all_results) {
    // Here a result without `success` counts as FAILED, the opposite of phase review.
    const bool ok = succeeded(r, false);
    double duration = 0;
    // `r` is known to be an object at this point, because succeeded() has already thrown for
    // anything else.
    if (auto it = r.find("duration_ms"); it != r.end()) {
      if (!it->is_number()) throw py::TypeError("an agent result's duration_ms must be a number");
      duration = it->get<double>();
    }
    std::string line = "- " + str_of(r, "agent_name", "?") + " (" + str_of(r, "role", "?") +
                       "): " + (ok ? "OK" : "FAILED") + " (" + std::to_string(py::round(duration)) + "ms)";
    // The error text is added only for failed results and is cut to 200 so the summary stays one
    // line per agent.
    if (!ok) line += " error=" + py::cut(str_of(r, "error", ""), 200);
    lines.push_back(line);
  }
  const std::string system_prompt = _get_prompt("post_task");
  const std::string user =
      "## Task\n" + py::cut(task_prompt, 2000) + "\n\n## Agent Results\n" + join(lines, "\n") +
      "\n\n## Outcome\nBuild: " + (build_success ? "success" : "failed") +
      "\nDeploy: " + (deploy_success ? "success" : "failed") +
      "\n\nAnalyze this task execution:\n1. What went well? What failed?\n2. Extract reusable lessons (patterns, "
      "anti-patterns, conventions)\n3. Suggest prompt improvements for specific agent roles\n4. Suggest "
      "workflow/process improvements\n";
  try {
    Json reply = _parse_json(_call_llm(system_prompt, user, stop));
    PostTaskReview out;
    // When the model leaves out `success`, the build outcome stands in for it.
    out.success = bool_field(reply, "success", build_success);
    out.quality_score = number_field(reply, "quality_score", 0.5);
    out.lessons = list_field(reply, "lessons");
    out.prompt_improvements = list_field(reply, "prompt_improvements");
    out.workflow_suggestions = text_list_field(reply, "workflow_suggestions");
    // Lessons are stored only when a learning store exists and the model gave at least one. A
    // failure to store a lesson does not fail the review, because _persist_lessons catches it per
    // lesson.
    if (learning_ && !out.lessons.empty()) _persist_lessons(Json(out.lessons), project_id);
    alog().info("Architect: post-task review — quality=" + fmt1(out.quality_score) +
                  ", lessons=" + std::to_string(out.lessons.size()) +
                  ", improvements=" + std::to_string(out.prompt_improvements.size()));
    return out;
  } catch (const CallCancelled&) {
    throw;
  } catch (const std::exception& e) {
    alog().warning(std::string("Architect: post-task review failed: ") + e.what());
    return PostTaskReview{};
  }
}

// Stores each lesson on its own. A non-object item or a store error is logged at debug level and
// the remaining lessons are still stored. Missing fields default to category "architect", empty
// summary and detail, and severity "medium", and "architect" is always passed in the fifth place.
void Architect::_persist_lessons(const Json& lessons, int64_t project_id) {
  if (!learning_) return;
  require_list(lessons, "lessons");
  for (const auto& item : lessons) {
    try {
      if (!item.is_object()) throw py::AttributeError("'" + std::string(item.type_name()) + "' object has no attribute 'get'");
      auto text = [&](const char* key, const char* fallback) {
        auto it = item.find(key);
        return it == item.end() ? std::string(fallback) : py::str(*it);
      };
      core::runtime::learning::Lesson lesson{project_id,           text("category", "architect"), text("summary", ""),
                                             text("detail", ""),   "architect",                   text("severity", "medium")};
      learning_->add_lesson(lesson);
    } catch (const std::exception& e) {
      alog().debug(std::string("Failed to persist lesson: ") + e.what());
    }
  }
}

// ---- system suggestions -------------------------------------------------------------------------------------------

std::vector<SystemSuggestion> Architect::suggest_improvements(int64_t project_id, std::stop_token stop) {
  // Suggestions need both an enabled architect and a learning store. Without either, the result is
  // an empty list and no model call is made.
  if (!enabled_ || !learning_) return {};
  std::vector<core::runtime::learning::Lesson> lessons;
  // An error while reading the lessons yields no suggestions silently, without the warning line
  // the model failure gets.
  try {
    lessons = learning_->lessons_for_project(project_id);
  } catch (const std::exception&) {
    return {};
  }
  if (lessons.empty()) return {};
  std::vector<std::string> lines;
  // At most 30 lessons are listed, but the header counts all of them. With 45 lessons the prompt
  // says "(45 total)" and shows 30 lines.
  for (size_t i = 0; i < lessons.size() && i < 30; ++i) {
    const auto& l = lessons[i];
    lines.push_back("- [" + l.category + "] " + l.summary + " (severity=" + l.severity + ")");
  }
  const std::string system_prompt = _get_prompt("suggest");
  const std::string user = "## Accumulated Lessons (" + std::to_string(lessons.size()) + " total)\n" +
                           join(lines, "\n") +
                           "\n\nAnalyze these lessons and identify:\n1. Recurring patterns (same errors, similar "
                           "feedback)\n2. Systemic issues (workflow problems, missing capabilities)\n3. Specific, "
                           "actionable improvements\nFocus on high-impact changes that would prevent the most common "
                           "failures.\n";
  try {
    Json reply = _parse_json(_call_llm(system_prompt, user, stop));
    std::vector<SystemSuggestion> out;
    const Json* list = member(reply, "suggestions");
    if (list != nullptr) {
      if (!list->is_array()) throw py::TypeError("'suggestions' is not a list");
      // One malformed suggestion raises and discards the whole list, because the catch below
      // returns an empty vector.
      for (const auto& s : *list) {
        if (!s.is_object()) throw py::AttributeError("'" + std::string(s.type_name()) + "' object has no attribute 'get'");
        SystemSuggestion one;
        one.category = text_field(s, "category", "");
        one.title = text_field(s, "title", "");
        one.description = text_field(s, "description", "");
        // Priority defaults to "medium" and auto_applicable to false when the model omits them.
        one.priority = text_field(s, "priority", "medium");
        one.auto_applicable = bool_field(s, "auto_applicable", false);
        out.push_back(std::move(one));
      }
    }
    alog().info("Architect: " + std::to_string(out.size()) + " improvement suggestions generated");
    return out;
  } catch (const CallCancelled&) {
    throw;
  } catch (const std::exception& e) {
    alog().warning(std::string("Architect: suggest_improvements failed: ") + e.what());
    return {};
  }
}

// ---- prompt optimisation ------------------------------------------------------------------------------------------

std::string Architect::optimize_prompt(const std::string& agent_role, const std::string& current_prompt,
                                       const Json& lessons, const std::string& feedback, std::stop_token stop) {
  // Unlike the other methods, the argument check comes before the enabled check, so a non-list
  // `lessons` raises even when the architect is disabled.
  require_list(lessons, "lessons");
  if (!enabled_) return current_prompt;
  std::string lesson_text;
  if (lessons.empty()) {
    lesson_text = "No lessons yet.";
  } else {
    std::vector<std::string> lines;
    // Only the first 15 lessons are used. Each of those must be an object with `summary`, or
    // AttributeError reaches the caller from outside the try. Lessons past 15 are not checked.
    for (size_t i = 0; i < lessons.size() && i < 15; ++i) {
      const Json& l = lessons[i];
      if (!l.is_object() || !l.contains("summary")) throw py::AttributeError("a lesson has no 'summary'");
      lines.push_back("- " + py::str(l["summary"]));
    }
    lesson_text = join(lines, "\n");
  }
  std::string user = "## Agent Role: " + agent_role + "\n\n## Current Prompt\n" + py::cut(current_prompt, 4000) +
                     "\n\n## Lessons Learned\n" + lesson_text + "\n\n";
  if (!feedback.empty()) user += "## User Feedback\n" + feedback + "\n\n";
  user += "Optimize this prompt. Incorporate the lessons as permanent instructions.";
  try {
    std::string reply = _call_llm(optimize_prompt_system(), user, stop);
    // A reply of 100 code points or fewer is not taken as a prompt, and the current prompt is
    // returned unchanged, as it is when disabled or on failure.
    if (py::len(reply) <= 100) return current_prompt;
    alog().info("Architect: prompt optimized for role '" + agent_role + "'");
    return reply;
  } catch (const CallCancelled&) {
    throw;
  } catch (const std::exception& e) {
    alog().warning(std::string("Architect: prompt optimization failed: ") + e.what());
    return current_prompt;
  }
}

// ---- task verification --------------------------------------------------------------------------------------------

Json Architect::verify_task(const std::string& task_prompt, const Json& all_results, const Json& file_results,
                            const std::string& workspace, bool build_succeeded, std::stop_token stop) {
  require_list(all_results, "all_results");
  require_list(file_results, "file_results");
  // Builds the minimal verdict with five keys, used both when disabled and when the model step
  // fails. It lacks keys such as missing_files and system_error that a full verdict carries.
  auto five = [](bool success) {
    return Json{{"success", success},
                {"should_retry", false},
                {"issues", Json::array()},
                {"retry_instructions", ""},
                {"user_action_required", ""}};
  };
  // A failed build is never reported as a success, whatever else says so.
  if (!enabled_) return five(build_succeeded);
  // Set when any agent result counts as failed. A result without `success` counts as OK here.
  bool has_failures = false;
  std::vector<std::string> lines;
  for (const auto& r : all_results) {
    const bool ok = succeeded(r, true);
    std::string line = "- " + str_of(r, "agent_name", "?") + " (" + str_of(r, "role", "?") + "): ";
    if (ok) {
      line += "OK response_preview=" + py::cut(str_of(r, "response", ""), 500);
    } else {
      has_failures = true;
      line += "FAILED error=" + py::cut(str_of(r, "error", ""), 300);
    }
    lines.push_back(line);
  }
  // The file-structure report is built before the model call and outside the try, so an error
  // while building it reaches the caller.
  const std::string report = _verify_file_structure(task_prompt, file_results, workspace);
  std::string files;
  if (file_results.empty()) {
    files = "NONE";
  } else {
    std::vector<std::string> names;
    // Only the first 30 names are listed and type-checked, while the count before them reports
    // every entry. A non-text name among the first 30 raises a type error for the argument.
    for (size_t i = 0; i < file_results.size() && i < 30; ++i) {
      if (!file_results[i].is_string()) sdk::raise_argument_type("file_results", "list of str", file_results);
      names.push_back(file_results[i].get<std::string>());
    }
    files = join(names, ", ");
  }
  const std::string user =
      "## Task\n" + py::cut(task_prompt, 3000) + "\n\n## Agent Results\n" + join(lines, "\n") + "\n\n## Files Created\n" +
      std::to_string(file_results.size()) + " files: " + files + "\n\n## File Structure Verification\n" + report +
      "\n\n## Workspace\n" + workspace + "\n\n## Build\n" + (build_succeeded ? "success" : "failed") +
      "\n\nVerify this task execution:\n1. Were all critical files from the task requirements created?\n2. Are there "
      "missing model/view/service files that agents should have created?\n3. Does the file structure match the "
      "task's APP STRUCTURE spec (if any)?\n4. Should Corvel fix missing files, or should the whole task be retried?";
  // The fallback success: no agent failed and the build succeeded. With all agents OK but a failed
  // build it is false.
  const bool computed = !has_failures && build_succeeded;
  try {
    Json reply = _parse_json(_call_llm(verification_prompt(), user, stop));
    // Each key is copied from the reply as it is, of any JSON type. Only an absent key takes the
    // fallback, so a wrong-typed value passes through unchanged.
    auto get = [&](const char* key, Json fallback) {
      const Json* v = member(reply, key);
      return v == nullptr ? std::move(fallback) : *v;
    };
    Json verdict{{"success", get("success", computed)},
                 {"should_retry", get("should_retry", false)},
                 {"retry_instructions", get("retry_instructions", "")},
                 {"issues", get("issues", Json::array())},
                 {"missing_files", get("missing_files", Json::array())},
                 {"oracle_fix_prompt", get("oracle_fix_prompt", "")},
                 {"system_error", get("system_error", false)},
                 {"system_fix", get("system_fix", "")},
                 {"user_action_required", get("user_action_required", "")}};
    // A failed build overrides the model, so success is forced false whatever the reply said.
    if (!build_succeeded && sdk::py_truth(verdict["success"])) verdict["success"] = false;
    // Issues must have a length. A reply whose `issues` is a number raises TypeError, and the
    // catch replaces the whole verdict with the minimal one.
    const int64_t issues = length_of(verdict["issues"]);
    alog().info("Architect: task verification — success=" + py::str(verdict["success"]) +
                  ", retry=" + py::str(verdict["should_retry"]) + ", issues=" + std::to_string(issues));
    return verdict;
  } catch (const CallCancelled&) {
    throw;
  } catch (const std::exception& e) {
    alog().warning(std::string("Architect: task verification failed: ") + e.what());
    return five(computed);
  }
}

// ---- system fixes -------------------------------------------------------------------------------------------------

Json Architect::apply_system_fix(const std::string& fix_description, int64_t project_id, std::stop_token stop) {
  // Nothing is changed here: the fixes are described (`fixes`, `proposed`), and `applied` stays false.
  const Json failed{{"applied", false}, {"restart_needed", false}};
  // A disabled architect returns the same two-key result as a failed model step.
  if (!enabled_) return failed;
  const std::string user = "## System Issue\n" + fix_description + "\n\nAnalyze and generate fixes.";
  try {
    Json reply = _parse_json(_call_llm(system_fix_prompt(), user, stop));
    std::vector<std::string> fixes;
    // An update with an empty or missing role or instruction is skipped, but a non-object update
    // fails the whole step. Each kept instruction is cut to 100 by py::cut for the summary line.
    for (const auto& update : list_field(reply, "prompt_updates")) {
      if (!update.is_object()) {
        throw py::AttributeError("'" + std::string(update.type_name()) + "' object has no attribute 'get'");
      }
      const std::string role = text_field(update, "agent_role", "");
      const std::string instruction = text_field(update, "instruction", "");
      if (role.empty() || instruction.empty()) continue;
      fixes.push_back("Prompt update for " + role + ": " + py::cut(instruction, 100));
    }
    const std::string lesson = text_field(reply, "lesson", "");
    // The lesson is stored under category "system_fix" with the fix description as its detail. A
    // store error is ignored without any log line, and the result is still returned.
    if (!lesson.empty() && learning_) {
      try {
        learning_->add_lesson(core::runtime::learning::Lesson{project_id, "system_fix", lesson, fix_description,
                                                              "architect", "high"});
      } catch (const std::exception&) {
      }
    }
    // restart_needed is passed through as whatever JSON value the model gave, and false when it is
    // absent.
    const Json* restart = member(reply, "restart_needed");
    alog().info("Architect: proposed " + std::to_string(fixes.size()) + " system fixes (none applied)");
    // `proposed` is true only when at least one update had both a role and an instruction.
    return Json{{"applied", false},
                {"proposed", !fixes.empty()},
                {"fixes", fixes},
                {"restart_needed", restart == nullptr ? Json(false) : *restart}};
  } catch (const CallCancelled&) {
    throw;
  } catch (const std::exception& e) {
    alog().warning(std::string("Architect: system fix failed: ") + e.what());
    return failed;
  }
}

}  // namespace core::architect
