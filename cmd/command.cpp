/*
 * A small command tree that turns a word list into one command's run, with typed flags, argument
 * checks and generated help. `execute` resets every flag in the tree, walks down from the root by
 * matching the words that are not flags or flag values, adds the default help and version flags to
 * the command it found, and parses flags into `Flag` values, which are also written into any bound
 * variable. It then prints help or version text, or hands the leftover words to `run_hooks`, which
 * runs initializers, the argument check, pre-run hooks, the required-flag check, `run` and
 * post-run hooks in that order. A flag name resolves to the command's own flags first, then to
 * persistent flags from that command up to the root.
 */
#include "cmd/command.h"

#include "lib/ascii.h"
#include "lib/go/strconv.h"
#include "lib/go/time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace qov::cmd {
namespace {

// The sentinel that makes the tree print the command's help and stop.
const qov::Error& errHelp() {
  // One function-local static, so every call returns the same object; `execute` matches a hook's
  // error against it with `is` and prints help instead of failing.
  static const qov::Error e("help requested");
  return e;
}

// `substr` clamps to the string's length, so a text shorter than the prefix never matches: "-"
// against "--" compares "-" with "--".
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string trim_trailing_space(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Only pads and never cuts: a text already as wide as `width` or wider comes back unchanged.
std::string rpad(const std::string& s, size_t width) {
  std::string out = s;
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Go's shortest float text, as flag defaults show.
std::string format_float(double v) { return go::FormatFloat(v, 'g', -1); }

// encoding/csv reading of one record, as the list flags read their values.
qov::Result<std::vector<std::string>> read_csv(const std::string& s) {
  std::vector<std::string> out;
  // Empty text gives an empty list rather than one empty field, so `--list=` clears the list.
  if (s.empty()) return out;
  size_t i = 0;
  const size_t n = s.size();
  for (;;) {
    std::string field;
    // Trace of `a,"b""c",`: the plain field gives "a"; the quoted field turns the doubled quote
    // into one and gives `b"c`; the trailing comma then adds "", so the result is three fields.
    if (i < n && s[i] == '"') {
      size_t start_col = i;
      ++i;
      bool closed = false;
      while (i < n) {
        if (s[i] == '"') {
          if (i + 1 < n && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += s[i++];
      }
      // The column reported is that of the opening quote, counted from 1.
      if (!closed) {
        return qov::Error("parse error on line 1, column " + std::to_string(start_col + 1) +
                          ": extraneous or missing \" in quoted-field");
      }
      // After a closing quote only a comma or the end may follow, so `"a"b` is refused.
      if (i < n && s[i] != ',') {
        return qov::Error("parse error on line 1, column " + std::to_string(i + 1) +
                          ": extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < n && s[i] != ',') {
        // A quote inside an unquoted field is refused, as in `a"b`.
        if (s[i] == '"') {
          return qov::Error("parse error on line 1, column " + std::to_string(i + 1) +
                            ": bare \" in non-quoted-field");
        }
        field += s[i++];
      }
    }
    out.push_back(std::move(field));
    if (i >= n) break;
    ++i;  // the comma
    // A comma at the very end means one more, empty field.
    if (i >= n) {
      out.emplace_back();
      break;
    }
  }
  return out;
}

std::string write_csv(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& f = items[i];
    // A field is quoted when it holds a comma, a quote, CR or LF, or starts with a space or tab;
    // inside, each quote is doubled. For example, `a b` and ` x` give `a b," x"`.
    bool needs = f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && (f[0] == ' ' || f[0] == '\t'));
    if (!needs) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += "\"\"";
      else out += c;
    }
    out += '"';
  }
  return out;
}

FlagSpec make(std::string name, std::string usage, FlagType type, FlagValue def) {
  FlagSpec s;
  s.name = std::move(name);
  s.usage = std::move(usage);
  s.type = type;
  s.default_value = std::move(def);
  return s;
}

}  // namespace

std::string quote(std::string_view s) { return go::Quote(s); }

// ---- argument checks -------------------------------------------------------------------------------------------

qov::Status NoArgs(const Command& c, const Args& args) {
  if (!args.empty()) return qov::Error("unknown command " + quote(args[0]) + " for " + quote(c.path()));
  return {};
}

qov::Status ArbitraryArgs(const Command&, const Args&) { return {}; }

// The count is captured by value, so each returned check keeps its own `n`.
ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> qov::Status {
    if (static_cast<int>(args.size()) != n) {
      return qov::Error("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    }
    return {};
  };
}

ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> qov::Status {
    if (static_cast<int>(args.size()) < n) {
      return qov::Error("requires at least " + std::to_string(n) + " arg(s), only received " +
                        std::to_string(args.size()));
    }
    return {};
  };
}

ArgsFunc MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> qov::Status {
    if (static_cast<int>(args.size()) > n) {
      return qov::Error("accepts at most " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    }
    return {};
  };
}

// Both bounds are inclusive: RangeArgs(1, 2) accepts one or two words.
ArgsFunc RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> qov::Status {
    int got = static_cast<int>(args.size());
    if (got < min || got > max) {
      return qov::Error("accepts between " + std::to_string(min) + " and " + std::to_string(max) +
                        " arg(s), received " + std::to_string(got));
    }
    return {};
  };
}

// ---- flags -----------------------------------------------------------------------------------------------------

namespace flags {
FlagSpec Bool(std::string name, std::string usage, bool def) {
  return make(std::move(name), std::move(usage), FlagType::Bool, def);
}
FlagSpec String(std::string name, std::string usage, std::string def) {
  return make(std::move(name), std::move(usage), FlagType::String, std::move(def));
}
FlagSpec Int(std::string name, std::string usage, int def) {
  return make(std::move(name), std::move(usage), FlagType::Int, def);
}
FlagSpec Int64(std::string name, std::string usage, int64_t def) {
  return make(std::move(name), std::move(usage), FlagType::Int64, def);
}
FlagSpec Float64(std::string name, std::string usage, double def) {
  return make(std::move(name), std::move(usage), FlagType::Float64, def);
}
FlagSpec Strings(std::string name, std::string usage, std::vector<std::string> def) {
  return make(std::move(name), std::move(usage), FlagType::Strings, std::move(def));
}
FlagSpec StringArray(std::string name, std::string usage, std::vector<std::string> def) {
  return make(std::move(name), std::move(usage), FlagType::StringArray, std::move(def));
}
FlagSpec Duration(std::string name, std::string usage, std::chrono::nanoseconds def) {
  return make(std::move(name), std::move(usage), FlagType::Duration, def);
}
}  // namespace flags

// Both type checks run when the flag is built, so a mismatched default or bound variable throws
// `std::logic_error` while the tree is being set up, before any parsing.
Flag::Flag(FlagSpec spec) : spec_(std::move(spec)) {
  // The default must have the flag's own type.
  bool ok = false;
  switch (spec_.type) {
    case FlagType::Bool: ok = std::holds_alternative<bool>(spec_.default_value); break;
    case FlagType::String: ok = std::holds_alternative<std::string>(spec_.default_value); break;
    case FlagType::Int: ok = std::holds_alternative<int>(spec_.default_value); break;
    case FlagType::Int64: ok = std::holds_alternative<int64_t>(spec_.default_value); break;
    case FlagType::Float64: ok = std::holds_alternative<double>(spec_.default_value); break;
    case FlagType::Strings:
    case FlagType::StringArray: ok = std::holds_alternative<std::vector<std::string>>(spec_.default_value); break;
    case FlagType::Duration: ok = std::holds_alternative<std::chrono::nanoseconds>(spec_.default_value); break;
  }
  if (!ok) throw std::logic_error("flag --" + spec_.name + ": default of the wrong type");
  // An unbound target is `std::monostate`; otherwise the target holds a pointer whose pointee type
  // must be the alternative that the default holds.
  bool target_ok = std::visit(
      [&](auto p) {
        if constexpr (std::is_same_v<decltype(p), std::monostate>) return true;
        else return std::holds_alternative<std::remove_pointer_t<decltype(p)>>(spec_.default_value);
      },
      spec_.target);
  if (!target_ok) throw std::logic_error("flag --" + spec_.name + ": bound to a variable of another type");
  // Writes the default into the bound variable at once, so that variable holds the default even
  // when the flag is never given.
  reset();
}

// Called for every flag on each `execute` through `reset_flags`, so a bound variable and
// `changed()` never carry over from an earlier run.
void Flag::reset() {
  value_ = spec_.default_value;
  changed_ = false;
  store();
}

void Flag::store() {
  std::visit(
      [&](auto p) {
        if constexpr (!std::is_same_v<decltype(p), std::monostate>) {
          *p = std::get<std::remove_pointer_t<decltype(p)>>(value_);
        }
      },
      spec_.target);
}

// Each case parses before assigning, so a parse error returns early and leaves `value_`,
// `changed_` and the bound variable as they were.
qov::Status Flag::set(const std::string& text) {
  switch (spec_.type) {
    case FlagType::Bool: {
      auto v = go::ParseBool(text);
      if (!v) return v.error();
      value_ = *v;
      break;
    }
    case FlagType::String: value_ = text; break;
    case FlagType::Int: {
      // Values that do not fit are refused rather than cut.
      auto v = go::ParseInt(text, 0, 32);
      if (!v) return v.error();
      value_ = static_cast<int>(*v);
      break;
    }
    case FlagType::Int64: {
      auto v = go::ParseInt(text, 0, 64);
      if (!v) return v.error();
      value_ = *v;
      break;
    }
    case FlagType::Float64: {
      auto v = go::ParseFloat(text);
      if (!v) return v.error();
      value_ = *v;
      break;
    }
    case FlagType::Strings: {
      auto v = read_csv(text);
      if (!v) return v.error();
      // The first use on the command line replaces the default and later uses append; with default
      // ["x"], `--s=a,b --s=c` gives ["a", "b", "c"].
      if (!changed_) value_ = *v;
      else {
        auto& list = std::get<std::vector<std::string>>(value_);
        list.insert(list.end(), v->begin(), v->end());
      }
      break;
    }
    case FlagType::StringArray: {
      // Each use adds the whole text as one element with no comma splitting, so `--s=a,b` adds the
      // single element "a,b".
      if (!changed_) value_ = std::vector<std::string>{text};
      else std::get<std::vector<std::string>>(value_).push_back(text);
      break;
    }
    case FlagType::Duration: {
      auto v = go::ParseDuration(text);
      if (!v) return v.error();
      value_ = *v;
      break;
    }
  }
  // Marked changed only after a successful parse; `run_hooks` reads this mark for required flags.
  changed_ = true;
  store();
  return {};
}

std::string Flag::text() const {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, int64_t>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) return format_float(v);
        else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) return go::FormatDuration(v);
        else return "[" + write_csv(v) + "]";
      },
      value_);
}

