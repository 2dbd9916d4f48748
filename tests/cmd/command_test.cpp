/*
 * Exercises the command tree library: argument-count validators, flag parsing in long, short,
 * glued, list and array forms, command lookup through aliases with suggestions, hook order,
 * required and shared flags, and help and completion text. Most tests build a fresh Tree and run
 * an argument list through the root with standard output captured. The Tree's hooks append to
 * calls, and its run steps store their positional arguments in got_args. The checks then compare
 * the Outcome's command and error, the printed text, and those records. Expected messages are the
 * parser's exact texts, so any change to the wording breaks these tests.
 */
#include "cmd/command.h"

#include <gtest/gtest.h>

#include <memory>

#include "cmd/capture.h"

namespace qov::cmd {
namespace {

// A small tree shaped like the program's: persistent flags on the root, a local root flag, a group command with
// aliases and a leaf with every kind of flag.
struct Tree {
  // Top of the tree; every test executes from here, so lookups, inherited flags and the flag error
  // handler all start at the root.
  std::unique_ptr<Command> root;
  // Compared as a whole sequence, so any extra, missing or reordered hook fails a test.
  std::vector<std::string> calls;  // hooks in the order they ran
  // Positional words left after flag parsing, as received by whichever run step ran last.
  Args got_args;
  // The persistent --port and --json flags write into these through Bind, so tests can read the
  // parsed value here as well as through GetInt.
  int port = 0;
  bool json = false;

  // The hooks capture this, so each one records into this Tree's own calls and got_args.
  Tree() {
    // Here provider is a local flag, so subcommands reject it. The persistent port and json flags
    // reach every subcommand and appear under their Global Flags.
    root = std::make_unique<Command>(Spec{
        .use = "qov",
        .short_help = "Test root",
        .flags = {flags::String("provider", "Provider")},
        .persistent_flags = {flags::Int("port", "Backend port").Bind(&port),
                             flags::Bool("json", "JSON output").Bind(&json)},
        .persistent_pre_run = [this](Command& c, const Args&) -> qov::Status {
          // The name recorded is that of the command actually run: for projects list it is list,
          // not the root.
          calls.push_back("persistent_pre_run:" + c.name());
          return {};
        },
        .run = [this](Command&, const Args& a) -> qov::Status {
          calls.push_back("run:root");
          got_args = a;
          return {};
        },
        .version = "1.2.3",
    });
    // Initialisers run before the argument check, so a failed count still leaves "init" in calls.
    root->add_initializer([this] { calls.push_back("init"); });
    // Groups print in the order they are added. Because system holds only a hidden command, its
    // heading shows with nothing under it.
    root->add_group("make", "Make and build:");
    root->add_group("system", "Qov itself:");
    // With no run step, executing projects prints its help. The aliases project and p resolve to
    // it and appear in its Aliases section.
    Command& projects = root->add({.use = "projects", .aliases = {"project", "p"}, .short_help = "Manage projects",
                                   .group = "make"});
    // The list command accepts zero or one positional. Its flags cover each kind: bool, int,
    // comma-splitting Strings, unsplit StringArray, a String whose backticked NAME becomes the
    // help placeholder, and a Float64. Non-zero defaults show in help.
    projects.add({
        .use = "list [filter]",
        .short_help = "List projects",
        .args = MaximumNArgs(1),
        .flags = {flags::Bool("all", "Show all").Short("a"), flags::Int("limit", "How many").Short("n"),
                  flags::Strings("for", "Goals"), flags::StringArray("tag", "Tags"),
                  flags::String("name", "A `NAME` to match", "x"), flags::Float64("ratio", "Ratio", 0.5)},
        .pre_run = [this](Command&, const Args&) -> qov::Status {
          calls.push_back("pre_run");
          return {};
        },
        .run = [this](Command&, const Args& a) -> qov::Status {
          calls.push_back("run:list");
          got_args = a;
          return {};
        },
        .post_run = [this](Command&, const Args&) -> qov::Status {
          calls.push_back("post_run");
          return {};
        },
    });
    // ExactArgs(1) makes a bare "projects get" fail after the initialiser but before any pre-run
    // hook.
    projects.add({.use = "get <id>", .short_help = "Show one project", .args = ExactArgs(1),
                  .run = [this](Command&, const Args& a) -> qov::Status {
                    calls.push_back("run:get");
                    got_args = a;
                    return {};
                  }});
    // Runs when named exactly, but help, suggestions and completion leave it out.
    root->add({.use = "secret", .short_help = "Hidden one", .group = "system", .hidden = true,
               .run = [](Command&, const Args&) -> qov::Status { return {}; }});
    // Without a group it lands under Additional Commands. NoArgs turns an extra word into an
    // unknown-command error naming "qov loose".
    root->add({.use = "loose", .short_help = "No group", .args = NoArgs,
               .run = [](Command&, const Args&) -> qov::Status { return {}; }});
  }

