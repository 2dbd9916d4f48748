// The chat's slash commands: the dispatcher and every command but /team (cmd/chat_team.cpp).
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include "cmd/assistant.h"
#include "cmd/chat.h"
#include "cmd/feedback.h"
#include "cmd/helpers.h"
#include "cmd/loose.h"
#include "cmd/qov_ops.h"
#include "cmd/root.h"
#include "cmd/setup.h"
#include "cmd/update.h"
#include "cmd/web.h"
#include "internal/api/operation.h"
#include "internal/api/projects.h"
#include "internal/config/config.h"
#include "internal/repl/mask.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::cmd {
namespace {

// A stream over the chat's output, for the operations that print to a stream.
class OutputBuf : public std::streambuf {
 public:
  // Holds a reference only, so the Output it is given must outlive this buffer and any stream
  // using it.
  explicit OutputBuf(Output& out) : out_(out) {}

 protected:
  // No put area is ever set up, so each character the stream writes one at a time arrives here and
  // goes straight to the Output. Nothing is held back, so the stream never needs flushing.
  int overflow(int ch) override {
    if (ch != traits_type::eof()) {
      const char c = static_cast<char>(ch);
      out_.write(std::string_view(&c, 1));
    }
    return ch;
  }
  // Bulk writes go through in one call, and returning n reports every character as written.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.write(std::string_view(s, static_cast<size_t>(n)));
    return n;
  }

 private:
  Output& out_;
};

struct OutputStream : std::ostream {
  // The base is built with no buffer because the member `buf` is constructed only after the base.
  // The buffer is attached in the body, once it exists.
  explicit OutputStream(Output& out) : std::ostream(nullptr), buf(out) { rdbuf(&buf); }
  OutputBuf buf;
};

// The subcommand word is the first argument lowercased, or empty when no argument was typed.
std::string subWord(const repl::ParsedLine& line) { return line.Args.empty() ? "" : py::lower(line.Args[0]); }

// The arguments from `from` on, joined by `sep`.
std::string joinFrom(const std::vector<std::string>& args, size_t from, std::string_view sep) {
  std::string s;
  // Example: args {"new", "My", "Game"} from 1 with " " gives "My Game". When `from` is at or past
  // the end, the result is empty.
  for (size_t i = from; i < args.size(); ++i) s += (i > from ? std::string(sep) : "") + args[i];
  return s;
}

std::string slashChoiceOf(const std::string& provider, const std::string& model) {
  // Example: "claude" and "opus" give "claude/opus". An empty model shows the provider alone.
  return model.empty() ? provider : provider + "/" + model;
}

bool isBuiltInProvider(const std::string& p) { return p == "claude" || p == "codex" || p == "qov"; }

// A whole number written in decimal (an optional minus sign, then digits only).
std::optional<int64_t> integerOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // A single leading minus is skipped over for the digit check. A lone "-" is then rejected
  // because nothing follows it.
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  // Signs such as "+5", blanks and trailing letters are all refused here, so strtoll always
  // consumes the whole string.
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  // strtoll sets errno only on failure, so it is cleared first. A value beyond 64 bits, such as
  // twenty nines, then reads as ERANGE and is refused.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

bool isWebAddress(const std::string& target) {
  const std::string lower = py::lower(target);
  return (lower.rfind("http://", 0) == 0 && lower.size() > 7) || (lower.rfind("https://", 0) == 0 && lower.size() > 8);
}

// `path` lies inside `folder` (both made absolute and normal, symbolic links resolved where they exist).
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // The error_code overloads are used, so a filesystem failure turns into "not inside" instead of
  // an exception.
  std::error_code ec;
  const auto p = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const auto f = std::filesystem::weakly_canonical(folder, ec);
  // An empty folder would make every relative result look inside, so it is refused.
  if (ec || f.empty()) return false;
  const auto rel = p.lexically_relative(f);
  // Example: /a/b/c against /a gives "b/c", which is inside, while /a/x against /a/b gives "../x",
  // which is outside. The folder itself gives ".", which counts as inside. Paths with different
  // roots give an empty result, which counts as outside.
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::string shownTarget(std::string_view target) {
  // Anything beginning with "http" is shown whole. Other targets show only their last path part,
  // with backslashes treated as slashes, so "C:\work\a.png" shows as "a.png". A target ending in a
  // slash shows as empty.
  if (target.size() > 3 && target.substr(0, 4) == "http") return std::string(target);
  std::string t(target);
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  const size_t slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& t : texts) {
    // Blank-only texts are dropped, but kept texts keep their own spacing.
    if (!go::TrimSpace(t).empty()) kept.push_back(t);
  }
  return kept;
}

