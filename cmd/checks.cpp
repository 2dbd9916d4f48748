// `qov test` and `qov submit-check`: a project's checks before it ships. `test` asks the server to run one of its
// project tools (unit tests, UI tests, dependency scan, metrics, changelog); `submit-check` runs the App Store
// pre-upload audit and fails when the submission is blocked, so that a release script stops.
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/helpers.h"
#include "cmd/loose.h"
#include "cmd/thin.h"
#include "internal/api/client.h"
#include "internal/api/projects.h"
#include "lib/go/fmt.h"
#include "lib/py/str.h"

namespace qov::cmd {

namespace {

using namespace std::chrono_literals;

// Test runs take as long as the project's tests: the server stops them after ten minutes.
constexpr std::chrono::milliseconds kToolWait = 10min;

constexpr const char* kSubmitCheckLong =
    "Scans an iOS project directory before an App Store submission.\n"
    "\n"
    "The audit checks the reject patterns Apple keeps flagging: a missing privacy manifest, \"Siri\" literals in App\n"
    "Intents (rejection 2.5.1), paywalls without legal links (guideline 3.1.2), a missing 1024 app icon, undeclared\n"
    "export compliance, a version that was not bumped, and keywords or subtitle that are too long.\n"
    "\n"
    "Safe fixes are applied automatically. Findings that need a human (new screenshots, \"What's New\" copy, paywall\n"
    "UI work) are pushed to the Qov Todo and Kanban boards. A critical finding blocks the submit.\n"
    "\n"
    "Use --dry-run to audit without applying fixes or creating cards.";

// POST /tools/run/<tool> with {"params": params}; the answer as a loose object.
Result<Json> runTool(const std::string& tool, Json params) {
  Json out;
  const Json body{{"params", std::move(params)}};
  // Each run waits up to `kToolWait`; a transport or server error comes back unchanged as this
  // tool's error.
  if (Status s = api::DefaultClient().WithTimeout(kToolWait).Post("/tools/run/" + tool, body, &out); !s) {
    return s.error();
  }
  // A reply that is not an object becomes an empty object, so callers' lookups find nothing
  // instead of reading a non-object.
  return out.is_object() ? out : Json::object();
}

// Any answer whose "success" is not yes, a missing one included, gets the cross.
std::string mark(const Json& answer) { return loose::yes(answer, "success") ? "✅" : "❌"; }

// The output's lines as the UI test printer counts them: a last piece after the final line break counts only when
// it is not empty.
std::vector<std::string> outputLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // `<=` lets the loop run once at the end to handle the last piece: "a\nb\n" and "a\nb" both give
  // ["a", "b"], "\n" gives [""], and "" gives no lines.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Status runTests(Command& c, const Args& a) {
  // The coverage flag is always sent, as true or false.
  auto r = runTool("run_tests", Json{{"project_path", a[0]}, {"with_coverage", c.GetBool("coverage")}});
  if (!r) return r.error();
  go::Printf("%s %s — %d passed, %d failed\n", mark(*r), loose::text(*r, "framework"), loose::whole(*r, "passed"),
             loose::whole(*r, "failed"));
  // The coverage line appears only when the answer carries a number for it.
  if (auto cov = loose::number(*r, "coverage")) go::Printf("   Coverage: %.1f%%\n", *cov);
  // The error line needs both a non-empty text and a member that is a string.
  if (const std::string err = loose::text(*r, "error"); !err.empty() && loose::member(*r, "error").is_string()) {
    go::Printf("   Error: %s\n", err);
  }
  return {};
}

Status runUITests(Command& c, const Args& a) {
  Json params{{"project_path", a[0]}};
  // Empty flags are left out of the request instead of being sent as empty strings.
  if (const std::string f = c.GetString("framework"); !f.empty()) params["framework"] = f;
  if (const std::string o = c.GetString("only"); !o.empty()) params["only_testing"] = o;
  go::Printf("🧪 Running UI tests...\n");
  auto r = runTool("run_ui_tests", params);
  if (!r) return r.error();
  const Json& fw = loose::member(*r, "framework");
  // Without a non-empty framework name the heading falls back to "UI Tests".
  if (fw.is_string() && !fw.get<std::string>().empty()) {
    go::Printf("%s %s — %d passed, %d failed\n", mark(*r), fw.get<std::string>(), loose::whole(*r, "passed"),
               loose::whole(*r, "failed"));
  } else {
    go::Printf("%s UI Tests — %d passed, %d failed\n", mark(*r), loose::whole(*r, "passed"), loose::whole(*r, "failed"));
  }
  const Json& output = loose::member(*r, "output");
  if (output.is_string() && !output.get<std::string>().empty() && !loose::yes(*r, "success")) {
    auto lines = outputLines(output.get<std::string>());
    const size_t from = lines.size() > 30 ? lines.size() - 30 : 0;
    go::Printf("\nOutput:\n");
    for (size_t i = from; i < lines.size(); ++i) go::Printf("  %s\n", lines[i]);
  }
  const Json& err = loose::member(*r, "error");
  if (err.is_string() && !err.get<std::string>().empty()) go::Printf("\n⚠️  Error: %s\n", err.get<std::string>());
  return {};
}

Status scan(Command&, const Args& a) {
  auto r = runTool("scan_dependencies", Json{{"project_path", a[0]}});
  if (!r) return r.error();
  const Json& vulns = loose::member(*r, "vulnerabilities");
  // The count is the whole array's size, while the rows come from `loose::objects`.
  if (vulns.is_array() && !vulns.empty()) {
    go::Printf("⚠️  %d vulnerabilities found:\n", static_cast<int64_t>(vulns.size()));
    for (const Json& v : loose::objects(*r, "vulnerabilities")) {
      // `%v` prints each member's JSON as it is, whatever its type.
      go::Printf("   [%v] %v — %v\n", loose::member(v, "severity"), loose::member(v, "package"), loose::member(v, "title"));
    }
  } else {
    go::Printf("✅ No vulnerabilities found\n");
  }
  const Json& outdated = loose::member(*r, "outdated");
  if (outdated.is_array() && !outdated.empty()) {
    go::Printf("\n📦 %d outdated packages:\n", static_cast<int64_t>(outdated.size()));
    for (const Json& p : loose::objects(*r, "outdated")) {
      go::Printf("   %v: %v → %v\n", loose::member(p, "package"), loose::member(p, "current"), loose::member(p, "latest"));
    }
  }
  return {};
}

Status metrics(Command&, const Args& a) {
  auto r = runTool("collect_metrics", Json{{"project_path", a[0]}});
  if (!r) return r.error();
  printJSON(*r);
  return {};
}

Status changelog(Command&, const Args& a) {
  auto r = runTool("generate_changelog", Json{{"project_path", a[0]}});
  if (!r) return r.error();
  // Without a string "markdown" nothing is printed and the command still succeeds.
  if (const Json& md = loose::member(*r, "markdown"); md.is_string()) go::Printf("%s\n", md.get<std::string>());
  return {};
}

std::string findingMark(const std::string& status) {
  if (status == "pass") return "✓";
  if (status == "warning") return "!";
  if (status == "fail") return "✗";
  // Any status other than the three known ones gets a neutral dot.
  return "·";
}

Status submitCheck(thin::Input& in) {
  auto client = in.client();
  if (!client) return client.error();
  api::ASOAuditRequest req;
  req.project_path = in.arg(0);
  req.project_id = in.text("project");
  req.keywords = in.text("keywords");
  req.subtitle = in.text("subtitle");
  req.whats_new = in.text("whats-new");
  req.last_submitted_version = in.text("last-version");
  // One flag controls both: a dry run neither applies fixes nor pushes user tasks.
  req.apply_fixes = req.push_user_tasks = !in.yes("dry-run");
  auto report = api::RunASOAudit(*client, req);
  if (!report) return report.error();
  const api::ASOAuditReport& r = *report;
  // A non-empty error in the report fails the command before anything is printed.
  if (r.error && !r.error->empty()) return Error("audit failed: " + *r.error);
  go::Printf("\nASO Audit — %s\n", r.app_name);
  go::Printf("Score: %d/100   Blocked: %v\n\n", r.score, r.blocked);
  for (const auto& f : r.findings) {
    go::Printf("  %s [%s] %s\n", findingMark(f.status), f.severity, f.title);
    // The suggested action is shown only for findings that did not pass.
    if (f.status != "pass" && !f.user_action.empty()) go::Printf("      → %s\n", f.user_action);
  }
  if (!r.fixes.empty()) {
    go::Printf("\nAuto-fixes:\n");
    for (const auto& f : r.fixes) {
      go::Printf("  [%s] %s — %s\n", std::string(f.applied ? "applied" : "skipped"), f.check_id, f.message);
    }
  }
  const Json& todos = loose::member(r.user_tasks, "created_todos");
  if (todos.is_array() && !todos.empty()) {
    // The count is the size of the report's "created_todos" array; nothing is printed when it is
    // absent or empty.
    go::Printf("\n%d user-side card(s) added to Qov Todo + Kanban.\n", static_cast<int64_t>(todos.size()));
  }
  if (!r.blocked) {
    go::Printf("\n✓ Audit passed — clear to submit.\n");
    return {};
  }
  go::Printf("\n⛔ Submit BLOCKED — resolve the critical findings above first.\n");
  // A blocked audit returns an error after printing the report, so the command fails and a calling
  // script stops.
  return Error("aso audit blocked submission");
}

}  // namespace

