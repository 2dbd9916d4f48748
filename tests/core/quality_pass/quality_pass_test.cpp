// The quality pass over a scripted tool chain: which steps run for each type and brief, what each tool gets, the
// record and the reports, the guard around each step, the sign-in gate, and a stop.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/quality_pass/quality_pass.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quality_pass_test {

using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
namespace qp = core::quality_pass;

const std::string kStandardBrief = "A photo journal with cloud sync";  // heavy, without a sign-in word

// A tool chain of scripted answers that records every call as "module.function" and its arguments.
struct Chain {
  // Keyed by "tool_module.function" without the "core.tools." prefix. Each entry answers a tool
  // call with a scripted result.
  std::map<std::string, std::function<Json(const sdk::Args&)>> tools;
  // Every call in the order the pass made it, with its arguments; a call is recorded even when the
  // tool then throws.
  std::vector<std::pair<std::string, sdk::Args>> calls;

  // The detection tool answers with the given type, so the pass chooses its steps as it would for
  // a real project of that type.
  explicit Chain(const std::string& type) {
    // Binds a name to a tool that always returns a copy of the given value and ignores its
    // arguments.
    auto answer = [this](const std::string& name, Json value) {
      tools[name] = [value](const sdk::Args&) { return value; };
    };
    answer("auto_assets.detect_project_type", type);
    answer("auto_assets.generate_missing_assets", Json{{"generated", {"AppIcon", "favicon"}}, {"missing", Json::array()}});
    answer("auto_localization.generate_language_manager", nullptr);
    answer("auto_localization.wrap_strings_with_localization",
           Json{{"strings_found", 5}, {"strings_wrapped", 3}, {"files_modified", 2}, {"xcstrings_path", "/p/L.xcstrings"}});
    answer("auto_localization.batch_translate_xcstrings", 4);
    answer("auto_android_fixes.generate_android_strings", 7);
    answer("auto_ipad_layout.fix_ipad_layout", Json{{"fixes_applied", 2}, {"files_modified", 1}});
    answer("auto_android_fixes.auto_fix_kotlin_patterns", Json{{"fixes_applied", 1}, {"issues", {"a", "b"}}});
    answer("auto_android_fixes.fix_android_tablet_layout", 3);
    answer("auto_security_audit.run_security_audit",
           Json{{"score", 90}, {"critical_count", 0}, {"high_count", 1}, {"auto_fixed", 1}});
    answer("auto_analytics.inject_analytics_calls",
           Json{{"events", {"open", "buy"}}, {"events_injected", 5}, {"service_path", "/p/Analytics.swift"}});
    answer("auto_android_fixes.generate_android_analytics", "/p/AnalyticsService.kt");
    answer("auto_accessibility.fix_accessibility", Json{{"labels_added", 4}, {"files_modified", 2}, {"warnings", {"w"}}});
    answer("auto_android_fixes.fix_android_accessibility", 6);
    answer("auto_store_metadata.generate_store_metadata", Json{{"success", true}, {"localizations", {"en-US", "tr"}}});
    answer("auto_push_notification.inject_push_notification", Json{{"success", true}, {"files_created", {"a", "b", "c"}}});
    answer("auto_sso.configure_sso", Json{{"ok", true}, {"detail", "Apple sign-in added"}});
    // Echoes its second positional argument as the workflow type. The cicd report, e.g. "Generated
    // ios CI/CD workflow", therefore shows which type the pass handed over.
    tools["auto_cicd.generate_workflow"] = [](const sdk::Args& a) {
      return Json{{"success", true}, {"workflow_path", "/p/ci.yml"}, {"workflow_type", a.positional[1]}};
    };
    answer("auto_privacy_terms.generate_legal_pages",
           Json{{"success", true}, {"privacy_path", "/p/privacy"}, {"terms_path", "/p/terms"}});
  }

  // Replaces the tool with one that throws RuntimeError. The message becomes that step's {"error":
  // message} in the record.
  void fail(const std::string& name, const std::string& message) {
    tools[name] = [message](const sdk::Args&) -> Json { throw py::RuntimeError(message); };
  }

