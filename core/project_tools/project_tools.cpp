// Test runs, metrics and the changelog of a registered project's folder.
#include "core/project_tools/project_tools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "core/checkpoint/checkpoint.h"
#include "core/edit_gate/edit_gate.h"
#include "core/git/git.h"
#include "core/tools/project_files.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/utf8.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"

namespace core::project_tools {

namespace fs = std::filesystem;

namespace {

// Raises HTTP 501 with a "not_ready_yet" problem whose text says what the host would need.
// test_command uses it for project types whose tests cannot run here.
[[noreturn]] void not_ready(const std::string& needs) {
  throw sdk::HTTPException(501, needs, sdk::problem("not_ready_yet", needs));
}

// Adds one captured number per match across the whole text, and gives 0 when nothing matches. For
// example, two lines capturing 3 and 4 give 7.
int64_t sum_group(const std::string& text, const std::string& pattern, int group = 1) {
  int64_t total = 0;
  for (const auto& m : py::re::finditer(pattern, text)) total += std::stoll(m.group(group));
  return total;
}

bool found(const std::string& text, const std::string& pattern) { return py::re::search(pattern, text).has_value(); }

Json counts(int64_t passed, int64_t failed, int64_t skipped) {
  return Json{{"passed", passed}, {"failed", failed}, {"skipped", skipped}};
}

// The cut counts bytes and may start mid-character, so the tail is passed through
// py::utf8::sanitize before it is returned.
std::string tail(const std::string& text, size_t n) {
  return py::utf8::sanitize(text.size() > n ? text.substr(text.size() - n) : text);
}

// The package.json test script, unless it is npm's placeholder.
std::string npm_test_script(const fs::path& folder) {
  // When the read yields nothing, the project has no test script.
  auto text = tools::read_inside(folder, "package.json");
  if (!text) return {};
  // With exceptions off, malformed JSON does not throw and fails the is_object check below.
  Json pkg = Json::parse(*text, nullptr, false);
  if (!pkg.is_object() || !pkg.contains("scripts") || !pkg["scripts"].is_object()) return {};
  // A missing test key gives a null Json, which the string check rejects.
  const Json& t = pkg["scripts"].value("test", Json());
  if (!t.is_string()) return {};
  const std::string script = t.get<std::string>();
  // npm init writes a placeholder script containing "no test specified", and such a script counts
  // as none.
  if (script.find("no test specified") != std::string::npos) return {};
  return script;
}

std::string node_framework(const std::string& script) {
  for (const char* name : {"jest", "vitest", "mocha"}) {
    if (script.find(name) != std::string::npos) return name;
  }
  if (script.find("node --test") != std::string::npos) return "node:test";
  return py::split(py::strip(script)).empty() ? "npm" : py::split(py::strip(script))[0];
}

}  // namespace

// The advertised tool names, built once on first call and shared by reference.
const std::vector<std::string>& TOOLS() {
  static const std::vector<std::string> t = {"run_tests", "run_ui_tests", "scan_dependencies", "collect_metrics",
                                             "generate_changelog"};
  return t;
}

// Returns null when no testsuite tag is present at all.
Json counts_from_pytest_junit(const std::string& xml) {
  if (!found(xml, "<testsuite\\s")) return nullptr;
  int64_t tests = 0, failures = 0, errors = 0, skipped = 0;
  // The \s after the tag name keeps a <testsuites> wrapper out, so its totals are not added on top
  // of its suites' totals.
  for (const auto& m : py::re::finditer("<testsuite\\s([^>]*)>", xml)) {
    const std::string attrs = m.group(1);
    auto attr = [&](const char* name) -> int64_t {
      // The \b keeps "tests" from matching the tail of a longer attribute name. A missing
      // attribute counts as 0.
      auto a = py::re::search(std::string("\\b") + name + "=\"(\\d+)\"", attrs);
      return a ? std::stoll(a->group(1)) : 0;
    };
    tests += attr("tests");
    failures += attr("failures");
    errors += attr("errors");
    skipped += attr("skipped");
  }
  // Errors count as failures, and passed is what remains, floored at 0. For example, tests=10,
  // failures=2, errors=1, skipped=3 gives passed 4, failed 3, skipped 3.
  return counts(std::max<int64_t>(0, tests - failures - errors - skipped), failures + errors, skipped);
}

// Reads go test -json events line by line. It ignores non-JSON lines, package-level events without
// a Test field, and actions other than pass, fail and skip. The result is null when no such test
// result appears.
Json counts_from_go_json(const std::string& events) {
  int64_t passed = 0, failed = 0, skipped = 0;
  bool any = false;
  for (const auto& line : py::splitlines(events)) {
    Json e = Json::parse(line, nullptr, false);
    // Indexing a missing Action inserts null, which the is_string check then rejects.
    if (!e.is_object() || !e.contains("Test") || !e["Action"].is_string()) continue;
    const std::string action = e["Action"].get<std::string>();
    if (action == "pass") ++passed;
    else if (action == "fail") ++failed;
    else if (action == "skip") ++skipped;
    else continue;
    any = true;
  }
  return any ? counts(passed, failed, skipped) : Json(nullptr);
}

// Every "test result:" line is summed. For example, "ok. 3 passed; 0 failed; 1 ignored" plus
// "FAILED. 2 passed; 1 failed; 0 ignored" gives 5, 1, 1, and ignored tests are reported as
// skipped.
Json counts_from_cargo(const std::string& output) {
  const std::string line = "test result: \\w+\\. (\\d+) passed; (\\d+) failed; (\\d+) ignored";
  if (!found(output, line)) return nullptr;
  return counts(sum_group(output, line, 1), sum_group(output, line, 2), sum_group(output, line, 3));
}

// Tries the node test runner's summary, then jest, vitest and mocha, and the first format that
// matches decides the counts. It returns null when none matches.
Json counts_from_node(const std::string& output) {
  // node --test (TAP or its own reporter)
  if (found(output, "(?m)^(#|ℹ) pass \\d+")) {
    // Both the TAP "# pass 3" and the "ℹ pass 3" forms match, and every such line is summed.
    return counts(sum_group(output, "(?m)^(?:#|ℹ) pass (\\d+)"), sum_group(output, "(?m)^(?:#|ℹ) fail (\\d+)"),
                  sum_group(output, "(?m)^(?:#|ℹ) skipped (\\d+)"));
  }
  // jest: "Tests:       1 failed, 2 passed, 3 total"
  if (auto m = py::re::search("(?m)^Tests:\\s+(.*)$", output)) {
    // Only the first Tests: line is used, and each count is found by its word, so absent ones are
    // 0. For example, "1 failed, 2 passed, 3 total" gives passed 2, failed 1, skipped 0.
    const std::string t = m->group(1);
    return counts(sum_group(t, "(\\d+) passed"), sum_group(t, "(\\d+) failed"), sum_group(t, "(\\d+) skipped"));
  }
  // vitest: "Tests  1 failed | 2 passed (3)"
  if (auto m = py::re::search("(?m)^\\s*Tests\\s+(.*\\(\\d+\\))", output)) {
    // Jest's "Tests:" fails this pattern because a colon follows the word. The captured text runs
    // through the parenthesised total, e.g. "1 failed | 2 passed (3)".
    const std::string t = m->group(1);
    return counts(sum_group(t, "(\\d+) passed"), sum_group(t, "(\\d+) failed"), sum_group(t, "(\\d+) skipped"));
  }
  // mocha: "2 passing", "1 failing", "1 pending"
  if (found(output, "(?m)^\\s*\\d+ passing")) {
    // Mocha's pending tests are reported as skipped.
    return counts(sum_group(output, "(?m)^\\s*(\\d+) passing"), sum_group(output, "(?m)^\\s*(\\d+) failing"),
                  sum_group(output, "(?m)^\\s*(\\d+) pending"));
  }
  return nullptr;
}

// Picks the runner from the detected project type and returns framework, argv and kind, or null
// when there is none. Apple, Swift package and Android projects raise 501 instead. report is used
// only by pytest, and with_coverage only by go.
Json test_command(const sdk::ModuleContext& ctx, const fs::path& folder, bool with_coverage, const fs::path& report) {
  const std::string type = edit_gate::detect_project_type(folder);
  if (type == "ios_xcodegen" || type == "ios_xcodeproj") not_ready("Running an Apple project's tests needs Xcode on a Mac.");
  if (type == "swift_package") not_ready("Running a Swift package's tests needs the Swift toolchain (swift test).");
  if (type == "android") not_ready("Running an Android project's tests needs the Android SDK and Gradle's packages.");
  // Node-family projects always run "npm test". The script text only names the framework, and a
  // missing or placeholder script means no runner.
  if (type == "node" || type == "typescript" || type == "nextjs") {
    const std::string script = npm_test_script(folder);
    if (!script.empty()) return Json{{"framework", node_framework(script)}, {"argv", {"npm", "test"}}, {"kind", "node"}};
    return nullptr;
  }
  if (type == "python") {
    Json argv = Json::array();
    // Uses a pytest executable first, then pytest-3, and otherwise runs pytest as a python3
    // module.
    if (auto exe = qov::proc::find_executable("pytest")) argv.push_back(exe->string());
    else if (auto exe3 = qov::proc::find_executable("pytest-3")) argv.push_back(exe3->string());
    else argv = {"python3", "-m", "pytest"};
    // no:cacheprovider keeps pytest from writing its cache into the project. The counts come from
    // the JUnit report, not the console.
    for (const char* a : {"-q", "-p", "no:cacheprovider"}) argv.push_back(a);
    argv.push_back("--junitxml=" + report.string());
    return Json{{"framework", "pytest"}, {"argv", argv}, {"kind", "pytest"}};
  }
  if (type == "go") {
    // -json produces the events counts_from_go_json reads, and -cover goes in before the ./...
    // pattern that selects every package below the folder.
    Json argv = {"go", "test", "-json"};
    if (with_coverage) argv.push_back("-cover");
    argv.push_back("./...");
    return Json{{"framework", "go test"}, {"argv", argv}, {"kind", "go"}};
  }
  if (type == "rust") {
    // --offline keeps cargo from fetching crates, and --color never keeps escape codes out of the
    // summary lines counts_from_cargo matches.
    return Json{{"framework", "cargo test"}, {"argv", {"cargo", "test", "--offline", "--color", "never"}}, {"kind", "cargo"}};
  }
  (void)ctx;
  // Any other type, including an unrecognised one, has no runner.
  return nullptr;
}

// Resolves the project folder, builds the command, runs it with a timeout, an output cap and a
// fixed environment, then parses counts by kind. Success needs exit 0, no timeout and zero failed
// tests.
Json run_tests(const sdk::ModuleContext& ctx, const std::string& project_path, bool with_coverage) {
  const fs::path folder = git::project_folder(ctx, project_path);
  // The report goes to a 0700 scratch folder under the runtime home, not into the project. A
  // make_dirs failure is ignored and shows up only as a missing report.
  const fs::path scratch = ctx.runtime_home / "cache" / "tests";
  (void)qov::fs::make_dirs(scratch, 0700);
  // Nine random bytes give a 12-character base64url name, so separate runs do not share a report
  // file.
  const fs::path report = scratch / ("report-" + qov::fs::base64url_nopad(qov::fs::random_bytes(9)) + ".xml");
  Json cmd = test_command(ctx, folder, with_coverage, report);
  // A project without a runner gives an ordinary failed result, not an exception.
  if (cmd.is_null()) {
    return Json{{"success", false}, {"framework", ""}, {"passed", 0}, {"failed", 0},
                {"error", "No test runner was found for this project."}};
  }
  qov::proc::Options o;
  for (const auto& a : cmd["argv"]) o.argv.push_back(a.get<std::string>());
  o.cwd = folder;
  o.scrub_secrets = true;
  o.timeout = std::chrono::seconds(TEST_TIMEOUT_SECONDS);
  // 8 << 20 caps the captured output at 8 MiB.
  o.output_cap = size_t{8} << 20;
  const fs::path cache = ctx.runtime_home / "cache";
  // Forces CI mode and no colour, turns off network use for npm, Go and Cargo, and keeps Go's
  // build cache and GOPATH under the runtime cache.
  o.env = {"CI=1", "NO_COLOR=1", "FORCE_COLOR=0", "npm_config_offline=true", "npm_config_update_notifier=false",
           "GOPROXY=off", "GOFLAGS=-mod=mod", "GOCACHE=" + (cache / "go-build").string(),
           "GOPATH=" + (cache / "go").string(), "CARGO_NET_OFFLINE=true", "PYTHONDONTWRITEBYTECODE=1"};
  // The steady clock keeps wall-clock changes out of duration_s.
  const auto started = std::chrono::steady_clock::now();
  auto r = qov::proc::run(o);
  const double duration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string report_text;
  // The report is read and removed before the outcome is checked, so it never outlives the call. A
  // missing report leaves report_text empty.
  if (auto t = qov::fs::read_file(report); t.ok()) report_text = *t;
  std::error_code ec;
  fs::remove(report, ec);
  const std::string framework = cmd["framework"];
  // When proc::run returns an error instead of a result, its message is reported with zero counts.
  if (!r.ok()) {
    return Json{{"success", false}, {"framework", framework}, {"passed", 0}, {"failed", 0},
                {"error", r.error().message()}};
  }
  const std::string output = r->out + (r->err.empty() ? "" : "\n" + r->err);
  const std::string kind = cmd["kind"];
  // Go counts come from stdout alone, where the -json events are, and pytest counts come from the
  // report file. Cargo and node parse both streams joined.
  Json c = kind == "pytest" ? counts_from_pytest_junit(report_text)
           : kind == "go"   ? counts_from_go_json(r->out)
           : kind == "cargo" ? counts_from_cargo(output)
                             : counts_from_node(output);
  // Unrecognised output counts as zero tests, so success then rests on the exit code alone: exit 0
  // with no summary still passes.
  if (c.is_null()) c = counts(0, 0, 0);
  const bool success = r->exit_code == 0 && !r->timed_out && c["failed"] == 0;
  // duration_s is rounded to tenths, so 12.34 s gives 12.3. Only the last 4000 bytes of output are
  // kept.
  Json out{{"success", success},
           {"framework", framework},
           {"passed", c["passed"]},
           {"failed", c["failed"]},
           {"skipped", c["skipped"]},
           {"duration_s", std::round(duration * 10) / 10},
           {"output", tail(output, 4000)}};
  if (kind == "go" && with_coverage) {
    // Go prints one coverage line per package, and the last one found is reported.
    auto ms = py::re::findall("coverage: ([0-9.]+)% of statements", r->out);
    if (!ms.empty()) out["coverage"] = std::stod(ms.back());
  }
  if (r->timed_out) {
    // Integer division shows whole minutes only, dropping any remainder.
    out["error"] = "The tests ran past " + std::to_string(TEST_TIMEOUT_SECONDS / 60) + " minutes and were stopped.";
  } else if (!success && c["failed"] == 0) {
    out["error"] = "The test runner ended with status " + std::to_string(r->exit_code) + ".";
  }
  return out;
}

// Tallies files, lines and blank lines per language by extension over tools::project_files.
// Unlisted extensions and files whose 4 MiB-limited read yields nothing are left out of every
// total.
Json collect_metrics(const sdk::ModuleContext& ctx, const std::string& project_path) {
  static const std::map<std::string, std::string> kLanguages = {
      {".py", "Python"},      {".js", "JavaScript"}, {".mjs", "JavaScript"}, {".cjs", "JavaScript"},
      {".jsx", "JavaScript"}, {".ts", "TypeScript"}, {".tsx", "TypeScript"}, {".go", "Go"},
      {".rs", "Rust"},        {".swift", "Swift"},   {".kt", "Kotlin"},      {".java", "Java"},
      {".c", "C"},            {".h", "C"},           {".cpp", "C++"},        {".cc", "C++"},
      {".hpp", "C++"},        {".cs", "C#"},         {".rb", "Ruby"},        {".php", "PHP"},
      {".html", "HTML"},      {".css", "CSS"},       {".scss", "CSS"},       {".gd", "GDScript"},
      {".sh", "Shell"},       {".sql", "SQL"},       {".vue", "Vue"},        {".svelte", "Svelte"},
      {".md", "Markdown"},    {".json", "JSON"},     {".yml", "YAML"},       {".yaml", "YAML"},
      {".toml", "TOML"}};
  const fs::path folder = git::project_folder(ctx, project_path);
  int64_t files = 0, lines = 0, blank = 0;
  Json languages = Json::object();
  std::vector<std::pair<int64_t, std::string>> sizes;
  for (const fs::path& rel : tools::project_files(folder)) {
    // extension() gives only the last suffix, so "types.d.ts" counts as TypeScript. ".env" has no
    // extension and is skipped, and the match is case-sensitive.
    auto lang = kLanguages.find(rel.extension().string());
    if (lang == kLanguages.end()) continue;
    auto text = tools::read_inside(folder, rel, size_t{4} << 20);
    if (!text) continue;
    int64_t n = 0, empty = 0;
    // A final line without a newline still counts, so "a\n\nb" is 3 lines with 1 blank.
    // Whitespace-only lines count as blank.
    for (const auto& line : py::splitlines(*text)) {
      ++n;
      if (py::strip(line).empty()) ++empty;
    }
    ++files;
    lines += n;
    blank += empty;
    Json& entry = languages[lang->second];
    // Indexing inserts null for a language's first file, which is then replaced by zeroed counts.
    if (entry.is_null()) entry = Json{{"files", 0}, {"lines", 0}};
    entry["files"] = entry["files"].get<int64_t>() + 1;
    entry["lines"] = entry["lines"].get<int64_t>() + n;
    sizes.emplace_back(n, rel.generic_string());
  }
  // stable_sort keeps the project_files order among files of equal length, so ties pick the same
  // top five for the same listing.
  std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json largest = Json::array();
  for (size_t i = 0; i < sizes.size() && i < 5; ++i) largest.push_back(Json{{"path", sizes[i].second}, {"lines", sizes[i].first}});
  return Json{{"success", true},       {"files", files},         {"lines", lines},
              {"blank_lines", blank}, {"languages", languages}, {"largest_files", largest}};
}

Json generate_changelog(const sdk::ModuleContext& ctx, const std::string& project_path, int64_t limit) {
  // limit is clamped to 1..200, so 0 asks for 1 commit and 500 for 200.
  const Json log = git::git_log(ctx, project_path, std::clamp<int64_t>(limit, 1, 200));
  // A git_log error is passed through as a failed result.
  if (log.contains("error")) return Json{{"success", false}, {"error", log["error"]}};
  std::string md = "# Changelog\n";
  std::string day;
  for (const Json& c : log["commits"]) {
    const std::string date = c.value("date", "");
    // The heading is the first ten characters of the date, and an empty date gives an empty
    // heading. Only consecutive commits share a heading, so a day that comes back later gets a
    // second one.
    const std::string d = date.substr(0, 10);
    if (d != day) {
      md += "\n## " + d + "\n\n";
      day = d;
    }
    md += "- " + c.value("message", "") + " (" + c.value("hash", "") + ")\n";
  }
  if (log["commits"].empty()) md += "\nNo commits yet.\n";
  // commits counts the log entries listed; an empty log still succeeds with "No commits yet.".
  return Json{{"success", true}, {"commits", log["commits"].size()}, {"markdown", md}};
}

}  // namespace core::project_tools