// Returns true only for /quit, telling the caller to leave the chat; every other command returns
// false. Dispatch compares the resolved command's Name, while line.Name keeps the word as typed,
// which /feedback reads.
bool chatState::slash(const repl::ParsedLine& line) {
  auto [command, found] = repl::Resolve(line.Name);
  if (!found) {
    out->printf("  Unknown command /%s. /help lists them.\n", line.Name);
    return false;
  }
  const std::string& name = command.Name;
  const std::string sub = subWord(line);
  const std::vector<std::string>& args = line.Args;
  // One stream over the chat output is shared by every operation below that prints to a stream.
  OutputStream os(*out);
  // Starts as success; any branch that fails stores its error here, and the error is printed once
  // at the end.
  Status result;

  if (name == "quit") return true;
  if (name == "help") {
    if (!sub.empty()) {
      // Both "/help model" and "/help /model" name a topic. An unknown topic falls back to the
      // general help.
      auto [asked, known] = repl::Resolve(sub.front() == '/' ? sub.substr(1) : sub);
      if (known) {
        out->write(repl::HelpFor(asked));
        return false;
      }
    }
    out->write(repl::Help());
  } else if (name == "model") {
    result = cmdModel(args);
  } else if (name == "project") {
    result = cmdProject(sub, args);
  } else if (name == "team") {
    result = cmdTeam(sub, args);
  } else if (name == "pipeline") {
    result = cmdPipeline(sub, args);
  } else if (name == "game") {
    result = cmdGame(sub, args, line.Rest);
  } else if (name == "keys") {
    if (sub == "set") {
      // args[0] is "set" and args[1] is the key's name. keysSet also gets the input stream so it
      // can read the key from the user.
      result = args.size() > 1 ? keysSet(client, os, *in, args[1])
                               : Status(Error("say which key: /keys set <name> (see /keys)"));
    } else {
      result = keysShow(client, os);
    }
  } else if (name == "setup") {
    // Any word other than "fix", including none at all, runs the check.
    if (sub != "fix") {
      auto check = setupComponents(client, os);
      if (!check) {
        result = check.error();
      } else {
        out->write("  /setup fix installs what is missing.\n");
      }
    } else {
      // sub is "fix" here, so args has at least one element and the words after "fix" are passed
      // on.
      auto left = setupFix(client, os, std::vector<std::string>(args.begin() + 1, args.end()), {}, installWait);
      if (!left) {
        result = left.error();
      } else if (*left > 0) {
        out->printf("  %d tool(s) still need you; see above.\n", *left);
      }
    }
  } else if (name == "ready") {
    bool force = false;
    std::vector<std::string> words;
    // --force may appear anywhere among the words. The other words are lowercased.
    for (const std::string& a : args) {
      if (a == "--force") {
        force = true;
      } else {
        words.push_back(py::lower(a));
      }
    }
    result = readyRun(client.WithTimeout(std::chrono::seconds(120)), os, words, force);
  } else if (name == "update") {
    auto installed = runUpdate(os, false);
    if (!installed) {
      result = installed.error();
    } else if (!installed->empty()) {
      out->printf("  Leave with /quit and run qov again to use qov %s.\n", *installed);
    }
  } else if (name == "status") {
    cmdStatus();
  } else if (name == "feedback") {
    // Typing /bug reaches this branch under its typed name and files a bug report.
    std::string kind = line.Name == "bug" ? "bug" : "general";
    std::string text = line.Rest;
    if (sub == "bug" || sub == "feature") {
      kind = sub;
      // Rest is taken to begin with the subword, so its length is cut off. Example: "bug crash on
      // save" gives "crash on save"; min keeps a short Rest from going out of range.
      text = go::TrimSpace(text.substr(std::min(text.size(), sub.size())));
    }
    if (go::TrimSpace(text).empty()) {
      result = Error("say what happened: /feedback <text> (or /feedback bug <text>)");
    } else {
      // Adapts client.Post to the Result<Json> form that sendFeedback calls.
      auto post = [this](const Json& body) -> Result<Json> {
        Json answer;
        if (Status s = client.Post("/feedback", body, &answer); !s) return s.error();
        return answer;
      };
      auto sentence = sendFeedback(post, "", text, kind, "");
      if (!sentence) {
        result = sentence.error();
      } else {
        out->printf("  %s\n", *sentence);
      }
    }
  } else if (name == "approve" || name == "deny") {
    // The second argument, lowercased, is passed as the choice, such as an option to pick.
    result = cmdApproval(name == "approve", sub, args.size() > 1 ? py::lower(args[1]) : "");
  } else if (name == "go") {
    if (!lastCard) {
      result = Error("there is no card to answer; send a message first");
    } else if (auto extra = goExtra(*lastCard, line.Rest); !extra) {
      result = extra.error();
    } else {
      turn(lastPrompt, *extra);
    }
  } else if (name == "stop") {
    if (runID.empty()) {
      out->write("  Nothing is running.\n");
    } else {
      Json answer;
      // The run id is path-escaped. The server's "stopped" field is compared in its text form, so
      // only "true" counts as stopped.
      if (Status s = client.Post("/assistant/runs/" + api::PathEscape(runID) + "/stop", Json(nullptr), &answer); !s) {
        result = s;
      } else {
        out->printf("  %s\n", str(answer, "stopped") == "true" ? "Stopped." : "Nothing was running.");
      }
    }
  } else if (name == "undo") {
    result = cmdUndo(sub);
  } else if (name == "open") {
    result = cmdOpen(line.Rest);
  } else if (name == "ui") {
    (void)printUI(client, os, previews);
  } else if (name == "place") {
    result = cmdPlace();
  } else if (name == "details") {
    // Any word but "off", including no word at all, turns the steps on.
    details = sub != "off";
    out->printf("  Tool steps are %s.\n", details ? "shown" : "hidden");
  } else if (name == "new") {
    // Only the conversation state is dropped; the project, model and game stay as they were.
    session.clear();
    lastCard.reset();
    runID.clear();
    out->write("  New conversation.\n");
  }
  // Error text goes through repl::Mask before it is shown.
  if (!result) out->printf("  %s\n", repl::Mask(result.error().message()));
  return false;
}

