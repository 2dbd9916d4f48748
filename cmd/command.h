// The qov program's command tree: nested commands with aliases, local and persistent flags, help groups, hidden
// commands, a `help` command, argument-count checks and the hook order that every command relies on.
//
// ## Declaring commands
//
// A command is declared by one `Spec`, written as a table with designated initialisers:
//
//     Command& projects = root.add({.use = "projects", .aliases = {"project"}, .short_help = "Manage projects"});
//     projects.add({
//         .use = "list",
//         .short_help = "List all projects",
//         .args = NoArgs,
//         .flags = {flags::Bool("all", "Show archived projects too").Short("a")},
//         .run = [](Command& c, const Args&) -> qov::Status {
//           bool all = c.GetBool("all");
//           ...
//           return {};  // or an Error: printed by the root, exit status 1 (or the error's exit code)
//         },
//     });
//
// `use` is the name followed by an optional usage hint ("get <id>"). `args` is one of NoArgs, ArbitraryArgs,
// ExactArgs(n), MinimumNArgs(n), MaximumNArgs(n), RangeArgs(a, b); when it is left empty, a command without
// subcommands takes any arguments and an unknown word after the root is "unknown command".
//
// Flags: flags::Bool, String, Int, Int64, Float64, Strings (a list given comma-separated and/or repeated:
// --for web,games --for android), StringArray (repeated, never split). Each takes the name, the usage text and an
// optional default, with .Short("n"), .Hidden(), .Required() and .Bind(&variable) (the variable always holds the
// flag's value; two commands may bind the same variable). `flags` are local to the command; `persistent_flags`
// are also accepted by every command below it. Read a value in the run step with c.GetBool/GetString/GetInt/
// GetInt64/GetFloat64/GetStrings("name") (local or inherited), and c.Changed("name").
//
// Hook order for one run: flags are parsed (a flag error goes through the root's flag-error function); --help
// (and the root's --version) answer and stop; the root's initialisers; the argument check; the nearest
// persistent_pre_run up the tree, then pre_run; required flags; run; post_run; the nearest persistent_post_run.
// A command with no run step and subcommands prints its help. A hook that throws ends as the command's error
// ("internal error: ..."). With `disable_flag_parsing` every argument, flags included, reaches the run step.
//
// ## Attaching a command group
//
// Each group lives in its own file (cmd/projects.cpp, cmd/server.cpp, ...) and exposes one function that adds
// its commands to the root:
//
//     // cmd/projects.cpp
//     void addProjectsCommands(Command& root) { Command& p = root.add({...}); p.add({...}); }
//
// (A group whose function already has a name, such as registerAnalytics, keeps it.)
// Declare it in cmd/groups.h and add its row, with the help group of each root command it adds, to the one table
// in cmd/groups.cpp; groupCommands assigns the help groups from there, so a group file does not set `.group` for
// root subcommands. Commands that are one call of the server are declared as rows of cmd/thin.h.
// Process-wide values a command may need: cmd/root.h (global flags, buildConfig, SetJSONResult, exit errors).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/error.h"

namespace qov::cmd {

class Command;
using Args = std::vector<std::string>;
using RunFunc = std::function<qov::Status(Command&, const Args&)>;
using ArgsFunc = std::function<qov::Status(const Command&, const Args&)>;

// ---- argument checks -----------------------------------------------------------------------------------------

qov::Status NoArgs(const Command& c, const Args& args);         // "unknown command %q for %q"
qov::Status ArbitraryArgs(const Command& c, const Args& args);  // anything goes
ArgsFunc ExactArgs(int n);                                      // "accepts %d arg(s), received %d"
ArgsFunc MinimumNArgs(int n);                                   // "requires at least %d arg(s), only received %d"
ArgsFunc MaximumNArgs(int n);                                   // "accepts at most %d arg(s), received %d"
ArgsFunc RangeArgs(int min, int max);                           // "accepts between %d and %d arg(s), received %d"

// ---- flags ---------------------------------------------------------------------------------------------------

enum class FlagType { Bool, String, Int, Int64, Float64, Strings, StringArray, Duration };

using FlagValue = std::variant<bool, std::string, int, int64_t, double, std::vector<std::string>, std::chrono::nanoseconds>;
using FlagTarget = std::variant<std::monostate, bool*, std::string*, int*, int64_t*, double*,
                                std::vector<std::string>*, std::chrono::nanoseconds*>;

// The declaration of one flag (see flags:: below).
struct FlagSpec {
  std::string name;
  std::string shorthand;
  FlagType type = FlagType::Bool;
  std::string usage;
  FlagValue default_value = false;
  bool hidden = false;
  bool required = false;
  FlagTarget target;

