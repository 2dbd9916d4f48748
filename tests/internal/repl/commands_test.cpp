/*
 * Checks the slash-command layer of the chat prompt: the command table, how a typed line splits
 * into a command and its arguments, how names, aliases and beginnings resolve, and what completion
 * and help print. Commands() holds the table, and its count of 23 shows up again in Complete's
 * full list, just as its names and usages shape Help's text.
 */
#include "internal/repl/commands.h"

#include <gtest/gtest.h>

#include <set>

namespace qov::repl {
namespace {

using Words = std::vector<std::string>;

TEST(CommandTable, NamesAndAliasesAreUniqueAndEveryListedCommandHasAnExample) {
  // Every name and alias must be unique across all 23 entries, and each usage must begin with a
  // slash and the name.
  const auto& cmds = Commands();
  ASSERT_EQ(cmds.size(), 23u);
  std::set<std::string> seen;
  for (const auto& c : cmds) {
    EXPECT_TRUE(seen.insert(c.Name).second) << c.Name;
    for (const auto& a : c.Aliases) EXPECT_TRUE(seen.insert(a).second) << a << " of " << c.Name;
    EXPECT_EQ(c.Usage.rfind("/" + c.Name, 0), 0u) << c.Name;
    // ready and update are the only commands with no group and no example, and they are the two
    // Help lists under More.
    if (c.Name == "ready" || c.Name == "update") {
      EXPECT_EQ(c.Group, "");
      EXPECT_EQ(c.Example, "");
    } else {
      EXPECT_NE(c.Group, "") << c.Name;
      EXPECT_NE(c.Example, "") << c.Name;
    }
  }
  EXPECT_EQ(cmds.front().Name, "help");
  EXPECT_EQ(cmds[8].Name, "ready");
  EXPECT_EQ(cmds.back().Name, "quit");
  EXPECT_EQ(cmds[5].Subs, (Words{"list", "use", "pipeline", "template", "idea", "run", "next"}));
}

TEST(Parse, LinesAndCommands) {
  struct Case {
    std::string line;
    bool command;
    std::string name, rest, text;
    Words args;
  };
  // After trimming, a line is a command only when it starts with one slash and more text: a lone
  // slash stays plain text, a doubled slash loses one slash and stays text, and "/ help" is a
  // command with an empty name. The name is lowercased, Rest is trimmed but keeps its inner
  // spacing, Text is the trimmed line, and Args come from splitting Rest.
  const std::vector<Case> cases = {
      {"", false, "", "", "", {}},
      {"   \t ", false, "", "", "", {}},
      {"make a site for a bakery", false, "", "", "make a site for a bakery", {}},
      {"  hello  ", false, "", "", "hello", {}},
      {"/", false, "", "", "/", {}},
      {" / ", false, "", "", "/", {}},
      {"//", false, "", "", "/", {}},
      {"//help me", false, "", "", "/help me", {}},
      {" /HELP  project", true, "help", "project", "/HELP  project", {"project"}},
      {"/model", true, "model", "", "/model", {}},
      {"/project use \"My Bakery\"  ", true, "project", "use \"My Bakery\"", "/project use \"My Bakery\"",
       {"use", "My Bakery"}},
      {"/game run   --all", true, "game", "run   --all", "/game run   --all", {"run", "--all"}},
      {"/ help", true, "", "help", "/ help", {"help"}},
  };
  for (const auto& c : cases) {
    ParsedLine p = Parse(c.line);
    EXPECT_EQ(p.IsCommand, c.command) << c.line;
    EXPECT_EQ(p.Name, c.name) << c.line;
    EXPECT_EQ(p.Rest, c.rest) << c.line;
    EXPECT_EQ(p.Text, c.text) << c.line;
    EXPECT_EQ(p.Args, c.args) << c.line;
  }
}

TEST(SplitArgs, QuotesAndBlanks) {
  // Double and single quotes group words and are removed, an unclosed quote runs to the end,
  // quoted text joins whatever touches it, empty quotes give an empty argument, and backslash has
  // no special meaning. So in "don't stop" the apostrophe opens a quote that keeps the blank
  // inside.
  const std::vector<std::pair<std::string, Words>> cases = {
      {"", {}},
      {"   ", {}},
      {"new \"a fox story\"", {"new", "a fox story"}},
      {"new \"a fox story", {"new", "a fox story"}},
      {"ab\"c d\"ef", {"abc def"}},
      {"\"\"", {""}},
      {"a  ''  b", {"a", "", "b"}},
      {"  a\t b\t\t", {"a", "b"}},
      {"'it\"s here' x", {"it\"s here", "x"}},
      {"don't stop", {"dont stop"}},
      {"a\\ b", {"a\\", "b"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(SplitArgs(text), want) << text;
}

TEST(Resolve, NamesAliasesAndUniqueBeginnings) {
  // Matching ignores case and accepts names, aliases such as ?, exit, clear, no and Yes, and
  // beginnings; "g", "st" and "P" resolve even though other commands begin the same way.
  const std::vector<std::pair<std::string, std::string>> found = {
      {"P", "project"},   {"pro", "project"}, {"pi", "pipeline"}, {"q", "quit"},    {"st", "status"},
      {"se", "setup"},    {"HELP", "help"},   {"?", "help"},      {"exit", "quit"}, {"clear", "new"},
      {"pl", "pipeline"}, {"n", "new"},       {"no", "deny"},     {"up", "update"}, {"g", "game"},
      {"Yes", "approve"},
  };
  for (const auto& [name, want] : found) {
    auto [cmd, ok] = Resolve(name);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(cmd.Name, want) << name;
  }
  // Beginnings shared by several commands fail, as "s" does for setup, status and stop. A leading
  // blank is not trimmed off, and the empty name never matches.
  for (const std::string name : {"", "s", "de", "u", "zzz", "projects2", " help"}) {
    auto [cmd, ok] = Resolve(name);
    EXPECT_FALSE(ok) << name << " gave " << cmd.Name;
  }
}

TEST(Complete, NamesAndSubcommands) {
  // Completion returns sorted command names and never aliases, so "/exi" gives nothing. After a
  // blank it completes one subcommand of the resolved command, the alias P included, keeping the
  // command word as typed and collapsing extra blanks. Subcommand matching keeps case, a second
  // argument or an ambiguous name yields nothing, and a full subcommand list keeps the table's
  // order instead of sorting.
  const std::vector<std::pair<std::string, Words>> cases = {
      {"/s", {"/setup", "/status", "/stop"}},
      {"/pro", {"/project"}},
      {"/Pro", {"/project"}},
      {"/p", {"/pipeline", "/place", "/project"}},
      {"/q", {"/quit"}},
      {"/exi", {}},
      {"/project u", {"/project use"}},
      {"/P u", {"/P use"}},
      {"/project  u", {"/project use"}},
      {"/project U", {}},
      {"/project use x", {}},
      {"/details ", {"/details on", "/details off"}},
      {"/team ", {"/team list", "/team show", "/team mode", "/team preset", "/team coder", "/team log"}},
      {"/team p", {"/team preset"}},
      {"/s x", {}},
      {"/xyz a", {}},
      {"/help ", {}},
      {"hello", {}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Complete(text), want) << text;

  // A bare slash lists all 23 names in sorted order.
  Words all = Complete("/");
  ASSERT_EQ(all.size(), 23u);
  EXPECT_EQ(all.front(), "/approve");
  EXPECT_EQ(all.back(), "/update");
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST(TabComplete, ExtendsTheTextBeforeTheCursor) {
  struct Case {
    std::string line;
    std::size_t cursor;
    std::optional<std::string> line_after;
    std::size_t cursor_after;
  };
  // The text before the cursor is extended to the longest beginning that every completion shares.
  // A single completion also gets a trailing blank, the cursor lands after the inserted text, and
  // anything after the cursor is kept; there is no edit when the shared beginning is no longer
  // than what was typed. For "/pro" the only completion is "/project" plus a blank, so the cursor
  // moves from 4 to 9.
  const std::vector<Case> cases = {
      {"/s", 2, std::nullopt, 0},                       // /setup, /status, /stop share only "/s"
      {"/pro", 4, "/project ", 9},                      // one completion: a blank is added
      {"/project u", 10, "/project use ", 13},
      {"/d", 2, "/de", 3},                              // /deny and /details
      {"/pro now", 4, "/project  now", 9},              // the text after the cursor stays
      {"/team ", 6, std::nullopt, 0},                   // the common beginning is what is typed
      {"/project use ", 13, std::nullopt, 0},
      {"hello", 5, std::nullopt, 0},
      {"/zz", 3, std::nullopt, 0},
      {"/pro", 99, "/project ", 9},                     // a cursor past the end counts as the end
  };
  for (const auto& c : cases) {
    auto edit = TabComplete(c.line, c.cursor);
    if (!c.line_after) {
      EXPECT_FALSE(edit.has_value()) << c.line << " gave " << edit->Line;
      continue;
    }
    ASSERT_TRUE(edit.has_value()) << c.line;
    EXPECT_EQ(edit->Line, *c.line_after) << c.line;
    EXPECT_EQ(edit->Cursor, c.cursor_after) << c.line;
  }
}

TEST(Help, WholeText) {
  // Descriptions start at one fixed column, and a usage too long for it stands on its own line
  // with its description on the next.
  const std::string want =
      "Type a message to talk to Qov, for example: make a one page website for a bakery\n"
      "\n"
      "Build\n"
      "  /approve [id] [choice]                       Allow a pending approval card (a Team card: with its choice, lead, retry or more)\n"
      "  /deny [id]                                   Deny a pending approval card\n"
      "  /go                                          Answer the last card with Qov's own picks and run the turn\n"
      "  /stop                                        Stop the running turn\n"
      "  /undo [checkpoint]                           List the project's checkpoints, or put the project back as one had it\n"
      "  /open [number | url]                         Open a preview or a file the last turn made\n"
      "  /place                                       Put the game the last turn left in its work folder into the game's folder\n"
      "  /details [on | off]                          Show each tool step, not only the plain progress line\n"
      "  /new                                         Start a new conversation\n"
      "\n"
      "Projects and models\n"
      "  /model [provider[/model]]                    List the models, or pick one (claude/opus, codex/astra, qov)\n"
      "  /project [list | use <name or #> | new <name> | none]\n"
      "                                               Pick the project the chat works on\n"
      "  /team [list | show | mode on|off | preset <free|economy|balanced|best> | coder <model> | log]\n"
      "                                               The project's team; Team mode: a strong Lead plans and checks, a cheaper Coder writes the code\n"
      "  /pipeline [list | start <template> | status [run] | resume <run> | stop <run>]\n"
      "                                               Module pipelines: ready templates, runs and their stages\n"
      "  /game [list | use <name> | pipeline | template <name> | idea <text> | run [step] [--all] | next]\n"
      "                                               The game pipeline: automatic steps run here, paid steps ask first\n"
      "\n"
      "Keys and setup\n"
      "  /keys [set <name>]                           Which keys are set (never their values); set one with hidden input\n"
      "  /setup [fix [component ...]]                 Check the tools Qov needs; fix installs them\n"
      "  /status                                      Server, providers, project and model in use\n"
      "  /ui                                          Open Qov's web screens, or list the preview addresses\n"
      "\n"
      "Help and leave\n"
      "  /help [command]                              What you can type here\n"
      "  /feedback [bug | feature] <what happened>    Send feedback to the Qov team (the app's Send Feedback)\n"
      "  /quit                                        Leave the chat\n"
      "\n"
      "More\n"
      "  /ready [start [package ...] | pause | resume]\n"
      "                                               The big packages and how far their background downloads are (qov ready)\n"
      "  /update                                      Install the newest qov command and server (qov update)\n"
      "\n"
      "/help <command> shows an example. Tab completes commands. Ctrl+C stops a running turn; Ctrl+D or /quit leaves.\n";
  EXPECT_EQ(Help(), want);
}

TEST(HelpFor, UsageSummaryAliasesAndExample) {
  // HelpFor prints the usage, the summary, an Also line when there are aliases, and the example;
  // ready has neither aliases nor an example, so both of those lines are left out.
  EXPECT_EQ(HelpFor(Resolve("quit").first),
            "  /quit\n"
            "  Leave the chat\n"
            "  Also: /exit, /q\n"
            "  Example: /quit\n");
  EXPECT_EQ(HelpFor(Resolve("help").first),
            "  /help [command]\n"
            "  What you can type here\n"
            "  Also: /h, /?\n"
            "  Example: /help    /help project\n");
  EXPECT_EQ(HelpFor(Resolve("ready").first),
            "  /ready [start [package ...] | pause | resume]\n"
            "  The big packages and how far their background downloads are (qov ready)\n");
  EXPECT_EQ(HelpFor(Resolve("go").first),
            "  /go\n"
            "  Answer the last card with Qov's own picks and run the turn\n"
            "  Example: /go        (or /go web, /go game: answer the card with that pick)\n");
}

}  // namespace
}  // namespace qov::repl
