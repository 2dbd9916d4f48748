// The chat's server routes one call at a time: `assistant` (run a turn and follow it, list runs, show one run's
// transcript, route a prompt, the catalog, session control), `approvals` (list, allow, deny approval cards) and
// `readiness` (what each module needs before it can work). `assistant ask` follows its run with a renderer of its
// own; an approval is always one decision by a person, never given in bulk.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/command.h"
#include "cmd/prompter.h"
#include "internal/api/client.h"
#include "internal/api/projects.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::cmd {

// Reads one line of standard input for a y/N question; nothing at the end of the input.
using LineReader = std::function<std::optional<std::string>()>;
// One line of the process's standard input.
std::optional<std::string> readStdinLine();
// A y/N answer: yes only for "y" (any case, blanks around it ignored); "yes" is a no.
bool yesAnswer(const std::optional<std::string>& line);

// Draws the events of one run as lines, and answers its approval cards and the agent's permission requests.
struct EventRenderer {
  EventRenderer(api::Client c, Output& o, Output& e) : client(std::move(c)), out(o), err(e) {}
  api::Client client;
  Output& out;
  Output& err;  // the error line of an "error" event
  LineReader readLine = readStdinLine;
  // A transcript shown again: an agent's permission request is shown but never answered (the run may still be
  // live, and an answer would decide a request that a person has not seen).
  bool replay = false;
  // The session of the last run_started event, for a permission request that names none.
  std::string lastSession;
  // In a transcript: the approvals that a later "approval_resolved" event answered, id -> its status.
  std::map<std::string, std::string> answered;

  Status renderEvent(const Json& event, std::string_view mode);
  Status handleApproval(const Json& event, std::string_view mode);
};

// POST of the answer to one approval card; prints "    → <status>". A failed call prints nothing.
Status resolveApproval(const api::Client& client, Output& out, std::string_view approvalID, bool allow);
// Prints the card that a turn answered with instead of running.
void explainTurn(Output& out, const Json& answer);
// The readiness address for the flags: /assistant/readiness with a module, else the requirements (the tool is then
// dropped); the query keys in alphabetical order.
std::string readinessPath(std::string_view module, std::string_view tool, std::string_view lang);
// The body of POST /assistant/turns for `assistant ask`.
Json assistantTurnBody(std::string_view prompt, std::string_view provider, std::string_view model,
                       std::string_view module, std::string_view project, std::string_view session,
                       std::string_view lang);

// `approvals allow` and `approvals deny`.
Spec approvalVerb(std::string_view verb, bool allow);

void addAssistantCommands(Command& root);
void addApprovalsCommands(Command& root);
void addReadinessCommand(Command& root);

// The project's checkpoints, newest first, one line each ("  No checkpoints yet." without any); and the result of
// a restore. Shared by `qov assistant checkpoints|undo` and the chat's /undo.
void printCheckpoints(Output& out, const std::vector<api::SafeEditCheckpoint>& list);
void printRestore(Output& out, const api::SafeEditRestoreResult& result);

}  // namespace qov::cmd
