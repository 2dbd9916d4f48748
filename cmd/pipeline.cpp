// `pipeline` (module pipelines and a game's pipeline, run to their end with exit codes), `keys` and `ui`: the
// one-shot forms of the chat's /pipeline, /game, /keys and /ui.
#include <iostream>
#include <memory>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/helpers.h"
#include "cmd/prompter.h"
#include "cmd/qov_ops.h"
#include "cmd/root.h"
#include "cmd/web.h"
#include "internal/api/operation.h"

namespace qov::cmd {
namespace {

// Long help of run. The exit codes it promises come from runModulePipeline and runGamePipeline
// below, so the text and those returns must change together.
const char* kRunLong =
    "Run a pipeline to its end. Exit 0 when it is done, 1 when it failed, 3 when it waits for approval.\n"
    "\n"
    "A module pipeline:\n"
    "  qov pipeline run <template> [--project N] [--approve]\n"
    "Every stage is a real chat turn with the project's team. --approve says yes to the gates between stages\n"
    "(never to paid tools inside a stage).\n"
    "\n"
    "The game pipeline:\n"
    "  qov pipeline run --game <name> [--template platformer_2d] [--idea \"...\"] [--step id]\n"
    "Its automatic steps (concept, style and rules, level flow checks) run on this computer, free. It stops at a\n"
    "step made by hand or by the chat, and at a paid step (PixelLab), which needs --approve.";

// Values of the pipeline flags, written by the Bind targets during parsing and read by the run
// functions. project and game are persistent on the parent, so every subcommand sees them.
struct PipelineFlags {
  int project = 0;
  std::string game, templateName, idea, step;
  bool all = false, approve = false;
};
PipelineFlags gPipe;
// Bound to ui's --open flag.
bool gOpen = false;

// Flushes std::cout so that everything an operation printed there is out before its status returns
// to the caller.
Status flushed(Status s) {
  std::cout.flush();
  return s;
}

Status runModulePipeline(const Backend& be, const std::string& templateID) {
  auto run = pipelineStart(be.client, std::cout, templateID, gPipe.project);
  if (!run) return flushed(run.error());
  const bool approve = gPipe.approve;
  // Every approval gate gets the same answer, the value of --approve; the gate's name passed in is
  // ignored.
  auto [status, err] = pipelineFollow(be.client, be.ws, std::cout, *run, [approve](const std::string&) {
    return approve;
  });
  std::cout.flush();
  // A follow error returns before any JSON result is set.
  if (err) return *err;
  SetJSONResult(Json{{"run_id", *run}, {"status", status}});
  // Status mapping: "done" or "finished" exits 0, "waiting_approval" exits 3, and anything else
  // exits 1. For example, "failed" gives "pipeline failed" and an empty status gives "pipeline
  // ended".
  if (status == "done" || status == "finished") return {};
  if (status == "waiting_approval") {
    return exitError(3, "a stage waits for your OK: qov pipeline run … --approve, or the app");
  }
  return exitError(1, status.empty() ? "pipeline ended" : "pipeline " + status);
}

Status runGamePipeline(const Backend& be) {
  const bool approve = gPipe.approve;
  // With no --step, every step it can is run; with --step, the --all flag decides, so --step alone
  // runs only up to that step.
  auto stopped = gamePipelineRun(be.client, std::cout, gPipe.game, gPipe.templateName, gPipe.idea, gPipe.step,
                                 gPipe.step.empty() ? true : gPipe.all,
                                 [approve](const std::string&) { return approve; });
  std::cout.flush();
  if (!stopped) return stopped.error();
  // The pipeline view only feeds the JSON result. If fetching it fails, no result is set and the
  // exit code still follows the stop word.
  auto view = api::Send(be.client, api::Request::Get(api::PathOf("/gamedev/{}/pipeline", gPipe.game)),
                        api::AnyValue());
  if (view) {
    Json result = Json::object();
    result["game"] = gPipe.game;
    result["stopped"] = *stopped;
    // value() with a null default leaves summary and states null when they are absent or when the
    // view is no object.
    result["summary"] = view->is_object() ? view->value("summary", Json()) : Json();
    result["states"] = view->is_object() ? view->value("states", Json()) : Json();
    SetJSONResult(result);
  }
  // "failed" exits 1, "needs_approval" exits 3, and any other stop word counts as success.
  if (*stopped == "failed") return exitError(1, "a step failed");
  if (*stopped == "needs_approval") return exitError(3, "a paid step waits for approval (--approve)");
  return {};
}

Status runPipeline(Command&, const Args& args) {
  // --game wins over a template argument, which is then ignored. Without --game the argument is
  // required, which makes args[0] valid below.
  if (gPipe.game.empty() && args.empty()) return Error("say which pipeline (qov pipeline list) or --game <name>");
  auto be = backend();
  if (!be) return be.error();
  if (!gPipe.game.empty()) return runGamePipeline(*be);
  return runModulePipeline(*be, args[0]);
}

}  // namespace

void addPipelineCommands(Command& root) {
  // pipelines is accepted as an alias; the persistent flags bind into gPipe for every subcommand.
  Command& p = root.add({
      .use = "pipeline",
      .aliases = {"pipelines"},
      .short_help = "Module pipelines and the game pipeline, for the terminal and for scripts",
      .persistent_flags =
          {
              flags::Int("project", "Project number").Bind(&gPipe.project),
              flags::String("game", "Game project: the game pipeline").Bind(&gPipe.game),
          },
  });
  p.add({
      .use = "list",
      .short_help = "Ready pipelines, saved ones and recent runs",
      .args = ArbitraryArgs,
      .run = [](Command&, const Args&) -> Status {
        auto be = backend();
        if (!be) return be.error();
        return flushed(pipelinesList(be->client, std::cout, gPipe.project));
      },
  });
  p.add({
      .use = "status [run-id]",
      .short_help = "A pipeline run's stages, or the recent runs",
      .args = MaximumNArgs(1),
      .run = [](Command&, const Args& args) -> Status {
        auto be = backend();
        if (!be) return be.error();
        // With --game the game pipeline is shown and any run id is ignored; otherwise an absent
        // run id is passed as an empty string.
        if (!gPipe.game.empty()) return flushed(gamePipelineShow(be->client, std::cout, gPipe.game));
        return flushed(pipelineStatus(be->client, std::cout, args.empty() ? std::string() : args[0]));
      },
  });
  p.add({
      .use = "run [template]",
      .short_help = "Run a pipeline to its end (exit 0 done, 1 failed, 3 waiting for approval)",
      .long_help = kRunLong,
      .args = MaximumNArgs(1),
      .flags =
          {
              flags::String("template", "Game pipeline template when the game has none (platformer_2d, topdown_rpg, ...)")
                  .Bind(&gPipe.templateName),
              flags::String("idea", "The game's idea (the Concept step)").Bind(&gPipe.idea),
              flags::String("step", "Run up to this step").Bind(&gPipe.step),
              flags::Bool("all", "Run every step it can").Bind(&gPipe.all),
              flags::Bool("approve", "Say yes to gates and paid steps (only use when you mean to pay)")
                  .Bind(&gPipe.approve),
          },
      .run = runPipeline,
  });
  p.add({
      .use = "stop <run-id>",
      .short_help = "Stop a pipeline run",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& args) -> Status {
        auto be = backend();
        if (!be) return be.error();
        // No flush here, since nothing is written to std::cout; the request's status is returned
        // as is.
        return api::Send(be->client, api::Request::Post(api::PathOf("/assistant/pipelines/runs/{}/stop", args[0])));
      },
  });
}