std::string Flag::default_text() const {
  // A fresh `Flag` built from the copied spec holds the default value, so its text is the
  // default's whatever has been parsed into this flag.
  FlagSpec unbound = spec_;
  unbound.target = std::monostate{};  // rendering the default must not touch a bound variable
  return Flag(std::move(unbound)).text();
}

std::string Flag::type_word() const {
  switch (spec_.type) {
    // A boolean shows no value word in usage lines, and both integer widths show as "int".
    case FlagType::Bool: return "";
    case FlagType::String: return "string";
    case FlagType::Int:
    case FlagType::Int64: return "int";
    case FlagType::Float64: return "float";
    case FlagType::Strings: return "strings";
    case FlagType::StringArray: return "stringArray";
    case FlagType::Duration: return "duration";
  }
  return "";
}

// ---- commands ----------------------------------------------------------------------------------------------------

Command::Command(Spec spec) : spec_(std::move(spec)) {
  // Moving the lists out and adding each entry again sends every flag through the duplicate check;
  // persistent flags go first, so a local flag that repeats a persistent name throws.
  std::vector<FlagSpec> local = std::move(spec_.flags);
  std::vector<FlagSpec> persistent = std::move(spec_.persistent_flags);
  spec_.flags.clear();
  spec_.persistent_flags.clear();
  for (auto& f : persistent) add_persistent_flag(std::move(f));
  for (auto& f : local) add_flag(std::move(f));
}