  // Cuts the "core.tools." prefix by length, so "core.tools.auto_sso" plus "configure_sso" becomes
  // "auto_sso.configure_sso". An unknown name throws ModuleNotFoundError at lookup time with the
  // full module name, which is the text checked for the analytics error below.
  qp::ToolLookup lookup() {
    return [this](const std::string& module, const std::string& function) -> sdk::Function {
      const std::string name = module.substr(std::string("core.tools.").size()) + "." + function;
      auto it = tools.find(name);
      if (it == tools.end()) throw py::ModuleNotFoundError("No module named '" + module + "'");
      auto fn = it->second;
      // The wrapper records the call before running the scripted tool, so calls to throwing tools
      // still appear in calls.
      return [this, name, fn](const sdk::Args& a) {
        calls.emplace_back(name, a);
        return fn(a);
      };
    };
  }

  // Names in call order, used to check the order of steps.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [n, _] : calls) out.push_back(n);
    return out;
  }
  // Returns the first recorded call of that name, or null if the tool was never called. The
  // pointer refers into calls, so it must be used before any further call is added.
  const sdk::Args* find(const std::string& name) const {
    for (const auto& [n, a] : calls) {
      if (n == name) return &a;
    }
    return nullptr;
  }
};

using Reports = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  Json record;
  Reports reports;
};

// Collects each (step, detail) report in order. The default stop token never requests a stop.
Outcome run(Chain& chain, const std::string& brief, const std::filesystem::path& ws, std::stop_token stop = {}) {
  Outcome out;
  out.record = qp::run_quality_pass_pipeline(
      ws, "Demo", [&](const std::string& s, const std::string& d) { out.reports.emplace_back(s, d); }, brief,
      chain.lookup(), stop);
  return out;
}

// Keys in the order the record holds them. The rows below expect this to be step order, with
// "lean_mode" first when present.
std::vector<std::string> keys(const Json& record) {
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
  return out;
}

// Each test gets a fresh temporary workspace, with the sign-in switch held without a value unless
// a test sets it.
class QualityPass : public ::testing::Test {
 protected:
  TempDir ws{"qov-qp"};
  ScopedEnv sso{"QOV_ENABLE_SSO", nullptr};
};

TEST_F(QualityPass, TheStepsFollowTheTypeAndTheBrief) {
  using K = std::vector<std::string>;
  const K full = {"assets", "localization", "layout", "security", "analytics", "accessibility", "store_metadata",
                  "push", "cicd", "legal"};
  // With an empty brief, the ios, swiftui and android types all drop localization, layout,
  // analytics and push and add the "lean_mode" flag.
  const K lean_apple = {"lean_mode", "assets", "security", "accessibility", "store_metadata", "cicd", "legal"};
  struct Row {
    std::string type;
    bool lean;
    K keys;
  };
  const Row rows[] = {
      {"ios", false, full},
      {"macos", false, full},
      {"swiftui", false, {"assets", "localization", "layout", "security", "analytics", "accessibility",
                          "store_metadata", "cicd", "legal"}},
      {"android", false, full},
      {"unknown", false, {"assets", "security", "store_metadata", "cicd", "legal"}},
      {"web", false, {"assets", "security", "store_metadata", "cicd", "legal"}},
      {"ios", true, lean_apple},
      {"swiftui", true, lean_apple},
      {"android", true, lean_apple},
      {"unknown", true, {"lean_mode", "assets", "security", "store_metadata", "cicd", "legal"}},
  };
  for (const auto& r : rows) {
    Chain chain(r.type);
    Outcome o = run(chain, r.lean ? "" : kStandardBrief, ws.path());
    EXPECT_EQ(keys(o.record), r.keys) << r.type << (r.lean ? " lean" : "");
    // "lean_mode" is a flag and not a step, so it is left out of the count. For example,
    // lean_apple has 7 keys, giving "6/6 steps completed".
    const size_t steps = r.keys.size() - (r.lean ? 1 : 0);
    EXPECT_EQ(o.reports.back(), (std::pair<std::string, std::string>{
                                    "complete", "Post-generation pipeline: " + std::to_string(steps) + "/" +
                                                    std::to_string(steps) + " steps completed"}))
        << r.type;
    // In lean mode the notice comes right after the start report, and the record carries lean_mode
    // true.
    if (r.lean) {
      EXPECT_EQ(o.reports[1], (std::pair<std::string, std::string>{
                                  "lean", "Simple app \u2014 skipping localization / analytics / push / iPad scaffolding"}));
      EXPECT_EQ(o.record["lean_mode"], true);
    }
  }
}