  // Reaches the leaf through the group, so tests can compare it with out.command and read its
  // parsed flags.
  Command& list() { return *root->find_child("projects")->find_child("list"); }

  // Runs the tree and returns what it printed.
  std::string run(const Args& args, Outcome& out) {
    // Capture starts before execute and finishes after it, so help and version text printed during
    // the run are returned too.
    StdoutCapture cap;
    EXPECT_TRUE(cap.start().ok());
    out = root->execute(args);
    return cap.finish();
  }
};

// Each validator is called directly on a bare command named x, whose name appears in the NoArgs
// message. A null want means the check must pass.
TEST(CommandArgs, CountChecksUseTheParserTexts) {
  Command c(Spec{.use = "x"});
  struct Case {
    ArgsFunc check;
    Args args;
    const char* want;  // nullptr: accepted
  };
  const Case cases[] = {
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), {"a"}, nullptr},
      {ExactArgs(2), {"a", "b", "c"}, "accepts 2 arg(s), received 3"},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {MinimumNArgs(2), {"a", "b", "c"}, nullptr},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {MaximumNArgs(1), {}, nullptr},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {NoArgs, {"extra"}, "unknown command \"extra\" for \"x\""},
      {NoArgs, {}, nullptr},
      {ArbitraryArgs, {"a", "b", "c", "d"}, nullptr},
  };
  // For rejected cases the failure is asserted before message() is read. For accepted cases the
  // message is printed only if the check unexpectedly fails.
  for (const auto& k : cases) {
    auto s = k.check(c, k.args);
    if (k.want) {
      ASSERT_FALSE(s.ok()) << k.want;
      EXPECT_EQ(s.error().message(), k.want);
    } else {
      EXPECT_TRUE(s.ok()) << s.error().message();
    }
  }
}

