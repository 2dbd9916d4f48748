/*
 * Checks how project notes are read from and written to a workspace folder. Reading returns at
 * most 6000 characters of PROJECT_NOTES.md and decodes bad bytes as the replacement character. It
 * gives empty text, sometimes with a log line, when the read fails or the file is a link leading
 * out of the workspace. Writing builds the whole file from the arguments, a manifest of source
 * files found on disk and up to five earlier history entries, and replaces the file without
 * following a link. The fixture fixes the module clock so that timestamps in the expected text are
 * known, and creates the workspace "proj" under a temporary home.
 */
#include "core/project_notes/project_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "lib/log.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::project_notes {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The two quoted lines written right after the title; the full expected layout is built around
// them.
const char* const kHeader =
    "> Auto-generated after each task. Agents read this to understand project state.\n> DO NOT delete this file.\n";

class ProjectNotes : public ::testing::Test {
 protected:
  // A standalone module context rooted in the temporary home; its clock is then replaced so that
  // every write stamps the same moment.
  ProjectNotes() : ctx_(sdk::standalone_context("core.project_notes", home_.path())) {
    // 14:07:59 shows up in the notes as "2026-01-31 14:07 UTC", because the seconds are dropped.
    set_time("2026-01-31T14:07:59+00:00");
    fs::create_directories(ws());
  }

