// The chat's vocabulary: the table of slash commands and the small functions that read a typed line.
//
// `Parse` tells a slash command from a message, `SplitArgs` cuts its words (with quotes), `Resolve` turns a typed
// name into a command (name, alias or unique beginning of a name), `Complete` and `TabComplete` serve the Tab key,
// and `Help` / `HelpFor` give the /help texts. Nothing here prints or keeps state besides the table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qov::repl {

// One slash command.
struct Command {
  std::string Name;                  // lower case, without the slash
  std::vector<std::string> Aliases;
  std::string Usage;
  std::string Summary;
  std::vector<std::string> Subs;     // the words that may follow the name, offered by completion
  std::string Group;                 // the help group; empty: listed under "More"
  std::string Example;
};

// The 22 commands, in the order of Help within a group, of Resolve and of the completion of subcommands.
const std::vector<Command>& Commands();

// The help groups in the order Help lists them (the commands without a group follow under "More").
const std::vector<std::string>& HelpGroups();

// A typed line.
struct ParsedLine {
  bool IsCommand = false;
  std::string Name;               // lower case
  std::vector<std::string> Args;
  std::string Rest;
  std::string Text;
};

// The line trimmed; a slash command when it starts with "/" and is neither "/" alone nor starts with "//". A line
// starting with "//" is a message that loses its first slash.
ParsedLine Parse(std::string_view line);

// Words separated by blanks or tabs; double or single quotes group words (and are dropped), "" gives an empty word,
// an unclosed quote runs to the end. There is no escape character.
std::vector<std::string> SplitArgs(std::string_view text);

// The command named (in any case) by its name or an alias, else the only command whose name begins with it.
// found is false for an empty name, no match and several matches.
std::pair<Command, bool> Resolve(std::string_view name);

// Tab completions of the text before the cursor: command names after "/", or the subcommands of a known command.
std::vector<std::string> Complete(std::string_view text);

// The line and cursor after the Tab key.
struct TabEdit {
  std::string Line;
  std::size_t Cursor = 0;  // byte offset
};

// The Tab key on `line` with the cursor at byte `cursor`: the text before the cursor becomes the longest common
// beginning of its completions (plus a blank when there is only one) when that is longer than the cursor position.
// nullopt leaves the key to the line editor.
std::optional<TabEdit> TabComplete(std::string_view line, std::size_t cursor);

// The whole /help text.
std::string Help();
// The help text of one command: usage, summary, aliases and example.
std::string HelpFor(const Command& c);

}  // namespace qov::repl