// In "-an 8", the a is a bool inside the cluster, so n, which has nothing after it, takes the next
// word. "0x10" is read with its base prefix as 16. A quoted part of a Strings value keeps its
// comma, so "\"a,b\",c" gives a,b and c. "--all false" leaves false as a positional.
TEST(CommandFlags, ParsingForms) {
  struct Case {
    const char* name;
    Args args;
    bool all;
    int limit;
    int port;
    std::vector<std::string> goals;
    std::vector<std::string> tags;
    Args positional;
  };
  const Case cases[] = {
      {"long with value", {"projects", "list", "--limit", "5", "x"}, false, 5, 0, {}, {}, {"x"}},
      {"long with equals", {"projects", "list", "--limit=7"}, false, 7, 0, {}, {}, {}},
      {"short glued", {"projects", "list", "-n5"}, false, 5, 0, {}, {}, {}},
      {"short with equals", {"projects", "list", "-n=6"}, false, 6, 0, {}, {}, {}},
      {"short bool then short with value", {"projects", "list", "-an", "8"}, true, 8, 0, {}, {}, {}},
      {"base prefix", {"projects", "list", "--limit", "0x10"}, false, 16, 0, {}, {}, {}},
      {"persistent flag before the command", {"--port", "9", "projects", "list"}, false, 0, 9, {}, {}, {}},
      {"persistent flag after the command", {"p", "list", "--port=10"}, false, 0, 10, {}, {}, {}},
      {"list flag comma-separated and repeated",
       {"projects", "list", "--for", "web,games", "--for", "android"}, false, 0, 0, {"web", "games", "android"},
       {}, {}},
      {"list flag with quotes", {"projects", "list", "--for", "\"a,b\",c"}, false, 0, 0, {"a,b", "c"}, {}, {}},
      {"array flag never split", {"projects", "list", "--tag", "a,b", "--tag", "c"}, false, 0, 0, {}, {"a,b", "c"},
       {}},
      {"double dash ends flags", {"projects", "list", "--", "--json"}, false, 0, 0, {}, {}, {"--json"}},
      {"bool with explicit false", {"projects", "list", "--all=false"}, false, 0, 0, {}, {}, {}},
      {"a lone dash is an argument", {"projects", "list", "-"}, false, 0, 0, {}, {}, {"-"}},
      {"bool flag does not take the next word", {"projects", "list", "--all", "false"}, true, 0, 0, {}, {},
       {"false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Tree per case keeps flag values and hook records from leaking between cases.
    Tree t;
    Outcome out;
    t.run(c.args, out);
    ASSERT_FALSE(out.error) << out.error->message();
    ASSERT_EQ(out.command, &t.list());
    EXPECT_EQ(t.list().GetBool("all"), c.all);
    EXPECT_EQ(t.list().GetInt("limit"), c.limit);
    EXPECT_EQ(t.port, c.port);
    // Asking list for port shows that an inherited persistent flag can be read from the leaf.
    EXPECT_EQ(t.list().GetInt("port"), c.port);
    EXPECT_EQ(t.list().GetStrings("for"), c.goals);
    EXPECT_EQ(t.list().GetStrings("tag"), c.tags);
    EXPECT_EQ(t.got_args, c.positional);
  }
}

// The handler is set on the root, yet it receives the failing leaf. Its %w keeps the parser's text
// ahead of the added hint. The value 99999999999 exceeds what an Int flag accepts. The root's
// local --provider is unknown below the root. A flag error stops the run before any hook,
// including the initialiser.
TEST(CommandFlags, ErrorsCarryThePathOfTheFailingCommand) {
  struct Case {
    Args args;
    const char* want;
  };
  const Case cases[] = {
      {{"projects", "list", "--bogus"}, "unknown flag: --bogus"},
      {{"projects", "list", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"projects", "list", "-ax"}, "unknown shorthand flag: 'x' in -ax"},
      {{"projects", "list", "--limit"}, "flag needs an argument: --limit"},
      {{"projects", "list", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"projects", "list", "--limit", "abc"},
       "invalid argument \"abc\" for \"-n, --limit\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"projects", "list", "--limit", "99999999999"},
       "invalid argument \"99999999999\" for \"-n, --limit\" flag: strconv.ParseInt: parsing \"99999999999\": value "
       "out of range"},
      {{"projects", "list", "--port", "1_"},
       "invalid argument \"1_\" for \"--port\" flag: strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {{"projects", "list", "--all=maybe"},
       "invalid argument \"maybe\" for \"-a, --all\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"projects", "list", "--ratio", "half"},
       "invalid argument \"half\" for \"--ratio\" flag: strconv.ParseFloat: parsing \"half\": invalid syntax"},
      {{"projects", "list", "---x"}, "bad flag syntax: ---x"},
      // The root's own flags are not inherited.
      {{"projects", "list", "--provider", "claude"}, "unknown flag: --provider"},
  };
  for (const auto& c : cases) {
    Tree t;
    std::string seen_path;
    t.root->set_flag_error_func([&](Command& cmd, const qov::Error& e) {
      seen_path = cmd.path();
      // The returned error replaces the parser's error as the Outcome's error.
      return qov::Error::wrap("%w\nSee: " + cmd.path() + " --help", e);
    });
    Outcome out;
    t.run(c.args, out);
    ASSERT_TRUE(out.error.has_value()) << c.want;
    EXPECT_EQ(out.error->message(), std::string(c.want) + "\nSee: qov projects list --help");
    EXPECT_EQ(seen_path, "qov projects list");
    EXPECT_TRUE(t.calls.empty()) << "no hook runs after a flag error";
  }
}

// The alias p resolves through to the get leaf. A misspelled first word gets a suggestion listing
// the visible command. A hidden command is never suggested, though it still runs when named
// exactly. On a NoArgs command, an extra word is reported against that command's full path.
TEST(CommandFind, AliasesUnknownCommandsAndSuggestions) {
  {
    Tree t;
    Outcome out;
    t.run({"p", "get", "7"}, out);
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.command->path(), "qov projects get");
    EXPECT_EQ(t.got_args, Args{"7"});
  }
  {
    Tree t;
    Outcome out;
    t.run({"projcts", "list"}, out);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), "unknown command \"projcts\" for \"qov\"\n\nDid you mean this?\n\tprojects\n");
    EXPECT_TRUE(t.calls.empty());
  }
  {
    // Hidden commands run but are never suggested.
    Tree t;
    Outcome out;
    t.run({"secre"}, out);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), "unknown command \"secre\" for \"qov\"");
    // The same Tree is reused here; the earlier failure leaves nothing that stops the exact name
    // from running.
    t.run({"secret"}, out);
    EXPECT_FALSE(out.error);
  }
  {
    Tree t;
    Outcome out;
    t.run({"loose", "word"}, out);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), "unknown command \"word\" for \"qov loose\"");
  }
}