  void set_time(const std::string& iso) {
    // Whole seconds since the epoch, captured by value, so the clock returns the same instant on
    // each call until set_time runs again.
    auto seconds = static_cast<int64_t>(py::fromisoformat(iso).timestamp());
    ctx_.clock = [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
  }
  fs::path ws() const { return home_.path() / "proj"; }
  void put(const std::string& rel, const std::string& text) const { home_.write("proj/" + rel, text); }
  std::string notes() const { return home_.read("proj/PROJECT_NOTES.md"); }

  // files only sets how many copies of "f.ts" go in as files created; the notes show just that
  // count, and the manifest is read from the workspace on disk instead.
  void write(const std::string& task = "Add login", const std::vector<Json>& agents = {},
             const std::string& previous = "", bool built = true, std::optional<std::string> type = "web",
             std::optional<std::string> framework = "nextjs", size_t files = 2) {
    write_project_notes(ctx_, ws(), "Shop", type, framework, task, agents, std::vector<Json>(files, "f.ts"), built,
                        previous);
  }

  // Must stay declared before ctx_: the constructor's initializer reads home_.path(), and members
  // are built in declaration order.
  qov::testing::TempDir home_{"qov-notes"};
  sdk::ModuleContext ctx_;
};

// ---- reading ------------------------------------------------------------------------------------------------------

TEST_F(ProjectNotes, ReadMissingFileIsEmptyAndQuiet) {
  // A missing file and a missing folder both give empty text without any log line, unlike the
  // other read failures.
  qov::log::Capture capture;
  EXPECT_EQ(read_project_notes(ws()), "");
  EXPECT_EQ(read_project_notes(home_.path() / "no-such-folder"), "");
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ProjectNotes, ReadCutsAtSixThousandCharacters) {
  // Characters, not bytes: two-byte letters throughout.
  std::string exact;
  // U+00E7 is two bytes in UTF-8, so 6000 of them are 12000 bytes yet exactly at the limit and
  // returned whole; one more character cuts back to 6000 and appends the mark.
  for (int i = 0; i < 6000; ++i) exact += "\u00e7";
  put(MEMORY_FILE, exact);
  EXPECT_EQ(read_project_notes(ws()), exact);
  put(MEMORY_FILE, exact + "x");
  EXPECT_EQ(read_project_notes(ws()), exact + "\n\n... (truncated)");
  // Undecodable bytes come back as the replacement character.
  put(MEMORY_FILE, std::string("a\xff") + "b");
  EXPECT_EQ(read_project_notes(ws().string()), "a\ufffdb");
}

TEST_F(ProjectNotes, ReadFailuresAreLoggedAtDebugAndGiveEmptyText) {
  // A folder in the place of the file makes the read fail with errno 21 (is a directory), which is
  // logged once at DEBUG.
  fs::create_directories(ws() / MEMORY_FILE);
  qov::log::Capture capture;
  EXPECT_EQ(read_project_notes(ws()), "");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(py::startswith(capture.lines()[0], "DEBUG qov.project_notes: Failed to read project memory: [Errno 21]"))
      << capture.lines()[0];
}

TEST_F(ProjectNotes, ReadDoesNotFollowALinkOutOfTheWorkspace) {
  home_.write("secret.txt", "private");
  // The notes name is a link to a file outside the workspace; the read refuses it and logs the
  // failure instead of returning the outside text.
  fs::create_symlink(home_.path() / "secret.txt", ws() / MEMORY_FILE);
  qov::log::Capture capture;
  EXPECT_EQ(read_project_notes(ws()), "");
  EXPECT_TRUE(capture.contains("Failed to read project memory: "));
  // A link that stays inside is read.
  fs::remove(ws() / MEMORY_FILE);
  put("docs/notes.md", "inside");
  fs::create_symlink(ws() / "docs/notes.md", ws() / MEMORY_FILE);
  EXPECT_EQ(read_project_notes(ws()), "inside");
}

// ---- writing ------------------------------------------------------------------------------------------------------

TEST_F(ProjectNotes, WritesTheWholeLayout) {
  // App.tsx opens with a comment that becomes its hint; util.ts gets a line without one.
  put("src/App.tsx", "// The app shell\nexport default function App() {}\n");
  put("src/util.ts", "export const x = 1;\n");
  qov::log::Capture capture;
  write("Add login", {Json{{"name", "Ada"}, {"role", "frontend_developer"}}, Json{{"name", "Bob"}}});
  // An agent without a role shows "?", the file count is the length of the files list (two here),
  // and the build flag true reads PASSED.
  const std::string expected =
      std::string("# Project Memory \u2014 Shop\n\n") + kHeader +
      "\n## Project Info\n- **Name:** Shop\n- **Type:** web\n- **Framework:** nextjs\n"
      "- **Last updated:** 2026-01-31 14:07 UTC\n\n"
      "## File Manifest\n- `src/App.tsx` \u2014 The app shell\n- `src/util.ts`\n\n"
      "## Task History\n### 2026-01-31 14:07 UTC\n**Task:** Add login\n"
      "**Agents:** Ada (frontend_developer), Bob (?)\n**Files changed:** 2\n**Build:** PASSED\n";
  EXPECT_EQ(notes(), expected);
  // The logged size is in characters as py::len counts them, so the em dash in the title counts
  // once, not as its three bytes.
  EXPECT_EQ(capture.lines(),
            Strings{"INFO qov.project_notes: Project memory updated: " + (ws() / MEMORY_FILE).string() + " (" +
                    std::to_string(py::len(expected)) + " chars)"});
}

TEST_F(ProjectNotes, ProjectInfoAndEntryLinesFollowTheirArguments) {
  struct Case {
    std::optional<std::string> type, framework;
    std::vector<Json> agents;
    std::string task;
    bool built;
    Strings lines;  // lines the file must hold
  };
  const std::string long_task(250, 't');
  // Null and empty type or framework both read "unknown" and "default", a false build reads N/A,
  // and no agents leave "**Agents:** " with its trailing space. In the third case a missing name
  // is "?", a numeric name prints as 7, a null role prints as None, and the 250-character task is
  // cut to 200.
  const std::vector<Case> cases = {
      {std::nullopt,
       std::nullopt,
       {},
       "x",
       false,
       {"- **Type:** unknown", "- **Framework:** default", "**Agents:** ", "**Build:** N/A"}},
      {"", "", {}, "x", true, {"- **Type:** unknown", "- **Framework:** default", "**Build:** PASSED"}},
      {"ios",
       "swiftui",
       {Json{{"role", "qa"}}, Json{{"name", 7}, {"role", nullptr}}},
       long_task,
       true,
       {"- **Type:** ios", "- **Framework:** swiftui", "**Agents:** ? (qa), 7 (None)",
        "**Task:** " + std::string(200, 't')}},
  };
  for (const auto& c : cases) {
    write(c.task, c.agents, "", c.built, c.type, c.framework);
    // Splitting on line breaks lets each expected line be matched whole, not as the prefix of a
    // longer one.
    const auto lines = py::split(notes(), "\n");
    for (const auto& line : c.lines) {
      SCOPED_TRACE(line);
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << notes();
    }
  }
  // A task with line breaks keeps them.
  write("one\ntwo");
  // Line breaks in a task are written as they are, so the task spills over two lines before the
  // Agents line.
  EXPECT_NE(notes().find("**Task:** one\ntwo\n**Agents:** "), std::string::npos);
}

// An earlier notes text with `n` entries, newest first ("task n" down to "task 1").
std::string earlier_notes(int n) {
  // No Project Info section, and an empty line after each entry; the day is the single digit i %
  // 10, so entry 7 is dated 2026-01-07.
  std::string text = "# Project Memory \u2014 Shop\n\n## File Manifest\n_No source files yet._\n\n## Task History\n";
  for (int i = n; i >= 1; --i) {
    text += "### 2026-01-0" + std::to_string(i % 10) + " 10:00 UTC\n**Task:** task " + std::to_string(i) +
            "\n**Agents:** \n**Files changed:** 0\n**Build:** N/A\n\n";
  }
  return text;
}

TEST_F(ProjectNotes, HistoryKeepsTheFiveNewestEarlierEntries) {
  write("new", {}, earlier_notes(7));
  const std::string text = notes();
  // Six entry headings: the new entry plus tasks 7 down to 3. The "## Task History" line is not
  // counted, since it has only two hashes.
  EXPECT_EQ(py::count(text, "\n### "), 6);
  for (int i = 3; i <= 7; ++i) EXPECT_NE(text.find("**Task:** task " + std::to_string(i) + "\n"), std::string::npos);
  EXPECT_EQ(text.find("**Task:** task 2\n"), std::string::npos);
  EXPECT_EQ(text.find("**Task:** task 1\n"), std::string::npos);
  // Newest first, after the new entry and one empty line; the file ends with the oldest kept entry.
  EXPECT_NE(text.find("**Build:** PASSED\n\n### 2026-01-07 10:00 UTC\n**Task:** task 7\n"), std::string::npos);
  EXPECT_TRUE(py::endswith(text, "**Task:** task 3\n**Agents:** \n**Files changed:** 0\n**Build:** N/A\n"));

  // Five or fewer earlier entries stay whole.
  write("newer", {}, earlier_notes(2));
  EXPECT_EQ(py::count(notes(), "\n### "), 3);

  // Without the history marker, or with nothing, the history starts again.
  for (const std::string& previous : {std::string(), std::string("# Notes\n### 2026 old\n**Task:** x\n")}) {
    // The second text has an entry heading but no "## Task History" line, and its entry is still
    // dropped.
    write("only", {}, previous);
    EXPECT_EQ(py::count(notes(), "\n### "), 1);
    EXPECT_TRUE(py::endswith(notes(), "**Build:** PASSED\n"));
  }
}

TEST_F(ProjectNotes, LongManifestKeepsWholeHistoryAcrossTenWrites) {
  // Forty files with long paths and hints: the manifest alone is longer than the 6000-character read, so every
  // read from the second write on is cut before the history starts.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(100 + i);
    put("src/components/feature_area_number_" + n + "/module_with_a_long_name_" + n + ".ts",
        "// " + std::string(90, 'h') + "\nexport const v = 1;\n");
  }
  // Each round feeds the cut read back as previous; the history still grows to six entries, so
  // what is kept does not depend on the part the read cut off.
  for (int round = 1; round <= 10; ++round) {
    // Day of February per round, zero-padded below 10, so round 3 runs at 2026-02-03 09:00.
    set_time("2026-02-" + std::string(round < 10 ? "0" : "") + std::to_string(round) + "T09:00:00+00:00");
    std::string previous = read_project_notes(ws());
    if (round >= 2) {
      ASSERT_TRUE(py::endswith(previous, "\n\n... (truncated)")) << round;
      ASSERT_EQ(previous.find("## Task History"), std::string::npos) << round;
    }
    // "task 10 " plus 150 x is 158 characters, under the 200-character cut, so each task is stored
    // whole and can be counted.
    write("task " + std::to_string(round) + " " + std::string(150, 'x'), {}, previous);
  }
  const std::string text = notes();
  EXPECT_EQ(text.find("(truncated)"), std::string::npos);
  EXPECT_EQ(py::count(text, "\n### "), 6);
  for (int round = 5; round <= 10; ++round) {
    SCOPED_TRACE(round);
    // Each of rounds 5 to 10 appears exactly once: round 10 plus the five earlier entries kept,
    // and nothing repeated. Rounds 1 to 4 are gone.
    EXPECT_EQ(py::count(text, "**Task:** task " + std::to_string(round) + " "), 1);
  }
  EXPECT_TRUE(py::endswith(text, "**Build:** PASSED\n"));
}

