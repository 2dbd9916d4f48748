// The file-structure check: names a task prompt asks for against the files under the project folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/architect/architect.h"
#include "tests/support/temp_dir.h"

namespace {

using core::architect::Architect;
using qov::Json;
using qov::testing::TempDir;

void touch(const TempDir& dir, const std::string& rel) {
  auto p = dir / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

std::string check(const std::string& prompt, const std::string& workspace) {
  return Architect()._verify_file_structure(prompt, Json::array(), workspace);
}

const std::string kTree = "APP STRUCTURE\n├── Models/User.swift\n└── Views/HomeView.swift\n";

TEST(FileStructure, EmptyPromptAndFolder) {
  TempDir ws("qov-fs-empty");
  EXPECT_EQ(check("", ws.path().string()), "Expected files from task spec: 0\nActual files in workspace: 0\nMatched: 0, Missing: 0");
}

TEST(FileStructure, AMissingFolderReportsEveryNameMissing) {
  EXPECT_EQ(check(kTree, "/no/such/folder/anywhere"),
            "Expected files from task spec: 3\nActual files in workspace: 0\nMatched: 0, Missing: 3\n\nMissing files:\n"
            "  ❌ HomeView.swift\n  ❌ Models/User.swift\n  ❌ Views/HomeView.swift\n\nKey directories:\n"
            "  ❌ Models/ (expected but missing)\n  ❌ Views/ (expected but missing)");
}

TEST(FileStructure, FilesAreMatchedByNameAnywhere) {
  TempDir ws("qov-fs-ios");
  touch(ws, "Sources/Models/User.swift");
  touch(ws, "Sources/Views/HomeView.swift");
  EXPECT_EQ(check(kTree, ws.path().string()),
            "Expected files from task spec: 3\nActual files in workspace: 2\nMatched: 3, Missing: 0\n\nKey directories:\n"
            "  ✅ Models/ (1 files)\n  ✅ Views/ (1 files)\n\niOS checks: Entry=❌ Models=✅ Views=✅");
}

TEST(FileStructure, WhichNamesThePromptGives) {
  struct Row {
    const char* prompt;
    const char* head;
  } rows[] = {
      {"├── app/page.tsx\n", "Expected files from task spec: 1"},
      {"write page.tsx (the home page)", "Expected files from task spec: 1"},
      {"- Models/Task.swift\n", "Expected files from task spec: 0"},
      {"  utils/format-date.ts\n", "Expected files from task spec: 0"},
      {"Use the ProfileViewModel.swift and the CartStore.swift", "Expected files from task spec: 2"},
  };
  for (const auto& row : rows) EXPECT_TRUE(check(row.prompt, "/no/such/folder").starts_with(row.head)) << row.prompt;
}

TEST(FileStructure, ExistingFilesOfAnyListedKindAreNotMissing) {
  TempDir ws("qov-fs-py");
  touch(ws, "server/main.py");
  touch(ws, "cmd/main.go");
  EXPECT_EQ(check("server/main.py (entry)\ncmd/main.go (tool)\n", ws.path().string()),
            "Expected files from task spec: 2\nActual files in workspace: 2\nMatched: 2, Missing: 0");
}

TEST(FileStructure, ManyMissingNamesAreCountedAndTwentyListed) {
  std::string prompt;
  for (int i = 0; i < 25; ++i) prompt += "File" + std::to_string(100 + i) + ".swift (x)\n";
  const std::string report = check(prompt, "/no/such/folder");
  EXPECT_NE(report.find("Matched: 0, Missing: 25"), std::string::npos);
  EXPECT_NE(report.find("File119.swift"), std::string::npos);
  EXPECT_EQ(report.find("File120.swift"), std::string::npos);
}

TEST(FileStructure, DependencyAndGitFoldersAreNotWalked) {
  TempDir ws("qov-fs-prune");
  touch(ws, "app/page.tsx");
  touch(ws, "package.json");
  touch(ws, "node_modules/tailwindcss/lib/index.ts");
  touch(ws, "node_modules/x/Components/a.ts");
  touch(ws, ".git/hooks/Models/x.swift");
  touch(ws, "src/Components/Button.tsx");
  EXPECT_EQ(check("", ws.path().string()),
            "Expected files from task spec: 0\nActual files in workspace: 2\nMatched: 0, Missing: 0\n\nKey directories:\n"
            "  ✅ Components/ (0 files)\n\nNext.js checks: ✅ OK");
}

TEST(FileStructure, NextJsEntryChecks) {
  struct Row {
    std::vector<std::string> files;
    std::string tail;
  } rows[] = {
      {{"app/page.tsx", "pages/index.jsx"},
       "\nNext.js issues:\n  ❌ CONFLICT: Both app/ and pages/ directories exist — will cause 404\n  ❌ No package.json found"},
      {{"app/layout.tsx", "package.json"},
       "\nNext.js issues:\n  ❌ No entry point: neither app/page.tsx nor pages/index.tsx found"},
      {{"pages/index.tsx", "package.json", "styles/tailwind.ts"}, "\nNext.js issues:\n  ⚠️ Tailwind used but no config file"},
      {{"pages/index.tsx", "package.json", "styles/tailwind.ts", "tailwind.config.ts"}, "\nNext.js checks: ✅ OK"},
  };
  for (const auto& row : rows) {
    TempDir ws("qov-fs-next");
    for (const auto& f : row.files) touch(ws, f);
    EXPECT_TRUE(check("", ws.path().string()).ends_with(row.tail)) << check("", ws.path().string());
  }
}

}  // namespace