TEST_F(QualityPass, AnIosRunReportsEveryStepInPlainWords) {
  Chain chain("ios");
  // Captures log lines so each report can also be found in the INFO log as "Post-gen [step]:
  // detail".
  qov::log::Capture logs;
  Outcome o = run(chain, kStandardBrief, ws.path());
  const Reports expected = {
      {"start", "Running post-generation pipeline for Demo (ios)"},
      {"assets", "Generated: AppIcon, favicon"},
      {"localization", "Wrapped 3 strings (runtime LanguageManager) in 2 files"},
      {"localization", "LLM translated 4 strings"},
      {"layout", "iPad: 2 fixes in 1 files"},
      {"security", "Score: 90/100, auto-fixed: 1"},
      {"analytics", "2 events, 5 tracking calls injected"},
      {"accessibility", "Added 4 labels in 2 files"},
      {"metadata", "Generated store metadata for 2 locales"},
      {"push", "Generated push notification service (3 files)"},
      {"cicd", "Generated ios CI/CD workflow"},
      {"legal", "Generated privacy policy and terms of service"},
      {"complete", "Post-generation pipeline: 10/10 steps completed"},
  };
  EXPECT_EQ(o.reports, expected);
  for (const auto& [s, d] : expected) EXPECT_TRUE(logs.contains("INFO qov.core.quality_pass: Post-gen [" + s + "]: " + d));
  // The final log line gives the counts and the project name rather than the type.
  EXPECT_TRUE(logs.contains("INFO qov.core.quality_pass: Post-generation complete: 10/10 steps for Demo"));
  // The record condenses each tool answer. Localization keeps the wrap counts and adds
  // "translated" from the translate answer (4). Lists become counts: two events become 2, one
  // warning becomes 1, two locales become 2 and three created files become 3.
  EXPECT_EQ(o.record["localization"].dump(),
            R"({"strings_found":5,"strings_wrapped":3,"files_modified":2,"translated":4})");
  EXPECT_EQ(o.record["layout"], (Json{{"fixes", 2}, {"files", 1}}));
  EXPECT_EQ(o.record["security"].dump(), R"({"score":90,"critical":0,"high":1,"auto_fixed":1})");
  EXPECT_EQ(o.record["analytics"].dump(), R"({"events":2,"injected":5,"service":"/p/Analytics.swift"})");
  EXPECT_EQ(o.record["accessibility"].dump(), R"({"labels":4,"files":2,"warnings":1})");
  EXPECT_EQ(o.record["store_metadata"].dump(), R"({"success":true,"locales":2})");
  EXPECT_EQ(o.record["push"].dump(), R"({"success":true,"files":3})");
  EXPECT_EQ(o.record["cicd"].dump(), R"({"success":true,"path":"/p/ci.yml","type":"ios"})");
  EXPECT_EQ(o.record["legal"].dump(), R"({"success":true,"privacy":"/p/privacy","terms":"/p/terms"})");
  // What each tool was given: the workspace as text, the name, the type; the wrapping by name.
  const std::string w = ws.path().string();
  EXPECT_EQ(chain.find("auto_assets.generate_missing_assets")->positional, (Json{w, "Demo", "ios"}));
  EXPECT_EQ(chain.find("auto_localization.wrap_strings_with_localization")->keywords,
            (Json{{"localization_method", "LanguageManager"}}));
  // The translate step receives the xcstrings_path returned by the wrap step.
  EXPECT_EQ(chain.find("auto_localization.batch_translate_xcstrings")->positional, (Json{"/p/L.xcstrings"}));
  EXPECT_EQ(chain.find("auto_push_notification.inject_push_notification")->positional, (Json{w, "Demo", "ios"}));
  EXPECT_EQ(chain.find("auto_privacy_terms.generate_legal_pages")->positional, (Json{w, "Demo"}));
  // Detection runs first. The language manager is generated at index 2, right after asset
  // generation and before wrapping.
  EXPECT_EQ(chain.names().front(), "auto_assets.detect_project_type");
  EXPECT_EQ(chain.names()[2], "auto_localization.generate_language_manager");  // before the wrapping
}