// The order is: initialisers, the root's persistent pre-run with the leaf's name, the leaf's
// pre-run, run, then post-run.
TEST(CommandHooks, RunInOrderAndStopAtTheFirstFailure) {
  {
    Tree t;
    Outcome out;
    t.run({"projects", "list", "--all"}, out);
    ASSERT_FALSE(out.error);
    EXPECT_EQ(t.calls, (std::vector<std::string>{"init", "persistent_pre_run:list", "pre_run", "run:list",
                                                  "post_run"}));
  }
  {
    // The argument check comes after the initialisers and before the pre-run.
    Tree t;
    Outcome out;
    t.run({"projects", "get"}, out);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), "accepts 1 arg(s), received 0");
    EXPECT_EQ(t.calls, std::vector<std::string>{"init"});
  }
  {
    // --help and --version answer and nothing else runs.
    Tree t;
    Outcome out;
    // --help wins wherever it sits, even followed by another flag. The rfind call at position 0
    // tests the start of the printed help.
    std::string printed = t.run({"projects", "list", "--help", "--all"}, out);
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(t.calls.empty());
    EXPECT_EQ(printed.rfind("List projects\n\nUsage:\n  qov projects list [filter] [flags]\n", 0), 0u) << printed;
    // The version flag exists only on the root and prints the program's name with the Spec's
    // version.
    printed = t.run({"--version"}, out);
    EXPECT_EQ(printed, "qov version 1.2.3\n");
    EXPECT_TRUE(t.calls.empty());
  }
  {
    // A command without a run step prints its help.
    Tree t;
    Outcome out;
    std::string printed = t.run({"projects"}, out);
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(t.calls.empty());
    // Subcommands are listed alphabetically with names padded to a fixed column.
    EXPECT_NE(printed.find("Available Commands:\n  get         Show one project\n  list        List projects\n"),
              std::string::npos)
        << printed;
  }
}

// The root and chat each declare a model flag bound to the same string, so parsing chat's flag
// sets it. Missing required flags are reported as quoted names in sorted order, even though b is
// declared before a.
TEST(CommandFlags, RequiredFlagsAndSharedBindings) {
  std::string shared;
  auto root = std::make_unique<Command>(Spec{.use = "qov", .flags = {flags::String("model", "Model").Bind(&shared)},
                                             .run = [](Command&, const Args&) -> qov::Status { return {}; }});
  root->add({.use = "chat", .flags = {flags::String("model", "Model").Bind(&shared)},
             .run = [](Command&, const Args&) -> qov::Status { return {}; }});
  root->add({.use = "need", .flags = {flags::String("b", "B").Required(), flags::String("a", "A").Required()},
             .run = [](Command&, const Args&) -> qov::Status { return {}; }});
  Outcome out = root->execute({"chat", "--model", "opus"});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(shared, "opus");
  // Rendering help shows defaults without resetting the bound value.
  (void)root->find_child("chat")->help_text();
  (void)root->help_text();
  EXPECT_EQ(shared, "opus");
  out = root->execute({"need", "--b", "x"});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "required flag(s) \"a\" not set");
  out = root->execute({"need"});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "required flag(s) \"a\", \"b\" not set");
}

