// Thin commands: a command that turns its arguments and flags into one typed call of the local server
// (internal/api/<resource>, see internal/api/operation.h), prints the answer, and wraps a failed call in one
// sentence. A group declares its thin commands as a table of rows, one row per command:
//
//   Command& skills = root.add({.use = "skills", .short_help = "Manage the skill depot", .long_help = kLong});
//   thin::add(skills, {
//       thin::Row<std::vector<Skill>>{
//           .use = "list",
//           .short_help = "List all skills (optionally filter by role)",
//           .flags = {flags::String("role", "Filter by role")},
//           .call = [](thin::Input& in) { return in.call(api::ListSkills, in.text("role")); },
//           .fails = "failed to list skills: %w",
//           .print = printSkills,  // void(thin::Input&, const std::vector<Skill>&)
//       },
//       thin::Row<void>{
//           .use = "delete <id>",
//           .short_help = "Delete a skill from the depot",
//           .args = ExactArgs(1),
//           .call = [](thin::Input& in) -> Status {
//             auto id = in.leading_id(0, "invalid skill ID: %s");
//             if (!id) return id.error();
//             return in.call(api::DeleteSkill, *id);
//           },
//           .fails = "failed to delete skill: %w",
//           .print = [](thin::Input& in) { go::Printf("Skill %d deleted.\n", in.id()); },
//       },
//   });
//
// The run step of a row: `call`, then, when it succeeded, `print`. Inside `call`:
// - local checks come first and fail with a plain sentence (in.refuse, in.whole_id, in.leading_id): nothing is
//   sent and the sentence is the command's error as it is;
// - in.call(op, args...) assembles the configuration (buildConfig: the file with --host, --port and --scheme laid
//   over it; its error is returned as it is), makes a Client on its BaseURL with the row's time-out (15 s unless
//   `timeout` says otherwise), calls op(client, args...) and wraps a failure with the row's `fails` sentence
//   ("failed to list skills: %w"). in.client() and in.failed(err) do the two halves for a call that needs the
//   client earlier (configuration before the identifier scan) or more than one request; a command that goes
//   through the package's default client (api::GetAny, api::Post) calls it directly and wraps with in.failed.
// The body of a request comes from the flags with in.changed_fields (one key per flag given on the command line,
// even with an empty value) or in.nonempty_fields (one key per flag whose value is not empty); keys are renamed as
// the server names them: in.changed_fields({{"name", "name"}, {"type", "project_type"}}).
// Output goes to standard output (go::Printf); under --json the root captures it and the calls (runJSON).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cmd/command.h"
#include "internal/api/client.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::cmd::thin {

// A flag and the key its value is sent under.
struct FlagKey {
  std::string_view flag;
  std::string_view key;
};

// What the run step of a thin command has at hand.
class Input {
 public:
  Input(Command& command, const Args& args, std::string fails, std::chrono::milliseconds timeout)
      : command_(command), args_(args), fails_(std::move(fails)), timeout_(timeout) {}

  Command& command() { return command_; }
  const Args& args() const { return args_; }
  // The i-th argument, or "" past the end.
  const std::string& arg(size_t i) const;

  // Flag values (local or inherited), and whether the flag was given on the command line.
  std::string text(std::string_view flag) const { return command_.GetString(flag); }
  int number(std::string_view flag) const { return command_.GetInt(flag); }
  int64_t number64(std::string_view flag) const { return command_.GetInt64(flag); }
  bool yes(std::string_view flag) const { return command_.GetBool(flag); }
  std::vector<std::string> list(std::string_view flag) const { return command_.GetStrings(flag); }
  bool changed(std::string_view flag) const { return command_.Changed(flag); }

  // ---- local checks: each failure is a plain sentence, the command's error as it is
  // The identifier in argument i: a whole decimal number (optional sign, digits, nothing else), or the
  // leading-number scan (white space skipped, 0x/0o/0b/0 prefixes and underscores read, the rest ignored: "12abc"
  // is 12, "010" is 8). On failure the sentence with "%s" filled by the argument ("invalid project ID: %s").
  Result<int64_t> whole_id(size_t i, std::string_view sentence);
  Result<int64_t> leading_id(size_t i, std::string_view sentence);
  // The identifier that the last whole_id or leading_id read (for the printer).
  int64_t id() const { return id_.value_or(0); }
  Error refuse(std::string sentence) const { return Error(std::move(sentence)); }

  // ---- request bodies from the flags
  Json changed_fields(std::initializer_list<FlagKey> fields) const;
  Json nonempty_fields(std::initializer_list<FlagKey> fields) const;

  // ---- the call
  // The client of the configured server (assembled once per run); a configuration error as it is.
  Result<api::Client> client();
  // The row's sentence around a failed call ("failed to list skills: <cause>"); the cause stays inspectable.
  Error failed(const Error& cause) const;

  // Client, then op(client, args...), its failure wrapped with the row's sentence.
  template <class Op, class... A>
  auto call(Op&& op, A&&... args) -> std::invoke_result_t<Op, const api::Client&, A...> {
    using R = std::invoke_result_t<Op, const api::Client&, A...>;
    auto c = client();
    if (!c) return c.error();
    R r = std::invoke(std::forward<Op>(op), std::as_const(*c), std::forward<A>(args)...);
    if (!r) return failed(r.error());
    return r;
  }

 private:
  Command& command_;
  const Args& args_;
  std::string fails_;
  std::chrono::milliseconds timeout_;
  std::optional<api::Client> client_;
  std::optional<int64_t> id_;
};

template <class T>
struct RowFns {
  using Call = std::function<Result<T>(Input&)>;
  using Print = std::function<void(Input&, const T&)>;
};
template <>
struct RowFns<void> {
  using Call = std::function<Status(Input&)>;
  using Print = std::function<void(Input&)>;
};

// One thin command. T is what the call gives the printer (void: nothing).
template <class T>
struct Row {
  std::string use{};
  std::vector<std::string> aliases{};
  std::string short_help{};
  std::string long_help{};
  std::string example{};
  bool hidden = false;
  ArgsFunc args{};
  std::vector<FlagSpec> flags{};
  std::chrono::milliseconds timeout = api::kDefaultTimeout;
  typename RowFns<T>::Call call{};
  std::string fails{};  // the sentence around a failed call, with %w for the cause
  typename RowFns<T>::Print print{};

  operator Spec() const {  // NOLINT: a row is added where a command's Spec is
    // The run step keeps only what it uses of the row (every start of qov builds every command).
    struct Step {
      typename RowFns<T>::Call call;
      typename RowFns<T>::Print print;
      std::string fails;
      std::chrono::milliseconds timeout;
    };
    return Spec{
        .use = use,
        .aliases = aliases,
        .short_help = short_help,
        .long_help = long_help,
        .example = example,
        .hidden = hidden,
        .args = args,
        .flags = flags,
        .run = [row = Step{call, print, fails, timeout}](Command& c, const Args& a) -> Status {
          Input in(c, a, row.fails, row.timeout);
          if constexpr (std::is_void_v<T>) {
            if (Status s = row.call(in); !s) return s;
            if (row.print) row.print(in);
          } else {
            Result<T> r = row.call(in);
            if (!r) return r.error();
            if (row.print) row.print(in, *r);
          }
          return {};
        },
    };
  }
};

// Adds the rows to `parent` in order and returns it.
Command& add(Command& parent, std::initializer_list<Spec> rows);

}  // namespace qov::cmd::thin