// For android the pass uses the auto_android_fixes tools for localization, layout, analytics and
// accessibility instead of the Apple ones.
TEST_F(QualityPass, AnAndroidRunUsesTheAndroidTools) {
  Chain chain("android");
  Outcome o = run(chain, kStandardBrief, ws.path());
  const Reports expected = {
      {"start", "Running post-generation pipeline for Demo (android)"},
      {"assets", "Generated: AppIcon, favicon"},
      {"localization", "Generated 7 Android strings in 10 locales"},
      {"layout", "Kotlin: 1 fixes, 2 issues"},
      {"security", "Score: 90/100, auto-fixed: 1"},
      {"analytics", "Generated AnalyticsService.kt"},
      {"accessibility", "Added 6 contentDescription attributes"},
      {"metadata", "Generated store metadata for 2 locales"},
      {"push", "Generated push notification service (3 files)"},
      {"cicd", "Generated android CI/CD workflow"},
      {"legal", "Generated privacy policy and terms of service"},
      {"complete", "Post-generation pipeline: 10/10 steps completed"},
  };
  EXPECT_EQ(o.reports, expected);
  // The localization record holds only the count from generate_android_strings (7). The "10
  // locales" in its report does not come from the chain's answer.
  EXPECT_EQ(o.record["localization"], (Json{{"strings_generated", 7}}));
  // Layout merges the Kotlin fixes (1), the tablet fixes (3) and the number of issues listed (2).
  EXPECT_EQ(o.record["layout"].dump(), R"({"kotlin_fixes":1,"tablet_fixes":3,"issues":2})");
  EXPECT_EQ(o.record["analytics"], (Json{{"service", "/p/AnalyticsService.kt"}}));
  EXPECT_EQ(o.record["accessibility"], (Json{{"contentDescription_fixes", 6}}));
}

// A step whose counts are zero, or whose success is false, keeps its entry in the record and still
// counts as completed, but sends no report. Security reports even at score 0.
TEST_F(QualityPass, ZeroCountsKeepTheRecordWithoutAReport) {
  Chain chain("ios");
  auto answer = [&](const std::string& name, Json value) {
    chain.tools[name] = [value](const sdk::Args&) { return value; };
  };
  answer("auto_assets.generate_missing_assets", Json{{"generated", Json::array()}, {"missing", {"AppIcon"}}});
  answer("auto_localization.wrap_strings_with_localization",
         Json{{"strings_found", 0}, {"strings_wrapped", 0}, {"files_modified", 0}, {"xcstrings_path", ""}});
  answer("auto_ipad_layout.fix_ipad_layout", Json{{"fixes_applied", 0}, {"files_modified", 0}});
  answer("auto_security_audit.run_security_audit",
         Json{{"score", 0}, {"critical_count", 4}, {"high_count", 0}, {"auto_fixed", 0}});
  answer("auto_analytics.inject_analytics_calls", Json{{"events", Json::array()}, {"events_injected", 0}, {"service_path", ""}});
  answer("auto_accessibility.fix_accessibility", Json{{"labels_added", 0}, {"files_modified", 0}, {"warnings", Json::array()}});
  answer("auto_store_metadata.generate_store_metadata", Json{{"success", false}, {"localizations", Json::array()}});
  answer("auto_push_notification.inject_push_notification", Json{{"success", false}, {"files_created", Json::array()}});
  answer("auto_cicd.generate_workflow", Json{{"success", false}, {"workflow_path", ""}, {"workflow_type", "none"}});
  answer("auto_privacy_terms.generate_legal_pages", Json{{"success", false}, {"privacy_path", ""}, {"terms_path", ""}});
  Outcome o = run(chain, kStandardBrief, ws.path());
  EXPECT_EQ(o.reports, (Reports{{"start", "Running post-generation pipeline for Demo (ios)"},
                                {"security", "Score: 0/100, auto-fixed: 0"},
                                {"complete", "Post-generation pipeline: 10/10 steps completed"}}));
  EXPECT_EQ(o.record["assets"].dump(), R"({"generated":[],"missing":["AppIcon"]})");
  EXPECT_FALSE(o.record["localization"].contains("translated"));  // no catalog named: no translation
  // An empty xcstrings_path means the translate tool is never called.
  EXPECT_EQ(chain.find("auto_localization.batch_translate_xcstrings"), nullptr);
}