TEST_F(ProjectNotes, CutReadOfAnotherTextDropsOnlyTheMark) {
  // The file no longer begins with what was read: the read stands alone, without its mark.
  std::string previous = earlier_notes(2) + "\n\n... (truncated)";
  write("new", {}, previous);
  EXPECT_EQ(notes().find("(truncated)"), std::string::npos);
  EXPECT_EQ(py::count(notes(), "\n### "), 3);
}

TEST_F(ProjectNotes, WriteReplacesTheFileAndNeverWritesThroughALink) {
  home_.write("outside.md", "keep me");
  fs::create_symlink(home_.path() / "outside.md", ws() / MEMORY_FILE);
  // The write replaces the link itself: the outside file keeps its text and the notes path becomes
  // a regular file.
  write();
  EXPECT_EQ(home_.read("outside.md"), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ws() / MEMORY_FILE)));
  EXPECT_TRUE(py::startswith(notes(), "# Project Memory \u2014 Shop\n"));
  // No temporary sibling is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ws())) ++entries;
  EXPECT_EQ(entries, 1u);
  // A later write keeps the file's permissions.
  fs::permissions(ws() / MEMORY_FILE, fs::perms::owner_read | fs::perms::owner_write);
  write("again");
  EXPECT_EQ(fs::status(ws() / MEMORY_FILE).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(notes().find("**Task:** again\n"), std::string::npos);
}

