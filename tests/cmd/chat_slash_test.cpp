// The chat's slash commands against the scripted server: a transcript of typed lines and what they print (answers
// to questions read through the pipe prompter), the journal of requests they leave, and /team.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/chat.h"
#include "cmd/helpers.h"
#include "cmd/root.h"
#include "cmd/setup.h"
#include "internal/config/config.h"
#include "internal/repl/commands.h"
#include "tests/support/fake_tools.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::cmd {
namespace {

using qov::testing::FakeTools;
using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::json_reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::TempDir;
using qov::testing::TempHome;
using qov::testing::WsScript;
// Request bodies compared whatever the order of their members.
using J = nlohmann::json;

// A pipe whose read end a PipePrompter reads; the answers are written and the write end closed at once.
struct Answers {
  int fds[2] = {-1, -1};
  explicit Answers(const std::string& text) {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    if (!text.empty() && ::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write");
    }
    ::close(fds[1]);
  }
  ~Answers() { ::close(fds[0]); }
};

struct SlashChat {
  TempHome home;
  ScriptedServer server;
  ScopedEnv port{"QOV_PORT", std::to_string(server.port())};
  ScopedEnv no_update{"QOV_NO_UPDATE_CHECK", "1"};
  StringOutput out;
  std::unique_ptr<Answers> answers = std::make_unique<Answers>("");
  std::unique_ptr<PipePrompter> in = std::make_unique<PipePrompter>(answers->fds[0], out);
  chatState s{api::Client::New(server.base_url()),
              api::Client::New(server.base_url()).WithTimeout(std::chrono::seconds(600)), server.ws_url(), *in, out};

