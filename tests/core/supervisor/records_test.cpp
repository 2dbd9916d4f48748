/*
 * Checks the supervisor's review records and constants: the defaults and JSON form of ReviewIssue,
 * how ReviewResult picks out its critical issues, and the fixed limits, model preference lists and
 * two regexes that are matched against build-log lines. The issue helper builds a build_error
 * issue in which only severity and file vary, so the critical-issue tests depend on severity
 * alone. Each test builds its own values, and no state is shared between them.
 */
#include <gtest/gtest.h>

#include "core/supervisor/records.h"
#include "lib/py/re.h"

namespace core::supervisor {
namespace {

// Only severity and file_path vary. The category stays build_error, so the critical filtering
// below is decided by severity alone.
ReviewIssue issue(const std::string& severity, const std::string& file = "") {
  ReviewIssue i;
  i.severity = severity;
  i.category = "build_error";
  i.file_path = file;
  return i;
}

TEST(ReviewRecords, DefaultsAndSeparateLists) {
  // This is aggregate initialization with just the first two fields. The other fields keep their
  // member defaults, and target_role defaults to a non-empty role rather than "".
  ReviewIssue only{"critical", "missing_file"};
  EXPECT_EQ(only.file_path, "");
  EXPECT_EQ(only.description, "");
  EXPECT_EQ(only.fix_instruction, "");
  EXPECT_EQ(only.target_role, "ios_developer");

  // Two fresh results compare equal. Pushing into a leaves b's list empty, which shows that each
  // result owns its own vector. Equality follows the issue lists, so pushing the same issue into b
  // makes the two results equal again.
  ReviewResult a, b;
  EXPECT_FALSE(a.passed);
  EXPECT_TRUE(a.critical_issues().empty());
  EXPECT_FALSE(a.has_critical());
  a.issues.push_back(only);
  EXPECT_TRUE(b.issues.empty());
  EXPECT_NE(a, b);
  b.issues.push_back(only);
  EXPECT_EQ(a, b);
}

TEST(ReviewRecords, OnlyExactCriticalCountsInOrder) {
  ReviewResult r;
  // Severity must equal "critical" exactly. "Critical" and "critical " with a trailing space are
  // excluded, so only a and e match, and they stay in their original order.
  r.issues = {issue("critical", "a"), issue("Critical", "b"), issue("critical ", "c"), issue("warning", "d"),
              issue("critical", "e")};
  auto critical = r.critical_issues();
  ASSERT_EQ(critical.size(), 2u);
  EXPECT_EQ(critical[0].file_path, "a");
  EXPECT_EQ(critical[1].file_path, "e");
  EXPECT_TRUE(r.has_critical());
  critical[0].file_path = "changed";  // a new list each time: the record is untouched
  EXPECT_EQ(r.issues[0].file_path, "a");

  ReviewResult none;
  // An all-caps severity does not count either, so has_critical is false even though an issue
  // looks critical.
  none.issues = {issue("CRITICAL"), issue("info")};
  EXPECT_FALSE(none.has_critical());
}

TEST(ReviewRecords, JsonFormInFieldOrderAndRequiredFields) {
  // All six fields are given in declaration order. dump keeps that order instead of sorting the
  // keys, so the expected string must list them the same way.
  Json j = ReviewIssue{"warning", "security", "a.ts", "d", "f", "react_developer"};
  EXPECT_EQ(j.dump(),
            R"({"severity":"warning","category":"security","file_path":"a.ts","description":"d",)"
            R"("fix_instruction":"f","target_role":"react_developer"})");
  // Keys that are absent take their defaults, so a JSON object with only the two required keys
  // parses equal to the two-field aggregate.
  ReviewIssue back = Json::parse(R"({"severity":"info","category":"localization"})").get<ReviewIssue>();
  EXPECT_EQ(back, (ReviewIssue{"info", "localization"}));

  // review_issue_from throws py::TypeError with a message in the style of a Python constructor
  // call. The message counts and names each required field that is absent.
  try {
    review_issue_from(Json::parse(R"({"category":"x"})"), "issue");
    FAIL() << "no TypeError";
  } catch (const py::TypeError& e) {
    EXPECT_STREQ(e.what(), "ReviewIssue.__init__() missing 1 required positional argument: 'severity'");
  }
  try {
    // An empty object lacks both required fields. The message then uses the plural and joins the
    // two names with "and".
    review_issue_from(Json::object(), "issue");
    FAIL() << "no TypeError";
  } catch (const py::TypeError& e) {
    EXPECT_STREQ(e.what(), "ReviewIssue.__init__() missing 2 required positional arguments: 'severity' and 'category'");
  }

  ReviewResult r;
  r.issues = {issue("critical")};
  // Converting a ReviewResult to JSON also writes the derived has_critical flag and the
  // critical_issues list beside the stored fields.
  Json rj = r;
  EXPECT_EQ(rj["has_critical"], true);
  EXPECT_EQ(rj["critical_issues"].size(), 1u);
}

TEST(SupervisorConstants, ValuesAndModelLists) {
  EXPECT_EQ(MAX_REVIEW_PASSES, 8);
  EXPECT_EQ(SENIOR_ESCALATION_PASSES, 2);
  // Each preference list holds six entries. The last supervisor entry takes its model from
  // ollama_coder_model(), which must return a non-empty name.
  const auto& sup = SUPERVISOR_MODEL_PREFERENCE();
  ASSERT_EQ(sup.size(), 6u);
  EXPECT_EQ(sup[0], ModelChoice("openrouter", "openai/gpt-5.2-codex"));
  EXPECT_EQ(sup[4], ModelChoice("openrouter", "anthropic/claude-sonnet-4.6"));
  EXPECT_EQ(sup[5], ModelChoice("ollama", ollama_coder_model()));
  const auto& senior = SENIOR_MODEL_PREFERENCE();
  ASSERT_EQ(senior.size(), 6u);
  EXPECT_EQ(senior[0], ModelChoice("claude", "claude-opus-4-8"));
  EXPECT_EQ(senior[4], ModelChoice("openai", "gpt-4.1"));
  EXPECT_FALSE(ollama_coder_model().empty());
  // _INVALID_NPM_PACKAGES holds six names, and the second entry of _SCAFFOLD_CONFIG_KEYS is the
  // one for tsconfig.json.
  EXPECT_EQ(_INVALID_NPM_PACKAGES.size(), 6u);
  EXPECT_EQ(_SCAFFOLD_CONFIG_KEYS()[1].file, "tsconfig.json");
}

TEST(SupervisorConstants, UsedTwicePattern) {
  struct Case {
    const char* text;
    bool matches;
  } cases[] = {
      {R"(error: Filename "A.swift" used twice: '/x/A.swift' and '/y/A.swift')", true},
      {R"(filename "A.swift" used twice: '/x/A.swift' and '/y/A.swift')", true},
      {R"(FILENAME "A.swift" used twice: '/x/A.swift' and '/y/A.swift')", false},
      {R"(Filename "A.swift" used twice: /x/A.swift and '/y/A.swift')", false},
  };
  // The "error: " prefix is optional, and the F of Filename matches in either case, but an
  // all-caps word does not match. Both paths must be in single quotes, or nothing matches.
  for (const auto& c : cases) {
    auto m = _USED_TWICE().search(c.text);
    EXPECT_EQ(m.has_value(), c.matches) << c.text;
    if (m) {
      // The three groups are the file name, the first path and the second path.
      EXPECT_EQ(m->group(1), "A.swift");
      EXPECT_EQ(m->group(2), "/x/A.swift");
      EXPECT_EQ(m->group(3), "/y/A.swift");
    }
  }
}

TEST(SupervisorConstants, XcodebuildErrorLinePattern) {
  struct Case {
    const char* text;
    const char* path;  // nullptr: no match
  } cases[] = {
      {"/Users/me/App/Views/Home.swift:12:5: error: cannot find 'X' in scope", "/Users/me/App/Views/Home.swift"},
      {"/Users/Jane Doe/App/Home.swift:1:2: error: m", "/App/Home.swift"},
      {"/App/Home.swift:1:2: warning: m", nullptr},
      {"/App/Bridge.h:1:2: error: m", nullptr},
      {"Home.swift:1:2: error: m", nullptr},
      {"/a:b/Home.swift:1:2: error: m", "/Home.swift"},
  };
  // Group 1 captures an absolute path ending in .swift just before "line:col: error:". Because the
  // path may not contain a space or a colon, a directory with either makes the capture start at a
  // later slash, so only the tail is returned. Warnings, .h files and relative paths give no
  // match.
  for (const auto& c : cases) {
    auto m = _XCODEBUILD_ERROR_LINE().search(c.text);
    if (c.path == nullptr) {
      EXPECT_FALSE(m.has_value()) << c.text;
    } else {
      ASSERT_TRUE(m.has_value()) << c.text;
      EXPECT_EQ(m->group(1), c.path);
    }
  }
}

}  // namespace
}  // namespace core::supervisor