TEST_F(QualityPass, AFailingOrMissingToolIsItsStepsErrorAndTheRunGoesOn) {
  Chain chain("ios");
  chain.fail("auto_security_audit.run_security_audit", "audit exploded");
  chain.tools.erase("auto_analytics.inject_analytics_calls");
  // This layout answer lacks files_modified. The resulting error text is the missing key in
  // quotes.
  chain.tools["auto_ipad_layout.fix_ipad_layout"] = [](const sdk::Args&) { return Json{{"fixes_applied", 2}}; };
  chain.fail("auto_assets.generate_missing_assets", "no icon tool");
  // A failed translation leaves localization without "translated" and without an error, so that
  // step still counts. Only security, analytics, layout and assets fail, giving 6/10.
  chain.fail("auto_localization.batch_translate_xcstrings", "model down");
  qov::log::Capture logs;
  Outcome o = run(chain, kStandardBrief, ws.path());
  EXPECT_EQ(o.record["security"], (Json{{"error", "audit exploded"}}));
  EXPECT_EQ(o.record["analytics"], (Json{{"error", "No module named 'core.tools.auto_analytics'"}}));
  EXPECT_EQ(o.record["layout"], (Json{{"error", "'files_modified'"}}));  // a field missing from the answer
  EXPECT_EQ(o.record["assets"], (Json{{"error", "no icon tool"}}));
  EXPECT_EQ(o.record["localization"].dump(), R"({"strings_found":5,"strings_wrapped":3,"files_modified":2})");
  EXPECT_EQ(o.reports.back().second, "Post-generation pipeline: 6/10 steps completed");
  EXPECT_TRUE(logs.contains("DEBUG qov.core.quality_pass: Assets skipped: no icon tool"));
  EXPECT_FALSE(logs.contains("audit exploded"));  // only the assets step logs its failure
  // Legal, the last step, still runs after the earlier failures.
  EXPECT_NE(chain.find("auto_privacy_terms.generate_legal_pages"), nullptr);
}

TEST_F(QualityPass, AnAllFailedLeanRunCountsNoSuccess) {
  Chain chain("unknown");
  // fail() only assigns to keys that already exist, so the map iterators stay valid during this
  // loop.
  for (auto& [name, fn] : chain.tools) {
    if (name != "auto_assets.detect_project_type") chain.fail(name, "down");
  }
  // An empty brief with an unknown type is lean, so the five steps all fail and none is counted.
  Outcome o = run(chain, "", ws.path());
  EXPECT_EQ(keys(o.record), (std::vector<std::string>{"lean_mode", "assets", "security", "store_metadata", "cicd",
                                                      "legal"}));
  EXPECT_EQ(o.reports.back().second, "Post-generation pipeline: 0/5 steps completed");
}

// When detection throws, the type falls back to "unknown" and only the unknown type's steps run.
TEST_F(QualityPass, AnUndetectableTypeIsUnknown) {
  Chain chain("ios");
  chain.fail("auto_assets.detect_project_type", "cannot tell");
  Outcome o = run(chain, kStandardBrief, ws.path());
  EXPECT_EQ(o.reports.front().second, "Running post-generation pipeline for Demo (unknown)");
  EXPECT_EQ(keys(o.record), (std::vector<std::string>{"assets", "security", "store_metadata", "cicd", "legal"}));
}

// A missing workspace makes the pass return the skipped record at once, before any report or tool
// call, and log a warning naming the path.
TEST_F(QualityPass, AMissingWorkspaceIsSkippedWithoutReportOrTool) {
  Chain chain("ios");
  qov::log::Capture logs;
  Outcome o = run(chain, kStandardBrief, ws.path() / "nowhere");
  EXPECT_EQ(o.record, (Json{{"skipped", true}, {"reason", "workspace not found"}}));
  EXPECT_TRUE(o.reports.empty());
  EXPECT_TRUE(chain.calls.empty());
  EXPECT_TRUE(logs.contains("WARNING qov.core.quality_pass: Post-gen skipped: workspace " +
                            (ws.path() / "nowhere").string() + " does not exist"));
}