  // Runs one typed line with these answers waiting on the prompter's pipe; what it printed.
  std::string type(const std::string& line, const std::string& replies = "") {
    answers = std::make_unique<Answers>(replies);
    in = std::make_unique<PipePrompter>(answers->fds[0], out);
    s.in = in.get();
    const size_t before = out.text().size();
    EXPECT_FALSE(s.slash(repl::Parse(line))) << line;
    return out.text().substr(before);
  }
  std::vector<J> bodies(const std::string& method, const std::string& path) const {
    std::vector<J> b;
    for (const auto& r : server.requests(method, path)) b.push_back(J::parse(r.body.empty() ? "null" : r.body));
    return b;
  }
};

const Json kCatalog = {
    {"providers",
     Json::array({{{"id", "claude"}, {"label", "Claude Code"}, {"available", true}},
                  {{"id", "codex"}, {"label", "Codex"}, {"available", false}, {"reason", "sign in — codex login"}},
                  {{"id", "lmstudio"}, {"label", "LM Studio"}, {"available", true}},
                  "not an object",
                  {{"id", "qov"}, {"label", "ignored"}, {"available", false}}})},
    {"models",
     {{"claude", Json::array({{{"id", "opus"}, {"label", "Opus"}, {"note", "best"}, {"cost", " "}},
                              {{"id", "sonnet"}, {"label", "Sonnet"}}})},
      {"lmstudio", Json::array({{{"id", "qwen3"}, {"label", "Qwen 3"}, {"note", ""}, {"cost", "free"}}})}}}};

struct Row {
  std::string line;
  std::string expected;
  std::function<void(SlashChat&)> setup = nullptr;
  std::string replies = "";
};

TEST(ChatSlash, TranscriptOfTypedLinesAndWhatTheyPrint) {
  SlashChat c;
  TempDir project("qov-proj");
  project.write("index.html", "<p>hi</p>");
  const std::string projectDir = project.dir();

  c.server.on("GET", "/assistant/catalog", json_reply(kCatalog));
  c.server.on("GET", "/ollama/models", json_reply({{"models", Json::array({{{"name", "llama3"}}, {{"model", "phi"}}, 7})}}));
  c.server.on("PUT", "/assistant/chat-setup", json_reply(Json::object()));
  c.server.on("GET", "/health", json_reply({{"status", "ok"}, {"version", "1.2.3"}}));
  c.server.on("GET", "/projects",
              json_reply(Json::array({{{"id", 3}, {"name", "Bakery"}, {"project_type", "web"}, {"location", projectDir}},
                                {{"id", 12}, {"name", "A shop with a very long name indeed"}, {"framework", "react"}}})));
  c.server.on("POST", "/projects", json_reply({{"id", 14}, {"name", "my shop"}}));
  c.server.on("GET", "/assistant/history", json_reply({{"session_id", "s-9"}, {"setup", {{"provider", ""}}}}));
  c.server.on("POST", "/assistant/approvals/*", json_reply({{"ok", true}}));
  c.server.on("POST", "/assistant/runs/r7/place-game", json_reply({{"copied", 4}, {"replaced", "2"}}));
  c.server.on("GET", "/gamedev/projects", json_reply({{"projects", Json::array({{{"name", "fox"}}, {{"name", "cave"}}})}}));
  c.server.on("GET", "/gamedev/fox-in-forest/pipeline/next", json_reply({{"title", "Draw the hero — pixel art"}}));
  c.server.on("POST", "/feedback", json_reply({{"delivered", true}}));

  auto approvals = [](int n) {
    return [n](SlashChat& chat) {
      Json list = Json::array();
      for (int i = 1; i <= n; ++i) {
        list.push_back({{"approval_id", "a" + std::to_string(i)}, {"summary", "Spend $" + std::to_string(i)}});
      }
      chat.server.on("GET", "/assistant/approvals", json_reply({{"approvals", list}}));
    };
  };
  config::Config cfg;
  ASSERT_TRUE(buildConfig(cfg).ok());
  const std::string home = tildePath(config::RuntimeHome());

  const std::vector<Row> rows = {
      {"/zzz", "  Unknown command /zzz. /help lists them.\n"},
      {"/model", "  In use: claude\n"
                 "  claude Claude Code (ready)\n"
                 "           claude/opus           Opus  (best)\n"
                 "           claude/sonnet         Sonnet\n"
                 "  codex  Codex (not ready: sign in: codex login)\n"
                 "  lmstudio LM Studio (ready)\n"
                 "           lmstudio/qwen3          Qwen 3  (free)\n"
                 "  qov    Qov's agent pipeline (your API keys or local Ollama models) (not ready: not installed or "
                 "signed out)\n"
                 "  Local Ollama models (used by Qov's agent pipeline, the qov provider):\n"
                 "           llama3\n"
                 "           phi\n"
                 "           7\n"
                 "  Pick with /model claude/opus, /model codex/astra, /model sonnet or /model lmstudio/<model>.\n"
                 "  Model providers (LM Studio, MLX LM, llama.cpp, Jan, DeepInfra, Groq, Together AI, Fireworks AI,\n"
                 "  Novita AI) are connected in the app: Settings, Keys, Model providers. API keys: /keys.\n",
       [](SlashChat& chat) { chat.s.provider = "claude"; }},
      {"/model codex", "  Model: codex\n"},
      {"/mo gpt-5", "  Model: codex/gpt-5\n"},
      {"/model sonnet", "  Model: claude/sonnet\n"},
      {"/model claude/", "  Model: claude\n"},
      {"/model Claude/x",
       "  unknown provider \"Claude\": claude, codex, qov, lmstudio (connect more in the app: Settings, Keys)\n"},
      {"/model nope/x",
       "  unknown provider \"nope\": claude, codex, qov, lmstudio (connect more in the app: Settings, Keys)\n"},
      {"/model lmstudio/", "  say which lmstudio model: /model lmstudio/<model> (/model lists them)\n"},
      {"/model lmstudio/qwen3", "  Model: lmstudio/qwen3\n"},
      {"/project", "    #3    Bakery                       web\n"
                   "    #12   A shop with a very long nam… react\n"},
      {"/project new", "  give it a name: /project new <name>\n"},
      {"/project new my shop", "  Made project #14 my shop; the chat works on it now.\n"},
      {"/project use", "  say which: /project use <name or #number>\n"},
      {"/project use bakery", "  Working on Bakery (#3) · claude\n"},
      {"/p list", "  * #3    Bakery                       web\n"
                  "    #12   A shop with a very long nam… react\n"},
      {"/project zzz", "  /project list | use <name> | new <name> | none\n"},
      {"/pipeline start", "  say which: /pipeline start <id> (see /pipeline list)\n"},
      {"/pipeline resume", "  /pipeline resume <run>\n"},
      {"/pipeline stop", "  /pipeline stop <run>\n"},
      {"/pipeline zap", "  /pipeline list | start <id> | status [run] | resume <run> | stop <run>\n"},
      {"/game run", "  pick a game first: /game use <name> (/game list shows them)\n"},
      {"/game use", "  /game use <name>\n"},
      {"/game use fox in forest", "  Game: fox-in-forest\n"},
      {"/game", "  In use: fox-in-forest\n    fox\n    cave\n"
                "  /game use <name> picks one (a new name starts a new game's pipeline).\n"},
      {"/game template", "  /game template <name> (platformer_2d, topdown_rpg, ...)\n"},
      {"/game next", "  Draw the hero: pixel art\n"},
      {"/game zap", "  /game list | use <name> | pipeline | template <name> | idea <text> | run [step] [--all] | next\n"},
      {"/keys set", "  say which key: /keys set <name> (see /keys)\n"},
      {"/feedback", "  say what happened: /feedback <text> (or /feedback bug <text>)\n"},
      {"/feedback bug   ", "  say what happened: /feedback <text> (or /feedback bug <text>)\n"},
      {"/bug the preview is blank", "  Sent to the Qov team. Thank you.\n"},
      {"/feedback Feature dark mode", "  Sent to the Qov team. Thank you.\n"},
      {"/approve", "  No approval is waiting.\n", approvals(0)},
      {"/approve", "  Allowed.\n", approvals(1)},
      {"/deny", "  a1  Spend $1\n  a2  Spend $2\n  several are waiting: /approve <id> or /deny <id>\n", approvals(2)},
      {"/approve a2 Keep", "  Answered: keep.\n"},
      {"/go", "  there is no card to answer; send a message first\n"},
      {"/open", "  nothing to open yet; the previews and files of this chat's runs show up here\n"},
      {"/open https://example.org/x", "  Opening https://example.org/x\n"},
      {"/open /etc/passwd", "  qov opens web addresses and the files of this chat's runs or its project only\n"},
      {"/open", "  1  http://127.0.0.1:5173/\n  2  index.html\n  3  gone.css\n  /open <number> opens one.\n",
       [](SlashChat& chat) {
         chat.s.previews = {"http://127.0.0.1:5173/"};
         chat.s.files = {"index.html", "gone.css"};
       }},
      {"/ui", "  For Qov's own window in the browser, run: qov web\n  What a browser can open:\n    " +
                  c.server.base_url() + "/docs   the server's API page\n    http://127.0.0.1:5173/\n"},
      {"/open 0", "  no item 0\n"},
      {"/open 9", "  no item 9\n"},
      {"/open 2", "  Opening index.html\n"},
      {"/open 3", "  qov opens web addresses and the files of this chat's runs or its project only\n"},
      {"/place", "  no turn left a game outside its game folder\n"},
      {"/place", "  4 files copied into the game. A copy of what it replaced is kept.\n",
       [](SlashChat& chat) { chat.s.placeRun = "r7"; }},
      {"/details", "  Tool steps are shown.\n"},
      {"/details off", "  Tool steps are hidden.\n"},
      {"/details yes", "  Tool steps are shown.\n"},
      {"/new", "  New conversation.\n", [](SlashChat& chat) {
         chat.s.runID = "r1";
         chat.s.lastCard = Json::object();
       }},
      {"/status", "  Server:   running · version 1.2.3 at " + cfg.BaseURL() + " (port from " + cfg.PortSource() +
                      ")\n"
                      "  Model:    claude\n"
                      "  Project:  #3 Bakery\n"
                      "  Game:     fox-in-forest\n"
                      "  Qov home: " +
                      home +
                      "\n"
                      "  claude:   ready\n"
                      "  codex:    not ready\n"
                      "  lmstudio: ready\n"
                      "  qov:      not ready\n"},
  };
  FakeTools tools;
  tools.add("xdg-open");
  tools.add("open");
  for (const Row& row : rows) {
    if (row.setup) row.setup(c);
    EXPECT_EQ(c.type(row.line, row.replies), row.expected) << row.line;
  }

  // The model choices were saved with the project in context at the time.
  const auto saved = c.bodies("PUT", "/assistant/chat-setup");
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_EQ(saved[1], Json({{"setup", {{"provider", "codex"}, {"model", "gpt-5"}}}}));
  // The new project was made with its whole name; /new kept the project, cleared the session, card and run.
  EXPECT_EQ(c.bodies("POST", "/projects").front(), J({{"name", "my shop"}, {"description", ""}}));
  EXPECT_EQ(c.s.projectSeq, 3);
  EXPECT_TRUE(c.s.session.empty());
  EXPECT_FALSE(c.s.lastCard);
  EXPECT_TRUE(c.s.runID.empty());
  EXPECT_TRUE(c.s.placeRun.empty());
  // /approve with one waiting answered it; a choice goes with its own body.
  EXPECT_EQ(c.bodies("POST", "/assistant/approvals/a1"), std::vector<J>{J({{"allow", true}})});
  EXPECT_EQ(c.bodies("POST", "/assistant/approvals/a2"),
            std::vector<J>{J({{"allow", true}, {"choice", "keep"}})});
  // /bug sent a bug report whose subject is its text.
  const J fb = c.bodies("POST", "/feedback").at(0);
  EXPECT_EQ(fb["category"], "bug");
  EXPECT_EQ(fb["description"], "the preview is blank");
  EXPECT_EQ(fb["subject"], "the preview is blank");
  const J wish = c.bodies("POST", "/feedback").at(1);
  EXPECT_EQ(wish["category"], "feature");
  EXPECT_EQ(wish["description"], "dark mode");

  // The opener saw the address and the project's file; never /etc/passwd nor a file that does not exist.
  qov::testing::eventually([&] { return tools.calls("xdg-open").size() >= 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a third, wrong, opening to show
  // The openers run on their own, so they may write their record in either order.
  std::vector<std::string> opened = tools.calls("xdg-open");
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{(std::filesystem::path(projectDir) / "index.html").string(),
                                              "https://example.org/x"}));
}

TEST(ChatSlash, StatusWithAServerThatDoesNotAnswer) {
  SlashChat c;
  c.server.stop();
  const std::string printed = c.type("/st");
  EXPECT_NE(printed.find("  Server:   not answering at "), std::string::npos) << printed;
  EXPECT_NE(printed.find("  Project:  none\n"), std::string::npos);
  EXPECT_EQ(printed.find("Game:"), std::string::npos);
  EXPECT_EQ(printed.find("ready"), std::string::npos);
}

TEST(ChatSlash, PipelineStartFollowsThroughAPauseAnsweredYes) {
  SlashChat c;
  c.s.projectSeq = 3;
  c.server.on("GET", "/assistant/pipelines/templates/launch",
              json_reply({{"validation", {{"ok", true}}}, {"pipeline", {{"stages", Json::array({"a", "b"})}}}}));
  c.server.on("POST", "/assistant/pipelines/run", json_reply({{"run", {{"id", "pr1"}, {"name", "Launch"}}}}));
  WsScript first;
  first.messages = {Json({{"type", "pipeline_started"}, {"name", "Launch"}, {"stages", 2}}).dump(),
                    Json({{"type", "stage_started"}, {"stage", "plan"}, {"who", "Lead"}, {"model", "opus"}}).dump(),
                    Json({{"type", "stage_progress"}, {"done", 1}, {"total", 3}, {"label", "outline"}}).dump(),
                    Json({{"type", "unknown_kind"}}).dump(),
                    Json({{"type", "stage_finished"}, {"stage", "plan"}, {"status", "done"}}).dump(),
                    Json({{"type", "pipeline_paused"}, {"stage", "build"}}).dump()};
  WsScript second;
  second.messages = {Json({{"type", "stage_skipped"}, {"stage", "build"}, {"reason", "nothing to do"}}).dump(),
                     Json({{"type", "pipeline_finished"}, {"status", "finished"}, {"reason", ""}}).dump()};
  c.server.on_ws("/assistant/pipelines/runs/pr1/ws", first);
  c.server.on("POST", "/assistant/pipelines/runs/pr1/resume", [&](const Recorded&) {
    c.server.on_ws("/assistant/pipelines/runs/pr1/ws", second);
    return json_reply(Json::object());
  });
  EXPECT_EQ(c.type("/pipeline start launch", "yes\n"),
            "  Started Launch · run pr1\n"
            "  Pipeline Launch · 2 stages\n"
            "  ▸ plan · Lead opus\n"
            "    1/3 outline\n"
            "  ■ plan done\n"
            "  Waiting for your OK before build.\n"
            "  Go on with build? [y/N] yes\n"
            "  · build skipped (nothing to do)\n"
            "  Pipeline finished\n");
  EXPECT_EQ(c.server.requests("GET", "/assistant/pipelines/templates/launch").at(0).query, "project_seq=3");
  EXPECT_EQ(c.bodies("POST", "/assistant/pipelines/run"),
            std::vector<J>{J({{"pipeline", {{"stages", Json::array({"a", "b"})}}}})});
  EXPECT_EQ(c.bodies("POST", "/assistant/pipelines/runs/pr1/resume"), std::vector<J>{J({{"approve", true}})});
}

TEST(ChatSlash, GameRunAsksBeforeAPaidStepAndSendsTheYes) {
  SlashChat c;
  c.s.game = "fox";
  c.server.on("GET", "/gamedev/fox/pipeline",
              json_reply({{"exists", true},
                    {"spec", {{"steps", Json::array({{{"id", "c1"}, {"title", "Concept"}, {"kind", "concept"}}})}}}}));
  c.server.on("POST", "/gamedev/fox/pipeline/step/update", json_reply(Json::object()));
  int runs = 0;
  c.server.on("POST", "/gamedev/fox/pipeline/run", [&](const Recorded&) {
    if (++runs == 1) {
      return json_reply({{"ran", Json::array({{{"step", "c1"}, {"state", "done"}, {"message", "ok — fine"}}})},
                   {"stopped", {{"step", "sprites"}, {"reason", "needs_approval"}, {"message", "Costs $0.40"}}}});
    }
    return json_reply({{"ran", Json::array({{{"step", "sprites"}, {"state", "done"}, {"message", ""}}})}});
  });
  EXPECT_EQ(c.type("/game idea   A fox   in a forest ", "y\n"),
            "  Idea set on the Concept step.\n"
            "  ■ c1         done   ok: fine\n"
            "  Stopped at sprites: Costs $0.40\n"
            "  Costs $0.40 Pay and go on? [y/N] y\n"
            "  ■ sprites    done   \n"
            "  Done.\n");
  EXPECT_EQ(c.bodies("POST", "/gamedev/fox/pipeline/step/update"),
            std::vector<J>{J({{"id", "c1"}, {"settings", {{"idea", "A fox   in a forest"}}}})});
  EXPECT_EQ(c.bodies("POST", "/gamedev/fox/pipeline/run"),
            (std::vector<J>{J({{"mode", "step"}, {"approve", false}, {"step", "concept"}}),
                               J({{"mode", "step"}, {"approve", true}, {"step", "sprites"}})}));

  // run: the last word that is not --all names the step; --all anywhere asks for every step up to it.
  runs = 1;
  c.type("/game run build --all");
  c.type("/game run --all");
  c.type("/game run");
  const auto sent = c.bodies("POST", "/gamedev/fox/pipeline/run");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2], J({{"mode", "to_here"}, {"approve", false}, {"step", "build"}}));
  EXPECT_EQ(sent[3], J({{"mode", "all"}, {"approve", false}}));
  EXPECT_EQ(sent[4], J({{"mode", "all"}, {"approve", false}}));

  // template: the name and the replace switch, then the pipeline is shown.
  c.server.on("POST", "/gamedev/fox/pipeline/template", json_reply(Json::object()));
  c.type("/game template topdown_rpg --replace");
  c.type("/game template platformer_2d replace");
  EXPECT_EQ(c.bodies("POST", "/gamedev/fox/pipeline/template"),
            (std::vector<J>{J({{"template", "topdown_rpg"}, {"replace", true}}),
                               J({{"template", "platformer_2d"}, {"replace", false}})}));
}

