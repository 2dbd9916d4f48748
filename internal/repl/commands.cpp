/*
 * Defines the chat's slash commands and the text handling around them: parsing a typed line,
 * resolving a command name, tab completion and the help screens. The command table is built once
 * on first use by merging the per-command rows with the group and example map. Every other
 * function reads that one table, so a command's place in buildTable is its place in Help within
 * its group. Parse splits a line into name, rest and arguments. Resolve turns a name, alias or
 * unambiguous prefix into its Command. Complete and TabComplete offer command names and then one
 * level of subcommands.
 */
#include "internal/repl/commands.h"

#include <algorithm>
#include <map>

#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::repl {

namespace {

// Help group and example of each command; `ready` and `update` have neither.
const std::map<std::string, std::pair<std::string, std::string>>& groupsAndExamples() {
  // A command missing here keeps an empty group and example: Help lists it under "More", and
  // HelpFor prints no example line.
  static const std::map<std::string, std::pair<std::string, std::string>> m = {
      {"help", {"Help and leave", "/help    /help project"}},
      {"model", {"Projects and models", "/model claude/sonnet    /model codex    /model   (list them)"}},
      {"project", {"Projects and models", "/project new bakery    /project use 2    /project list"}},
      {"team", {"Projects and models", "/team"}},
      {"pipeline", {"Projects and models", "/pipeline list    /pipeline start launch"}},
      {"game", {"Projects and models", "/game use fox    /game idea a fox in a forest    /game run --all"}},
      {"keys", {"Keys and setup", "/keys    /keys set claude   (paste the key; it stays hidden)"}},
      {"setup", {"Keys and setup", "/setup    /setup fix"}},
      {"status", {"Keys and setup", "/status"}},
      {"feedback", {"Help and leave", "/feedback bug the preview stays blank after a build"}},
      {"approve", {"Build", "/approve   (the newest card)   /approve a1b2"}},
      {"deny", {"Build", "/deny"}},
      {"go", {"Build", "/go        (or /go web, /go game: answer the card with that pick)"}},
      {"stop", {"Build", "/stop"}},
      {"undo", {"Build", "/undo    /undo cp-1a2b   (list the project's checkpoints, or go back to one)"}},
      {"open", {"Build", "/open 1    (the first preview or file the last turn made)"}},
      {"ui", {"Keys and setup", "/ui"}},
      {"place", {"Build", "/place"}},
      {"details", {"Build", "/details on"}},
      {"new", {"Build", "/new"}},
      {"quit", {"Help and leave", "/quit"}},
  };
  return m;
}

std::vector<Command> buildTable() {
  // Each row gives name, aliases, usage, summary and subcommands, with group and example left
  // empty for the loop below to fill.
  std::vector<Command> t = {
      {"help", {"h", "?"}, "/help [command]", "What you can type here", {}, "", ""},
      {"model", {"models", "m"}, "/model [provider[/model]]",
       "List the models, or pick one (claude/opus, codex/astra, qov)", {}, "", ""},
      {"project", {"projects", "p"}, "/project [list | use <name or #> | new <name> | none]",
       "Pick the project the chat works on", {"list", "use", "new", "none"}, "", ""},
      {"team", {"teams"}, "/team [list | show | mode on|off | preset <free|economy|balanced|best> | coder <model> | log]",
       "The project's team; Team mode: a strong Lead plans and checks, a cheaper Coder writes the code",
       {"list", "show", "mode", "preset", "coder", "log"}, "", ""},
      {"pipeline", {"pipelines", "pl"}, "/pipeline [list | start <template> | status [run] | resume <run> | stop <run>]",
       "Module pipelines: ready templates, runs and their stages", {"list", "start", "status", "resume", "stop"}, "", ""},
      {"game", {"g"}, "/game [list | use <name> | pipeline | template <name> | idea <text> | run [step] [--all] | next]",
       "The game pipeline: automatic steps run here, paid steps ask first",
       {"list", "use", "pipeline", "template", "idea", "run", "next"}, "", ""},
      {"keys", {"key"}, "/keys [set <name>]", "Which keys are set (never their values); set one with hidden input",
       {"set"}, "", ""},
      {"setup", {}, "/setup [fix [component ...]]", "Check the tools Qov needs; fix installs them", {"fix"}, "", ""},
      {"ready", {}, "/ready [start [package ...] | pause | resume]",
       "The big packages and how far their background downloads are (qov ready)", {"start", "pause", "resume"}, "", ""},
      {"update", {}, "/update", "Install the newest qov command and server (qov update)", {}, "", ""},
      {"status", {"st"}, "/status", "Server, providers, project and model in use", {}, "", ""},
      {"feedback", {"bug"}, "/feedback [bug | feature] <what happened>",
       "Send feedback to the Qov team (the app's Send Feedback)", {"bug", "feature"}, "", ""},
      {"approve", {"allow", "yes"}, "/approve [id] [choice]",
       "Allow a pending approval card (a Team card: with its choice, lead, retry or more)", {}, "", ""},
      {"deny", {"no"}, "/deny [id]", "Deny a pending approval card", {}, "", ""},
      {"go", {}, "/go", "Answer the last card with Qov's own picks and run the turn", {}, "", ""},
      {"stop", {}, "/stop", "Stop the running turn", {}, "", ""},
      {"undo", {}, "/undo [checkpoint]", "List the project's checkpoints, or put the project back as one had it", {},
       "", ""},
      {"open", {}, "/open [number | url]", "Open a preview or a file the last turn made", {}, "", ""},
      {"ui", {}, "/ui", "Open Qov's web screens, or list the preview addresses", {}, "", ""},
      {"place", {}, "/place", "Put the game the last turn left in its work folder into the game's folder", {}, "", ""},
      {"details", {}, "/details [on | off]", "Show each tool step, not only the plain progress line", {"on", "off"}, "",
       ""},
      {"new", {"clear"}, "/new", "Start a new conversation", {}, "", ""},
      {"quit", {"exit", "q"}, "/quit", "Leave the chat", {}, "", ""},
  };
  const auto& extra = groupsAndExamples();
  // Merges by command name; a map entry with no matching row would be ignored.
  for (auto& c : t) {
    auto it = extra.find(c.Name);
    if (it == extra.end()) continue;
    c.Group = it->second.first;
    c.Example = it->second.second;
  }
  return t;
}

// An empty prefix matches every string, so Complete("/") offers all commands.
bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The position of the first blank (space), or npos.
std::size_t firstBlank(std::string_view s) { return s.find(' '); }

}  // namespace