void addKeysCommands(Command& root) {
  // The keys command runs on its own, listing which keys are set, and also holds the set
  // subcommand.
  Command& k = root.add({
      .use = "keys",
      .short_help = "Which API keys are set (never their values); keys set <name> asks for one, hidden",
      .args = ArbitraryArgs,
      .run = [](Command&, const Args&) -> Status {
        auto be = backend();
        if (!be) return be.error();
        return flushed(keysShow(be->client, std::cout));
      },
  });
  k.add({
      .use = "set <name>",
      .short_help = "Set a key: the value is read hidden (or from stdin in a script), sent to the Qov server, never "
                    "printed",
      .args = ExactArgs(1),
      .run = [](Command&, const Args& args) -> Status {
        auto be = backend();
        if (!be) return be.error();
        // The prompter is built on a FileOutput over stdout and is handed to keysSet, which asks
        // for the value through it; out and the prompter both live until keysSet returns.
        FileOutput out(stdout);
        std::unique_ptr<Prompter> in = newPrompter(out);
        return flushed(keysSet(be->client, std::cout, *in, args[0]));
      },
  });
}

void addUICommand(Command& root) {
  root.add({
      .use = "ui",
      .short_help = "Qov's web screens: what a browser can open (for the full window, run qov web)",
      .args = ArbitraryArgs,
      .flags = {flags::Bool("open", "Open the first address in the browser").Bind(&gOpen)},
      .run = [](Command&, const Args&) -> Status {
        auto be = backend();
        if (!be) return be.error();
        // printUI returns the addresses it printed. With --open only the first is opened, and
        // nothing opens when none were printed.
        std::vector<std::string> shown = printUI(be->client, std::cout, {});
        std::cout.flush();
        if (gOpen && !shown.empty()) openBrowser(shown.front());
        return {};
      },
  });
}

}  // namespace qov::cmd