TEST(ChatSlash, KeysSetReadsTheKeyHiddenAndNeverPrintsIt) {
  SlashChat c;
  c.server.on("POST", "/config/claude", json_reply({{"ok", true}}));
  const std::string secret = "sk-ant-SECRETVALUE123";
  EXPECT_EQ(c.type("/keys set CLAUDE", "  " + secret + "  \n"),
            "  Paste the claude key (hidden): (hidden)\n  claude key saved on the Qov server.\n");
  EXPECT_EQ(c.bodies("POST", "/config/claude"), std::vector<J>{J({{"api_key", secret}})});
  EXPECT_EQ(c.out.text().find(secret), std::string::npos);

  // A blank value sends nothing; an unknown name asks nothing.
  EXPECT_EQ(c.type("/key set openai", "   \n"),
            "  Paste the openai key (hidden): (hidden)\n  Nothing typed; nothing changed.\n");
  EXPECT_EQ(c.type("/keys set aws", "x\n"),
            "  unknown key \"aws\"; one of: claude, openai, gemini, openrouter, replicate, sketchfab, elevenlabs, "
            "figma, meshy, runway, fal, banana, pexels\n");
  EXPECT_TRUE(c.server.requests("POST", "/config/openai").empty());

  // A refused save says so without the value.
  c.server.on("POST", "/config/gemini", json_reply({{"detail", "store is locked"}}, 500));
  const std::string refused = c.type("/keys set gemini", secret + "\n");
  EXPECT_NE(refused.find("  the server did not save it: "), std::string::npos) << refused;
  EXPECT_EQ(refused.find(secret), std::string::npos);
}

