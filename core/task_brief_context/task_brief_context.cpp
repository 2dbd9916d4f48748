/*
 * Assembles the auto-injected context block of an agent's system prompt. build_task_brief_context
 * fills a TaskContext section by section, and each step reads through the BriefSources callbacks
 * that host wires to the indexer, vector store, database, design inspiration, ignore rules and
 * cost estimator. Most steps catch their own exceptions and leave their section empty, so one
 * failing source does not stop the brief. The previous outputs, tool section and cost estimate are
 * not guarded. inject_context_into_prompt then appends the non-empty sections to the system
 * prompt.
 */
#include "core/task_brief_context/task_brief_context.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "core/db/models/models.h"
#include "core/design_inspiration/design_inspiration.h"
#include "core/intelligence/vector_store/vector_store.h"
#include "core/model_defaults/model_defaults.h"
#include "core/qovignore/qovignore.h"
#include "core/tool_dispatch/tool_dispatch.h"
#include "core/tools/codebase_indexer/codebase_indexer.h"
#include "core/tools/cost_estimator/cost_estimator.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/record.h"

namespace core::task_brief_context {

namespace {

const qov::log::Logger& logger() { return qov::log::get("qov.core.task_brief"); }

// Limits of the brief: counts handed to sources or used to cap lists, and the *Chars lengths given
// to py::cut.
constexpr int64_t kMaxFiles = 100;
constexpr size_t kLanguagesShown = 5;
constexpr size_t kTreeChars = 8000;
constexpr size_t kOutputsKept = 3;
constexpr size_t kOutputChars = 1500;
constexpr int64_t kLessonsAsked = 5;
constexpr size_t kLessonChars = 200;
constexpr int64_t kInspirations = 3;
constexpr int64_t kRecipes = 2;
constexpr size_t kPackLines = 300;
constexpr size_t kPackChars = 8000;
constexpr size_t kGlobsListed = 20;
constexpr size_t kTypesListed = 20;
constexpr size_t kTypesLogged = 6;

// str() of a value, as an f-string shows it.
std::string str_of(const Json& v) {
  // Python str() semantics: strings unquoted, null as None, booleans capitalised, floats through
  // py::repr, and anything else, integers included, as compact JSON text.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return py::repr(v.get<double>());
  return v.dump();
}

// record.get(key, default)
Json get(const Json& record, const char* key, Json fallback) {
  // As with Python's get, a key that is present but holds null returns null, not the fallback.
  auto it = record.find(key);
  return it == record.end() ? fallback : *it;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// ---- step 2: the codebase overview ----

std::string language_list(const Json& languages) {
  std::vector<std::pair<std::string, Json>> rows;
  if (languages.is_object()) {
    for (const auto& [name, count] : languages.items()) rows.emplace_back(name, count);
  }
  // Sorted by descending count, with ties kept in the index's order; at most five are shown, so
  // {"Swift": 12, "JSON": 3} gives "Swift: 12 files, JSON: 3 files".
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second.is_number() && b.second.is_number() && a.second.template get<double>() > b.second.template get<double>();
  });
  std::vector<std::string> parts;
  for (size_t i = 0; i < rows.size() && i < kLanguagesShown; ++i) {
    parts.push_back(rows[i].first + ": " + str_of(rows[i].second) + " files");
  }
  return py::join(", ", parts);
}

std::string xcode_note(const std::string& project_path) {
  const std::string yml = project_path + "/project.yml";
  struct stat st {};
  // Only a regular project.yml counts; the first `path:` value in it is taken as the source
  // folder, so "path: MyApp" makes every example path start with "MyApp/".
  if (::stat(yml.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Any read, decode or match failure yields no note instead of failing the overview.
  try {
    auto bytes = qov::fs::read_file(yml);
    if (!bytes) return {};
    const std::string text = py::decode_utf8(*bytes);  // strict: a file that does not decode adds nothing
    static const py::re::Pattern path_re = py::re::compile(R"(path:\s*(\S+))");
    auto m = path_re.search(text);
    if (!m) return {};
    const std::string d = m->group(1);
    return "\n- **CRITICAL (iOS/macOS):** Xcode source path is `" + d + "/`. ALL Swift files MUST be created inside `" +
           d + "/` directory. Files outside this path will NOT be compiled by Xcode.\n- Use paths like: `" + d +
           "/Views/MyView.swift`, `" + d +
           "/Models/MyModel.swift`\n- Do NOT create files at project root like `Views/MyView.swift` — they must be `" +
           d + "/Views/MyView.swift`\n";
  } catch (const std::exception&) {
    return {};
  }
}

// Shown only when the index counts more than three files, which marks the project as existing.
constexpr const char* kEditRules =
    "\n### EXISTING PROJECT — edit rules (mandatory)\nThe files below ALREADY EXIST. You are MODIFYING this project, "
    "not creating it.\n- To change a file, use `[EDIT_FILE: exact/path | old | new]` with its EXACT path from the "
    "tree below — never retype the whole file.\n- NEVER `[CREATE_FILE:]` a path whose file already exists, and NEVER "
    "create a new file whose name matches an existing one — that produces duplicate, conflicting files.\n- Do NOT "
    "move files or change the directory structure.\n- New files go ALONGSIDE existing ones, matching the current "
    "layout.\n";

std::string codebase_summary(const BriefSources& s, const std::string& project_path) {
  const Json index = s.index_codebase(project_path, kMaxFiles);
  // A failed index, or a falsy success flag, drops the whole overview.
  if (!sdk::py_truth(get(index, "success", false))) return {};
  const std::string languages = language_list(get(index, "languages", Json::object()));
  std::string layout;
  const bool has_src = is_dir(project_path + "/src");
  const bool has_app = is_dir(project_path + "/app");
  // src/ wins when both folders exist; the app/ note appears only without src/.
  if (has_src) {
    layout = "\n- This project uses `src/` directory structure.\n";
  } else if (has_app) {
    layout =
        "\n- **IMPORTANT:** This project uses `app/` directory at root (NOT `src/app/`). All paths in config files "
        "(tailwind.config, tsconfig) must use `./app/**` not `./src/app/**`.\n";
  }
  layout += xcode_note(project_path);
  const Json total_files = get(index, "total_files", 0);
  // A non-numeric total never counts as existing; 3 files give no edit rules, 4 do.
  const bool existing = total_files.is_number() && total_files.get<double>() > 3;
  const Json tree = get(index, "tree", "");
  return "## Codebase Overview\n- **" + str_of(total_files) + "** files, **" + str_of(get(index, "total_lines", 0)) +
         "** lines\n- Languages: " + languages + "\n" + layout + (existing ? kEditRules : "") +
         "- Full file tree (every existing file — do not duplicate any):\n```\n" + py::cut(str_of(tree), kTreeChars) +
         "\n```\n";
}

// ---- step 3: earlier outputs ----

std::string previous_outputs(const Json& outputs) {
  if (!outputs.is_array() || outputs.empty()) return {};
  std::vector<std::string> parts;
  // Only the last three outputs are kept: with five outputs, `from` is 2 and entries 2, 3 and 4
  // are shown.
  const size_t from = outputs.size() > kOutputsKept ? outputs.size() - kOutputsKept : 0;
  for (size_t i = from; i < outputs.size(); ++i) {
    const Json& o = outputs[i];
    // A non-object entry raises as calling .get on it in Python would; the builder does not catch
    // this step, so the error reaches the caller.
    if (!o.is_object()) {
      throw py::AttributeError("'" + sdk::py_type_name(o) + "' object has no attribute 'get'");
    }
    parts.push_back("### " + str_of(get(o, "role", "unknown")) + " (" + str_of(get(o, "provides", "output")) + ")\n" +
                    py::cut(str_of(get(o, "content", "")), kOutputChars));
  }
  return "## Previous Agent Outputs\n" + py::join("\n\n", parts);
}

// ---- step 4: lessons ----

std::string related_lessons(const BriefSources& s, int64_t project_id, const std::string& task) {
  const Json found = s.search_lessons(task, project_id, kLessonsAsked);
  if (!found.is_array() || found.empty()) return {};
  std::vector<std::string> lines;
  // At most kLessonsAsked lessons are listed even if the source returns more, each cut to
  // kLessonChars.
  for (size_t i = 0; i < found.size() && i < static_cast<size_t>(kLessonsAsked); ++i) {
    lines.push_back("- " + py::cut(str_of(get(found[i], "content", "")), kLessonChars));
  }
  return "## Lessons from Previous Tasks\n" + py::join("\n", lines);
}

// ---- step 5: project configuration ----

// Keys whose values are never shown: keys, secrets and tokens by name, and the webhook configuration, which holds
// the webhook's signing secret.
bool hidden_value(const std::string& key) {
  // Substring matching, case-sensitive: any key containing "key", "secret" or "token" shows only
  // "(configured)".
  return key.find("key") != std::string::npos || key.find("secret") != std::string::npos ||
         key.find("token") != std::string::npos || key == "webhook_config";
}

std::string project_config(const BriefSources& s, int64_t project_id) {
  // Rows go into a map, so a repeated key keeps its last value; output order follows CONFIG_KEYS,
  // and rows for keys outside that list are never shown.
  std::map<std::string, std::string> values;
  for (auto& [k, v] : s.config_rows(std::to_string(project_id))) values[k] = v;
  std::vector<std::string> lines;
  for (const auto& key : CONFIG_KEYS()) {
    auto it = values.find(key);
    if (it == values.end()) continue;
    lines.push_back("- **" + key + "**: " + (hidden_value(key) ? std::string("(configured)") : it->second));
  }
  if (lines.empty()) return {};
  return "## Project Configuration\n" + py::join("\n", lines);
}

// ---- step 8: design inspiration ----

std::string design_inspiration(const BriefSources& s, int64_t project_id, const std::string& role,
                               const std::string& task, bool use_database) {
  std::optional<std::string> hint;
  // The project type is looked up only with the database on; a failed lookup leaves the hint unset
  // instead of dropping the section.
  if (use_database) {
    try {
      hint = s.project_type(project_id);
    } catch (const std::exception&) {
      hint.reset();
    }
  }
  const Json inspirations = s.top_for_role(role, hint, task, kInspirations);
  const Json recipes = s.recipes_for_role(role, kRecipes);
  // Platform principles only for architect and creative_director; other roles pass a null Json.
  const Json principles = (role == "architect" || role == "creative_director") ? s.platform_principles() : Json();
  return s.format_for_prompt(inspirations, recipes, principles);
}

// ---- step 9: skill packs ----

std::string skill_bundles(const BriefSources& s, const std::string& role) {
  const std::vector<std::string>* packs = nullptr;
  // The first row naming the role wins; the match is exact, on the builder's normalised role.
  for (const auto& [roles, ids] : _SKILL_PACK_MAP()) {
    if (contains(roles, role)) {
      packs = &ids;
      break;
    }
  }
  if (packs == nullptr) return {};
  const std::string dir = s.server_root() + "/data/skill_bundles";
  // A missing bundle folder or pack file is skipped silently.
  if (!is_dir(dir)) return {};
  std::vector<std::string> chunks;
  for (const auto& id : *packs) {
    const std::string file = dir + "/" + id + ".md";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    try {
      auto bytes = qov::fs::read_file(file);
      if (!bytes) continue;
      // Undecodable bytes are dropped; the pack is cut first to kPackLines lines, then to
      // kPackChars characters with a marker appended when longer.
      const std::string text = py::decode_utf8(*bytes, py::Errors::Ignore);
      std::vector<std::string> lines = py::splitlines(text);
      if (lines.size() > kPackLines) lines.resize(kPackLines);
      std::string body = py::join("\n", lines);
      if (py::len(body) > kPackChars) body = py::cut(body, kPackChars) + "\n…(see full pack)";
      chunks.push_back("## Skill Pack — `" + id + "`\n\n" + body);
    } catch (const std::exception&) {
      // One failing pack does not drop the others.
      continue;
    }
  }
  if (chunks.empty()) return {};
  return "## Auto-injected Skill Packs (motion/mascot/patterns)\n\n" + py::join("\n\n---\n\n", chunks);
}

// ---- step 10: forbidden paths ----

std::string forbidden_paths(const BriefSources& s, const std::string& project_path) {
  const Json q = s.load_ignore(project_path);
  const Json globs = get(q, "forbidden_globs", Json::array());
  if (!globs.is_array() || globs.empty()) return {};
  std::vector<std::string> listed;
  for (size_t i = 0; i < globs.size() && i < kGlobsListed; ++i) listed.push_back("- `" + str_of(globs[i]) + "`");
  std::string tail;
  // With 25 globs, 20 are listed and the tail says "+5 more".
  if (globs.size() > kGlobsListed) {
    tail = "\n- _(+" + std::to_string(globs.size() - kGlobsListed) + " more — see `.qovignore`)_";
  }
  const std::string origin = sdk::py_truth(get(q, "file_exists", false)) ? "user-defined" : "default seed";
  return "## Forbidden Files (do NOT create or edit — " + origin +
         ")\nWrites to these paths will be rejected by `.qovignore`:\n" + py::join("\n", listed) + tail;
}

// ---- step 11: missing scaffold types ----

std::string scaffold_deps(const std::string& project_path, const std::string& role) {
  // Up to kTypesListed names go into the brief, while the log line carries at most kTypesLogged.
  const std::vector<std::string> missing = _detect_missing_swift_scaffold_types(project_path);
  if (missing.empty()) return {};
  std::vector<std::string> listed;
  for (size_t i = 0; i < missing.size() && i < kTypesListed; ++i) listed.push_back("- `" + missing[i] + "`");
  Json logged = Json::array();
  for (size_t i = 0; i < missing.size() && i < kTypesLogged; ++i) logged.push_back(missing[i]);
  logger().info("task-brief: scaffold deps flagged for " + role + " — missing types: " + py::repr(logged));
  return "## REQUIRED MISSING TYPES (scaffold gap)\nThe `@main` entry point references these Swift types but they are "
         "NOT declared anywhere in the workspace. If your task does not already define them, you MUST create them as "
         "part of this turn — otherwise the build will fail with `cannot find 'X' in scope`:\n" +
         py::join("\n", listed) +
         "\nIf a type is genuinely unneeded, remove its reference from the `@main` body instead of leaving the call "
         "site.";
}

// ---- step 12: cost estimate ----

std::string cost_estimate(const BriefSources& s, const std::string& task) {
  const Json est = s.estimate_cost(task, core::model_defaults::default_model("claude"));
  // A free estimate adds nothing to the brief.
  if (sdk::py_truth(get(est, "is_free", false))) return {};
  char cost[64];
  // Three decimals, so a cost of 0.0123 shows as "0.012".
  std::snprintf(cost, sizeof cost, "%.3f", get(est, "total_cost", 0.0).get<double>());
  const Json in = get(est, "estimated_input_tokens", 0);
  const Json out = get(est, "estimated_output_tokens", 0);
  // Integer token counts add as integers; if either is not an integer, the sum is shown through
  // py::repr.
  const std::string tokens = in.is_number_integer() && out.is_number_integer()
                                 ? std::to_string(in.get<int64_t>() + out.get<int64_t>())
                                 : py::repr(in.get<double>() + out.get<double>());
  return "_Estimated cost: ~$" + std::string(cost) + " (" + tokens + " tokens)_";
}

}  // namespace

// ---- the record and the tables ----

const sdk::Record<TaskContext>& record_of(const TaskContext*) {
  // Field names and order for JSON conversion both ways; from_json passes "ctx" as the argument
  // name for its errors.
  static const sdk::Record<TaskContext> r(
      "TaskContext", {sdk::field("codebase_summary", &TaskContext::codebase_summary),
                      sdk::field("previous_outputs", &TaskContext::previous_outputs),
                      sdk::field("related_lessons", &TaskContext::related_lessons),
                      sdk::field("project_config", &TaskContext::project_config),
                      sdk::field("tool_section", &TaskContext::tool_section),
                      sdk::field("cost_estimate", &TaskContext::cost_estimate),
                      sdk::field("forbidden_paths", &TaskContext::forbidden_paths),
                      sdk::field("design_inspiration", &TaskContext::design_inspiration),
                      sdk::field("skill_bundles", &TaskContext::skill_bundles),
                      sdk::field("scaffold_deps", &TaskContext::scaffold_deps),
                      sdk::field("budget_ok", &TaskContext::budget_ok)});
  return r;
}
void to_json(Json& j, const TaskContext& c) { j = sdk::record_to_json(c); }
void from_json(const Json& j, TaskContext& c) { sdk::record_from_json(j, c, "ctx"); }

// Matched as prefixes of the normalised role, so "ios_developer_lead" also counts as a design
// role.
const std::vector<std::string>& _DESIGN_ROLES() {
  static const std::vector<std::string> roles = {"designer",           "ui_designer",       "ux_designer",
                                                 "ios_developer",      "macos_developer",   "visionos_developer",
                                                 "game_developer",     "frontend_developer", "architect",
                                                 "creative_director"};
  return roles;
}

const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& _SKILL_PACK_MAP() {
  static const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> map = {
      {{"creative_director"},
       {"creative_director_pack", "motion_design_pack", "mascot_animation_pack", "onboarding_pattern_pack",
        "paywall_pattern_pack"}},
      {{"mobile_designer", "designer"},
       {"motion_design_pack", "mascot_animation_pack", "onboarding_pattern_pack", "paywall_pattern_pack"}},
      {{"ios_developer", "android_developer", "mobile_developer", "developer"},
       {"motion_design_pack", "mascot_animation_pack"}},
      {{"architect", "tech_lead"}, {"motion_design_pack", "creative_director_pack"}},
  };
  return map;
}

// Matched exactly, unlike the design roles.
const std::vector<std::string>& _SCAFFOLD_ROLES() {
  static const std::vector<std::string> roles = {"ios_developer", "macos_developer", "visionos_developer",
                                                 "mobile_developer", "developer"};
  return roles;
}

// Also sets the display order of the configuration section.
const std::vector<std::string>& CONFIG_KEYS() {
  static const std::vector<std::string> keys = {"supabase_url",   "firebase_project_id", "stripe_secret_key",
                                                "neon_project_id", "deploy_target",       "webhook_config",
                                                "sentry_project_slug"};
  return keys;
}

std::string _server_root() {
  // A non-empty QOV_SERVER_ROOT wins. Otherwise share/qov/server is joined two levels above the
  // running program, so /opt/qov/bin/prog gives /opt/qov/share/qov/server; an unknown program path
  // gives the relative fallback.
  if (const char* env = std::getenv("QOV_SERVER_ROOT"); env != nullptr && *env != '\0') return env;
  const std::filesystem::path program = qov::fs::own_program();
  if (program.empty()) return "share/qov/server";
  return (program.parent_path().parent_path() / "share" / "qov" / "server").string();
}

// Only config_rows and project_type use the database; both throw RuntimeError without one, and the
// builder's catch blocks turn that into empty sections.
BriefSources BriefSources::host(std::shared_ptr<sdk::Database> db) {
  BriefSources s;
  s.index_codebase = [](const std::string& path, int64_t max_files) {
    return core::tools::codebase_indexer::index_codebase(path, max_files);
  };
  s.search_lessons = [](const std::string& query, int64_t project_id, int64_t top_k) {
    Json out = Json::array();
    for (auto& l : core::intelligence::vector_store::VectorStore().search_lessons(query, project_id, top_k)) {
      out.push_back(std::move(l));
    }
    return out;
  };
  s.config_rows = [db](const std::string& project_id) {
    if (!db) throw py::RuntimeError("no database session");
    return core::db::models::project_config(*db, project_id);
  };
  s.project_type = [db](int64_t seq_id) -> std::optional<std::string> {
    if (!db) throw py::RuntimeError("no database session");
    return core::db::models::project_type(*db, seq_id);
  };
  s.tool_section = [](const std::string& role) { return core::tool_dispatch::generate_tool_prompt_section(role); };
  s.top_for_role = [](const std::string& role, const std::optional<std::string>& type, const std::string& task,
                      int64_t n) { return core::design_inspiration::top_for_role(role, type, task, n); };
  s.recipes_for_role = [](const std::string& role, int64_t n) {
    return core::design_inspiration::recipes_for_role(role, n);
  };
  s.platform_principles = [] { return core::design_inspiration::platform_principles(); };
  s.format_for_prompt = [](const Json& i, const Json& r, const Json& p) {
    return core::design_inspiration::format_for_prompt(i, r, p);
  };
  s.load_ignore = [](const std::string& path) {
    const auto q = core::qovignore::QovIgnore::load(path);
    return Json{{"forbidden_globs", q.forbidden_globs()}, {"file_exists", q.file_exists()}};
  };
  s.estimate_cost = [](const std::string& task, const std::string& model) {
    return core::tools::cost_estimator::estimate_cost(task, model);
  };
  s.server_root = [] { return _server_root(); };
  return s;
}

// ---- the builder ----

TaskContext build_task_brief_context(const BriefSources& s, int64_t project_id, const std::string& project_path,
                                     const std::string& agent_role, const std::string& task_description,
                                     const Json& previous_agent_outputs, bool use_database) {
  // Null means no outputs; any other non-list raises an argument type error before any source is
  // called.
  if (!previous_agent_outputs.is_null() && !previous_agent_outputs.is_array()) {
    sdk::raise_argument_type("previous_agent_outputs", "list", previous_agent_outputs);
  }
  TaskContext ctx;

  // An empty project path skips every path-based step: codebase overview, forbidden paths and
  // scaffold types.
  if (!project_path.empty()) {
    try {
      ctx.codebase_summary = codebase_summary(s, project_path);
    } catch (const std::exception& e) {
      logger().warning("Codebase index failed: " + std::string(e.what()));
      ctx.codebase_summary.clear();
    }
  }

  ctx.previous_outputs = previous_outputs(previous_agent_outputs);

  // Lessons need both the database flag and a non-empty task description.
  if (use_database && !task_description.empty()) {
    try {
      ctx.related_lessons = related_lessons(s, project_id, task_description);
    } catch (const std::exception&) {
      ctx.related_lessons.clear();
    }
  }

  if (use_database) {
    try {
      ctx.project_config = project_config(s, project_id);
    } catch (const std::exception&) {
      ctx.project_config.clear();
    }
  }

  // Uses the role as given, before normalisation, and is not guarded, so its errors reach the
  // caller.
  ctx.tool_section = s.tool_section(agent_role);

  // Lowercased, with '-' and ' ' turned into '_', so "iOS Developer" becomes "ios_developer".
  const std::string role = py::replace(py::replace(py::lower(agent_role), "-", "_"), " ", "_");

  bool design_role = false;
  for (const auto& d : _DESIGN_ROLES()) design_role = design_role || role.rfind(d, 0) == 0;
  if (design_role) {
    try {
      ctx.design_inspiration = design_inspiration(s, project_id, role, task_description, use_database);
    } catch (const std::exception& e) {
      logger().debug("design_inspiration injection skipped: " + std::string(e.what()));
      ctx.design_inspiration.clear();
    }
  }

  try {
    ctx.skill_bundles = skill_bundles(s, role);
  } catch (const std::exception& e) {
    logger().debug("skill_bundles injection skipped: " + std::string(e.what()));
    ctx.skill_bundles.clear();
  }

  if (!project_path.empty()) {
    try {
      ctx.forbidden_paths = forbidden_paths(s, project_path);
    } catch (const std::exception&) {
      ctx.forbidden_paths.clear();
    }
  }

  // Only exact scaffold roles, and only with a project path.
  if (!project_path.empty() && contains(_SCAFFOLD_ROLES(), role)) {
    try {
      ctx.scaffold_deps = scaffold_deps(project_path, role);
    } catch (const std::exception& e) {
      logger().debug("scaffold detection skipped: " + std::string(e.what()));
      ctx.scaffold_deps.clear();
    }
  }

  // Not guarded: a failing estimate fails the whole brief.
  ctx.cost_estimate = cost_estimate(s, task_description);
  return ctx;
}

// Sections follow a fixed order with the tool section last. The cost estimate is appended only
// when some other section is present; when every section is empty, the prompt comes back
// unchanged.
std::string inject_context_into_prompt(const std::string& system_prompt, const TaskContext& ctx) {
  std::vector<std::string> sections;
  for (const std::string* f : {&ctx.codebase_summary, &ctx.previous_outputs, &ctx.related_lessons,
                               &ctx.project_config, &ctx.forbidden_paths, &ctx.design_inspiration,
                               &ctx.skill_bundles, &ctx.scaffold_deps, &ctx.tool_section}) {
    if (!f->empty()) sections.push_back(*f);
  }
  if (sections.empty()) return system_prompt;
  std::string block = "\n\n---\n\n# Task Context (Auto-injected)\n\n" + py::join("\n\n", sections);
  if (!ctx.cost_estimate.empty()) block += "\n\n" + ctx.cost_estimate;
  return system_prompt + block;
}

}  // namespace core::task_brief_context