// Each report throws, yet all 13 reports go out: start, 11 step reports (localization reports
// twice) and complete. The record stays free of any error.
TEST_F(QualityPass, AFailingCallbackChangesNothing) {
  Chain chain("ios");
  qov::log::Capture logs;
  int reports = 0;
  Json record = qp::run_quality_pass_pipeline(
      ws.path(), "Demo",
      [&](const std::string&, const std::string&) {
        ++reports;
        throw py::RuntimeError("the chat is gone");
      },
      kStandardBrief, chain.lookup());
  EXPECT_EQ(reports, 13);
  EXPECT_EQ(keys(record).size(), 10u);
  EXPECT_FALSE(record.dump().find("error") != std::string::npos);
  EXPECT_TRUE(logs.contains("Post-gen [complete]: Post-generation pipeline: 10/10 steps completed"));
}

// The security tool requests a stop and then throws. The pass raises Stopped instead of recording
// an error, and analytics is never called.
TEST_F(QualityPass, AStopEndsTheRunAtOnce) {
  Chain chain("ios");
  std::stop_source stop;
  chain.tools["auto_security_audit.run_security_audit"] = [&](const sdk::Args&) -> Json {
    stop.request_stop();
    throw py::RuntimeError("interrupted");
  };
  EXPECT_THROW(run(chain, kStandardBrief, ws.path(), stop.get_token()), qp::Stopped);
  EXPECT_EQ(chain.find("auto_analytics.inject_analytics_calls"), nullptr);
  // A stop seen by the progress callback ends the run too.
  Chain again("ios");
  std::stop_source stop2;
  int reports = 0;
  // Here the stop is requested during the second report (assets). Stopped is raised before a third
  // report can go out.
  EXPECT_THROW(qp::run_quality_pass_pipeline(
                   ws.path(), "Demo",
                   [&](const std::string&, const std::string&) {
                     if (++reports == 2) stop2.request_stop();
                   },
                   kStandardBrief, again.lookup(), stop2.get_token()),
               qp::Stopped);
  EXPECT_EQ(reports, 2);
}

// ---- the sign-in gate ----------------------------------------------------------------------------------------

TEST_F(QualityPass, TheSignInGateNeedsTheSwitchTheDeveloperToolsTheWordsAndTheType) {
  // The sign-in step runs only when all of these hold: QOV_ENABLE_SSO is exactly "1" ("true" and
  // "yes" do not count); QOV_DEV_TOOLS is "1", "yes" or "on"; the brief has a sign-in word, even
  // inside another word as in "authentic" or "accountant"; the type is ios or macos; and the brief
  // is not lean.
  struct Row {
    const char* sso;
    const char* dev;
    std::string brief;
    std::string type;
    bool runs;
  };
  const Row rows[] = {
      {"1", "1", "A photo app with login", "ios", true},
      {"1", "yes", "A photo app with Sign-In", "macos", true},
      {"1", "on", "An authentic photo app", "ios", true},  // "auth" inside a word counts
      {"1", "1", "A photo app for an accountant", "ios", true},
      {nullptr, "1", "A photo app with login", "ios", false},
      {"true", "1", "A photo app with login", "ios", false},
      {"yes", "1", "A photo app with login", "ios", false},
      {"1", nullptr, "A photo app with login", "ios", false},
      {"1", "0", "A photo app with login", "ios", false},
      {"1", "1", kStandardBrief, "ios", false},
      {"1", "1", "A photo app with login", "swiftui", false},
      {"1", "1", "A photo app with login", "android", false},
      {"1", "1", "A simple counter with sso", "ios", false},  // a trivial brief is lean
  };
  for (const auto& r : rows) {
    // Both switches are set per row and restored when the iteration ends.
    ScopedEnv sso("QOV_ENABLE_SSO", r.sso);
    ScopedEnv dev("QOV_DEV_TOOLS", r.dev);
    Chain chain(r.type);
    Outcome o = run(chain, r.brief, ws.path());
    EXPECT_EQ(o.record.contains("sso"), r.runs) << r.brief << " / " << r.type << " / " << (r.sso ? r.sso : "-");
  }
}