Command& Command::add(Spec spec) { return add(std::make_unique<Command>(std::move(spec))); }

Command& Command::add(std::unique_ptr<Command> child) {
  // The parent owns the child through `children_`; the widest child name is kept for
  // `name_padding`, which aligns the rows of sibling commands.
  child->parent_ = this;
  max_name_len_ = std::max(max_name_len_, child->name().size());
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Command::name() const {
  // The name is the first word of `use`, so "run [project-path]" is named "run".
  auto sp = spec_.use.find(' ');
  return sp == std::string::npos ? spec_.use : spec_.use.substr(0, sp);
}

std::string Command::path() const {
  if (parent_) return parent_->path() + " " + name();
  return name();
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

bool Command::has_alias(std::string_view word) const {
  return std::find(spec_.aliases.begin(), spec_.aliases.end(), word) != spec_.aliases.end();
}

std::vector<Command*> Command::commands() const {
  std::vector<Command*> out;
  for (auto& c : children_) out.push_back(c.get());
  // Sorted by name with a stable sort, so help lists commands alphabetically whatever order they
  // were added in.
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->name() < b->name(); });
  return out;
}

Command* Command::find_child(std::string_view word) const {
  // All exact names are tried before any alias, so a child's name wins over another child's alias.
  for (auto& c : children_) {
    if (c->name() == word) return c.get();
  }
  for (auto& c : children_) {
    if (c->has_alias(word)) return c.get();
  }
  return nullptr;
}

bool Command::available() const {
  if (spec_.hidden) return false;
  // The tree's own help command is left out here; `usage_text` lists it on its own terms.
  if (parent_ && parent_->help_command_ == this) return false;
  // A command that cannot run still counts when some descendant is available.
  if (runnable()) return true;
  for (auto& c : children_) {
    if (c->available()) return true;
  }
  return false;
}

void Command::add_group(std::string id, std::string title) { groups_.push_back({std::move(id), std::move(title)}); }

Flag* Command::local_flag(std::string_view name) {
  for (auto& f : local_) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

Flag* Command::persistent_flag(std::string_view name) {
  for (auto& f : persistent_) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

Flag* Command::flag(std::string_view name) {
  // Only this command's local flags count; an ancestor's local flags are never visible here, while
  // the nearest persistent flag of a given name wins.
  if (Flag* f = local_flag(name)) return f;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flag(name)) return f;
  }
  return nullptr;
}

const Flag* Command::flag(std::string_view name) const { return const_cast<Command*>(this)->flag(name); }