const std::vector<Command>& Commands() {
  // A function-local static, built on the first call and then shared by every caller.
  static const std::vector<Command> table = buildTable();
  return table;
}

const std::vector<std::string>& HelpGroups() {
  // The order of the help sections; a group missing from this list falls into "More".
  static const std::vector<std::string> groups = {"Build", "Projects and models", "Keys and setup", "Help and leave"};
  return groups;
}

ParsedLine Parse(std::string_view line) {
  ParsedLine p;
  p.Text = go::TrimSpace(line);
  const std::string& text = p.Text;
  // A lone "/" and a line starting "//" are plain text. "//help" loses one slash and is sent as
  // the text "/help", not run as a command.
  const bool command = !text.empty() && text[0] == '/' && text != "/" && !hasPrefix(text, "//");
  if (!command) {
    if (hasPrefix(text, "//")) p.Text = text.substr(1);
    return p;
  }
  std::string_view after = std::string_view(text).substr(1);
  // Only a space ends the name; everything after the first space becomes Rest.
  std::size_t blank = firstBlank(after);
  std::string_view name = blank == std::string_view::npos ? after : after.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : after.substr(blank + 1);
  p.IsCommand = true;
  // Lowercased, so "/HELP" and "/help" parse alike.
  p.Name = py::lower(go::TrimSpace(name));
  p.Rest = go::TrimSpace(rest);
  p.Args = SplitArgs(p.Rest);
  return p;
}

// Splits on spaces and tabs. A single or double quote groups words until the same quote comes
// again, and the quote marks are dropped. For example, set "my key" x gives set, my key and x.
// There is no escape character, a quote of the other kind inside is kept literally, and an
// unclosed quote runs to the end.
std::vector<std::string> SplitArgs(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool begun = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      // Setting begun here lets an empty pair of quotes yield an empty word.
      quote = c;
      begun = true;
    } else if (c == ' ' || c == '\t') {
      if (begun) {
        words.push_back(std::move(word));
        word.clear();
        begun = false;
      }
    } else {
      word += c;
      begun = true;
    }
  }
  // Keeps the last word, including one whose quote was never closed.
  if (begun) words.push_back(std::move(word));
  return words;
}

// Exact names and aliases are tried first across the whole table; only then is a unique prefix of
// a command name accepted. Aliases are never prefix-matched. "p" is an exact alias of project, "s"
// matches setup, status and stop and so fails, and "det" resolves to details.
std::pair<Command, bool> Resolve(std::string_view name) {
  const std::string n = py::lower(name);
  // An empty name fails straight away.
  if (n.empty()) return {Command{}, false};
  for (const auto& c : Commands()) {
    if (c.Name == n) return {c, true};
    if (std::find(c.Aliases.begin(), c.Aliases.end(), n) != c.Aliases.end()) return {c, true};
  }
  const Command* only = nullptr;
  for (const auto& c : Commands()) {
    if (!hasPrefix(c.Name, n)) continue;
    // A second prefix match makes the name ambiguous, and it fails at once.
    if (only != nullptr) return {Command{}, false};
    only = &c;
  }
  if (only == nullptr) return {Command{}, false};
  return {*only, true};
}

