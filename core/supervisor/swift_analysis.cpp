// The static completeness analysis of a Swift app workspace, and the post-generation tools run at its end.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/supervisor/swift_fixes.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace core::supervisor::swift {

namespace re = py::re;
using qov::Json;

namespace {

// Builds a ReviewIssue with the description required; the record's own constructor defaults every
// field after the category.
ReviewIssue issue(std::string severity, std::string category, std::string file_path, std::string description,
                  std::string fix_instruction = "", std::string target_role = "ios_developer") {
  return ReviewIssue{std::move(severity), std::move(category),    std::move(file_path),
                     std::move(description), std::move(fix_instruction), std::move(target_role)};
}

// A field of a tool's result, read by name (KeyError as a missing key gives).
const Json& field(const Json& result, const std::string& name) {
  // Anything that is not an object, or lacks the key, raises KeyError carrying the quoted key
  // name, so the guarded step ends at that point.
  if (!result.is_object() || !result.contains(name)) throw py::KeyError(py::repr_str(name));
  return result.at(name);
}
// Reads a field for a "> 0" test: true counts as 1 and false as 0, and any non-number raises the
// TypeError a comparison against an int would give.
double number(const Json& result, const std::string& name) {
  const Json& v = field(result, name);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (!v.is_number()) throw py::TypeError("'>' not supported between instances of '" + sdk::py_type_name(v) + "' and 'int'");
  return v.get<double>();
}
// Returns the field exactly as the tool gave it, so a log value for %d is never converted; only
// its presence is checked.
Json count_arg(const Json& result, const std::string& name) {
  const Json& v = field(result, name);
  return v;
}
// Arrays and objects count their entries, strings go through py::len, and every other type raises
// TypeError.
size_t length(const Json& result, const std::string& name) {
  const Json& v = field(result, name);
  if (v.is_array() || v.is_object()) return v.size();
  if (v.is_string()) return py::len(v.get<std::string>());
  throw py::TypeError("object of type '" + sdk::py_type_name(v) + "' has no len()");
}
// Renders a value the way Python's str() would: strings as they are, null as "None", booleans as
// "True"/"False", integers as digits, and floats, arrays and objects through py::repr.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  return py::repr(v);
}
// Guards the loops over a tool's result lists, so a non-array field ends the step with a TypeError
// instead of an empty loop.
const Json& list_field(const Json& result, const std::string& name) {
  const Json& v = field(result, name);
  if (!v.is_array()) throw py::TypeError("'" + sdk::py_type_name(v) + "' object is not iterable");
  return v;
}

// Positional arguments are a JSON array and keywords an object; most tools here get positional
// arguments only.
Json call(const sdk::Function& fn, Json positional, Json keywords = Json::object()) {
  sdk::Args args;
  args.positional = std::move(positional);
  args.keywords = std::move(keywords);
  return fn(args);
}

// One guarded step: its failure, a missing tool included, is a debug line and the chain goes on.
template <class F>
void guarded(const char* guard_line, F&& body) {
  // Failures are caught per step, so an exception inside one check ends only that check and the
  // later steps still run.
  try {
    body();
  } catch (const std::exception& e) {
    log_debug(guard_line, {std::string(e.what())});
  }
}

// The app's own sources: third-party and generated folders are not the agents' work.
WalkRule sources_rule() {
  // Only skip_vendor is set; callers may add folder names to skip, as scaffold_placeholder_left
  // does.
  WalkRule rule;
  rule.skip_vendor = true;
  return rule;
}