Flag& Command::add_flag(FlagSpec spec) {
  // Duplicates are checked only against this command's own flags, so a local flag may shadow an
  // ancestor's persistent flag of the same name.
  if (local_flag(spec.name) || persistent_flag(spec.name)) {
    throw std::logic_error("flag --" + spec.name + " declared twice on " + name());
  }
  local_.push_back(std::make_unique<Flag>(std::move(spec)));
  return *local_.back();
}

void Command::reset_flags() {
  for (auto& f : local_) f->reset();
  for (auto& f : persistent_) f->reset();
  // Recurses through the whole subtree, so one call at the root resets every flag.
  for (auto& c : children_) c->reset_flags();
}

std::vector<std::string> Command::flag_names() {
  // The help and version flags are added first, so they appear in the list.
  init_default_flags();
  std::vector<std::string> out;
  for (Flag* f : merged_flags()) {
    if (!f->spec().hidden) out.push_back(f->name());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Flag& Command::add_persistent_flag(FlagSpec spec) {
  if (local_flag(spec.name) || persistent_flag(spec.name)) {
    throw std::logic_error("flag --" + spec.name + " declared twice on " + name());
  }
  persistent_.push_back(std::make_unique<Flag>(std::move(spec)));
  return *persistent_.back();
}

namespace {
template <class T>
T get_value(const Command& c, std::string_view name) {
  const Flag* f = c.flag(name);
  if (!f) throw std::logic_error("no flag --" + std::string(name) + " on " + c.path());
  if (auto* v = std::get_if<T>(&f->value())) return *v;
  throw std::logic_error("flag --" + std::string(name) + " read as another type");
}
}  // namespace

bool Command::Changed(std::string_view name) const {
  // An unknown name gives false here instead of throwing.
  const Flag* f = flag(name);
  return f && f->changed();
}
bool Command::GetBool(std::string_view name) const { return get_value<bool>(*this, name); }
std::string Command::GetString(std::string_view name) const { return get_value<std::string>(*this, name); }
int Command::GetInt(std::string_view name) const { return get_value<int>(*this, name); }
int64_t Command::GetInt64(std::string_view name) const { return get_value<int64_t>(*this, name); }
double Command::GetFloat64(std::string_view name) const { return get_value<double>(*this, name); }
std::chrono::nanoseconds Command::GetDuration(std::string_view name) const {
  return get_value<std::chrono::nanoseconds>(*this, name);
}
std::vector<std::string> Command::GetStrings(std::string_view name) const {
  return get_value<std::vector<std::string>>(*this, name);
}

// Local flags first, then the persistent ones of this command and its ancestors (nearest first), without names
// seen before.
std::vector<Flag*> Command::merged_flags() {
  std::vector<Flag*> out;
  // Checking names already collected makes a nearer command's persistent flag hide an ancestor's
  // flag of the same name.
  auto seen = [&](const std::string& n) {
    return std::any_of(out.begin(), out.end(), [&](Flag* f) { return f->name() == n; });
  };
  for (auto& f : local_) out.push_back(f.get());
  for (Command* c = this; c != nullptr; c = c->parent_) {
    for (auto& f : c->persistent_) {
      if (!seen(f->name())) out.push_back(f.get());
    }
  }
  return out;
}

// These flags form the "Flags:" section of usage text.
std::vector<Flag*> Command::local_and_own_persistent() {
  std::vector<Flag*> out;
  for (auto& f : local_) out.push_back(f.get());
  for (auto& f : persistent_) out.push_back(f.get());
  return out;
}

std::vector<Flag*> Command::inherited_flags() {
  std::vector<Flag*> out;
  // Names this command declares itself are skipped, so an ancestor's persistent flag shown under
  // "Global Flags" is one this command actually inherits.
  auto seen = [&](const std::string& n) {
    if (local_flag(n) || persistent_flag(n)) return true;
    return std::any_of(out.begin(), out.end(), [&](Flag* f) { return f->name() == n; });
  };
  for (Command* c = parent_; c != nullptr; c = c->parent_) {
    for (auto& f : c->persistent_) {
      if (!seen(f->name())) out.push_back(f.get());
    }
  }
  return out;
}

void Command::init_default_flags() {
  // Runs again on each `execute` and usage render; once the flag exists the check finds it, so
  // nothing is added twice.
  if (!flag("help")) {
    FlagSpec h = flags::Bool("help", "help for " + (name().empty() ? std::string("this command") : name()));
    // `-h` is given only when no reachable flag already uses that shorthand; otherwise the help
    // flag has a long name only.
    bool short_free = true;
    for (Flag* f : merged_flags()) {
      if (f->spec().shorthand == "h") short_free = false;
    }
    if (short_free) h.shorthand = "h";
    add_flag(std::move(h));
  }
  // A version flag exists only when the spec carries a version, with `-v` under the same rule as
  // `-h`.
  if (!spec_.version.empty() && !flag("version")) {
    FlagSpec v = flags::Bool("version", "version for " + name());
    bool short_free = true;
    for (Flag* f : merged_flags()) {
      if (f->spec().shorthand == "v") short_free = false;
    }
    if (short_free) v.shorthand = "v";
    add_flag(std::move(v));
  }
}

void Command::ensure_help_command() {
  // Added once, and only to a command with children, so leaf commands get no help subcommand.
  if (help_command_ || children_.empty()) return;
  std::string root_name = name();
  auto help = std::make_unique<Command>(Spec{
      .use = "help [command]",
      .short_help = "Help about any command",
      .long_help = "Help provides help for any command in the application.\nSimply type " + root_name +
                   " help [path to command] for full details.",
      .run = [](Command& c, const Args& args) -> qov::Status {
        Command& root = c.root();
        auto found = root.find(args);
        // Unknown when lookup fails or when it stops at the root with words left over. For `app
        // help nosuch`, the root refuses "nosuch" inside `find`, so this message and the root's
        // usage are printed with no error.
        if (!found || found->first == nullptr || (found->first == &root && !args.empty())) {
          // The words as Go's %#q prints a list of texts: [`a` `b`].
          std::string topic = "[";
          for (size_t i = 0; i < args.size(); ++i) {
            if (i) topic += " ";
            topic += go::CanBackquote(args[i]) ? "`" + args[i] + "`" : go::Quote(args[i]);
          }
          topic += "]";
          std::printf("Unknown help topic %s\n", topic.c_str());
          std::fputs(root.usage_text().c_str(), stdout);
          return {};
        }
        Command* target = found->first;
        // The target may never have been run, so its help flag is added here before its help is
        // rendered.
        target->init_default_flags();
        std::fputs(target->help_text().c_str(), stdout);
        return {};
      },
  });
  help_command_ = &add(std::move(help));
}

// ---- finding the command ---------------------------------------------------------------------------------------

namespace {

bool takes_no_value(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    // A name not found counts as taking a value, so the word after an unknown `--x` is skipped as
    // its value.
    if (f->name() == name) return f->takes_no_value();
  }
  return false;
}

bool short_takes_no_value(const std::vector<Flag*>& flags, std::string_view shorthand) {
  if (shorthand.empty()) return false;
  // Only the first letter after the dash is looked up.
  std::string_view first = shorthand.substr(0, 1);
  for (Flag* f : flags) {
    if (f->spec().shorthand == first) return f->takes_no_value();
  }
  return false;
}

// The words of `args` that are not flags or flag values, up to "--".
Args strip_flags(const Args& in, const std::vector<Flag*>& flags) {
  Args commands;
  size_t i = 0;
  while (i < in.size()) {
    const std::string& s = in[i++];
    if (s == "--") break;
    bool has_eq = s.find('=') != std::string::npos;
    // A flag that takes a value: skip the value; with nothing after the value, stop.
    if ((starts_with(s, "--") && !has_eq && !takes_no_value(flags, std::string_view(s).substr(2))) ||
        (starts_with(s, "-") && !starts_with(s, "--") && !has_eq && s.size() == 2 &&
         !short_takes_no_value(flags, std::string_view(s).substr(1)))) {
      // `i` now points at the value. For ["--name", "x"], one word remains, so the scan stops with
      // no command words; for ["--name", "x", "sub"], "x" is skipped and "sub" is kept.
      if (in.size() - i <= 1) break;
      ++i;
      continue;
    }
    // Other dash words (booleans, `--x=y`, combined shorts) are dropped; empty words are dropped
    // too.
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// `args` without the first `word` that is not a flag's value.
Args args_minus_first(const Args& args, const std::string& word, const std::vector<Flag*>& flags) {
  // Works on a copy and removes only the first matching word outside flag values, so a later
  // repeat of the same word stays as an argument.
  Args out = args;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string& s = out[i];
    if (s == "--") break;
    bool has_eq = s.find('=') != std::string::npos;
    if (starts_with(s, "--") && !has_eq && !takes_no_value(flags, std::string_view(s).substr(2))) {
      ++i;
      continue;
    }
    if (starts_with(s, "-") && !starts_with(s, "--") && !has_eq && s.size() == 2 &&
        !short_takes_no_value(flags, std::string_view(s).substr(1))) {
      ++i;
      continue;
    }
    if (s == word) {
      out.erase(out.begin() + static_cast<long>(i));
      break;
    }
  }
  return out;
}

size_t levenshtein(const std::string& a, const std::string& b) {
  // Two rolling rows instead of a full table; "tset" against "test" costs two substitutions, so
  // the distance is 2.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

qov::Result<std::pair<Command*, Args>> Command::find(const Args& args) {
  Command* c = this;
  Args rest = args;
  for (;;) {
    // Flags are recomputed at each level, since a deeper command may add persistent flags that
    // change which words are values.
    Args words = strip_flags(rest, c->merged_flags());
    if (words.empty()) break;
    Command* next = c->find_child(words[0]);
    if (!next) break;
    // The matched subcommand word is removed and every other word stays, so flags given before the
    // subcommand name still reach `parse_flags`.
    rest = args_minus_first(rest, words[0], c->merged_flags());
    c = next;
  }
  // Without an argument check of its own, the root refuses words that name no subcommand.
  if (!c->spec_.args && !c->parent_ && !c->children_.empty()) {
    Args words = strip_flags(rest, c->merged_flags());
    if (!words.empty()) {
      std::string msg = "unknown command " + quote(words[0]) + " for " + quote(c->path());
      std::vector<std::string> suggestions;
      std::string typed = ascii::lower(words[0]);
      for (Command* sub : c->commands()) {
        if (!sub->available()) continue;
        std::string n = ascii::lower(sub->name());
        // Matching ignores case: "tset" is suggested as "test" (distance 2), and "te" matches any
        // name that starts with "te".
        if (levenshtein(typed, n) <= 2 || starts_with(n, typed)) suggestions.push_back(sub->name());
      }
      if (!suggestions.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (auto& s : suggestions) msg += "\t" + s + "\n";
      }
      return qov::Error(msg);
    }
  }
  // The remaining words still include flags; `parse_flags` handles them next.
  return std::make_pair(c, rest);
}

// ---- parsing flags -----------------------------------------------------------------------------------------------

qov::Status Command::parse_flags(const Args& args, Args& positional) {
  // Merged flags, so an ancestor's persistent flag is accepted anywhere below it.
  std::vector<Flag*> flags = merged_flags();
  auto by_name = [&](std::string_view n) -> Flag* {
    for (Flag* f : flags) {
      if (f->name() == n) return f;
    }
    return nullptr;
  };
  auto by_short = [&](char c) -> Flag* {
    for (Flag* f : flags) {
      if (f->spec().shorthand.size() == 1 && f->spec().shorthand[0] == c) return f;
    }
    return nullptr;
  };
  auto set = [&](Flag* f, const std::string& value) -> qov::Status {
    if (auto s = f->set(value); !s) {
      std::string shown = f->spec().shorthand.empty() ? "--" + f->name()
                                                      : "-" + f->spec().shorthand + ", --" + f->name();
      return qov::Error("invalid argument " + quote(value) + " for " + quote(shown) + " flag: " +
                        s.error().message());
    }
    return {};
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    // A lone "-" and any word without a leading dash are positional, so flags and arguments can be
    // mixed in any order.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--": the rest are arguments
        positional.insert(positional.end(), args.begin() + static_cast<long>(i), args.end());
        return {};
      }
      std::string body = s.substr(2);
      // Rejects forms like `---x` and `--=x`.
      if (body[0] == '-' || body[0] == '=') return qov::Error("bad flag syntax: " + s);
      auto eq = body.find('=');
      std::string fname = body.substr(0, eq);
      Flag* f = by_name(fname);
      if (!f) return qov::Error("unknown flag: --" + fname);
      if (eq != std::string::npos) {
        if (auto st = set(f, body.substr(eq + 1)); !st) return st;
      } else if (f->takes_no_value()) {
        if (auto st = set(f, "true"); !st) return st;
      } else if (i < args.size()) {
        if (auto st = set(f, args[i++]); !st) return st;
      } else {
        return qov::Error("flag needs an argument: " + s);
      }
      continue;
    }
    // One or more short flags: -a, -abc, -n5, -n=5, -n 5.
    std::string shorts = s.substr(1);
    size_t k = 0;
    while (k < shorts.size()) {
      char c = shorts[k];
      Flag* f = by_short(c);
      if (!f) {
        return qov::Error(std::string("unknown shorthand flag: '") + c + "' in -" + shorts);
      }
      std::string rest = shorts.substr(k + 1);
      if (!rest.empty() && rest[0] == '=') {
        if (auto st = set(f, rest.substr(1)); !st) return st;
        // Everything after `=` is the value, so the remaining letters are not read as flags.
        k = shorts.size();
      } else if (f->takes_no_value()) {
        if (auto st = set(f, "true"); !st) return st;
        ++k;
      } else if (!rest.empty()) {
        if (auto st = set(f, rest); !st) return st;
        k = shorts.size();
      } else if (i < args.size()) {
        if (auto st = set(f, args[i++]); !st) return st;
        k = shorts.size();
      } else {
        return qov::Error(std::string("flag needs an argument: '") + c + "' in -" + shorts);
      }
    }
  }
  return {};
}

// ---- running -----------------------------------------------------------------------------------------------------

qov::Status Command::run_hooks(const Args& args) {
  Command& r = root();
  // The root's initializers run on every run, before the argument check.
  for (auto& init : r.initializers_) init();

  if (spec_.args) {
    if (auto s = spec_.args(*this, args); !s) return s;
  }
  // (the root's check for unknown words happened while finding the command)

  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->spec_.persistent_pre_run) {
      if (auto s = c->spec_.persistent_pre_run(*this, args); !s) return s;
      break;
    }
  }
  if (spec_.pre_run) {
    if (auto s = spec_.pre_run(*this, args); !s) return s;
  }

  std::vector<std::string> missing;
  std::vector<Flag*> all = merged_flags();
  // Sorted by name so the message lists missing flags in a stable order: `required flag(s) "a",
  // "b" not set`.
  std::sort(all.begin(), all.end(), [](Flag* a, Flag* b) { return a->name() < b->name(); });
  for (Flag* f : all) {
    if (f->spec().required && !f->changed()) missing.push_back(f->name());
  }
  if (!missing.empty()) {
    std::string joined;
    for (size_t i = 0; i < missing.size(); ++i) joined += (i ? "\", \"" : "") + missing[i];
    return qov::Error("required flag(s) \"" + joined + "\" not set");
  }

  // `execute` reaches here only after `runnable()` is true; a failing run skips every post-run
  // hook.
  if (auto s = spec_.run(*this, args); !s) return s;

  if (spec_.post_run) {
    if (auto s = spec_.post_run(*this, args); !s) return s;
  }
  // As with pre-run, only the nearest persistent post-run hook runs.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->spec_.persistent_post_run) {
      if (auto s = c->spec_.persistent_post_run(*this, args); !s) return s;
      break;
    }
  }
  return {};
}

