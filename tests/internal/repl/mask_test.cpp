#include "internal/repl/mask.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/support/scoped_env.h"

namespace qov::repl {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

// A fixed computer: Alice Wonderland on her Mac, with a second host name that is also an ordinary word.
const Masker& alice() {
  static const Masker m = NewMasker("/Users/alice//", {"alice", "", " ", "Wonderland", "ALICE"},
                                    {"Alices-MacBook-Pro", "", "\t", "localhost", "dev"});
  return m;
}

void expectMasked(const Masker& m, const Cases& cases) {
  for (const auto& [text, want] : cases) EXPECT_EQ(m.Mask(text), want) << text;
}

TEST(NewMasker, TrimsTheHomeFolderAndSkipsEmptyRepeatedAndLocalNames) {
  const Masker& m = alice();
  EXPECT_EQ(m.home, "/Users/alice");
  EXPECT_EQ(m.names.size(), 2u);  // alice, Wonderland
  EXPECT_EQ(m.hosts, (std::vector<std::string>{"Alices-MacBook-Pro", "dev"}));
  EXPECT_EQ(NewMasker("C:\\Users\\bob\\/", {}, {"LOCALHOST"}).home, "C:\\Users\\bob");
  EXPECT_TRUE(NewMasker("C:\\Users\\bob\\/", {}, {"LOCALHOST"}).hosts.empty());
}

TEST(Mask, ProjectFoldersAndWorkFolders) {
  expectMasked(alice(), {
      {"Wrote /Users/alice/Qov Projects/bakery/index.html", "Wrote index.html"},
      {"Wrote ~/QovProjects/bakery/src/app.js and /Users/alice/Qov Projects/bakery/README.md",
       "Wrote src/app.js and README.md"},
      {"Created \"/Users/alice/Qov Projects/bakery\" for you", "Created the project folder for you"},
      {"Opened '~/Qov Projects/bakery/' just now", "Opened the project folder just now"},
      {"/Users/alice/Qov Projects/bakery/", "the project folder"},
      // A bare folder name ends at white space unless its words reach a path's "/".
      {"I built it in ~/Qov Projects/bakery and the preview runs at http://localhost:5173 now.",
       "I built it in  and the preview runs at http://localhost:5173 now."},
      {"Wrote ~/Qov Projects/Crumb and Co/index.html today", "Wrote index.html today"},
      {"Wrote ~/Qov Projects/bakery\\src\\app.js", "Wrote src\\app.js"},
      {"/srv/qov/data/assistant_workspaces/s1/run-2/", "the project folder"},
      {"C:\\qov\\data\\deploy_stage\\s1\\r2", "the project folder"},
      {"Saved to /srv/qov/data/deploy_stage/abc/def/site/index.html", "Saved to site/index.html"},
      {"Saved to ~/x/data/assistant_workspaces/abc/def/site/a.css", "Saved to site/a.css"},
  });
}

TEST(Mask, HomeFolderAndLocalPaths) {
  expectMasked(alice(), {
      {"See /Users/alice/Documents/notes.txt now", "See (a file on this computer) now"},
      {"/Users/alice", "~"},
      {"Your home is /Users/alice.", "Your home is ~."},
      {"/Users/alicebackup/x.txt", "(a file on this computer)"},
      {"/Users/bob/secret.txt", "(a file on this computer)"},
      {"log in /tmp/qov-3/server.log", "log in (a file on this computer)"},
      {"/var/folders/xy/T/tmp.1", "(a file on this computer)"},
      {"(see /opt/homebrew/bin/node)", "(see (a file on this computer))"},
      {"[/home/bob/a.txt]", "[(a file on this computer)]"},
      {"C:\\Users\\bob\\x.txt", "(a file on this computer)"},
      {"at ~/Desktop/a.png", "at (a file on this computer)"},
      {"~", "~"},
      {"the /Users folder", "the (a file on this computer) folder"},
      {"/Users", "(a file on this computer)"},
      {"/Users: 3 folders", "(a file on this computer): 3 folders"},
      {"a/Users stays", "a/Users stays"},
      {"/usr/local/bin stays", "/usr/local/bin stays"},
      // The path of a web address is no file of this computer.
      {"open https://bakery.example.com/home/about/team", "open https://bakery.example.com/home/about/team"},
      {"see http://localhost:5173/tmp/preview.png", "see http://localhost:5173/tmp/preview.png"},
      {"a/tmp/x stays", "a/tmp/x stays"},
  });
}

TEST(Mask, KeysAndEmailAddresses) {
  expectMasked(alice(), {
      {"key sk-ant-api03-abcdefghijklmnop here", "key (a key, hidden) here"},
      {"sk-proj-abcdefghijklmn", "(a key, hidden)"},
      {"sk-abc", "sk-abc"},
      {"task-abcdefghijklmnopqrs", "task-abcdefghijklmnopqrs"},
      {"sk_live_abcdefghij12 rk_test_0123456789", "(a key, hidden) (a key, hidden)"},
      {"ghp_abcdefghijklmnopqrstuvwxyz", "(a key, hidden)"},
      {"gho_short", "gho_short"},
      {"xoxb-1234-5678-abcdef", "(a key, hidden)"},
      {"id AKIAIOSFODNN7EXAMPLE.", "id (a key, hidden)."},
      {"AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
      {"AIzaSyA1234567890abcdefghijklmnopqrstu", "(a key, hidden)"},
      {"re_123456789012345678901", "(a key, hidden)"},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2ln", "(a key, hidden)"},
      {"Authorization: Bearer abcdefghijklmnop1234", "Authorization: (a key, hidden)"},
      {"BEARER\tabcdefghijklmnop", "(a key, hidden)"},
      {"Bearer abcdefghijklmno", "Bearer abcdefghijklmno"},
      {"write to bob.smith+qov@example.co.uk today", "write to (an e-mail address) today"},
      {"alice@example.com", "(an e-mail address)"},
      {"çağrı@örnek.com.tr", "(an e-mail address)"},
      {"root@localhost", "root@localhost"},
  });
}

TEST(Mask, PersonalAndHostNames) {
  expectMasked(alice(), {
      {"Hi Alice, ALICE and alice.", "Hi you, you and you."},
      {"Alicent and malice stay", "Alicent and malice stay"},
      {"wonderland", "you"},
      {"Running on Alices-MacBook-Pro now", "Running on this computer now"},
      {"alices-macbook-pro.local", "this computer.local"},
      // Host names count as whole words only: a short one would garble ordinary words.
      {"the developer uses dev", "the developer uses this computer"},
      {"open http://localhost:3000", "open http://localhost:3000"},
      {"two  blanks", "two  blanks"},
      {"", ""},
  });
}

TEST(Mask, WindowsHomeAndUnknownHome) {
  expectMasked(NewMasker("C:\\Users\\bob\\", {"bob"}, {}), {
      {"C:\\Users\\bob\\Qov Projects\\shop\\app.js", "app.js"},
      {"C:\\Users\\bob\\notes.txt", "(a file on this computer)"},
      {"bob's shop", "you's shop"},
  });
  expectMasked(NewMasker("", {}, {}), {
      {"~/Qov Projects/x/a.txt", "a.txt"},
      // A path ends at a blank: only its first part is a recognisable local path.
      {"/Users/alice/Qov Projects/x/a.txt", "(a file on this computer) Projects/x/a.txt"},
      {"nothing private", "nothing private"},
  });
}

TEST(PersonalNames, LoginAndLongerWordsOfTheFullName) {
  struct Case {
    std::string login, full;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"alice", "Alice Li Wonderland", {"alice", "Alice", "Wonderland"}},
      {"CORP\\bob", "", {"bob"}},
      {"bob", "Bob Smith,Room 4,555-1234", {"bob", "Bob", "Smith"}},
      {"ay", "Ay Öz Çağ", {"ay", "Çağ"}},
  };
  for (const auto& c : cases) EXPECT_EQ(personalNames(c.login, c.full), c.want) << c.full;

  // A two-letter part of the full name stays as it is in masked text.
  Masker m = NewMasker("", personalNames("alice", "Alice Li Wonderland"), {});
  EXPECT_EQ(m.Mask("Li and Alice Wonderland"), "Li and you you");
}

TEST(ThisComputer, ReadsTheHomeFolderTheAccountAndTheHostName) {
  qov::testing::ScopedEnv home("HOME", "/nonexistent/qov-home/");
  Masker m = thisComputer();
  EXPECT_EQ(m.home, "/nonexistent/qov-home");
  EXPECT_EQ(m.Mask("/nonexistent/qov-home/Qov Projects/p/a.txt"), "a.txt");
  if (const passwd* pw = getpwuid(getuid())) {
    ASSERT_FALSE(m.names.empty());
    EXPECT_TRUE(m.names.front().fullmatch(pw->pw_name).has_value());
  }
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string h = host;
  if (h.size() > 6 && h.substr(h.size() - 6) == ".local") h.resize(h.size() - 6);
  if (!h.empty() && h != "localhost") {
    EXPECT_EQ(m.hosts, std::vector<std::string>{h});
  }
}

TEST(Mask, ThisComputersMaskerHidesKeys) {
  EXPECT_EQ(Mask("token Bearer abcdefghijklmnopqrst"), "token (a key, hidden)");
  EXPECT_EQ(Mask(""), "");
}

TEST(Friendly, EventTypesAndToolSteps) {
  struct Case {
    std::string type, tool, text, want;
  };
  const std::vector<Case> cases = {
      {"deploy_started", "", "", "Publishing it"},
      {"delivery_started", "bash", "npm run build", "Qov is running it, trying it and filming it"},
      {"copy_check", "", "", "Checking that the text reads naturally"},
      {"tool_use", "Read", "/a/b.swift", "Reading the project"},
      {"tool_use", "glob", "**/*.ts", "Reading the project"},
      {"tool_use", "Bash", "python3 qov_image.py hero", "Drawing pictures on this computer"},
      {"tool_use", "bash", "QOV_BACKEND apply", "Setting up the database"},
      {"tool_use", "bash", "cd site && npm run build", "Building it"},
      {"tool_use", "bash", "xcodebuild -scheme App test", "Building it"},
      {"tool_use", "bash", "npm install && npm test", "Installing what it needs"},
      {"tool_use", "bash", "curl -s http://127.0.0.1:5173", "Trying it out"},
      {"tool_use", "bash", "pytest -q", "Checking its work"},
      {"tool_use", "bash", "npx tsc --noEmit", "Checking its work"},
      {"tool_use", "bash", "ffmpeg -i a.mp3 b.ogg", "Making sounds"},
      {"tool_use", "bash", "ls -la", "Working on the project"},
      {"tool_use", "Edit", "src/App.tsx", "Writing the pages"},
      {"tool_use", "write", "index.HTML", "Writing the pages"},
      {"tool_use", "Write", "main.py", "Writing the code"},
      {"tool_use", "MultiEdit", "ContentView.swift", "Writing the code"},
      {"tool_use", "edit", "package.json", "Setting up the project"},
      {"tool_use", "edit", "package.json and app.js", "Writing the code"},
      {"tool_use", "edit", "config.toml", "Setting up the project"},
      {"tool_use", "edit", "notes.md", "Writing files"},
      {"tool_use", "WebSearch", "bakery ideas", "Looking things up online"},
      {"tool_use", "webfetch", "", "Looking things up online"},
      {"tool_use", "TodoWrite", "", "Planning the work"},
      {"tool_use", "mcp__something", "", "Using one of Qov's tools"},
      {"tool_use", "MCP__qov__keys", "", "Using one of Qov's tools"},
      {"tool_use", "Task", "", "Working on the project"},
      {"", "", "", "Working on the project"},
  };
  for (const auto& c : cases) EXPECT_EQ(Friendly(c.type, c.tool, c.text), c.want) << c.tool << " " << c.text;
}

}  // namespace
}  // namespace qov::repl