// ---- /undo ------------------------------------------------------------------------------------------------------

Status chatState::cmdUndo(const std::string& id) {
  // Checkpoints belong to a project, so nothing can be listed or restored without one.
  if (projectSeq <= 0) return Error("no project yet: a build makes one, or pick one with /project use <name>");
  if (id.empty()) {
    // With no id, this lists up to 20 checkpoints. The hint follows only when at least one was
    // listed.
    auto list = api::ListCheckpoints(client, projectSeq, 20);
    if (!list) return list.error();
    printCheckpoints(*out, *list);
    if (!list->empty()) out->write("  /undo <id> puts the project back as that checkpoint had it.\n");
    return {};
  }
  auto answer = api::RestoreCheckpoint(client, projectSeq, id);
  if (!answer) return answer.error();
  printRestore(*out, *answer);
  return {};
}

// ---- /model ------------------------------------------------------------------------------------------------------

Status chatState::cmdModel(const std::vector<std::string>& args) {
  if (!args.empty()) {
    const std::string& arg = args[0];
    // Starts from the current provider with no model. Example: "claude/opus" splits at the first
    // slash, so "lmstudio/a/b" gives model "a/b". A built-in name such as "codex" clears the
    // model. A known Claude family word such as "opus" gives claude/opus. Any other bare word
    // keeps the current provider with that word as the model.
    std::string p = provider, m;
    if (size_t slash = arg.find('/'); slash != std::string::npos) {
      p = arg.substr(0, slash);
      m = arg.substr(slash + 1);
    } else if (isBuiltInProvider(arg)) {
      p = arg;
    } else {
      m = arg;
      if (arg == "opus" || arg == "sonnet" || arg == "haiku" || arg == "fable") p = "claude";
    }
    // Any other provider must appear in the server's catalog. A failed catalog fetch leaves it
    // unaccepted.
    if (!isBuiltInProvider(p)) {
      std::vector<std::string> known = {"claude", "codex", "qov"};
      bool accepted = false;
      Json catalog;
      if (client.Get("/assistant/catalog", catalog)) {
        for (const Json& entry : loose::objects(catalog, "providers")) {
          const std::string id = str(entry, "id");
          if (isBuiltInProvider(id)) continue;
          known.push_back(id);
          if (id == p) accepted = true;
        }
      }
      if (!accepted) {
        return go::Errorf("unknown provider %q: %s (connect more in the app: Settings, Keys)", p, py::join(", ", known));
      }
      // A connected provider has no default model, so one must be named.
      if (m.empty()) return go::Errorf("say which %s model: /model %s/<model> (/model lists them)", p, p);
    }
    provider = p;
    model = m;
    // The choice is saved before it is printed, so it persists past this chat.
    saveSetup();
    out->printf("  Model: %s\n", slashChoiceOf(provider, model));
    return {};
  }

  Json catalog;
  // The catalog is required for the listing, while the Ollama list is optional and skipped
  // silently when it fails.
  if (Status s = client.Get("/assistant/catalog", catalog); !s) return s;
  std::string s = go::Sprintf("  In use: %s\n", slashChoiceOf(provider, model));
  const Json& models = loose::member(catalog, "models");
  for (const Json& entry : loose::objects(catalog, "providers")) {
    const std::string id = str(entry, "id");
    const std::string state =
        loose::yes(entry, "available")
            ? "ready"
            : "not ready: " + firstNonEmpty({plain(str(entry, "reason")), "not installed or signed out"});
    const std::string label =
        id == "qov" ? "Qov's agent pipeline (your API keys or local Ollama models)" : str(entry, "label");
    s += go::Sprintf("  %-6s %s (%s)\n", id, label, state);
    // Models are grouped under each provider's id in the catalog's "models" object.
    for (const Json& m : loose::objects(models, id)) {
      // Note and cost are joined with " · " and blanks are dropped. Example: note "fast" with no
      // cost gives "  (fast)".
      std::string suffix = go::TrimSpace(py::join(" · ", nonEmpty({str(m, "note"), str(m, "cost")})));
      if (!suffix.empty()) suffix = "  (" + suffix + ")";
      s += go::Sprintf("           %s/%-14s %s%s\n", id, str(m, "id"), str(m, "label"), suffix);
    }
  }
  Json ollama;
  if (client.Get("/ollama/models", ollama)) {
    const Json& list = loose::member(ollama, "models");
    if (list.is_array() && !list.empty()) {
      s += "  Local Ollama models (used by Qov's agent pipeline, the qov provider):\n";
      for (const Json& m : list) {
        // Entries that are not objects are printed as they are.
        s += m.is_object() ? go::Sprintf("           %s\n", firstNonEmpty({str(m, "name"), str(m, "model")}))
                           : go::Sprintf("           %v\n", m);
      }
    }
  }
  s += "  Pick with /model claude/opus, /model codex/astra, /model sonnet or /model lmstudio/<model>.\n"
       "  Model providers (LM Studio, MLX LM, llama.cpp, Jan, DeepInfra, Groq, Together AI, Fireworks AI,\n"
       "  Novita AI) are connected in the app: Settings, Keys, Model providers. API keys: /keys.\n";
  out->write(s);
  return {};
}