TEST(ChatSlash, SetupFixWaitsForEachInstallWithinItsTimeOut) {
  SlashChat c;
  componentPollInterval = std::chrono::milliseconds(10);
  c.s.installWait = std::chrono::milliseconds(80);
  c.server.on("GET", "/assistant/components-check",
              json_reply({{"components", Json::array({{{"id", "node"}, {"name", "Node.js"}, {"installed", false},
                                                 {"can_install", true}},
                                                {{"id", "git"}, {"name", "Git"}, {"installed", true}, {"runs", false},
                                                 {"can_install", true}},
                                                {{"id", "blender"}, {"name", "Blender"}, {"optional", true}}})},
                    {"ready", false}}));
  c.server.on("POST", "/assistant/components/node/install", json_reply(Json::object()));
  c.server.on("POST", "/assistant/components/git/install", json_reply({{"detail", "the disk is full"}}, 500));
  c.server.on("GET", "/assistant/components",
              json_reply({{"components", Json::array({{{"id", "node"}, {"job", {{"state", "running"}}}}})}}));
  const auto started = std::chrono::steady_clock::now();
  const std::string printed = c.type("/setup fix");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // not the real 45 minutes
  EXPECT_NE(printed.find("  Installing Node.js...\n    timed out still installing; check again with qov setup\n"
                         "  Installing Git...\n    could not start: "),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("  2 tool(s) still need you; see above.\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(c.type("/setup").find("  /setup fix installs what is missing.\n"), std::string::npos);
  componentPollInterval = std::chrono::seconds(3);
}

struct TeamChat : SlashChat {
  TeamChat() {
    s.projectSeq = 3;
    s.projectName = "Bakery";
    server.on("GET", "/assistant/saved-teams", json_reply({{"teams", Json::array({{{"id", "t1"}, {"name", "Web crew"}}})}}));
    server.on("PUT", "/assistant/team/projects/3/settings", [](const Recorded& r) {
      const Json body = Json::parse(r.body);
      return json_reply({{"settings", {{"on", body.value("on", false)}, {"preset", body.value("preset", "balanced")}}}});
    });
  }
};

TEST(ChatTeam, ListingModePresetCoderAndLog) {
  TeamChat c;
  c.server.on("GET", "/assistant/team/projects/3",
              json_reply({{"settings", {{"on", true}, {"preset", "economy"}}},
                    {"line", "Lead opus, Coder glm"},
                    {"team", Json::object()},
                    {"presets", Json::array({{{"id", "free"}, {"label", "Free"}, {"lines", Json::array({"local", 2})}},
                                             {{"id", "best"}, {"label", "Best"}, {"recommended", true}}})},
                    {"runs", Json::array({{{"team_run", "tr/9"}}})}}));
  c.server.on("GET", "/assistant/project-team/3",
              json_reply({{"name", "Bakers"}, {"members", Json::array({{{"role", "lead"}, {"model", "opus"}},
                                                                  {{"label", "Coder"}, {"model_label", "GLM"}}})}}));
  c.server.on("GET", "/assistant/team/projects/3/runs/tr%2F9",
              json_reply({{"team", {{"line", "2 of 3 done"},
                              {"tasks", Json::array({{{"n", 1}, {"title", "Menu page"}, {"state", "done"}}})}}},
                    {"records", Json::array({{{"kind", "gate"}, {"id", "g1"}, {"meta", {{"Gate", "tests"}}}},
                                             {{"kind", "note"}, {"id", "n7"}, {"meta", Json::object()}}})},
                    {"totals", {{"usd", 0.25}, {"plan_usd", 1}}}}));
  EXPECT_EQ(c.type("/team show"), "  Team mode is on (economy). Lead opus, Coder glm\n"
                                  "  Bakery's team: Bakers\n"
                                  "    lead             opus\n"
                                  "    Coder            GLM\n"
                                  "  Saved teams:\n"
                                  "    t1             Web crew\n");
  EXPECT_EQ(c.type("/team mode ON"), "  Team mode is on for Bakery (balanced).\n");
  EXPECT_EQ(c.type("/team mode off"), "  Team mode is off for Bakery: Qov works with Opus alone.\n");
  EXPECT_EQ(c.type("/team mode maybe"), "  /team mode on | off\n");
  EXPECT_EQ(c.type("/team preset"), "  free      Free\n            local\n            2\n"
                                    "  best      Best (recommended)\n");
  EXPECT_EQ(c.type("/team preset Best"), "  Team mode is on for Bakery (best).\n");
  EXPECT_EQ(c.type("/team coder"), "  /team coder <deepseek | glm | qwen | kimi | minimax | sonnet | local>\n");
  EXPECT_EQ(c.type("/team coder qwen"), "  Team mode is on for Bakery (custom).\n");
  EXPECT_EQ(c.type("/team log"), "  Team run tr/9: 2 of 3 done\n"
                                 "    1. Menu page                                        done\n"
                                 "    gate      tests\n"
                                 "    note      n7\n"
                                 "  Spent $0.25 on your keys, plus $1 of plan use.\n");
  EXPECT_EQ(c.bodies("PUT", "/assistant/team/projects/3/settings"),
            (std::vector<J>{J({{"on", true}}), J({{"on", false}}), J({{"on", true}, {"preset", "best"}}),
                               J({{"on", true}, {"preset", "custom"}, {"lead", "opus"}, {"reviewer", "lead"},
                                     {"coder", "qwen"}})}));
}

TEST(ChatTeam, WithoutAProjectOnlySavedTeamsAndModeNeedsOne) {
  TeamChat c;
  c.s.projectSeq = 0;
  c.server.on("GET", "/assistant/saved-teams", json_reply({{"teams", Json::array()}}));
  EXPECT_EQ(c.type("/teams"),
            "  No saved teams. Make one in the app's Team builder, or ask: \"set up a team for this\".\n");
  EXPECT_EQ(c.type("/team mode on"), "  pick a project first: /project use <name>\n");
  EXPECT_EQ(c.server.journal().size(), 1u);

  // A project whose team requests fail shows only the saved teams; no runs means no run is fetched.
  c.s.projectSeq = 3;
  c.server.on("GET", "/assistant/team/projects/3", json_reply({{"runs", Json::array()}}));
  c.server.on("GET", "/assistant/project-team/3", json_reply({{"detail", "boom"}}, 500));
  EXPECT_EQ(c.type("/team log tr9"), "  No Team runs yet in this project.\n");
  EXPECT_TRUE(c.server.requests("GET", "/assistant/team/projects/3/runs/tr9").empty());
}

}  // namespace
}  // namespace qov::cmd