void addCheckCommands(Command& root) {
  // The "test" command has no run of its own and only groups the subcommands below it.
  Command& test = root.add({.use = "test", .short_help = "Run tests and scan dependencies"});
  test.add({.use = "run [project-path]",
            .short_help = "Run tests for a project",
            .args = ExactArgs(1),
            .flags = {flags::Bool("coverage", "Run with coverage").Short("c")},
            .run = runTests});
  test.add({.use = "ui [project-path]",
            .short_help = "Run UI tests (XCUITest, Espresso, Playwright, Cypress, Detox)",
            .args = ExactArgs(1),
            .flags = {flags::String("framework", "UI test framework (xcuitest, playwright, cypress, espresso, detox)"),
                      flags::String("only", "Run only specific test (e.g. AppUITests/LoginTests/testLogin)")},
            .run = runUITests});
  test.add({.use = "scan [project-path]",
            .short_help = "Scan dependencies for vulnerabilities",
            .args = ExactArgs(1),
            .run = scan});
  test.add({.use = "metrics [project-path]", .short_help = "Collect code metrics", .args = ExactArgs(1), .run = metrics});
  test.add({.use = "changelog [project-path]",
            .short_help = "Generate changelog from git commits",
            .args = ExactArgs(1),
            .run = changelog});

  // Registered on the root through `thin::add` instead of `Command::add`; the single path argument
  // becomes `in.arg(0)`.
  thin::add(root, {thin::Row<void>{
                      .use = "submit-check <project-path>",
                      .short_help = "Run the mandatory pre-upload ASO audit on an iOS project",
                      .long_help = kSubmitCheckLong,
                      .args = ExactArgs(1),
                      .flags = {flags::String("project", "Qov project id/UUID (enables Todo+Kanban cards)"),
                                flags::String("keywords", "App Store keywords field"),
                                flags::String("subtitle", "App Store subtitle"),
                                flags::String("whats-new", "What's New release notes"),
                                flags::String("last-version", "Last version submitted to ASC"),
                                flags::Bool("dry-run", "Audit only — no fixes, no cards")},
                      .call = submitCheck,
                  }});
}

}  // namespace qov::cmd