// ---- /project ----------------------------------------------------------------------------------------------------

Status chatState::cmdProject(const std::string& sub, const std::vector<std::string>& args) {
  if (sub == "new") {
    // The name is every word after "new", joined by single spaces and keeping its case, since only
    // the subword is lowercased.
    const std::string given = joinFrom(args, 1, " ");
    if (given.empty()) return Error("give it a name: /project new <name>");
    auto made = api::CreateProject(client, given, "", "", "", "");
    if (!made) return made.error();
    projectSeq = made->id;
    projectName = made->name;
    // Clearing the session makes the next message start a new conversation on the new project.
    session.clear();
    out->printf("  Made project #%d %s; the chat works on it now.\n", projectSeq, projectName);
    return {};
  }
  if (sub == "use") {
    const std::string given = joinFrom(args, 1, " ");
    if (given.empty()) return Error("say which: /project use <name or #number>");
    if (Status s = useProject(given); !s) return s;
    // The project's saved provider and model are reloaded, with claude as the default when none
    // was saved.
    loadSetup();
    if (provider.empty()) provider = "claude";
    out->printf("  Working on %s (#%d) · %s\n", projectName, projectSeq, slashChoiceOf(provider, model));
    return {};
  }
  if (sub == "none") {
    projectSeq = 0;
    projectName.clear();
    session.clear();
    out->write("  No project: the chat works in Qov's own folders.\n");
    return {};
  }
  if (sub == "list" || sub.empty()) {
    Json list;
    if (Status s = client.Get("/projects", list); !s) return s;
    std::vector<Json> projects;
    if (list.is_array()) {
      // Entries that are not objects are skipped, so an empty or malformed answer shows the "no
      // projects" text.
      for (const Json& p : list) {
        if (p.is_object()) projects.push_back(p);
      }
    }
    if (projects.empty()) {
      out->write(
          "  No projects yet. /project new <name> makes one; without one the chat works in Qov's own folders.\n");
      return {};
    }
    std::string s;
    for (const Json& p : projects) {
      const int64_t id = loose::whole(p, "id");
      // A star marks the project in use, and names are clipped to the 28-character column.
      s += go::Sprintf("  %s #%-4d %-28s %s\n", projectSeq > 0 && id == projectSeq ? "*" : " ", id,
                       clip(str(p, "name"), 28), firstNonEmpty({str(p, "project_type"), str(p, "framework")}));
    }
    out->write(s);
    return {};
  }
  return Error("/project list | use <name> | new <name> | none");
}