// The scheme is the name reduced to ASCII letters and digits in lower case, so "My Cool App 2!"
// becomes "mycoolapp2" and "Çok Güzel" becomes "okgzel". When nothing is left, the scheme is
// "app".
TEST_F(QualityPass, SignInGetsTheSlugTheBundleAndTheProviders) {
  ScopedEnv sso("QOV_ENABLE_SSO", "1");
  ScopedEnv dev("QOV_DEV_TOOLS", "1");
  ScopedEnv url("QOV_SSO_SUPABASE_URL", "https://x.supabase.co");
  struct Row {
    std::string name;
    const char* bundle;
    const char* tf_bundle;
    const char* providers;
    Json want;  // scheme, bundle_id, providers
  };
  const Row rows[] = {
      {"My Cool App 2!", nullptr, nullptr, nullptr, Json{"mycoolapp2", "com.qov.mycoolapp2", {"apple", "google"}}},
      {"Çok Güzel", "", "com.tf.bundle", "apple,,github", Json{"okgzel", "com.tf.bundle", {"apple", "github"}}},
      {"!!!", "com.own.id", "com.tf.bundle", "", Json{"app", "com.own.id", Json::array()}},
      {"Ünïcødé", nullptr, nullptr, " apple , google", Json{"ncd", "com.qov.ncd", {" apple ", " google"}}},
  };
  for (const auto& r : rows) {
    ScopedEnv b("QOV_PROJECT_BUNDLE_ID", r.bundle);
    ScopedEnv tf("QOV_AUTO_TF_BUNDLE", r.tf_bundle);
    ScopedEnv p("QOV_SSO_PROVIDERS", r.providers);
    Chain chain("ios");
    // A null progress callback is accepted. This brief carries a sign-in word and is not lean, so
    // the gate opens.
    qp::run_quality_pass_pipeline(ws.path(), r.name, nullptr, "An app with login and payments", chain.lookup());
    const sdk::Args* a = chain.find("auto_sso.configure_sso");
    ASSERT_NE(a, nullptr) << r.name;
    // Every sign-in argument goes by keyword: workspace, app name, scheme, bundle, providers and
    // the Supabase URL from the environment.
    EXPECT_EQ(a->positional, Json::array());
    EXPECT_EQ((Json{a->keywords["scheme"], a->keywords["bundle_id"], a->keywords["providers"]}), r.want) << r.name;
    EXPECT_EQ(a->keywords["workspace"], ws.path().string());
    EXPECT_EQ(a->keywords["app_name"], r.name);
    EXPECT_EQ(a->keywords["supabase_url"], "https://x.supabase.co");
    EXPECT_EQ(a->keywords["supabase_anon_key"], "");
  }
}

// An answer with ok true reports its string detail, or "SSO injected" when there is none or it is
// null. An answer with ok false and only a detail counts as done with no report. An "error" key,
// or a non-string detail, makes the step fail, giving 10/11.
TEST_F(QualityPass, TheSignInResultDecidesItsReportAndCount) {
  ScopedEnv sso("QOV_ENABLE_SSO", "1");
  ScopedEnv dev("QOV_DEV_TOOLS", "1");
  struct Row {
    Json result;
    std::string report;  // empty: no sign-in report
    bool failed;
  };
  const Row rows[] = {
      {Json{{"ok", true}, {"detail", "Apple sign-in added"}}, "Apple sign-in added", false},
      {Json{{"ok", true}}, "SSO injected", false},
      {Json{{"ok", true}, {"detail", nullptr}}, "SSO injected", false},
      {Json{{"ok", false}, {"detail", "no keys"}}, "", false},
      {Json{{"ok", false}, {"error", "no keys"}}, "", true},
      {Json{{"ok", true}, {"detail", 5}}, "", true},
  };
  for (const auto& r : rows) {
    Chain chain("ios");
    chain.tools["auto_sso.configure_sso"] = [v = r.result](const sdk::Args&) { return v; };
    Outcome o = run(chain, "An app with login and payments", ws.path());
    std::string got;
    for (const auto& [s, d] : o.reports) {
      if (s == "sso") got = d;
    }
    EXPECT_EQ(got, r.report) << r.result;
    EXPECT_EQ(o.reports.back().second,
              std::string("Post-generation pipeline: ") + (r.failed ? "10" : "11") + "/11 steps completed")
        << r.result;
    if (!r.failed) {
      // For a step that did not fail, the record keeps the tool's answer unchanged.
      EXPECT_EQ(o.record["sso"], r.result);
    }
  }
}

}  // namespace quality_pass_test