TEST_F(ProjectNotes, FailedWriteIsLoggedAndReturns) {
  qov::log::Capture capture;
  // The workspace folder does not exist; the write logs one WARNING, returns, and does not create
  // the folder.
  write_project_notes(ctx_, home_.path() / "missing", "Shop", std::nullopt, std::nullopt, "t", {}, {}, false, "");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(py::startswith(capture.lines()[0], "WARNING qov.project_notes: Failed to write project memory: "))
      << capture.lines()[0];
  EXPECT_FALSE(fs::exists(home_.path() / "missing"));
}

TEST_F(ProjectNotes, WrongArgumentsAreRefusedBeforeAnythingIsWritten) {
  const qov::testing::ModuleCalls call(module(), home_.path());
  const std::string ws_text = ws().string();
  // Positional order of the registry call: workspace, name, type, framework, task, agents, files
  // created, build flag.
  auto args = [&](Json name, Json task, Json agents, Json files) {
    return Json::array({ws_text, name, nullptr, nullptr, task, agents, files, true});
  };
  // Refused in turn: a null name, a numeric task, agents as a string, agents as a list of strings,
  // files as a string, and a call with only two arguments.
  EXPECT_NE(call.type_error("write_project_notes", args(nullptr, "t", Json::array(), Json::array())), "no TypeError");
  EXPECT_NE(call.type_error("write_project_notes", args("Shop", 5, Json::array(), Json::array())), "no TypeError");
  EXPECT_NE(call.type_error("write_project_notes", args("Shop", "t", "Ada", Json::array())), "no TypeError");
  EXPECT_NE(call.type_error("write_project_notes", args("Shop", "t", Json::array({"Ada"}), Json::array())),
            "no TypeError");
  EXPECT_NE(call.type_error("write_project_notes", args("Shop", "t", Json::array(), "f.ts")), "no TypeError");
  EXPECT_NE(call.type_error("write_project_notes", Json::array({ws_text, "Shop"})), "no TypeError");
  EXPECT_FALSE(fs::exists(ws() / MEMORY_FILE));

  // Through the registry, with keywords and the default history.
  EXPECT_EQ(call("write_project_notes", {{"workspace", ws_text},
                                         {"project_name", "Shop"},
                                         {"project_type", nullptr},
                                         {"framework", nullptr},
                                         {"task", "t"},
                                         {"agents_used", Json::array({{{"name", "A"}, {"role", "r"}}})},
                                         {"files_created", Json::array({"a", "b", "c"})},
                                         {"build_succeeded", 1}}),
            nullptr);
  // The keyword call returned null and counted build_succeeded 1 as true, as the PASSED line read
  // back through the registry shows.
  std::string text = call("read_project_notes", Json::array({ws_text})).get<std::string>();
  EXPECT_NE(text.find("**Agents:** A (r)\n**Files changed:** 3\n**Build:** PASSED\n"), std::string::npos);
  EXPECT_EQ(call("MEMORY_FILE", Json::array()), "PROJECT_NOTES.md");
  // The workspace now holds only PROJECT_NOTES.md, and a .md file is not a source file, so the
  // manifest is still empty.
  EXPECT_EQ(call("_build_file_manifest", Json::array({ws_text})), "_No source files yet._");
}