  FlagSpec Short(std::string s) const { auto c = *this; c.shorthand = std::move(s); return c; }
  FlagSpec Hidden() const { auto c = *this; c.hidden = true; return c; }
  FlagSpec Required() const { auto c = *this; c.required = true; return c; }
  FlagSpec Bind(bool* p) const { auto c = *this; c.target = p; return c; }
  FlagSpec Bind(std::string* p) const { auto c = *this; c.target = p; return c; }
  FlagSpec Bind(int* p) const { auto c = *this; c.target = p; return c; }
  FlagSpec Bind(int64_t* p) const { auto c = *this; c.target = p; return c; }
  FlagSpec Bind(double* p) const { auto c = *this; c.target = p; return c; }
  FlagSpec Bind(std::vector<std::string>* p) const { auto c = *this; c.target = p; return c; }
  FlagSpec Bind(std::chrono::nanoseconds* p) const { auto c = *this; c.target = p; return c; }
};

namespace flags {
FlagSpec Bool(std::string name, std::string usage, bool def = false);
FlagSpec String(std::string name, std::string usage, std::string def = "");
FlagSpec Int(std::string name, std::string usage, int def = 0);
FlagSpec Int64(std::string name, std::string usage, int64_t def = 0);
FlagSpec Float64(std::string name, std::string usage, double def = 0);
// A list: each value is split at commas (quotes as in CSV); repeating the flag adds to the list.
FlagSpec Strings(std::string name, std::string usage, std::vector<std::string> def = {});
// A list: each occurrence adds one value, never split.
FlagSpec StringArray(std::string name, std::string usage, std::vector<std::string> def = {});
// A duration written as Go writes one ("30m", "1h30m", "-2s"); its default shows as 4h0m0s.
FlagSpec Duration(std::string name, std::string usage, std::chrono::nanoseconds def = {});
}  // namespace flags

// One declared flag with its current value.
class Flag {
 public:
  explicit Flag(FlagSpec spec);
  const FlagSpec& spec() const { return spec_; }
  const std::string& name() const { return spec_.name; }
  FlagType type() const { return spec_.type; }
  bool changed() const { return changed_; }
  const FlagValue& value() const { return value_; }

  // Sets the flag from its text as given on the command line; the error is the parser's
  // ("strconv.ParseInt: parsing \"x\": invalid syntax").
  qov::Status set(const std::string& text);
  // Back to the default, not changed.
  void reset();
  // The value as help shows defaults ("50", "[a,b]", "text").
  std::string text() const;
  std::string default_text() const;
  // The type word in help ("string", "int", "strings"); empty for bool.
  std::string type_word() const;
  // Bool flags take no value unless given as --flag=value.
  bool takes_no_value() const { return spec_.type == FlagType::Bool; }

 private:
  void store();
  FlagSpec spec_;
  FlagValue value_;
  bool changed_ = false;
};

// ---- commands ------------------------------------------------------------------------------------------------

// Every member has a default initialiser, so a declaration names only what it needs.
struct Spec {
  std::string use{};  // name, then an optional usage hint
  std::vector<std::string> aliases{};
  std::string short_help{};
  std::string long_help{};
  std::string example{};
  std::string group{};  // help group id in the parent
  bool hidden = false;
  // Every argument, flags included, goes to the run step as is (no --help either).
  bool disable_flag_parsing = false;
  ArgsFunc args{};
  std::vector<FlagSpec> flags{};
  std::vector<FlagSpec> persistent_flags{};
  RunFunc persistent_pre_run{};
  RunFunc pre_run{};
  RunFunc run{};
  RunFunc post_run{};
  RunFunc persistent_post_run{};
  std::string version{};  // root only: adds --version
};

struct Group {
  std::string id{};
  std::string title{};
};

// What running the tree gave: the command the arguments named (nullptr when none) and its error.
struct Outcome {
  Command* command = nullptr;
  std::optional<qov::Error> error;
};

class Command {
 public:
  explicit Command(Spec spec);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds a subcommand and returns it.
  Command& add(Spec spec);
  Command& add(std::unique_ptr<Command> child);

