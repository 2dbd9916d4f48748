// The terminal chat: `qov` with no subcommand, or `qov chat`.
//
// One chatState lives for the whole session. It reads lines through its Prompter, hands slash commands to `slash`,
// and turns every other line into one turn: a POST of /assistant/turns on the slow client, then the run's event
// stream drawn as plain lines (progress words, the answer, previews, problems, approvals) until run_finished. A turn
// that the server does not start comes back as a card (cmd/chat_cards.cpp). The one-shot `ask` command runs the same
// turn with its own approval mode and reads the turnOutcome.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/command.h"
#include "cmd/prompter.h"
#include "internal/api/client.h"
#include "internal/repl/commands.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::cmd {

// The result of one turn. JSON keys as in to_json; every key but `status` is left out when empty.
struct turnOutcome {
  std::string Status;  // error, card, handoff, finished, stopped or failed
  std::string RunStatus;
  std::string Card;
  std::string RunID;
  std::string SessionID;
  std::string Module;
  std::string Provider;
  std::string Model;
  std::string Text;
  std::vector<std::string> Progress;
  std::vector<std::string> Previews;
  std::vector<std::string> Files;
  std::vector<std::string> Pending;
  std::string Error;
  std::string Duration;

  Json to_json() const;
};

// The titles of the card kinds.
const std::vector<std::pair<std::string, std::string>>& cardTitles();
// The title of a kind: its row, else the kind with every "_" made a blank.
std::string cardTitle(std::string_view kind);

struct chatState {
  api::Client client;             // ordinary calls, 15 s
  api::Client slow;               // turns and /place, 600 s
  std::string ws;                 // WebSocket base
  Prompter* in = nullptr;
  Output* out = nullptr;
  bool details = false;
  std::string provider;
  std::string model;
  std::string runMode;
  int64_t projectSeq = 0;
  std::string projectName;
  std::string game;
  std::string session;
  std::string crewPlanID;
  std::string lastPrompt;
  std::optional<Json> lastCard;
  std::string runID;
  std::vector<std::string> previews;
  std::vector<std::string> files;
  std::string lastLine;
  std::string placeRun;

  // The root of the command tree, for lines that name a program command (none: no line is one).
  Command* root = nullptr;

  chatState(api::Client client, api::Client slow, std::string ws, Prompter& in, Output& out);

  // ---- session
  void start();
  // Reads and handles lines until /quit, the end of the input or a read failure (returned).
  Status loop();
  void loadSetup();
  void saveSetup();
  Status useProject(std::string_view name);
  bool ask(std::string_view question);
  void show(std::string_view prefix, std::string_view text);
  bool terminalLine(std::string_view line);
  // The prompt shown before each line.
  std::string promptText() const;

  // ---- turns
  void turn(std::string_view prompt, const Json& extra);
  Json turnBody(std::string_view prompt, const Json& extra) const;
  turnOutcome runTurn(std::string_view prompt, const Json& extra, std::string_view mode);
  turnOutcome follow(std::string_view runID, std::string_view mode);
  // Draws one run event into the outcome; true for run_finished.
  bool draw(const Json& event, std::string_view mode, turnOutcome& outcome);
  void addFiles(const Json& list);

  // ---- cards and approvals
  turnOutcome card(const Json& answer);
  void connectAI(std::string_view reason);
  std::vector<std::string> readyModels();
  bool qovApproval(const Json& event, std::string_view mode);
  bool resolve(std::string_view approvalID, bool allow);
  bool resolveChoice(std::string_view approvalID, bool allow, std::string_view choice);
  void providerPermission(const Json& event, std::string_view mode);

  // ---- slash commands: true for /quit
  bool slash(const repl::ParsedLine& line);
  Status cmdModel(const std::vector<std::string>& args);
  Status cmdProject(const std::string& sub, const std::vector<std::string>& args);
  Status cmdUndo(const std::string& id);
  Status cmdPipeline(const std::string& sub, const std::vector<std::string>& args);
  Status cmdGame(const std::string& sub, const std::vector<std::string>& args, const std::string& rest);
  Status cmdApproval(bool allow, const std::string& id, const std::string& choice);
  Status cmdOpen(const std::string& rest);
  Status cmdPlace();
  void cmdStatus();
  // The spend approval of a paid game step.
  bool approvePaid(const std::string& message);
  // /team: the listing, and Team mode with its preset, its Coder and its log.
  Status cmdTeam(const std::string& sub, const std::vector<std::string>& args);
  Status cmdTeamMode(const std::string& sub, const std::vector<std::string>& args);

  // How long /setup fix waits for each tool's install.
  std::chrono::milliseconds installWait{std::chrono::minutes(45)};

 private:
  void progress(const std::string& words, turnOutcome& outcome);
  void drawTool(const Json& event, turnOutcome& outcome);
  bool signInNoted_ = false;
  size_t filesAtStart_ = 0;
  std::vector<std::string> texts_;
  bool finished_ = false;
};

// The chat session of `qov` and `qov chat`.
Status runChat(Command& c, const Args& args);

// The problem text of an error event: message, then the hint; the detail in parentheses without a hint, or with
// one while QOV_DEBUG is 1.
std::string eventProblem(const Json& event);
// One readable sentence for a failed call, masked.
std::string friendlyErr(const Error& err);

// The extra keys of the turn that answers a card with the user's words (empty words: Qov's own picks).
Result<Json> goExtra(const Json& card, std::string_view words);
// Qov's picks of a choices card: each group's id to its picked option (a list for a "multi" group).
Json picksOf(const Json& card);
// Adds the user's words ("2 a wedding site; 3 + we also sell coffee") to the picks.
Status choiceWords(const Json& card, Json& picks, std::string_view words);

// How a target of /open is shown: an address whole, a file by its last path element.
std::string shownTarget(std::string_view target);
// The texts that are not blank, in order and unchanged.
std::vector<std::string> nonEmpty(const std::vector<std::string>& texts);

// The `chat` command.
void addChatCommand(Command& root);

}  // namespace qov::cmd