Outcome Command::execute(const Args& args) {
  ensure_help_command();
  // Resetting before parsing lets one tree run `execute` many times in one process with each run
  // starting from defaults.
  reset_flags();
  Outcome out;
  auto found = find(args);
  if (!found) {  // no command: the arguments name none
    out.error = found.error();
    return out;
  }
  Command* c = found->first;
  out.command = c;
  // The help flag is added before parsing so that `--help` and `-h` parse instead of being
  // unknown.
  c->init_default_flags();

  Args positional;
  // With flag parsing off every word goes to the command as is, and the help and version checks
  // below are skipped.
  if (c->spec_.disable_flag_parsing) {
    positional = found->second;
  } else if (auto s = c->parse_flags(found->second, positional); !s) {
    Command& r = root();
    // A root-level handler may replace the parse error text; without one the error is returned as
    // it is.
    out.error = r.flag_error_ ? r.flag_error_(*c, s.error()) : s.error();
    return out;
  }
  if (!c->spec_.disable_flag_parsing && c->GetBool("help")) {
    std::fputs(c->help_text().c_str(), stdout);
    return out;
  }
  if (!c->spec_.disable_flag_parsing && !c->spec_.version.empty() && c->GetBool("version")) {
    std::fputs(c->version_text().c_str(), stdout);
    return out;
  }
  // A command with nothing to run shows its help and ends with no error.
  if (!c->runnable()) {
    std::fputs(c->help_text().c_str(), stdout);
    return out;
  }
  // A hook that throws ends as the command's error, so the caller still reports it (and JSON mode still prints
  // its envelope) instead of the process dying with its output redirected.
  qov::Status s;
  try {
    s = c->run_hooks(positional);
  } catch (const std::exception& e) {
    s = qov::Error(std::string("internal error: ") + e.what());
  }
  if (!s) {
    // The help sentinel ends as help text and no error, even though a hook failed.
    if (s.error().is(errHelp())) {
      std::fputs(c->help_text().c_str(), stdout);
      return out;
    }
    out.error = s.error();
  }
  return out;
}