  Spec& spec() { return spec_; }
  const Spec& spec() const { return spec_; }
  // The first word of `use`.
  std::string name() const;
  // "qov projects list".
  std::string path() const;
  Command* parent() const { return parent_; }
  Command& root();
  bool runnable() const { return static_cast<bool>(spec_.run); }
  bool hidden() const { return spec_.hidden; }
  bool has_alias(std::string_view word) const;
  // Subcommands sorted by name.
  std::vector<Command*> commands() const;
  // The direct subcommand with that name or alias.
  Command* find_child(std::string_view word) const;
  // Not hidden, and runnable or with such subcommands; the help command is not counted.
  bool available() const;

  // Help groups of this command's subcommands, in the order added.
  void add_group(std::string id, std::string title);
  const std::vector<Group>& groups() const { return groups_; }

  // ---- flags
  // Local (not inherited) flags, then this command's persistent ones.
  Flag* local_flag(std::string_view name);
  Flag* persistent_flag(std::string_view name);
  // The flag as this command accepts it: local, own persistent, or inherited persistent (nearest first).
  Flag* flag(std::string_view name);
  const Flag* flag(std::string_view name) const;
  Flag& add_flag(FlagSpec spec);
  // The names of the flags this command accepts that help shows (its own, inherited, --help), sorted.
  std::vector<std::string> flag_names();
  Flag& add_persistent_flag(FlagSpec spec);

  bool Changed(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  std::string GetString(std::string_view name) const;
  int GetInt(std::string_view name) const;
  int64_t GetInt64(std::string_view name) const;
  double GetFloat64(std::string_view name) const;
  std::chrono::nanoseconds GetDuration(std::string_view name) const;
  std::vector<std::string> GetStrings(std::string_view name) const;

  // ---- root settings
  // Run after flags are parsed and before the argument check, for every command.
  void add_initializer(std::function<void()> f) { initializers_.push_back(std::move(f)); }
  // Turns a flag-parsing error into the error returned; by default the error itself.
  void set_flag_error_func(std::function<qov::Error(Command&, const qov::Error&)> f) { flag_error_ = std::move(f); }
  // The `help` command, made once the root has subcommands.
  void ensure_help_command();
  Command* help_command() const { return help_command_; }

  // ---- running (on the root)
  // Finds the command the arguments name, parses its flags and runs its hooks.
  Outcome execute(const Args& args);
  // Finds the command the arguments name and the arguments left for it.
  qov::Result<std::pair<Command*, Args>> find(const Args& args);

  // ---- help
  std::string help_text();
  std::string usage_text();
  std::string use_line() const;
  std::string version_text() const;

 private:
  friend struct Parser;
  void init_default_flags();
  void reset_flags();
  std::vector<Flag*> merged_flags();
  qov::Status parse_flags(const Args& args, Args& positional);
  qov::Status run_hooks(const Args& args);
  std::string flag_usages(const std::vector<Flag*>& list) const;
  std::vector<Flag*> local_and_own_persistent();
  std::vector<Flag*> inherited_flags();
  int name_padding() const;

  Spec spec_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> local_;
  std::vector<std::unique_ptr<Flag>> persistent_;
  std::vector<Group> groups_;
  std::vector<std::function<void()>> initializers_;
  std::function<qov::Error(Command&, const qov::Error&)> flag_error_;
  Command* help_command_ = nullptr;
  size_t max_name_len_ = 0;
};

// The shell-completion candidates for the last of `words` (the words after the program name), one a line.
std::string completionCandidates(Command& root, const Args& words);

// Text in Go's %q form: double quotes, backslash escapes for quotes, backslashes and control characters.
std::string quote(std::string_view s);

}  // namespace qov::cmd