std::vector<std::string> Complete(std::string_view text) {
  std::vector<std::string> out;
  // Command names are matched lowercase and returned as "/" plus the name, sorted; aliases are not
  // offered.
  if (!hasPrefix(text, "/")) return out;
  std::string_view after = text.substr(1);
  std::size_t blank = firstBlank(after);
  if (blank == std::string_view::npos) {
    const std::string word = py::lower(after);
    for (const auto& c : Commands()) {
      if (hasPrefix(c.Name, word)) out.push_back("/" + c.Name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string_view word = after.substr(0, blank);
  auto [cmd, found] = Resolve(word);
  if (!found) return out;
  // The command word is resolved with Resolve, so aliases and prefixes work here. Suggestions keep
  // the word as typed: "/p u" offers "/p use".
  std::string_view rest = after.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // Once the subcommand word is followed by a space, nothing more is offered.
  if (firstBlank(rest) != std::string_view::npos) return out;
  for (const auto& sub : cmd.Subs) {
    // Subcommands are matched case-sensitively and returned in table order.
    if (hasPrefix(sub, rest)) out.push_back("/" + std::string(word) + " " + sub);
  }
  return out;
}

std::optional<TabEdit> TabComplete(std::string_view line, std::size_t cursor) {
  // Only the text before the cursor is completed; the text after it is kept as it is.
  cursor = std::min(cursor, line.size());
  const std::vector<std::string> all = Complete(line.substr(0, cursor));
  if (all.empty()) return std::nullopt;
  std::string common = all.front();
  // Shrinks common to the longest prefix shared by every suggestion.
  for (const auto& s : all) {
    std::size_t n = 0;
    while (n < common.size() && n < s.size() && common[n] == s[n]) ++n;
    common.resize(n);
  }
  // A single match gets a trailing space, so the next word can be typed at once.
  if (all.size() == 1) common += ' ';
  // Only the lengths are compared. For "/s" at cursor 2, the suggestions /setup, /status and /stop
  // share just "/s", which does not pass the cursor, so nothing changes.
  if (common.empty() || common.size() <= cursor) return std::nullopt;
  TabEdit edit;
  edit.Cursor = common.size();
  // For "/pr" at cursor 3 the line becomes "/project " with the cursor at 9. Because common comes
  // from the suggestion, typed capitals are replaced by the table's case.
  edit.Line = common + std::string(line.substr(cursor));
  return edit;
}

std::string Help() {
  std::string out = "Type a message to talk to Qov, for example: make a one page website for a bakery\n";
  auto section = [&out](const std::string& heading, const std::vector<const Command*>& cmds) {
    if (cmds.empty()) return;
    out += "\n" + heading + "\n";
    for (const Command* c : cmds) {
      // A usage of up to 44 runes is padded to a 44-wide column with the summary beside it. A
      // longer usage gets its own line, and the summary goes on the next line after 47 spaces (2
      // of indent, 44 of column, 1 of gap) so it lines up with the others.
      if (go::RuneCount(c->Usage) <= 44) {
        out += go::Sprintf("  %-44s %s\n", c->Usage, c->Summary);
      } else {
        out += go::Sprintf("  %s\n%47s%s\n", c->Usage, "", c->Summary);
      }
    }
  };
  const auto& groups = HelpGroups();
  for (const auto& g : groups) {
    std::vector<const Command*> cmds;
    for (const auto& c : Commands()) {
      if (c.Group == g) cmds.push_back(&c);
    }
    // The section is skipped when the group has no commands.
    section(g, cmds);
  }
  std::vector<const Command*> more;
  for (const auto& c : Commands()) {
    // Collects the commands whose group is not a help section; with the shown map these are ready
    // and update, whose group is empty.
    if (std::find(groups.begin(), groups.end(), c.Group) == groups.end()) more.push_back(&c);
  }
  section("More", more);
  out += "\n/help <command> shows an example. Tab completes commands. Ctrl+C stops a running turn; Ctrl+D or /quit "
         "leaves.\n";
  return out;
}

std::string HelpFor(const Command& c) {
  // For quit this gives "/quit", "Leave the chat", "Also: /exit, /q" and "Example: /quit", each on
  // its own indented line.
  std::string out = "  " + c.Usage + "\n  " + c.Summary + "\n";
  if (!c.Aliases.empty()) {
    out += "  Also: /";
    for (std::size_t i = 0; i < c.Aliases.size(); ++i) {
      if (i > 0) out += ", /";
      out += c.Aliases[i];
    }
    out += "\n";
  }
  if (!c.Example.empty()) out += "  Example: " + c.Example + "\n";
  return out;
}

}  // namespace qov::repl