// The folder's own name, also when its path text ends in a separator.
std::string folder_name(const stdfs::path& folder) {
  // Example: "/tmp/MyApp/" normalizes to a path whose filename is empty, so its parent
  // "/tmp/MyApp" is used and "MyApp" is returned.
  stdfs::path p = folder.lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

// True on the first .swift source that mentions UNUserNotification or
// registerForRemoteNotifications, or contains "push" in any case; a file that cannot be opened is
// passed over, and bytes that are not valid UTF-8 are dropped before matching.
bool needs_push(const stdfs::path& workspace) {
  for (const auto& path : walk_named(workspace, ".swift", sources_rule())) {
    std::error_code ec;
    if (stdfs::is_directory(path, ec)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    // The lower-cased "push" test also matches words such as "pushView", so any file using such
    // names makes this true.
    std::string text = py::decode_utf8(ss.str(), py::Errors::Ignore);
    if (contains(text, "UNUserNotification") || contains(text, "registerForRemoteNotifications") ||
        contains(py::lower(text), "push")) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Each lookup imports the named function when the step asks for it, so a missing module or
// function surfaces inside that step's guard.
ToolLookup registry_tools() {
  return [](const std::string& module, const std::string& function) -> sdk::Function {
    return sdk::import_function(module, function);
  };
}

// Runs the post-generation tools one after another, each inside its own guard, and appends their
// findings to issues; with lean set, the localization, Android, iPad and analytics steps throw the
// skip sentinel before doing any work.
void run_post_gen_tools(const stdfs::path& workspace, const std::string& project_name, bool lean,
                        std::vector<ReviewIssue>& issues, const ToolLookup& tools) {
  const std::string ws = workspace.string();
  // An empty project name falls back to the workspace folder's name; the store metadata step alone
  // still receives project_name as given.
  const std::string app_name = project_name.empty() ? folder_name(workspace) : project_name;
  const std::string assets = "core.tools.auto_assets";

  guarded("Asset check skipped: %s", [&] {
    auto detect = tools(assets, "detect_project_type");
    auto generate = tools(assets, "generate_missing_assets");
    // The detected project type is handed to the asset generator, which returns the generated and
    // missing asset lists.
    Json type = call(detect, Json::array({ws}));
    Json result = call(generate, Json::array({ws, app_name, type}));
    const Json& generated = list_field(result, "generated");
    if (!generated.empty()) log_info("Auto-generated assets: %s", {py::repr(generated)});
    // A missing asset is reported only when the same JSON value is absent from the generated list;
    // each report is a project-level warning.
    for (const auto& asset : list_field(result, "missing")) {
      bool made = false;
      for (const auto& g : generated) made = made || g == asset;
      if (made) continue;
      std::string a = text_of(asset);
      issues.push_back(issue("warning", "missing_asset", "",
                             "Missing branding asset: " + a + ". Auto-generation failed \u2014 create manually.",
                             "Generate " + a + " for the project."));
    }
  });

  guarded("Localization check skipped: %s", [&] {
    // Throwing here lets the guard log "Localization check skipped" with the sentinel's text
    // instead of running the step.
    if (lean) throw _SkipLeanStep();
    const std::string loc = "core.tools.auto_localization";
    // All three tools are looked up before anything is called, so a missing one skips the whole
    // step, wrapping included.
    auto wrap = tools(loc, "wrap_strings_with_localization");
    auto manager = tools(loc, "generate_language_manager");
    auto translate = tools(loc, "batch_translate_xcstrings");
    Json result = call(wrap, Json::array({ws}));
    // Example: strings_wrapped 0 with strings_found 12 gives the warning "Found 12 hardcoded UI
    // strings…"; strings_wrapped 3 logs the count and generates the language manager instead.
    if (number(result, "strings_wrapped") > 0) {
      log_info("Auto-localized %d strings in %d files",
               {count_arg(result, "strings_wrapped"), count_arg(result, "files_modified")});
      call(manager, Json::array({ws, app_name}));
    } else if (number(result, "strings_found") > 0) {
      issues.push_back(issue("warning", "localization", "",
                             "Found " + text_of(field(result, "strings_found")) +
                                 " hardcoded UI strings that could not be auto-wrapped.",
                             "Wrap hardcoded strings with LanguageManager.shared.localized() and add translations to "
                             "Localizable.xcstrings."));
    }
    // Read on every branch: a missing key raises KeyError after the wrapping has already run, and
    // a falsy path skips translation.
    const Json& xc = field(result, "xcstrings_path");
    if (sdk::py_truth(xc)) {
      // Translation failures are caught here so they are logged under their own message rather
      // than the step's guard line.
      try {
        Json n = call(translate, Json::array({xc}));
        // The translator's result is logged only when it is a number above zero.
        if (n.is_number() && n.get<double>() > 0) log_info("LLM translated %d strings in xcstrings", {n});
      } catch (const std::exception& e) {
        log_debug("LLM batch translation skipped: %s", {std::string(e.what())});
      }
    }
  });

  guarded("Android fixes skipped: %s", [&] {
    if (lean) throw _SkipLeanStep();
    const std::string android = "core.tools.auto_android_fixes";
    // The Android tools are resolved before the project type is checked, so a missing tool skips
    // the step on every project type.
    auto kotlin = tools(android, "auto_fix_kotlin_patterns");
    auto analyze = tools(android, "analyze_android_workspace");
    auto strings = tools(android, "generate_android_strings");
    auto tablet = tools(android, "fix_android_tablet_layout");
    auto detect = tools(assets, "detect_project_type");
    // Only a detected type of exactly "android" continues past this line.
    if (call(detect, Json::array({ws})) != Json("android")) return;
    Json result = call(kotlin, Json::array({ws}));
    if (number(result, "fixes_applied") > 0) log_info("Android auto-fix: %d fixes", {count_arg(result, "fixes_applied")});
    for (const auto& text : list_field(result, "issues")) {
      issues.push_back(issue("warning", "android_pattern", "", text_of(text), "Fix the Kotlin/Compose pattern issue.",
                             "android_developer"));
    }
    Json findings = call(analyze, Json::array({ws}));
    if (!findings.is_array()) throw py::TypeError("'" + sdk::py_type_name(findings) + "' object is not iterable");
    // Each finding needs severity and description keys; its severity word goes into the issue
    // unchanged.
    for (const auto& f : findings) {
      issues.push_back(issue(text_of(field(f, "severity")), "android_workspace", "", text_of(field(f, "description")),
                             "", "android_developer"));
    }
    // The return values of the strings and tablet tools are not used.
    call(strings, Json::array({ws, app_name}));
    call(tablet, Json::array({ws}));
  });

  guarded("iPad layout check skipped: %s", [&] {
    if (lean) throw _SkipLeanStep();
    auto fix = tools("core.tools.auto_ipad_layout", "fix_ipad_layout");
    Json result = call(fix, Json::array({ws}));
    if (number(result, "fixes_applied") > 0) log_info("iPad layout: applied %d fixes", {count_arg(result, "fixes_applied")});
  });

  guarded("Security audit skipped: %s", [&] {
    auto audit = tools("core.tools.auto_security_audit", "run_security_audit");
    Json result = call(audit, Json::array({ws}));
    // Critical audit findings become critical issues with a "SECURITY:" prefix; each list is
    // scanned only when its count is above zero, and severities other than critical and high are
    // not reported.
    if (number(result, "critical_count") > 0) {
      for (const auto& f : list_field(result, "issues")) {
        if (field(f, "severity") != Json("critical")) continue;
        issues.push_back(issue("critical", "security", text_of(field(f, "file_path")),
                               "SECURITY: " + text_of(field(f, "description")), text_of(field(f, "recommendation"))));
      }
    }
    if (number(result, "high_count") > 0) {
      for (const auto& f : list_field(result, "issues")) {
        if (field(f, "severity") != Json("high")) continue;
        issues.push_back(issue("warning", "security", text_of(field(f, "file_path")),
                               "Security: " + text_of(field(f, "description")), text_of(field(f, "recommendation"))));
      }
    }
    // The summary is logged after the issues are added, so a missing score key ends the step but
    // keeps the issues already pushed.
    log_info("Security audit: score=%d, critical=%d, high=%d",
             {count_arg(result, "score"), count_arg(result, "critical_count"), count_arg(result, "high_count")});
  });

  guarded("Analytics injection skipped: %s", [&] {
    if (lean) throw _SkipLeanStep();
    auto inject = tools("core.tools.auto_analytics", "inject_analytics_calls");
    Json result = call(inject, Json::array({ws}));
    if (number(result, "events_injected") > 0) {
      log_info("Analytics: injected %d tracking calls, %d events",
               {count_arg(result, "events_injected"), Json(length(result, "events"))});
    }
  });

  guarded("Accessibility check skipped: %s", [&] {
    auto fix = tools("core.tools.auto_accessibility", "fix_accessibility");
    Json result = call(fix, Json::array({ws}));
    if (number(result, "labels_added") > 0) {
      log_info("Accessibility: added %d labels, %d files",
               {count_arg(result, "labels_added"), count_arg(result, "files_modified")});
    }
    // Every accessibility warning becomes an issue, even when no labels were added.
    for (const auto& w : list_field(result, "warnings")) {
      issues.push_back(issue("warning", "accessibility", "", text_of(w),
                             "Ensure tap targets are at least 44x44pt for accessibility compliance."));
    }
  });

  guarded("Store metadata skipped: %s", [&] {
    auto gen = tools("core.tools.auto_store_metadata", "generate_store_metadata");
    // The raw project_name is passed here, so an empty name reaches the tool empty, unlike the
    // other steps.
    Json result = call(gen, Json::array({ws, project_name}));
    if (sdk::py_truth(field(result, "success"))) {
      log_info("Store metadata generated: %d locales", {Json(length(result, "localizations"))});
    }
  });

  guarded("Push notification skipped: %s", [&] {
    auto detect = tools(assets, "detect_project_type");
    // Detection runs before the push scan, so a detection failure skips the step even for apps
    // without push code.
    Json type = call(detect, Json::array({ws}));
    if (!needs_push(workspace)) return;
    // Push code is injected only for ios, macos or android projects whose sources need_push
    // flagged.
    if (type != Json("ios") && type != Json("macos") && type != Json("android")) return;
    auto inject = tools("core.tools.auto_push_notification", "inject_push_notification");
    Json result = call(inject, Json::array({ws, app_name, type}));
    if (length(result, "files_created") > 0) {
      log_info("Push notification: created %d files", {Json(length(result, "files_created"))});
    }
  });

  guarded("CI/CD workflow skipped: %s", [&] {
    auto gen = tools("core.tools.auto_cicd", "generate_workflow");
    Json result = call(gen, Json::array({ws}));
    if (sdk::py_truth(field(result, "success"))) {
      log_info("CI/CD workflow generated: %s", {Json(text_of(field(result, "workflow_path")))});
    }
  });

  guarded("Legal pages skipped: %s", [&] {
    auto gen = tools("core.tools.auto_privacy_terms", "generate_legal_pages");
    // The legal page tool is the only tool here called with keyword arguments.
    Json result = call(gen, Json::array({ws}), Json{{"app_name", app_name}, {"developer_name", "the developer"}});
    if (sdk::py_truth(field(result, "success"))) {
      log_info("Legal pages generated: privacy=%s, terms=%s",
               {Json(text_of(field(result, "privacy_path"))), Json(text_of(field(result, "terms_path")))});
    }
  });
}

// Matches the folder name case-insensitively anywhere in each file's full parent path, so
// "/Users/me/MyViewsApp/Main.swift" also satisfies "Views".
bool folder_present(const std::string& name, const std::vector<std::string>& swift_files) {
  std::string lowered = py::lower(name);
  for (const auto& f : swift_files) {
    if (contains(py::lower(stdfs::path(f).parent_path().string()), lowered)) return true;
  }
  return false;
}

// Prefixes each detail with two spaces and a dash for the bulleted lists in the mismatch issues.
std::vector<std::string> mismatch_detail_lines(const std::vector<std::string>& details) {
  std::vector<std::string> out;
  for (const auto& d : details) out.push_back("  - " + d);
  return out;
}

namespace {

// Lean mode needs the prompt assembly detector to answer "trivial"; if it is not registered or
// throws, the full post-generation run happens.
bool brief_is_trivial(const std::string& brief) {
  try {
    const sdk::Registry& registry = sdk::Registry::instance();
    const sdk::Function* f = registry.find("core.prompt_assembly", "_detect_brief_complexity");
    if (f == nullptr) return false;
    return call(*f, Json::array({brief})) == Json("trivial");
  } catch (const std::exception&) {
    return false;
  }
}

// Uses the stem of the first .xcodeproj the walk finds, else the workspace folder's name.
std::string project_name_of(const stdfs::path& ws) {
  std::vector<stdfs::path> projects = walk_named(ws, ".xcodeproj", sources_rule());
  if (!projects.empty()) return projects.front().stem().string();
  return folder_name(ws);
}

}  // namespace

// Checks each Swift source, then project-wide structure, undefined views and cross-file
// mismatches, and finally runs the post-generation tools on the same list; the two early returns
// skip all later checks, the post-generation tools included.
std::vector<ReviewIssue> analyze_workspace(const std::string& workspace, const std::optional<std::string>& project_name,
                                           const std::string& brief, const ToolLookup& tools) {
  stdfs::path ws = workspace_path(workspace);
  std::vector<ReviewIssue> issues;
  bool lean = brief_is_trivial(brief);

  std::error_code ec;
  // An error while checking existence is treated the same as a missing workspace.
  if (!stdfs::exists(ws, ec)) {
    issues.push_back(issue("critical", "missing_file", "", "Workspace directory does not exist"));
    return issues;
  }
  std::vector<stdfs::path> swift_files = walk_named(ws, ".swift", sources_rule());
  if (swift_files.empty()) {
    issues.push_back(issue("critical", "missing_file", "", "No Swift files found in workspace"));
    return issues;
  }
  // The name is used only in the @main fix instruction and by the post-generation tools.
  std::string name = project_name && !project_name->empty() ? *project_name : project_name_of(ws);

  bool has_app_entry = false;
  bool has_content_view = false;
  // Both patterns are compiled once, on first use, and shared by later calls.
  static const re::Pattern todo_re = re::compile(R"(//\s*TODO|//\s*FIXME|//\s*PLACEHOLDER|fatalError\()");
  // Captures at most 50 characters containing no brace; a body with nested braces does not match,
  // so it is never reported as empty.
  static const re::Pattern body_re = re::compile(R"(var body:\s*some View\s*\{([^}]{0,50})\})");
  for (const auto& path : swift_files) {
    auto text = read_source(path);
    // An unreadable file is skipped for every check, including the @main and ContentView searches.
    if (!text) continue;
    const std::string& content = *text;
    // Lines come from the stripped content, so leading and trailing blank lines do not count
    // toward the 20-line and code-line limits.
    std::vector<std::string> lines = py::splitlines(py::strip(content));
    std::string rel = rel_text(path, ws);
    std::string file_name = path.filename().string();
    if (contains(content, "@main")) has_app_entry = true;
    if (contains(file_name, "ContentView")) {
      has_content_view = true;
      // The Hello World check needs both the Text("Hello literal and fewer than 20 lines, so a
      // longer ContentView that still greets is not flagged.
      if (contains(content, "Text(\"Hello") && lines.size() < 20) {
        issues.push_back(issue("critical", "incomplete_impl", rel,
                               "ContentView appears to be a placeholder (Hello World template)",
                               "ContentView.swift is still a placeholder with just 'Hello, World!'. Rewrite it with "
                               "the full app navigation structure as described in the task. Use NavigationSplitView "
                               "for macOS apps."));
      }
    }
    // Braces inside strings and comments are counted too; the signed cast keeps a surplus of
    // closing braces from wrapping around. Example: 10 opening and 7 closing gives 3, over the
    // limit of 2, while 10 and 8 does not.
    size_t open_braces = count_of(content, "{");
    size_t close_braces = count_of(content, "}");
    if (open_braces > 0 && static_cast<long>(open_braces) - static_cast<long>(close_braces) > 2) {
      issues.push_back(issue("critical", "truncated_file", rel,
                             "File appears truncated: " + std::to_string(open_braces) + " opening vs " +
                                 std::to_string(close_braces) + " closing braces",
                             "The file " + rel +
                                 " is truncated (unbalanced braces). Rewrite the COMPLETE file with all functions and "
                                 "closing braces."));
    }
    if (contains(content, SCAFFOLD_PLACEHOLDER_MARK)) {
      issues.push_back(issue("critical", "scaffold_placeholder", rel,
                             rel + " is still Qov's scaffold placeholder: the app opens on an empty page",
                             "Rewrite " + rel +
                                 " so the app's first screen is the real UI the task asked for (use the views already "
                                 "written in the project, for example the main game or list view), and remove the "
                                 "PLACEHOLDER comment. Keep the type name ContentView."));
    }
    // Each match counts once, fatalError( calls included, so a single marker is enough for the
    // warning.
    size_t todo_count = todo_re.findall(content).size();
    if (todo_count >= 1) {
      issues.push_back(issue("warning", "incomplete_impl", rel,
                             "File contains " + std::to_string(todo_count) + " TODO/placeholder marker(s)",
                             "Replace all TODO, FIXME, PLACEHOLDER markers and fatalError() calls in " + rel +
                                 " with actual implementations."));
    }
    if (contains(content, "some View")) {
      if (auto m = body_re.search(content)) {
        std::string body = py::strip(m->group(1));
        if (body.empty() || body == "EmptyView()" || body == "Text(\"\")") {
          issues.push_back(issue("critical", "incomplete_impl", rel, "View has empty or placeholder body",
                                 "The view in " + rel +
                                     " has an empty body. Implement the full UI as described in the task."));
        }
      }
    }
    // Comment lines count as code here; only blank lines and lines starting with "import" are left
    // out.
    size_t code_lines = 0;
    for (const auto& l : lines) {
      std::string t = py::strip(l);
      if (!t.empty() && !py::startswith(t, "import")) ++code_lines;
    }
    // A file with fewer than 5 code lines is flagged only when "struct" appears anywhere in it;
    // __init__.swift is exempt.
    if (code_lines < 5 && contains(content, "struct") && file_name != "__init__.swift") {
      std::string n = std::to_string(code_lines);
      issues.push_back(issue("warning", "incomplete_impl", rel, "File is suspiciously short (" + n + " lines of code)",
                             "The file " + rel + " seems incomplete with only " + n +
                                 " lines of code. Ensure it has a full implementation."));
    }
  }

  if (!has_app_entry) {
    issues.push_back(issue("critical", "missing_file", "", "No @main app entry point found",
                           "Create the @main App entry point file (e.g., " + name +
                               "App.swift) with a WindowGroup containing ContentView."));
  }
  if (!has_content_view) {
    issues.push_back(issue("critical", "missing_file", "", "No ContentView.swift found",
                           "Create ContentView.swift with the main app navigation structure."));
  }

  std::vector<std::string> file_texts;
  for (const auto& p : swift_files) file_texts.push_back(p.string());
  // The absence of each expected folder is only an info issue and does not add a critical finding.
  for (const char* dir : {"Models", "Views", "ViewModels", "Data"}) {
    if (!folder_present(dir, file_texts)) {
      issues.push_back(issue("info", "missing_file", "", std::string("Expected directory '") + dir + "/' not found or empty"));
    }
  }

  // Views used but defined nowhere.
  static const re::Pattern defined_re = re::compile(R"((?:struct|class)\s+(\w+))");
  // Only names ending in View followed directly by "()" count as uses, so views built with
  // arguments are never checked; defined_re also picks up names from comments and strings.
  static const re::Pattern used_re = re::compile(R"(\b(\w+View)\(\))");
  static const std::set<std::string> builtin_views = {
      "NavigationSplitView", "NavigationView", "NavigationStack", "EmptyView", "AnyView",
      "GeometryReader",      "ScrollView",     "TabView",         "ProgressView", "ContentView",
      "GroupBox",            "TimelineView",   "EquatableView"};
  std::set<std::string> defined;
  // A vector keeps the views in first-seen order, with one file entry per use, duplicates
  // included.
  std::vector<std::pair<std::string, std::vector<std::string>>> referenced;
  for (const auto& path : swift_files) {
    auto text = read_source(path);
    if (!text) continue;
    for (const auto& t : defined_re.findall(*text)) defined.insert(t);
    std::string rel = rel_text(path, ws);
    for (const auto& v : used_re.findall(*text)) {
      if (builtin_views.count(v)) continue;
      auto it = std::find_if(referenced.begin(), referenced.end(), [&](const auto& r) { return r.first == v; });
      if (it == referenced.end()) {
        referenced.push_back({v, {}});
        it = referenced.end() - 1;
      }
      it->second.push_back(rel);
    }
  }
  // A view defined anywhere is dropped; the issue is filed on the first file that used it and
  // lists each file once, in order.
  for (const auto& [view, files] : referenced) {
    if (defined.count(view)) continue;
    std::vector<std::string> distinct;
    for (const auto& f : files) {
      if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
    }
    std::string list = py::join(", ", distinct);
    issues.push_back(issue("critical", "missing_file", files.front(),
                           "'" + view + "' is referenced in [" + list + "] but no struct/class '" + view +
                               "' is defined anywhere",
                           "Create a complete implementation of '" + view + "' as a SwiftUI View. It is referenced by [" +
                               list +
                               "] but does not exist. Use [CREATE_FILE:] to create a new .swift file with the full View "
                               "implementation. Read the original task to understand what this view should contain."));
  }

  // Cross-file mismatches, one issue per file.
  std::vector<std::string> mismatches = auto_fix_cross_file_mismatches(workspace);
  // Mismatch texts are grouped by file in first-seen order. Example: "API_MISMATCH in
  // Views/A.swift: x missing" gives key "Views/A.swift" and detail "x missing"; text without ": "
  // goes under "unknown" whole.
  std::vector<std::pair<std::string, std::vector<std::string>>> by_file;
  for (const auto& text : mismatches) {
    std::string key = "unknown";
    std::string detail = text;
    size_t sep = text.find(": ");
    if (sep != std::string::npos) {
      key = replace_all(text.substr(0, sep), "API_MISMATCH in ", "");
      detail = text.substr(sep + 2);
    }
    auto it = std::find_if(by_file.begin(), by_file.end(), [&](const auto& r) { return r.first == key; });
    if (it == by_file.end()) {
      by_file.push_back({key, {}});
      it = by_file.end() - 1;
    }
    it->second.push_back(detail);
  }
  for (const auto& [file, details] : by_file) {
    // The count covers every detail but only the first five are listed. Example: 7 details read
    // "(7 issue(s))" followed by 5 bullet lines.
    std::vector<std::string> first(details.begin(), details.begin() + static_cast<long>(std::min<size_t>(5, details.size())));
    std::string list = py::join("\n", mismatch_detail_lines(first));
    issues.push_back(issue(
        "critical", "api_mismatch", file,
        "Cross-file API mismatches (" + std::to_string(details.size()) + " issue(s)):\n" + list,
        "The file " + file +
            " references properties/methods that don't exist on the target types. Either add the missing properties "
            "to the Model/ViewModel, or update the View/Extension to use the correct property names. Mismatches:\n" +
            list +
            "\n\nIMPORTANT: Check the actual Model/ViewModel file first to see what properties ARE defined, then "
            "update ALL referencing files to use those exact names consistently."));
  }

  // Tool findings are appended after the static findings, in the order the steps run.
  run_post_gen_tools(ws, name, lean, issues, tools);
  return issues;
}

// Also skips DerivedData, .build, build and Pods folders, and returns the workspace-relative path
// of each source that still carries the placeholder mark.
std::vector<std::string> scaffold_placeholder_left(const std::string& workspace) {
  stdfs::path ws = workspace_path(workspace);
  WalkRule rule = sources_rule();
  rule.skip_folder_names = {"DerivedData", ".build", "build", "Pods"};
  std::vector<std::string> out;
  for (const auto& path : walk_named(ws, ".swift", rule)) {
    auto text = read_source(path);
    if (!text) continue;
    if (contains(*text, SCAFFOLD_PLACEHOLDER_MARK)) out.push_back(rel_text(path, ws));
  }
  return out;
}

}  // namespace core::supervisor::swift
