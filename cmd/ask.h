// One chat turn for scripts: `qov ask <message>` runs the chat's own turn and turns its outcome into an exit code
// (0 done, 1 failed, 2 a card, 3 an approval left waiting) and, under --json, the envelope's result.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cmd/chat.h"
#include "cmd/command.h"
#include "lib/error.h"

namespace qov::cmd {

// The flags of `ask`.
struct AskOptions {
  std::string provider{};
  std::string model{};
  std::string project{};
  std::string game{};
  std::string module{};
  std::string approve{};  // empty: ask on a terminal without --json, else deny
  bool go = false;
};

// Provider and model of the turn: a model "provider/model" names both (whatever --provider says); otherwise the
// provider is the flag's, else the saved one, else "claude", and the saved model counts only when no provider
// was given on the command line.
std::pair<std::string, std::string> splitModel(std::string_view flagProvider, std::string_view flagModel,
                                               std::string_view savedProvider, std::string_view savedModel);

// The approval mode when --approve is not given.
std::string defaultAskApproval(bool terminal, bool json);

// Runs `ask` on a chat session made by the caller: selects the project, loads the saved setup, runs the turn
// (and, with --go, the one answer to a card), sets the JSON result and returns the exit error, if any.
Status askWith(chatState& chat, const AskOptions& opts, std::string_view message, std::string_view mode);

// The exit error for a turn's outcome (none for a finished or stopped run without waiting approvals).
Status askExit(const turnOutcome& outcome);

void addAskCommand(Command& root);

}  // namespace qov::cmd
