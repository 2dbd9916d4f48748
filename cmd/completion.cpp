// Shell completion: `qov completion bash|zsh|fish` prints a script that asks the hidden `qov __complete` for
// the candidates of the word being typed (subcommand names, or flag names after a "-").
#include <cstdio>
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"

namespace qov::cmd {
namespace {

// The bash script passes the words after "qov" up to and including the one being typed, and splits
// the reply on newlines so each output line becomes one candidate.
const char* kBash = R"(# bash completion for qov
_qov_complete() {
  local IFS=$'\n'
  COMPREPLY=( $(qov __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null) )
}
complete -o default -F _qov_complete qov
)";

// words[2,CURRENT] drops the program name and keeps the word under the cursor, and (@f) splits the
// reply into one candidate per line.
const char* kZsh = R"(#compdef qov
# zsh completion for qov
_qov() {
  local -a candidates
  candidates=("${(@f)$(qov __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
  compadd -- $candidates
}
compdef _qov qov
)";

// fish passes the finished tokens without the program name, then the current token, which may be
// empty, so the last argument is always the partial word.
const char* kFish = R"(# fish completion for qov
complete -c qov -f -a '(qov __complete (commandline -opc)[2..-1] (commandline -ct) 2>/dev/null)'
)";

// The lambda captures only the pointer, which stays valid because each script is a string literal.
RunFunc printer(const char* script) {
  return [script](Command&, const Args&) -> qov::Status {
    std::fputs(script, stdout);
    return {};
  };
}

}  // namespace

// The candidates for the last word of `words` (the words typed after "qov", the last one possibly empty).
std::string completionCandidates(Command& root, const Args& words) {
  // The last word is the partial one, and the rest name the command; with no words both stay empty
  // and the root's subcommands are listed.
  Args typed = words;
  std::string partial;
  if (!typed.empty()) {
    partial = typed.back();
    typed.pop_back();
  }
  Command* at = &root;
  // If the typed words name no command, completion falls back to the root's subcommands.
  auto found = root.find(typed);
  if (found) at = found->first;
  std::string out;
  if (!partial.empty() && partial[0] == '-') {
    at->ensure_help_command();
    for (const std::string& name : at->flag_names()) {
      std::string word = "--" + name;
      // rfind at position 0 is a prefix test: "-" matches every listed flag, "--a" keeps "--all",
      // and "-a" matches none because only long forms are offered.
      if (word.rfind(partial, 0) == 0) out += word + "\n";
    }
    return out;
  }
  for (Command* c : at->commands()) {
    // Hidden commands are skipped, which keeps __complete itself out of the list.
    if (!c->available()) continue;
    if (c->name().rfind(partial, 0) == 0) out += c->name() + "\n";
  }
  return out;
}

void addCompletionCommand(Command& root) {
  Command& completion = root.add({
      .use = "completion",
      .short_help = "Generate the autocompletion script for the specified shell",
      .long_help = "Generate the autocompletion script for qov for the specified shell.\n"
                   "See each sub-command's help for details on how to use the generated script.\n",
      .args = NoArgs,
  });
  completion.add({
      .use = "bash",
      .short_help = "Generate the autocompletion script for bash",
      .long_help = "Generate the autocompletion script for the bash shell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\tsource <(qov completion bash)\n",
      .args = NoArgs,
      .run = printer(kBash),
  });
  completion.add({
      .use = "zsh",
      .short_help = "Generate the autocompletion script for zsh",
      .long_help = "Generate the autocompletion script for the zsh shell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\tsource <(qov completion zsh)\n",
      .args = NoArgs,
      .run = printer(kZsh),
  });
  completion.add({
      .use = "fish",
      .short_help = "Generate the autocompletion script for fish",
      .long_help = "Generate the autocompletion script for the fish shell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\tqov completion fish | source\n",
      .args = NoArgs,
      .run = printer(kFish),
  });
  // Flag parsing is off so that a partial word like "--al" reaches the run step instead of being
  // parsed as a flag of __complete.
  root.add({
      .use = "__complete",
      .short_help = "Complete a command line (used by the completion scripts)",
      .hidden = true,
      .disable_flag_parsing = true,
      .run = [](Command& c, const Args& args) -> qov::Status {
        std::string out = completionCandidates(c.root(), args);
        std::fputs(out.c_str(), stdout);
        return {};
      },
  });
}

}  // namespace qov::cmd