// ---- help ----------------------------------------------------------------------------------------------------------

std::string Command::version_text() const { return name() + " version " + spec_.version + "\n"; }

std::string Command::use_line() const {
  // " [flags]" is appended only when the use text lacks it and at least one visible flag is
  // reachable.
  std::string line = parent_ ? parent_->path() + " " + spec_.use : spec_.use;
  if (line.find("[flags]") == std::string::npos) {
    bool any = false;
    for (Flag* f : const_cast<Command*>(this)->merged_flags()) {
      if (!f->spec().hidden) any = true;
    }
    if (any) line += " [flags]";
  }
  return line;
}

int Command::name_padding() const {
  // Rows of one group of siblings share one width: the widest sibling name, or 11 when all names
  // are shorter.
  const size_t min_padding = 11;
  size_t n = parent_ ? parent_->max_name_len_ : 0;
  return static_cast<int>(std::max(n, min_padding));
}

std::string Command::flag_usages(const std::vector<Flag*>& list_in) const {
  std::vector<Flag*> list;
  for (Flag* f : list_in) {
    if (!f->spec().hidden) list.push_back(f);
  }
  std::sort(list.begin(), list.end(), [](Flag* a, Flag* b) { return a->name() < b->name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxlen = 0;
  for (Flag* f : list) {
    // Without a shorthand, six spaces stand where "  -c, " would be, so the long names line up.
    std::string line = f->spec().shorthand.empty() ? "      --" + f->name()
                                                    : "  -" + f->spec().shorthand + ", --" + f->name();
    std::string usage = f->spec().usage;
    std::string varname = f->type_word();
    // A `word` in back-quotes names the value.
    auto b1 = usage.find('`');
    if (b1 != std::string::npos) {
      auto b2 = usage.find('`', b1 + 1);
      if (b2 != std::string::npos) {
        varname = usage.substr(b1 + 1, b2 - b1 - 1);
        usage = usage.substr(0, b1) + varname + usage.substr(b2 + 1);
      }
    }
    if (!varname.empty()) line += " " + varname;
    maxlen = std::max(maxlen, line.size() + 1);
    std::string def = f->default_text();
    // Zero defaults are left out of the usage; a string default is shown quoted and others as
    // plain text.
    bool zero = false;
    switch (f->type()) {
      case FlagType::Bool: zero = def == "false"; break;
      case FlagType::String: zero = def.empty(); break;
      case FlagType::Int:
      case FlagType::Int64:
      case FlagType::Float64: zero = def == "0"; break;
      case FlagType::Strings:
      case FlagType::StringArray: zero = def == "[]"; break;
      case FlagType::Duration: zero = def == "0s"; break;
    }
    if (!zero) usage += f->type() == FlagType::String ? " (default " + quote(def) + ")" : " (default " + def + ")";
    lines.emplace_back(line, usage);
  }
  std::string out;
  for (auto& [prefix, usage] : lines) {
    std::string u = usage;
    // Usage text starts at column `maxlen + 2` (prefix, padding, two spaces), so continuation
    // lines are indented by the same amount; `pos` skips past each inserted indent.
    std::string indent = "\n" + std::string(maxlen + 2, ' ');
    for (size_t pos = 0; (pos = u.find('\n', pos)) != std::string::npos; pos += indent.size()) {
      u.replace(pos, 1, indent);
    }
    out += prefix + " " + std::string(maxlen - prefix.size(), ' ') + " " + u + "\n";
  }
  return out;
}

std::string Command::usage_text() {
  // Only the root adds the help subcommand here; other commands get it only through `execute` on
  // themselves.
  if (!parent_) ensure_help_command();
  init_default_flags();
  std::string o = "Usage:";
  bool has_available = std::any_of(children_.begin(), children_.end(), [](auto& c) { return c->available(); });
  if (runnable()) o += "\n  " + use_line();
  if (has_available) o += "\n  " + path() + " [command]";
  if (!spec_.aliases.empty()) {
    o += "\n\nAliases:\n  " + name();
    for (auto& a : spec_.aliases) o += ", " + a;
  }
  if (!spec_.example.empty()) o += "\n\nExamples:\n" + spec_.example;
  if (has_available) {
    std::vector<Command*> cmds = commands();
    // The help command is not `available`, so it is listed explicitly here.
    auto listed = [&](Command* c) { return c->available() || c == help_command_; };
    auto row = [&](Command* c) { return "\n  " + rpad(c->name(), static_cast<size_t>(c->name_padding())) + " " + c->spec_.short_help; };
    // Without groups there is one alphabetical list; with groups each title lists its members in
    // group order, and commands with no group fall under "Additional Commands".
    if (groups_.empty()) {
      o += "\n\nAvailable Commands:";
      for (Command* c : cmds) {
        if (listed(c)) o += row(c);
      }
    } else {
      for (const Group& g : groups_) {
        o += "\n\n" + g.title;
        for (Command* c : cmds) {
          if (listed(c) && c->spec_.group == g.id) o += row(c);
        }
      }
      bool all_grouped = true;
      for (Command* c : cmds) {
        if (listed(c) && c->spec_.group.empty()) all_grouped = false;
      }
      if (!all_grouped) {
        o += "\n\nAdditional Commands:";
        for (Command* c : cmds) {
          if (listed(c) && c->spec_.group.empty()) o += row(c);
        }
      }
    }
  }
  std::string local = flag_usages(local_and_own_persistent());
  if (!local.empty()) o += "\n\nFlags:\n" + trim_trailing_space(local);
  std::string inherited = flag_usages(inherited_flags());
  if (!inherited.empty()) o += "\n\nGlobal Flags:\n" + trim_trailing_space(inherited);
  // Commands that only carry help text.
  std::string topics;
  for (Command* c : commands()) {
    // Help-only topics: children that cannot run, have nothing available beneath them and are not
    // hidden; the width is the longest path among all children.
    if (!c->runnable() && !c->available() && !c->spec_.hidden && c != help_command_) {
      size_t pad = 0;
      for (Command* d : commands()) pad = std::max(pad, d->path().size());
      topics += "\n  " + rpad(c->path(), pad) + " " + c->spec_.short_help;
    }
  }
  if (!topics.empty()) o += "\n\nAdditional help topics:" + topics;
  if (has_available) o += "\n\nUse \"" + path() + " [command] --help\" for more information about a command.";
  o += "\n";
  return o;
}

std::string Command::help_text() {
  std::string o;
  // The long help is preferred; trailing whitespace is trimmed so exactly one blank line separates
  // it from the usage.
  std::string head = !spec_.long_help.empty() ? spec_.long_help : spec_.short_help;
  head = trim_trailing_space(head);
  if (!head.empty()) o += head + "\n\n";
  bool has_sub = !children_.empty();
  // Usage is added only for a runnable command or one with children; a plain help topic shows its
  // text alone.
  if (runnable() || has_sub) o += usage_text();
  return o;
}

}  // namespace qov::cmd
