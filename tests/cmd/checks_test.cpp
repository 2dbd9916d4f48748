// `qov test` and `qov submit-check` against a scripted server: the tool requests and their printed results, the
// UI test output's last lines, and the audit report with its blocked exit.
#include <gtest/gtest.h>

#include "internal/api/problem.h"
#include "tests/cmd/scripted_cases.h"

namespace {

using qov::Json;
using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;
using qov::testing::run_scripted;

// Each case gives the arguments, the scripted reply for one method and path, the exact standard
// output, the request lines the server is expected to record, and, in the third case, the error
// the command must end with. The reply's passed count 2.9 prints as 2, and coverage 81.25 prints
// with one decimal as 81.2%. A missing framework leaves an empty name, so two spaces follow the
// cross mark. Without -c, with_coverage is still sent as false. On the 403 reply nothing is
// printed, and the error is the server error's own message.
TEST(TestCommands, RunPrintsCountsCoverageAndErrors) {
  // The third case shows that a non-2xx reply prints nothing and ends the command with exactly the
  // message ServerError builds from the status and body.
  check_cases({
      {{"test", "run", "/w/app", "-c"},
       {{{"POST", "/tools/run/run_tests"},
         ok_json(R"({"success":true,"framework":"pytest","passed":2.9,"failed":0,"coverage":81.25})")}},
       "✅ pytest — 2 passed, 0 failed\n   Coverage: 81.2%\n",
       {R"(POST /tools/run/run_tests {"params":{"project_path":"/w/app","with_coverage":true}})"}},
      {{"test", "run", "/w/app"},
       {{{"POST", "/tools/run/run_tests"}, ok_json(R"({"success":false,"failed":1,"error":"exit 1"})")}},
       "❌  — 0 passed, 1 failed\n   Error: exit 1\n",
       {R"(POST /tools/run/run_tests {"params":{"project_path":"/w/app","with_coverage":false}})"}},
      {{"test", "run", "/w/app"}, {{{"POST", "/tools/run/run_tests"}, Reply{403, "outside", {}}}}, "",
       {R"(POST /tools/run/run_tests {"params":{"project_path":"/w/app","with_coverage":false}})"},
       qov::api::ServerError(403, "outside").message()},
  });
}

// Only a failed run prints its output, trimmed to the last thirty lines with each line indented by
// two spaces. A successful run prints no output even when the reply carries some. When the reply
// has no framework, the label falls back to UI Tests. The --framework and --only options reach the
// body as framework and only_testing, and without them only project_path is sent.
TEST(TestCommands, UITestsShowTheLastThirtyLinesOfAFailure) {
  // Forty-five numbered lines, fifteen more than the command shows.
  std::string output;
  for (int i = 1; i <= 45; ++i) output += "line " + std::to_string(i) + "\n";
  // The expected tail starts at 45 - 30 + 1 = 16 and ends at 45, and carries the two-space indent
  // the command adds.
  std::string last30;
  for (int i = 16; i <= 45; ++i) last30 += "  line " + std::to_string(i) + "\n";
  check_cases({
      {{"test", "ui", "/w/app", "--framework", "playwright", "--only", "a/b"},
       {{{"POST", "/tools/run/run_ui_tests"},
         ok_json(Json{{"success", false}, {"framework", "playwright"}, {"passed", 1}, {"failed", 2}, {"output", output},
                      {"error", "2 failed"}}.dump())}},
       "🧪 Running UI tests...\n❌ playwright — 1 passed, 2 failed\n\nOutput:\n" + last30 + "\n⚠️  Error: 2 failed\n",
       {R"(POST /tools/run/run_ui_tests {"params":{"framework":"playwright","only_testing":"a/b","project_path":"/w/app"}})"}},
      {{"test", "ui", "/w/app"},
       {{{"POST", "/tools/run/run_ui_tests"},
         ok_json(Json{{"success", true}, {"passed", 3}, {"output", output}}.dump())}},
       "🧪 Running UI tests...\n✅ UI Tests — 3 passed, 0 failed\n",
       {R"(POST /tools/run/run_ui_tests {"params":{"project_path":"/w/app"}})"}},
      // Two final line breaks leave one empty last line.
      {{"test", "ui", "/w/app"},
       {{{"POST", "/tools/run/run_ui_tests"}, ok_json(Json{{"success", false}, {"output", "a\n\n"}}.dump())}},
       "🧪 Running UI tests...\n❌ UI Tests — 0 passed, 0 failed\n\nOutput:\n  a\n  \n",
       {R"(POST /tools/run/run_ui_tests {"params":{"project_path":"/w/app"}})"}},
  });
}

// An empty scan reply prints the all-clear line. Otherwise a count and one line per vulnerability
// are printed, then a count and one line per outdated package. The metrics command prints the
// whole reply as indented JSON with keys in sorted order, so files comes before lines. The
// changelog command prints only the markdown field, and prints nothing without error when the
// field is absent.
TEST(TestCommands, ScanMetricsAndChangelog) {
  check_cases({
      {{"test", "scan", "/w/app"}, {{{"POST", "/tools/run/scan_dependencies"}, ok_json("{}")}},
       "✅ No vulnerabilities found\n", {R"(POST /tools/run/scan_dependencies {"params":{"project_path":"/w/app"}})"}},
      {{"test", "scan", "/w/app"},
       {{{"POST", "/tools/run/scan_dependencies"},
         ok_json(R"({"vulnerabilities":[{"severity":"high","package":"lodash","title":"Prototype pollution"}],)"
                 R"("outdated":[{"package":"react","current":"17.0.0","latest":"18.2.0"}]})")}},
       "⚠️  1 vulnerabilities found:\n   [high] lodash — Prototype pollution\n\n📦 1 outdated packages:\n"
       "   react: 17.0.0 → 18.2.0\n",
       {R"(POST /tools/run/scan_dependencies {"params":{"project_path":"/w/app"}})"}},
      {{"test", "metrics", "/w/app"}, {{{"POST", "/tools/run/collect_metrics"}, ok_json(R"({"lines":10,"files":2})")}},
       "{\n  \"files\": 2,\n  \"lines\": 10\n}\n",
       {R"(POST /tools/run/collect_metrics {"params":{"project_path":"/w/app"}})"}},
      {{"test", "changelog", "/w/app"}, {{{"POST", "/tools/run/generate_changelog"}, ok_json(R"({"markdown":"# C"})")}},
       "# C\n", {R"(POST /tools/run/generate_changelog {"params":{"project_path":"/w/app"}})"}},
      {{"test", "changelog", "/w/app"}, {{{"POST", "/tools/run/generate_changelog"}, ok_json("{}")}}, "",
       {R"(POST /tools/run/generate_changelog {"params":{"project_path":"/w/app"}})"}},
  });
}

// The findings cover each status mark: fail ✗, pass ✓, warning !, and · for any other status. The
// → action line appears only under fail and warning, even though the pass finding has a
// user_action. A fix with applied true shows as [applied]; one without it shows as [skipped]. The
// card count is the length of created_todos. A null error field is not a failure.
TEST(SubmitCheck, ReportFixesCardsAndTheBlockedExit) {
  // With blocked true, the command prints the whole report and the closing blocked line, then ends
  // with the error "aso audit blocked submission".
  const std::string report =
      R"({"success":true,"app_name":"Shop","blocked":true,"score":40,)"
      R"("findings":[{"status":"fail","severity":"critical","title":"No privacy manifest","user_action":"Add it"},)"
      R"({"status":"pass","severity":"info","title":"Icon","user_action":"nothing"},)"
      R"({"status":"warning","severity":"minor","title":"Keywords","user_action":"Shorten"},)"
      R"({"status":"odd","severity":"info","title":"Other"}],)"
      R"("fixes":[{"check_id":"icon","applied":true,"message":"Added"},{"check_id":"x","message":"No"}],)"
      R"("user_tasks":{"created_todos":[1,2]},"error":null})";
  // The --dry-run option sends apply_fixes and push_user_tasks as false; without it both are true.
  // Keywords are sent only when given. A reply whose error is a string prints nothing and fails
  // with "audit failed: " followed by that text.
  check_cases({
      {{"submit-check", "/w/ios", "--dry-run", "--keywords", "shop"},
       {{{"POST", "/aso-audit/run"}, ok_json(report)}},
       "\nASO Audit — Shop\nScore: 40/100   Blocked: true\n\n"
       "  ✗ [critical] No privacy manifest\n      → Add it\n"
       "  ✓ [info] Icon\n"
       "  ! [minor] Keywords\n      → Shorten\n"
       "  · [info] Other\n"
       "\nAuto-fixes:\n  [applied] icon — Added\n  [skipped] x — No\n"
       "\n2 user-side card(s) added to Qov Todo + Kanban.\n"
       "\n⛔ Submit BLOCKED — resolve the critical findings above first.\n",
       {R"(POST /aso-audit/run {"apply_fixes":false,"keywords":"shop","project_path":"/w/ios","push_user_tasks":false})"},
       "aso audit blocked submission"},
      {{"submit-check", "/w/ios"},
       {{{"POST", "/aso-audit/run"},
         ok_json(R"({"app_name":"Shop","blocked":false,"score":100,"findings":[],"fixes":[],"user_tasks":{}})")}},
       "\nASO Audit — Shop\nScore: 100/100   Blocked: false\n\n\n✓ Audit passed — clear to submit.\n",
       {R"(POST /aso-audit/run {"apply_fixes":true,"project_path":"/w/ios","push_user_tasks":true})"}},
      {{"submit-check", "/w/ios"}, {{{"POST", "/aso-audit/run"}, ok_json(R"({"error":"no Info.plist"})")}}, "",
       {R"(POST /aso-audit/run {"apply_fixes":true,"project_path":"/w/ios","push_user_tasks":true})"},
       "audit failed: no Info.plist"},
  });
}

}  // namespace