// Reading an undeclared flag fails inside the run step. Execute reports that as an internal error
// naming the flag and the command path, and still sets out.command to the failing command.
TEST(CommandHooks, AThrowingRunStepBecomesTheCommandsError) {
  auto root = std::make_unique<Command>(Spec{.use = "qov"});
  root->add({.use = "boom", .run = [](Command& c, const Args&) -> qov::Status {
               (void)c.GetString("no-such-flag");
               return {};
             }});
  Outcome out = root->execute({"boom"});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.command->path(), "qov boom");
  EXPECT_EQ(out.error->message(), "internal error: no flag --no-such-flag on qov boom");
}

// The root has both a run step and children, so its usage shows both forms. Grouped commands
// follow their headings. The built-in help and the ungrouped loose fall under Additional Commands.
// Flags are sorted by name, with -h and -v added automatically. Each section pads to its own
// longest flag and type.
TEST(CommandHelp, GroupsHiddenCommandsAndFlagSections) {
  Tree t;
  std::string help = t.root->help_text();
  EXPECT_EQ(help,
            "Test root\n"
            "\n"
            "Usage:\n"
            "  qov [flags]\n"
            "  qov [command]\n"
            "\n"
            "Make and build:\n"
            "  projects    Manage projects\n"
            "\n"
            "Qov itself:\n"
            "\n"
            "Additional Commands:\n"
            "  help        Help about any command\n"
            "  loose       No group\n"
            "\n"
            "Flags:\n"
            "  -h, --help              help for qov\n"
            "      --json              JSON output\n"
            "      --port int          Backend port\n"
            "      --provider string   Provider\n"
            "  -v, --version           version for qov\n"
            "\n"
            "Use \"qov [command] --help\" for more information about a command.\n")
      << help;

  Outcome out;
  // "help projects list" prints the leaf's help. The NAME placeholder replaces the type and loses
  // its backticks in the description. Inherited persistent flags move to Global Flags, which is
  // padded separately.
  std::string list_help = t.run({"help", "projects", "list"}, out);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(list_help,
            "List projects\n"
            "\n"
            "Usage:\n"
            "  qov projects list [filter] [flags]\n"
            "\n"
            "Flags:\n"
            "  -a, --all               Show all\n"
            "      --for strings       Goals\n"
            "  -h, --help              help for list\n"
            "  -n, --limit int         How many\n"
            "      --name NAME         A NAME to match (default \"x\")\n"
            "      --ratio float       Ratio (default 0.5)\n"
            "      --tag stringArray   Tags\n"
            "\n"
            "Global Flags:\n"
            "      --json       JSON output\n"
            "      --port int   Backend port\n")
      << list_help;

  // The command's own name comes first, followed by its aliases in declared order.
  std::string aliases = t.run({"projects", "-h"}, out);
  EXPECT_NE(aliases.find("\nAliases:\n  projects, project, p\n"), std::string::npos) << aliases;

  // An unknown topic is not an error; the help command names the words it could not resolve and
  // then prints usage.
  std::string unknown = t.run({"help", "nothing", "here"}, out);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(unknown.rfind("Unknown help topic [`nothing` `here`]\nUsage:\n", 0), 0u) << unknown;
}

// Candidates are newline-terminated and sorted. An empty last word offers every visible
// subcommand, and "--li" matches only --limit. The "se" prefix offers nothing even though secret
// exists, because hidden commands are left out.
TEST(CommandCompletion, OffersSubcommandsAndFlags) {
  Tree t;
  EXPECT_EQ(completionCandidates(*t.root, {"pro"}), "projects\n");
  EXPECT_EQ(completionCandidates(*t.root, {"projects", ""}), "get\nlist\n");
  EXPECT_EQ(completionCandidates(*t.root, {"projects", "list", "--li"}), "--limit\n");
  EXPECT_EQ(completionCandidates(*t.root, {"se"}), "") << "hidden commands are not offered";
}

}  // namespace
}  // namespace qov::cmd
