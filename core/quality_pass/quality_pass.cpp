// The quality pass: which steps run for the project's type and brief, what each tool is given, the record of each
// step, the progress reports, and the guard around each step.
#include "core/quality_pass/quality_pass.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/feature_status/feature_status.h"
#include "core/prompt_assembly/prompt_assembly.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::quality_pass {

namespace {

const qov::log::Logger& pass_log() { return qov::log::get("qov.core.quality_pass"); }

const std::string kAssets = "core.tools.auto_assets";
const std::string kLocalization = "core.tools.auto_localization";
const std::string kAndroid = "core.tools.auto_android_fixes";

// A variable that is set but empty gives "" and not the fallback; the callers in sign_in then move
// on to the next source.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::string(v);
}

// result[key] as Python's subscript reads it: KeyError for a missing key, TypeError for a value without keys.
const Json& at(const Json& result, const char* key) {
  // Mirrors Python's messages so that, inside a step, a malformed tool answer becomes that step's
  // {"error": ...} record.
  if (!result.is_object()) {
    throw py::TypeError("'" + sdk::py_type_name(result) + "' object is not subscriptable");
  }
  auto it = result.find(key);
  if (it == result.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

// len(value).
int64_t length(const Json& value) {
  if (value.is_array() || value.is_object()) return static_cast<int64_t>(value.size());
  // Strings are measured with py::len rather than their byte count.
  if (value.is_string()) return static_cast<int64_t>(py::len(value.get_ref<const std::string&>()));
  throw py::TypeError("object of type '" + sdk::py_type_name(value) + "' has no len()");
}

// value > 0.
bool above_zero(const Json& value) {
  // true counts as above zero and false does not, as in Python; null or text raises TypeError,
  // which fails the step.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() > 0;
  throw py::TypeError("'>' not supported between instances of '" + sdk::py_type_name(value) + "' and 'int'");
}

// A value in a report's text: a number in plain decimal, a text as it is.
std::string shown(const Json& value) { return py::str(value); }

// The tool's answer to positional `args` (and keywords).
Json call(const ToolLookup& tools, const std::string& module, const std::string& function, Json args,
          Json keywords = Json::object()) {
  sdk::Function fn = tools(module, function);
  // An empty Function from the lookup is reported as Python's failed from-import would report it.
  if (!fn) throw py::ImportError("cannot import name '" + function + "' from '" + module + "'");
  sdk::Args a;
  a.positional = std::move(args);
  a.keywords = std::move(keywords);
  return fn(a);
}

// Lean only when the detector answers exactly "trivial"; any exception gives the full pass.
bool lean_brief(const std::string& brief) {
  try {
    return core::prompt_assembly::_detect_brief_complexity(brief) == "trivial";
  } catch (const std::exception&) {
    return false;  // a failing test counts as a standard brief
  }
}

// The app's slug: the lower-cased name without anything outside a-z and 0-9; "app" when nothing is left.
std::string slug_of(const std::string& project_name) {
  // Lower-casing first keeps letters: "My App 2!" gives "myapp2", and non-ASCII bytes are dropped.
  std::string slug;
  for (char c : py::lower(project_name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug.push_back(c);
  }
  return slug.empty() ? "app" : slug;
}

// Holds references to the caller's name, callback and lookup, so those must outlive the Run;
// run_quality_pass_pipeline's own parameters do.
class Run {
 public:
  Run(std::filesystem::path workspace, const std::string& project_name, const Notify& notify,
      const ToolLookup& tools, std::stop_token stop)
      : ws_(std::move(workspace)), name_(project_name), notify_(notify), tools_(tools), stop_(std::move(stop)) {}

  Json& results() { return results_; }

  void check_stop() const {
    if (stop_.stop_requested()) throw Stopped();
  }

  // A pending stop ends the run here even when there is no callback. A Stopped thrown by the
  // callback passes through, while any other exception is swallowed; the report is logged in both
  // cases.
  void report(const std::string& step, const std::string& detail) {
    check_stop();
    if (notify_) {
      try {
        notify_(step, detail);
      } catch (const Stopped&) {
        throw;
      } catch (const std::exception&) {
        check_stop();  // a failing callback changes nothing; a stop still ends the run
      }
    }
    pass_log().info("Post-gen [" + step + "]: " + detail);
  }

  // One step in its guard: an ordinary error becomes the step's error entry, replacing what it stored.
  void step(const std::string& key, const std::function<void()>& body) {
    // A stop requested before the step starts ends the run before any tool is called.
    check_stop();
    try {
      body();
    } catch (const Stopped&) {
      throw;
    } catch (const std::exception& e) {
      check_stop();
      // This overwrites whatever the body had already stored under `key`, so a partial record is
      // lost. For example, localization's counts are gone if the report after them throws.
      results_[key] = Json{{"error", std::string(e.what())}};
      if (key == "assets") pass_log().debug(std::string("Assets skipped: ") + e.what());
    }
  }

  Json tool(const std::string& module, const std::string& function, Json args, Json keywords = Json::object()) {
    Json answer = call(tools_, module, function, std::move(args), std::move(keywords));
    // Checked after the call, so a stop requested during a long tool call discards its answer and
    // ends the run once the tool returns.
    check_stop();
    return answer;
  }

  std::string ws() const { return ws_.string(); }
  const std::string& name() const { return name_; }

 private:
  std::filesystem::path ws_;
  const std::string& name_;
  const Notify& notify_;
  const ToolLookup& tools_;
  std::stop_token stop_;
  Json results_ = Json::object();
};

void apple_localization(Run& r) {
  const std::string ws = r.ws();
  // The manager is generated before wrapping, which relies on the LanguageManager method.
  r.tool(kLocalization, "generate_language_manager", Json::array({ws, r.name()}));
  Json wrap = r.tool(kLocalization, "wrap_strings_with_localization", Json::array({ws}),
                     Json{{"localization_method", "LanguageManager"}});
  // Any missing key raises KeyError through `at`, turning the whole localization record into an
  // error.
  r.results()["localization"] = Json{{"strings_found", at(wrap, "strings_found")},
                                     {"strings_wrapped", at(wrap, "strings_wrapped")},
                                     {"files_modified", at(wrap, "files_modified")}};
  if (above_zero(at(wrap, "strings_wrapped"))) {
    r.report("localization", "Wrapped " + shown(at(wrap, "strings_wrapped")) + " strings (runtime LanguageManager) in " +
                                 shown(at(wrap, "files_modified")) + " files");
  }
  const Json& catalog = at(wrap, "xcstrings_path");
  // A null, empty or otherwise falsy path skips translation and keeps the record without
  // "translated".
  if (!sdk::py_truth(catalog)) return;
  try {
    Json translated = r.tool(kLocalization, "batch_translate_xcstrings", Json::array({shown(catalog)}));
    r.results()["localization"]["translated"] = translated;
    if (above_zero(translated)) r.report("localization", "LLM translated " + shown(translated) + " strings");
  } catch (const Stopped&) {
    throw;
  } catch (const std::exception&) {
    r.check_stop();  // the translation is a bonus: its failure leaves the record as it was
  }
}

void android_localization(Run& r) {
  Json count = r.tool(kAndroid, "generate_android_strings", Json::array({r.ws(), r.name()}));
  r.results()["localization"] = Json{{"strings_generated", count}};
  // The "10 locales" in the message is fixed text, not a value read from the tool's answer.
  if (above_zero(count)) r.report("localization", "Generated " + shown(count) + " Android strings in 10 locales");
}

void apple_layout(Run& r) {
  Json fix = r.tool("core.tools.auto_ipad_layout", "fix_ipad_layout", Json::array({r.ws()}));
  r.results()["layout"] = Json{{"fixes", at(fix, "fixes_applied")}, {"files", at(fix, "files_modified")}};
  if (above_zero(at(fix, "fixes_applied"))) {
    r.report("layout", "iPad: " + shown(at(fix, "fixes_applied")) + " fixes in " + shown(at(fix, "files_modified")) +
                           " files");
  }
}

void android_layout(Run& r) {
  Json kotlin = r.tool(kAndroid, "auto_fix_kotlin_patterns", Json::array({r.ws()}));
  // Both tools run before either answer is read, so a failure in the tablet call loses the Kotlin
  // counts as well.
  Json tablet = r.tool(kAndroid, "fix_android_tablet_layout", Json::array({r.ws()}));
  const int64_t issues = length(at(kotlin, "issues"));
  r.results()["layout"] =
      Json{{"kotlin_fixes", at(kotlin, "fixes_applied")}, {"tablet_fixes", tablet}, {"issues", issues}};
  if (above_zero(at(kotlin, "fixes_applied"))) {
    r.report("layout", "Kotlin: " + shown(at(kotlin, "fixes_applied")) + " fixes, " + std::to_string(issues) +
                           " issues");
  }
}

void security(Run& r) {
  // Runs for every project type, lean or not, and reports even when nothing was fixed.
  Json audit = r.tool("core.tools.auto_security_audit", "run_security_audit", Json::array({r.ws()}));
  r.results()["security"] = Json{{"score", at(audit, "score")},
                                 {"critical", at(audit, "critical_count")},
                                 {"high", at(audit, "high_count")},
                                 {"auto_fixed", at(audit, "auto_fixed")}};
  r.report("security", "Score: " + shown(at(audit, "score")) + "/100, auto-fixed: " + shown(at(audit, "auto_fixed")));
}

void apple_analytics(Run& r) {
  Json a = r.tool("core.tools.auto_analytics", "inject_analytics_calls", Json::array({r.ws()}));
  const int64_t events = length(at(a, "events"));
  r.results()["analytics"] =
      Json{{"events", events}, {"injected", at(a, "events_injected")}, {"service", at(a, "service_path")}};
  // Reports only when the tool gave a truthy service path; the event count is recorded either way.
  if (sdk::py_truth(at(a, "service_path"))) {
    r.report("analytics",
             std::to_string(events) + " events, " + shown(at(a, "events_injected")) + " tracking calls injected");
  }
}

void android_analytics(Run& r) {
  Json service = r.tool(kAndroid, "generate_android_analytics", Json::array({r.ws(), r.name()}));
  r.results()["analytics"] = Json{{"service", service}};
  if (sdk::py_truth(service)) r.report("analytics", "Generated AnalyticsService.kt");
}

void apple_accessibility(Run& r) {
  Json a = r.tool("core.tools.auto_accessibility", "fix_accessibility", Json::array({r.ws()}));
  r.results()["accessibility"] = Json{
      {"labels", at(a, "labels_added")}, {"files", at(a, "files_modified")}, {"warnings", length(at(a, "warnings"))}};
  if (above_zero(at(a, "labels_added"))) {
    r.report("accessibility",
             "Added " + shown(at(a, "labels_added")) + " labels in " + shown(at(a, "files_modified")) + " files");
  }
}

void android_accessibility(Run& r) {
  Json count = r.tool(kAndroid, "fix_android_accessibility", Json::array({r.ws()}));
  r.results()["accessibility"] = Json{{"contentDescription_fixes", count}};
  if (above_zero(count)) r.report("accessibility", "Added " + shown(count) + " contentDescription attributes");
}

void store_metadata(Run& r) {
  Json m = r.tool("core.tools.auto_store_metadata", "generate_store_metadata", Json::array({r.ws(), r.name()}));
  // The localizations value must have a length, so a list or object, or TypeError fails the step.
  const int64_t locales = length(at(m, "localizations"));
  r.results()["store_metadata"] = Json{{"success", at(m, "success")}, {"locales", locales}};
  if (sdk::py_truth(at(m, "success"))) {
    r.report("metadata", "Generated store metadata for " + std::to_string(locales) + " locales");
  }
}

void push(Run& r, const std::string& type) {
  Json p = r.tool("core.tools.auto_push_notification", "inject_push_notification",
                  Json::array({r.ws(), r.name(), type}));
  r.results()["push"] = Json{{"success", at(p, "success")}, {"files", length(at(p, "files_created"))}};
  // Truthy means a non-empty list, so an empty one records the push step without any report.
  if (sdk::py_truth(at(p, "files_created"))) {
    r.report("push", "Generated push notification service (" + std::to_string(length(at(p, "files_created"))) +
                         " files)");
  }
}

void sign_in(Run& r) {
  const std::string slug = slug_of(r.name());
  // Bundle ID precedence: QOV_PROJECT_BUNDLE_ID, then QOV_AUTO_TF_BUNDLE, then "com.qov." plus the
  // slug. For example, "Fit Tracker" gives "com.qov.fittracker" with the scheme "fittracker".
  std::string bundle = env_or("QOV_PROJECT_BUNDLE_ID", "");
  if (bundle.empty()) bundle = env_or("QOV_AUTO_TF_BUNDLE", "");
  if (bundle.empty()) bundle = "com.qov." + slug;
  Json providers = Json::array();
  // Empty pieces are dropped, so "apple,,google" gives two providers, and a variable set to ""
  // gives an empty list rather than the default.
  for (const auto& piece : py::split(env_or("QOV_SSO_PROVIDERS", "apple,google"), ",")) {
    if (!piece.empty()) providers.push_back(piece);
  }
  // Everything is passed as keywords, with no positional arguments.
  Json result = r.tool("core.tools.auto_sso", "configure_sso", Json::array(),
                       Json{{"workspace", r.ws()},
                            {"app_name", r.name()},
                            {"bundle_id", bundle},
                            {"scheme", slug},
                            {"providers", providers},
                            {"supabase_url", env_or("QOV_SSO_SUPABASE_URL", "")},
                            {"supabase_anon_key", env_or("QOV_SSO_SUPABASE_ANON", "")}});
  // Stored before the type check; a non-object answer then throws, and the step guard replaces
  // this record with an error.
  r.results()["sso"] = result;
  if (!result.is_object()) {
    throw py::AttributeError("'" + sdk::py_type_name(result) + "' object has no attribute 'get'");
  }
  // A falsy or missing "ok" keeps the record but sends no report.
  if (!sdk::py_truth(result.value("ok", Json(nullptr)))) return;
  const Json detail = result.value("detail", Json(nullptr));
  if (!detail.is_null() && !detail.is_string()) {
    throw py::TypeError("the sign-in detail must be text, not " + sdk::py_type_name(detail));
  }
  // An empty or missing detail falls back to the fixed message.
  r.report("sso", sdk::py_truth(detail) ? detail.get<std::string>() : "SSO injected");
}

void cicd(Run& r, const std::string& type) {
  Json w = r.tool("core.tools.auto_cicd", "generate_workflow", Json::array({r.ws(), type}));
  r.results()["cicd"] =
      Json{{"success", at(w, "success")}, {"path", at(w, "workflow_path")}, {"type", at(w, "workflow_type")}};
  if (sdk::py_truth(at(w, "success"))) r.report("cicd", "Generated " + shown(at(w, "workflow_type")) + " CI/CD workflow");
}

void legal(Run& r) {
  Json l = r.tool("core.tools.auto_privacy_terms", "generate_legal_pages", Json::array({r.ws(), r.name()}));
  r.results()["legal"] =
      Json{{"success", at(l, "success")}, {"privacy", at(l, "privacy_path")}, {"terms", at(l, "terms_path")}};
  if (sdk::py_truth(at(l, "success"))) r.report("legal", "Generated privacy policy and terms of service");
}

bool sign_in_switch() {
  const char* v = std::getenv("QOV_ENABLE_SSO");
  // Only the exact value "1" turns it on, and dev tools must also be enabled.
  return v != nullptr && std::string(v) == "1" && core::feature_status::dev_tools_enabled();
}

bool asks_for_sign_in(const std::string& brief) {
  const std::string lowered = py::lower(brief);
  // Plain substring matching, so "authentic" matches "auth" and "accounting" matches "account".
  for (auto word : AUTH_WORDS) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ToolLookup registry_tools() {
  return [](const std::string& module, const std::string& function) -> sdk::Function {
    return sdk::import_function(module, function);
  };
}

Json run_quality_pass_pipeline(const std::filesystem::path& workspace, const std::string& project_name,
                               const Notify& notify_callback, const std::string& brief, const ToolLookup& tools,
                               std::stop_token stop) {
  Run r(workspace, project_name, notify_callback, tools, stop);
  // Worked out before the workspace check, but the skipped answer returned below never carries
  // lean_mode.
  const bool lean = lean_brief(brief);
  if (lean) r.results()["lean_mode"] = true;

  std::error_code ec;
  // With an error_code, a failed check counts as a missing workspace instead of throwing.
  if (!std::filesystem::exists(workspace, ec)) {
    pass_log().warning("Post-gen skipped: workspace " + workspace.string() + " does not exist");
    return Json{{"skipped", true}, {"reason", "workspace not found"}};
  }
  // If detection fails or answers a non-text, the type stays "unknown", and only assets, security,
  // store_metadata, cicd and legal run.
  std::string type = "unknown";
  try {
    Json detected = r.tool(kAssets, "detect_project_type", Json::array({r.ws()}));
    if (detected.is_string()) type = detected.get<std::string>();
  } catch (const Stopped&) {
    throw;
  } catch (const std::exception&) {
    r.check_stop();
  }
  // "swiftui" counts as apple for the apple steps but is left out of push_type, and sign-in also
  // needs "ios" or "macos".
  const bool apple = type == "ios" || type == "macos" || type == "swiftui";
  const bool android = type == "android";
  const bool push_type = type == "ios" || type == "macos" || android;

  r.report("start", "Running post-generation pipeline for " + project_name + " (" + type + ")");
  if (lean) r.report("lean", "Simple app \u2014 skipping localization / analytics / push / iPad scaffolding");

  r.step("assets", [&] {
    Json a = r.tool(kAssets, "generate_missing_assets", Json::array({r.ws(), project_name, type}));
    r.results()["assets"] = Json{{"generated", at(a, "generated")}, {"missing", at(a, "missing")}};
    const Json& generated = at(a, "generated");
    if (sdk::py_truth(generated)) {
      std::vector<std::string> names;
      if (generated.is_array()) {
        // generated may be a list or a single value; either way it is shown as text and joined for
        // the report.
        for (const auto& g : generated) names.push_back(shown(g));
      } else {
        names.push_back(shown(generated));
      }
      r.report("assets", "Generated: " + py::join(", ", names));
    }
  });
  // apple and android exclude each other, so at most one step writes each shared key such as
  // "localization".
  if (!lean && apple) r.step("localization", [&] { apple_localization(r); });
  if (!lean && android) r.step("localization", [&] { android_localization(r); });
  if (!lean && apple) r.step("layout", [&] { apple_layout(r); });
  if (!lean && android) r.step("layout", [&] { android_layout(r); });
  r.step("security", [&] { security(r); });
  if (!lean && apple) r.step("analytics", [&] { apple_analytics(r); });
  if (!lean && android) r.step("analytics", [&] { android_analytics(r); });
  // Accessibility and store metadata run even on a lean brief; only localization, layout,
  // analytics, push and sign-in are gated by lean.
  if (apple) r.step("accessibility", [&] { apple_accessibility(r); });
  if (android) r.step("accessibility", [&] { android_accessibility(r); });
  r.step("store_metadata", [&] { store_metadata(r); });
  if (!lean && push_type) r.step("push", [&] { push(r, type); });
  // The sign-in gate is settled outside the step's guard.
  if (sign_in_switch() && !lean && (type == "ios" || type == "macos") && asks_for_sign_in(brief)) {
    // Anything thrown while deciding the gate (the dev-tools check, the brief scan) is outside
    // every guard and ends the run.
    r.step("sso", [&] { sign_in(r); });
  }
  r.step("cicd", [&] { cicd(r, type); });
  r.step("legal", [&] { legal(r); });

  // The closing count is over the steps: the lean flag is not one of them.
  int64_t total = 0;
  int64_t ok = 0;
  // A step counts as done unless its record is an object holding "error"; with 9 step keys and 2
  // errors, the report reads "7/9".
  for (auto it = r.results().begin(); it != r.results().end(); ++it) {
    if (it.key() == "lean_mode") continue;
    ++total;
    if (!(it.value().is_object() && it.value().contains("error"))) ++ok;
  }
  // This report can still throw Stopped, so a stop at the very end discards the whole results
  // record.
  r.report("complete", "Post-generation pipeline: " + std::to_string(ok) + "/" + std::to_string(total) +
                           " steps completed");
  pass_log().info("Post-generation complete: " + std::to_string(ok) + "/" + std::to_string(total) + " steps for " +
                  project_name);
  return r.results();
}

}  // namespace core::quality_pass