// ---- /pipeline ---------------------------------------------------------------------------------------------------

Status chatState::cmdPipeline(const std::string& sub, const std::vector<std::string>& args) {
  OutputStream os(*out);
  const std::string second = args.size() > 1 ? args[1] : "";
  // Asks the user before each stage that needs approval while a run is followed.
  const Approval goOn = [this](const std::string& stage) { return ask("  Go on with " + stage + "?"); };
  if (sub == "list" || sub.empty()) return pipelinesList(client, os, projectSeq);
  if (sub == "start" || sub == "run") {
    if (second.empty()) return Error("say which: /pipeline start <id> (see /pipeline list)");
    auto run = pipelineStart(client, os, second, projectSeq);
    if (!run) return run.error();
    // An empty run id means the start produced nothing to follow.
    if (run->empty()) return {};
    // Only the follow's error matters here; its final status is not used.
    auto [status, err] = pipelineFollow(client, ws, os, *run, goOn);
    if (err) return *err;
    return {};
  }
  if (sub == "status") return pipelineStatus(client, os, second);
  if (sub == "resume") {
    if (second.empty()) return Error("/pipeline resume <run>");
    const std::string path = "/assistant/pipelines/runs/" + api::PathEscape(second) + "/resume";
    // Resuming posts an approval first, then follows the same run as if it had just started.
    if (Status s = client.Post(path, Json{{"approve", true}}, nullptr); !s) return s;
    auto [status, err] = pipelineFollow(client, ws, os, second, goOn);
    if (err) return *err;
    return {};
  }
  if (sub == "stop") {
    if (second.empty()) return Error("/pipeline stop <run>");
    // On success, nothing is printed beyond what the server call itself writes.
    return client.Post("/assistant/pipelines/runs/" + api::PathEscape(second) + "/stop", Json(nullptr), nullptr);
  }
  return Error("/pipeline list | start <id> | status [run] | resume <run> | stop <run>");
}

// ---- /game -------------------------------------------------------------------------------------------------------

bool chatState::approvePaid(const std::string& message) {
  // The server's message is masked before it is shown in the question.
  return ask("  " + repl::Mask(message) + " Pay and go on?");
}

