/*
 * Runs `qov ask`: runAsk assembles a chat session from the backend (its client, a copy of it with
 * a longer timeout, the websocket, a prompter writing to stdout) and passes it to askWith. askWith
 * selects the project, loads the saved setup, settles provider and model with splitModel, runs one
 * turn and, under --go, runs once more when that turn ended on a card. The outcome becomes the
 * JSON result and then an exit status through askExit. Flag values land in the file-level gAsk
 * through Bind, so runAsk reads them only after the command line has been parsed.
 */
#include "cmd/ask.h"

#include <chrono>
#include <memory>

#include "cmd/groups.h"
#include "cmd/helpers.h"
#include "cmd/prompter.h"
#include "cmd/root.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

// Timeout for the copy of the client that waits on a whole turn.
constexpr std::chrono::seconds kTurnTimeout{600};

const char* kAskLong =
    "Send one message to the chat and follow the run to its end: the answer, its progress and its previews are\n"
    "printed as the chat prints them, and the exit code tells a script how it went.\n"
    "\n"
    "  0  the run finished (or was stopped)\n"
    "  1  the run failed, or the server could not be reached\n"
    "  2  Qov answered with a card instead of running (which module, which project, suggested choices):\n"
    "     the card is printed; --go answers it with Qov's own picks and runs\n"
    "  3  a step waits for approval\n"
    "\n"
    "Paid or outward steps are never approved by a script: by default each approval is denied as it comes\n"
    "(--approve deny), or left waiting for qov approvals allow <id> (--approve leave). With --approve ask the\n"
    "terminal asks y/N for each one (the default on a terminal).";

const char* kAskExample =
    "  qov ask \"write a haiku about the sea\" --model claude/sonnet\n"
    "  qov ask \"make a landing page for a bakery\" --go --json";

// Filled by the flags' Bind calls in addAskCommand.
AskOptions gAsk;

Status runAsk(Command&, const Args& args) {
  auto be = backend();
  if (!be) return be.error();
  api::Client slow = be->client.WithTimeout(kTurnTimeout);
  FileOutput out(stdout);
  std::unique_ptr<Prompter> in = newPrompter(out);
  chatState chat(be->client, slow, be->ws, *in, out);
  // An explicit --approve always wins over the terminal/JSON default.
  const std::string mode =
      gAsk.approve.empty() ? defaultAskApproval(isTTY(), globalFlags().json) : gAsk.approve;
  // The arguments are joined with single spaces, so `qov ask write a haiku` sends one message.
  return askWith(chat, gAsk, py::join(" ", args), mode);
}

}  // namespace

std::pair<std::string, std::string> splitModel(std::string_view flagProvider, std::string_view flagModel,
                                               std::string_view savedProvider, std::string_view savedModel) {
  // The first slash splits: "claude/sonnet" gives ("claude", "sonnet") and "a/b/c" gives ("a",
  // "b/c"), ignoring --provider.
  if (size_t slash = flagModel.find('/'); slash != std::string_view::npos) {
    return {std::string(flagModel.substr(0, slash)), std::string(flagModel.substr(slash + 1))};
  }
  // The first non-empty of the flag, the saved provider and "claude".
  std::string provider(firstNonEmpty({flagProvider, savedProvider, "claude"}));
  std::string model(flagModel);
  // With --provider codex and no --model the model stays empty, so a model saved for another
  // provider is not carried over.
  if (model.empty() && flagProvider.empty()) model = std::string(savedModel);
  return {provider, model};
}

// --json turns off prompting even on a terminal, so a JSON run never waits on y/N.
std::string defaultAskApproval(bool terminal, bool json) { return terminal && !json ? "ask" : "deny"; }

Status askWith(chatState& chat, const AskOptions& opts, std::string_view message, std::string_view mode) {
  if (!opts.project.empty()) {
    // A project that cannot be selected ends the command before the setup is loaded.
    if (Status s = chat.useProject(opts.project); !s) return s;
  }
  // Loaded before splitModel so that chat.provider and chat.model hold the saved values it
  // receives as the fallback.
  chat.loadSetup();
  auto [provider, model] = splitModel(opts.provider, opts.model, chat.provider, chat.model);
  chat.provider = provider;
  chat.model = model;
  chat.game = opts.game;

  Json extra = Json::object();
  if (!opts.module.empty()) extra["module"] = opts.module;

  turnOutcome outcome = chat.runTurn(message, extra, mode);
  // The second turn happens only for a card outcome that left a card behind, and only once.
  if (opts.go && outcome.Status == "card" && chat.lastCard) {
    auto fields = goExtra(*chat.lastCard, "");
    // If goExtra fails or returns a non-object, the first outcome stands and is reported as the
    // card it was.
    if (fields && fields->is_object()) {
      Json again = *fields;
      // The caller's own keys are copied last, so an explicit --module overrides the module Qov
      // picked.
      for (auto it = extra.begin(); it != extra.end(); ++it) again[it.key()] = it.value();
      outcome = chat.runTurn(message, again, mode);
    }
  }
  // Set for every outcome, including failures, before the exit status is chosen.
  SetJSONResult(outcome.to_json());
  return askExit(outcome);
}

Status askExit(const turnOutcome& o) {
  // The checks run in order, so an error beats a card and a card beats waiting approvals; a
  // finished run with one pending approval exits 3.
  if (o.Status == "error" || o.Status == "failed") {
    return exitError(1, o.Error.empty() ? "the run failed" : o.Error);
  }
  // A handoff exits 2 like a card.
  if (o.Status == "card" || o.Status == "handoff") return exitError(2, "Qov asked something first: " + o.Card);
  if (!o.Pending.empty()) return exitError(3, "a step waits for approval");
  return {};
}

void addAskCommand(Command& root) {
  root.add({
      .use = "ask <message>",
      .short_help = "One chat turn, for scripts: prints the answer, exits 0 done, 1 failed, 2 a card, 3 an approval",
      .long_help = kAskLong,
      .example = kAskExample,
      .args = MinimumNArgs(1),
      .flags =
          {
              flags::String("provider", "claude | codex | qov").Bind(&gAsk.provider),
              flags::String("model", "Model, or provider/model (claude/opus, codex/astra)").Bind(&gAsk.model),
              flags::String("project", "Project name or #number").Bind(&gAsk.project),
              flags::String("game", "Game project for Vava Zuz turns").Bind(&gAsk.game),
              flags::String("module", "Module id (skip Qov's pick)").Bind(&gAsk.module),
              flags::String("approve", "ask | deny | leave (default: ask on a terminal, deny in a script)")
                  .Bind(&gAsk.approve),
              flags::Bool("go", "Answer a card with Qov's own picks and run").Bind(&gAsk.go),
          },
      .run = runAsk,
  });
}

}  // namespace qov::cmd