// ---- manifest -----------------------------------------------------------------------------------------------------

TEST_F(ProjectNotes, ManifestHints) {
  struct Case {
    const char* file;
    std::string content;
    const char* line;
  };
  // Files are named so that the path-sorted manifest lists them in case order. A shebang loses its
  // leading marks, a7's run of #, ! and / is stripped down to its text, b1's Latin-1 bytes become
  // replacement characters, and an empty file gets no hint.
  const std::vector<Case> cases = {
      {"a1.ts", "//\n// later comment\nclass Later {}\n", "- `a1.ts`"},
      {"a2.js", "#!/usr/bin/env node\nconsole.log(1)\n", "- `a2.js` \u2014 usr/bin/env node"},
      {"a3.ts", "export class Store {\n}\n", "- `a3.ts` \u2014 export class Store {"},
      {"a4.tsx", "export default function App() {}\n", "- `a4.tsx`"},
      {"a5.swift", "\n\nimport SwiftUI\nstruct Later {}\n", "- `a5.swift`"},
      {"a6.swift", "import SwiftUI\n\n   struct Home: View {   \r\n", "- `a6.swift` \u2014 struct Home: View {"},
      {"a7.py", "#!! ## # /Shebang style  \n", "- `a7.py` \u2014 Shebang style"},
      {"a8.go", "/// " + std::string(100, 'd') + "\n", nullptr},
      {"a9.py", "def main():\n", "- `a9.py` \u2014 def main():"},
      {"b1.kt", std::string("// caf\xe9 latt\xe9\n"), "- `b1.kt` \u2014 caf\ufffd latt\ufffd"},
      {"b2.css", "", "- `b2.css`"},
  };
  for (const auto& c : cases) put(c.file, c.content);
  const auto lines = py::split(_build_file_manifest(ws()), "\n");
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    if (cases[i].line != nullptr) {
      EXPECT_EQ(lines[i], cases[i].line);
    } else {
      // a8's expected line is built at run time: its hint is the first 80 of its 100 characters.
      EXPECT_EQ(lines[i], "- `a8.go` \u2014 " + std::string(80, 'd'));
    }
  }
}