Status chatState::cmdGame(const std::string& sub, const std::vector<std::string>& args, const std::string& rest) {
  OutputStream os(*out);
  // These subcommands act on the chosen game. They are refused before any request when no game is
  // picked; "list" and "use" need none.
  static const std::vector<std::string> needGame = {"run", "idea", "next", "pipeline", "show", "template"};
  if (game.empty() && std::find(needGame.begin(), needGame.end(), sub) != needGame.end()) {
    return Error("pick a game first: /game use <name> (/game list shows them)");
  }
  const std::string gameBase = "/gamedev/" + api::PathEscape(game) + "/pipeline";
  const Approval paid = [this](const std::string& message) { return approvePaid(message); };
  if (sub == "list" || sub.empty()) {
    Json answer;
    if (Status s = client.Get("/gamedev/projects", answer); !s) return s;
    std::string s;
    if (!game.empty()) s += go::Sprintf("  In use: %s\n", game);
    for (const Json& p : loose::objects(answer, "projects")) s += go::Sprintf("    %s\n", str(p, "name"));
    s += "  /game use <name> picks one (a new name starts a new game's pipeline).\n";
    out->write(s);
    return {};
  }
  if (sub == "use") {
    // Words are joined with dashes, so "/game use space race" picks "space-race".
    const std::string chosen = joinFrom(args, 1, "-");
    if (chosen.empty()) return Error("/game use <name>");
    game = chosen;
    out->printf("  Game: %s\n", game);
    return {};
  }
  if (sub == "pipeline" || sub == "show") return gamePipelineShow(client, os, game);
  if (sub == "template") {
    if (args.size() < 2) return Error("/game template <name> (platformer_2d, topdown_rpg, ...)");
    Json body = Json::object();
    body["template"] = args[1];
    // Existing steps are replaced only when the third word is exactly "--replace".
    body["replace"] = args.size() > 2 && args[2] == "--replace";
    if (Status s = client.Post(gameBase + "/template", body, nullptr); !s) return s;
    return gamePipelineShow(client, os, game);
  }
  if (sub == "idea") {
    std::string idea = go::TrimSpace(rest);
    if (!args.empty()) {
      // args[0] is the subword as typed, so its case matches Rest. Example: "idea a cat
      // platformer" leaves "a cat platformer" once trimmed.
      if (idea.rfind(args[0], 0) == 0) {
        idea = idea.substr(args[0].size());
      } else {
        // The word was typed in quotes: everything after the first blank.
        const size_t blank = idea.find_first_of(" \t");
        idea = blank == std::string::npos ? "" : idea.substr(blank);
      }
    }
    idea = go::TrimSpace(idea);
    // An idea always starts the pipeline at its "concept" step.
    auto status = gamePipelineRun(client, os, game, "", idea, "concept", false, paid);
    if (!status) return status.error();
    return {};
  }
  if (sub == "run") {
    std::string step;
    bool all = false;
    // --all may appear anywhere. When several other words are given, the last one is the step.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--all") {
        all = true;
      } else {
        step = args[i];
      }
    }
    auto status = gamePipelineRun(client, os, game, "", "", step, all, paid);
    if (!status) return status.error();
    return {};
  }
  if (sub == "next") {
    Json answer;
    if (Status s = client.Get(gameBase + "/next", answer); !s) return s;
    // The first non-empty field of the answer is shown, with a fixed line when all are empty.
    show("  ", firstNonEmpty({str(answer, "text"), str(answer, "title"), str(answer, "message"), "Nothing to do next."}));
    return {};
  }
  return Error("/game list | use <name> | pipeline | template <name> | idea <text> | run [step] [--all] | next");
}

// ---- /approve and /deny ------------------------------------------------------------------------------------------

Status chatState::cmdApproval(bool allow, const std::string& given, const std::string& choice) {
  std::string id = given;
  // With no id given, the approvals waiting in this session (or all of them, before any session
  // exists) decide the outcome. None prints a note, several are listed with an error, and exactly
  // one is answered.
  if (id.empty()) {
    std::string path = "/assistant/approvals";
    if (!session.empty()) path += "?session=" + api::QueryEscape(session);
    Json answer;
    if (Status s = client.Get(path, answer); !s) return s;
    const std::vector<Json> waiting = loose::objects(answer, "approvals");
    if (waiting.empty()) {
      out->write("  No approval is waiting.\n");
      return {};
    }
    if (waiting.size() > 1) {
      std::string list;
      for (const Json& a : waiting) list += str(a, "approval_id") + "  " + str(a, "summary") + "\n";
      show("  ", list);
      return Error("several are waiting: /approve <id> or /deny <id>");
    }
    id = str(waiting.front(), "approval_id");
  }
  (void)resolveChoice(id, allow, choice);
  return {};
}

// ---- /open and /place --------------------------------------------------------------------------------------------

