#include "cmd/groups.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/root.h"
#include "tests/internal/config/temp_home.h"

namespace qov::cmd {
namespace {

using qov::testing::TempHome;

// The table names each root command once, and every root command that the tree holds comes from the table: a
// group function that adds a command without a row (or a row whose command is never added) fails here.
TEST(CommandGroups, TheTableAndTheBuiltTreeAgree) {
  TempHome home;
  std::map<std::string, std::string> declared;  // root command -> group
  for (const CommandGroup& group : commandGroups()) {
    ASSERT_NE(group.add, nullptr);
    EXPECT_FALSE(group.commands.empty());
    for (const RootCommand& rc : group.commands) {
      EXPECT_TRUE(declared.emplace(std::string(rc.name), std::string(rc.group)).second) << rc.name << " twice";
    }
  }
  auto root = NewRootCommand();
  groupCommands(*root);
  std::set<std::string> built;
  for (Command* c : root->commands()) {
    if (c == root->help_command()) continue;  // the parser's own
    built.insert(c->name());
    EXPECT_TRUE(declared.count(c->name())) << c->name() << " is added to the root without a row in cmd/groups.cpp";
  }
  for (const auto& [name, group] : declared) EXPECT_TRUE(built.count(name)) << name << " has a row but is not built";
}

// Every root command a person sees has a short help and stands in one of the root's help groups, unless its row
// says it stands in none; hidden rows are hidden.
TEST(CommandGroups, EveryRootCommandHasAHelpGroupAndAShortHelp) {
  TempHome home;
  auto root = NewRootCommand();
  groupCommands(*root);

  std::set<std::string> ids;
  ASSERT_EQ(root->groups().size(), helpGroups().size());
  for (size_t i = 0; i < helpGroups().size(); ++i) {
    EXPECT_EQ(root->groups()[i].id, helpGroups()[i].id);
    EXPECT_EQ(root->groups()[i].title, helpGroups()[i].title);
    EXPECT_FALSE(root->groups()[i].title.empty());
    ids.insert(root->groups()[i].id);
  }

  std::map<std::string, std::string> declared;
  for (const CommandGroup& group : commandGroups()) {
    for (const RootCommand& rc : group.commands) declared[std::string(rc.name)] = std::string(rc.group);
  }
  for (Command* c : root->commands()) {
    const std::string name = c->name();
    if (c == root->help_command()) {
      EXPECT_EQ(c->spec().group, "system");
      continue;
    }
    const std::string row = declared[name];
    if (row == kHidden) {
      EXPECT_TRUE(c->hidden()) << name;
      continue;
    }
    EXPECT_FALSE(c->hidden()) << name;
    EXPECT_FALSE(c->spec().short_help.empty()) << name << " has no short help";
    if (row == kOther) {
      EXPECT_TRUE(c->spec().group.empty()) << name;
    } else {
      EXPECT_TRUE(ids.count(row)) << name << ": no help group " << row;
      EXPECT_EQ(c->spec().group, row) << name;
    }
  }
}

// The root's help lists the commands under the group titles, and a command outside every group under the
// parser's own section.
TEST(CommandGroups, RootHelpListsTheGroups) {
  TempHome home;
  auto root = NewRootCommand();
  groupCommands(*root);
  const std::string help = root->help_text();
  const size_t start = help.find("Start here:");
  const size_t system = help.find("Qov itself:");
  const size_t other = help.find("Additional Commands:");
  ASSERT_NE(start, std::string::npos) << help;
  ASSERT_NE(system, std::string::npos) << help;
  ASSERT_NE(other, std::string::npos) << help;
  EXPECT_LT(start, system);
  EXPECT_LT(system, other);
  const size_t version = help.find("\n  version ");
  const size_t server = help.find("\n  server ");
  const size_t update = help.find("\n  update ");
  EXPECT_TRUE(start < version && version < system) << help;
  EXPECT_TRUE(system < server && server < other) << help;
  EXPECT_GT(update, other) << help;
  EXPECT_EQ(help.find("__complete"), std::string::npos) << help;
}

// Where the root's help shows each command: the help groups as people read them in the documentation.
TEST(CommandGroups, EachCommandStandsInItsDocumentedGroup) {
  TempHome home;
  auto root = NewRootCommand();
  groupCommands(*root);
  const std::map<std::string, std::vector<std::string>> documented = {
      {"start", {"chat", "web", "keys", "setup", "ready", "ollama", "updates", "version"}},
      {"make", {"projects", "quickstart", "ask", "task", "pipeline", "game", "preview", "agents", "team", "todos",
                "kanban", "git", "test", "deploy"}},
      {"share", {"feedback", "gallery", "marketing", "campaigns", "analytics", "platforms", "submit-check"}},
      {"system", {"server", "config", "consent", "approvals", "assistant", "readiness", "runtime", "safe-edit",
                  "skills", "corvel", "cost", "workflow", "worker", "ui", "tui", "completion"}},
  };
  for (const auto& [group, names] : documented) {
    for (const std::string& name : names) {
      Command* c = root->find_child(name);
      if (c == nullptr || c->name() != name) continue;  // not in this qov yet
      EXPECT_EQ(c->spec().group, group) << name;
    }
  }
}

// The root help shows each documented example exactly when this qov has the command it runs.
TEST(CommandGroups, TheRootHelpShowsOnlyExamplesThatRun) {
  TempHome home;
  auto root = NewRootCommand();
  groupCommands(*root);
  const std::string help = root->spec().long_help;
  ASSERT_NE(help.find("Examples:\n  qov                                    open the chat\n"), std::string::npos) << help;
  const std::vector<std::pair<std::vector<std::string>, std::string>> examples = {
      {{"web"}, "\n  qov web "},
      {{"keys", "set"}, "\n  qov keys set claude "},
      {{"setup"}, "\n  qov setup --fix "},
      {{"projects", "list"}, "\n  qov projects list "},
      {{"ask"}, "\n  qov ask \"make a landing page for a bakery\" --go"},
      {{"feedback", "submit"}, "\n  qov feedback submit \"what happened\""},
      {{"help"}, "\n  qov help <command> "},
  };
  for (const auto& [words, line] : examples) {
    auto found = root->find(words);
    const bool runs = found.ok() && found->first != nullptr && found->second.empty();
    EXPECT_EQ(help.find(line) != std::string::npos, runs) << line << (runs ? " is missing" : " names no command");
  }
  EXPECT_NE(help.find("\n  qov ask "), std::string::npos) << help;
}

}  // namespace
}  // namespace qov::cmd
