// Operations shared by the chat's slash commands and the one-shot commands: module pipelines and a game's
// pipeline, the user's API keys, and the addresses a browser can open. Each prints to the stream it is given,
// takes the server client as an argument and keeps no state between calls. (The tool check and installs live in
// cmd/setup.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/client.h"
#include "lib/error.h"

namespace qov::cmd {

class Prompter;

// Answers yes or no for a paused stage or a stopped step's message. May be empty (no one to ask).
using Approval = std::function<bool(const std::string&)>;

// ---- module pipelines --------------------------------------------------------------------------------------------

// The ready pipelines, the saved ones and the recent runs (projectSeq <= 0: no project).
Status pipelinesList(const api::Client& c, std::ostream& out, int64_t projectSeq);
// Checks the template and starts it: the new run's id. A template that does not validate prints its issues and
// ends with exit code 2.
Result<std::string> pipelineStart(const api::Client& c, std::ostream& out, const std::string& templateID,
                                  int64_t projectSeq);
// Follows the run's events, resuming after each pause that `approve` says yes to (at most 50 times). The status is
// the finished run's status, "waiting_approval", or "" when the stream ended without a finished event; on an error
// the status so far comes with it.
std::pair<std::string, std::optional<Error>> pipelineFollow(const api::Client& c, std::string_view wsBase,
                                                            std::ostream& out, const std::string& runID,
                                                            const Approval& approve);
// One run's stages, or the recent runs when the id is empty.
Status pipelineStatus(const api::Client& c, std::ostream& out, const std::string& runID);

// ---- a game's pipeline -------------------------------------------------------------------------------------------

Status gamePipelineShow(const api::Client& c, std::ostream& out, const std::string& game);
// Runs the game's pipeline (creating it from the template, "platformer_2d" by default, when the game has none):
// "" when every asked step is done, "needs_approval" when a paid step waits, else the server's reason.
Result<std::string> gamePipelineRun(const api::Client& c, std::ostream& out, const std::string& game,
                                    const std::string& templateName, const std::string& idea,
                                    const std::string& step, bool all, const Approval& approve);

// ---- keys --------------------------------------------------------------------------------------------------------

struct KeyRow {
  std::string name, label;
};
// The keys the user can set, in the order they are listed.
const std::vector<KeyRow>& keyTable();
// Which keys are set (never their values) and how each AI is reached. Failures show in their lines.
Status keysShow(const api::Client& c, std::ostream& out);
// One line per AI whose connection the server reports.
std::vector<std::string> aiConnectLines(const api::Client& c);
// Reads the key hidden and hands it to the server; the value is never printed or kept.
Status keysSet(const api::Client& c, std::ostream& out, Prompter& in, const std::string& name);

// ---- what a browser can open -------------------------------------------------------------------------------------

// The preview, deploy and live addresses of the recent runs, in order, repeats included.
std::vector<std::string> uiTargets(const api::Client& c);
// Prints the server's API page and every address known or found (each once, masked); gives the unmasked list.
std::vector<std::string> printUI(const api::Client& c, std::ostream& out, const std::vector<std::string>& known);

}  // namespace qov::cmd