TEST_F(ProjectNotes, ManifestListsSourceFilesInPathOrderAndSkipsBuildFolders) {
  // Kept: hidden folders, both letter cases of b.ts, and DerivedDataX, whose name only starts like
  // a skipped folder. Dropped: App.SWIFT (extension case), README.md, a bare ".ts", node_modules
  // at any depth, .git, build and Pods.
  for (const char* rel : {"b.ts", "B.ts", "a/b.ts", "a.b/c.ts", ".hidden/x.py", "types.d.ts", "App.SWIFT", "README.md",
                          ".ts", "node_modules/lib/index.js", "src/node_modules/x.js", ".git/hook.py",
                          "deep/er/build/out.js", "Pods/p.swift", "ok/DerivedDataX/y.swift"}) {
    put(rel, "x\n");
  }
  // Sorting is by path parts: a/b.ts comes before a.b/c.ts because folder a sorts before a.b, even
  // though '/' sorts after '.' as plain text.
  EXPECT_EQ(_build_file_manifest(ws()),
            "- `.hidden/x.py`\n- `B.ts`\n- `a/b.ts`\n- `a.b/c.ts`\n- `b.ts`\n- `ok/DerivedDataX/y.swift`\n"
            "- `types.d.ts`");
  // A workspace that itself lies inside a skipped folder lists nothing.
  home_.write("build/app/src/main.ts", "x\n");
  // A skipped folder name above the workspace counts as well; a missing workspace also gives the
  // empty-manifest text.
  EXPECT_EQ(_build_file_manifest(home_.path() / "build" / "app"), "_No source files yet._");
  EXPECT_EQ(_build_file_manifest(home_.path() / "does-not-exist"), "_No source files yet._");
}

TEST_F(ProjectNotes, ManifestKeepsFortyLinesAndCountsTheRest) {
  // 45 files: the first 40 in path order are listed, f100 to f139, and the last line counts the 5
  // left over.
  for (int i = 0; i < 45; ++i) put("f" + std::to_string(100 + i) + ".ts", "x\n");
  const auto lines = py::split(_build_file_manifest(ws()), "\n");
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0], "- `f100.ts`");
  EXPECT_EQ(lines[39], "- `f139.ts`");
  EXPECT_EQ(lines[40], "- ... and 5 more files");
}

TEST_F(ProjectNotes, ManifestDoesNotReadThroughLinksOutOfTheWorkspace) {
  home_.write("outside.ts", "// secret outside\n");
  put("real.ts", "// inside hint\n");
  // A file link out of the workspace is listed by name but not read for a hint; a link inside is
  // read like its target.
  fs::create_symlink(home_.path() / "outside.ts", ws() / "link_out.ts");
  fs::create_symlink(ws() / "real.ts", ws() / "link_in.ts");
  // A link to a folder is not entered.
  fs::create_directories(home_.path() / "elsewhere");
  home_.write("elsewhere/far.ts", "// far\n");
  fs::create_directory_symlink(home_.path() / "elsewhere", ws() / "dirlink");
  EXPECT_EQ(_build_file_manifest(ws()),
            "- `link_in.ts` \u2014 inside hint\n- `link_out.ts`\n- `real.ts` \u2014 inside hint");
}

TEST_F(ProjectNotes, UnreadableSourceFileKeepsItsLineWithoutHint) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put("locked.ts", "// hidden\n");
  // With no permissions the hint cannot be read while the file is still listed; root would read it
  // anyway, hence the skip above.
  fs::permissions(ws() / "locked.ts", fs::perms::none);
  EXPECT_EQ(_build_file_manifest(ws()), "- `locked.ts`");
  fs::permissions(ws() / "locked.ts", fs::perms::owner_all);
}

}  // namespace
}  // namespace core::project_notes