Status chatState::cmdOpen(const std::string& rest) {
  // Previews come first and then files, so the numbers shown count across both lists starting at
  // 1.
  std::vector<std::string> items = previews;
  items.insert(items.end(), files.begin(), files.end());
  if (rest.empty()) {
    if (items.empty()) return Error("nothing to open yet; the previews and files of this chat's runs show up here");
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) s += go::Sprintf("  %d  %s\n", static_cast<int64_t>(i + 1), shownTarget(items[i]));
    s += "  /open <number> opens one.\n";
    out->write(s);
    return {};
  }
  std::string target = rest;
  // Only a plain decimal number is taken as a list number. Example: "/open 2" opens the second
  // item, while 0 or a number past the end is refused.
  if (auto n = integerOf(rest)) {
    if (*n < 1 || *n > static_cast<int64_t>(items.size())) return go::Errorf("no item %d", *n);
    target = items[static_cast<size_t>(*n - 1)];
  }
  // Only web addresses and existing files that this chat's runs made or that lie in the project's folder are
  // handed to the system's opener: anything else could start a program or reach outside the work.
  if (!isWebAddress(target)) {
    std::filesystem::path file = target;
    std::string projectDir;
    // The project folder is its "location" in the project list. A failed lookup leaves it empty,
    // so only the chat's own items are then allowed.
    if (projectSeq > 0) {
      Json list;
      if (client.Get("/projects", list) && list.is_array()) {
        for (const Json& p : list) {
          if (p.is_object() && loose::whole(p, "id") == projectSeq) projectDir = str(p, "location");
        }
      }
    }
    // Relative paths are taken from the project folder when one is known.
    if (file.is_relative() && !projectDir.empty()) file = std::filesystem::path(projectDir) / file;
    std::error_code ec;
    // Targets beginning with '-' are refused outright, and a filesystem error counts as the file
    // not existing.
    const bool exists = !target.empty() && target[0] != '-' && std::filesystem::exists(file, ec);
    // Ownership compares the target as typed or picked, not the joined path.
    const bool ours = std::find(files.begin(), files.end(), target) != files.end() ||
                      std::find(previews.begin(), previews.end(), target) != previews.end();
    if (!exists || !(ours || (!projectDir.empty() && inside(file, projectDir)))) {
      return Error("qov opens web addresses and the files of this chat's runs or its project only");
    }
    // The opener gets the resolved path, not the text as typed.
    target = file.string();
  }
  openBrowser(target);
  out->printf("  Opening %s\n", shownTarget(target));
  return {};
}

Status chatState::cmdPlace() {
  // placeRun is cleared only after a successful copy, so a failed /place can be tried again.
  if (placeRun.empty()) return Error("no turn left a game outside its game folder");
  Json answer;
  // Copying can take long, so this uses the slow client.
  if (Status s = slow.Post("/assistant/runs/" + api::PathEscape(placeRun) + "/place-game", Json(nullptr), &answer); !s) {
    return s;
  }
  // A missing count shows as 0 files.
  std::string line = go::Sprintf("  %s files copied into the game.", firstNonEmpty({str(answer, "copied"), "0"}));
  if (const std::string replaced = str(answer, "replaced"); !replaced.empty() && replaced != "0") {
    line += " A copy of what it replaced is kept.";
  }
  out->write(line + "\n");
  placeRun.clear();
  return {};
}

// ---- /status -----------------------------------------------------------------------------------------------------

void chatState::cmdStatus() {
  config::Config cfg;
  (void)buildConfig(cfg);
  std::string state = "not answering";
  // A failed health call leaves the server shown as "not answering".
  if (Json health; client.Get("/health", health)) {
    state = "running";
    if (const std::string v = str(health, "version"); !v.empty()) state += " · version " + v;
  }
  std::string s = go::Sprintf("  Server:   %s at %s (port from %s)\n", state, cfg.BaseURL(), cfg.PortSource());
  s += go::Sprintf("  Model:    %s\n", slashChoiceOf(provider, model));
  s += projectSeq > 0 ? go::Sprintf("  Project:  #%d %s\n", projectSeq, projectName) : std::string("  Project:  none\n");
  if (!game.empty()) s += go::Sprintf("  Game:     %s\n", game);
  if (!session.empty()) s += go::Sprintf("  Session:  %s\n", session);
  s += go::Sprintf("  Qov home: %s\n", tildePath(config::RuntimeHome()));
  // The provider lines appear only when the catalog answers.
  if (Json catalog; client.Get("/assistant/catalog", catalog)) {
    for (const Json& p : loose::objects(catalog, "providers")) {
      s += go::Sprintf("  %-9s %s\n", str(p, "id") + ":", loose::yes(p, "available") ? "ready" : "not ready");
    }
  }
  out->write(s);
}

}  // namespace qov::cmd
