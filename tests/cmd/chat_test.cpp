// The terminal chat against the scripted server: turns, streamed run events, cards, /go answers, approvals and
// permissions, the session's start, and Ctrl+C while a run is followed.
#include "cmd/chat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/helpers.h"
#include "cmd/root.h"
#include "internal/api/problem.h"
#include "internal/repl/mask.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::Reply;
using qov::testing::reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::WsScript;

// The same JSON text whatever the order of object members (request bodies are written with sorted keys).
bool sameJSON(const std::string& a, const std::string& b) { return nlohmann::json::parse(a) == nlohmann::json::parse(b); }

// Answers questions from a list (the end of the list is the end of the input) and keeps the prompts it was shown.
struct ListPrompter : Prompter {
  // Answers are taken from the front, one per read. An empty deque stands for the end of the
  // input, so a test can stop a loop or a question just by listing fewer answers.
  std::deque<std::string> answers;
  // Every prompt passed to ReadLine or ReadSecret is kept in order. This includes the prompt of a
  // read that found no answer left, so a test can count how often the chat asked.
  std::vector<std::string> prompts;
  // An optional hook that runs after the prompt is recorded and before an answer is taken. The
  // interrupt test uses it to raise SIGINT while a question waits.
  std::function<void()> on_read;
  // Reports a non-interactive input to the code under test.
  bool Interactive() override { return false; }
  // The prompt is recorded first and the hook runs second, so both happen even when the list is
  // empty and the read returns the end of input. For example, with answers {"y"}, two reads record
  // two prompts but yield "y" and then end of input.
  Result<std::string> ReadLine(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    if (on_read) on_read();
    if (answers.empty()) return endOfInput();
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  // Secret reads use the same answer list and prompt record as plain reads, so a test scripts both
  // kinds of question in one sequence.
  Result<std::string> ReadSecret(std::string_view prompt) override { return ReadLine(prompt); }
};

// The harness for one chat: a scripted server, captured output, a list prompter and a fixed
// environment. Members are initialised in declaration order, so `server`, `out` and `in` already
// exist when `s` is built from them. Moving `s` above them would hand it unbuilt objects.
struct Chat {
  ScriptedServer server;
  StringOutput out;
  ListPrompter in;
  // Set for each Chat's lifetime, so every test runs with the update check turned off through this
  // variable.
  ScopedEnv no_update{"QOV_NO_UPDATE_CHECK", "1"};
  // Removes QOV_DEBUG for the chat's lifetime. ProblemTextsOfErrorEvents shows that a debug value
  // of "1" adds the detail in parentheses, so clearing it keeps the expected texts stable.
  ScopedEnv no_debug{"QOV_DEBUG", nullptr};
  // The chat state gets two clients for the same server, the second with a 600-second timeout. It
  // also gets the server's WebSocket URL, the list prompter as input and the string output as
  // output.
  chatState s{api::Client::New(server.base_url()),
              api::Client::New(server.base_url()).WithTimeout(std::chrono::seconds(600)), server.ws_url(), in,
              out};

  // Returns everything written since the Chat was built, not just the latest turn. Tests that need
  // one line inside the whole text use find.
  std::string printed() const { return out.text(); }
  // The bodies of the requests of one method and path, in order.
  std::vector<Json> bodies(const std::string& method, const std::string& path) const {
    // Each recorded request of that method and path yields one entry, in arrival order.
    std::vector<Json> b;
    // An empty body is parsed as the text "null". A request without a body therefore still gives
    // an entry (JSON null) instead of a parse failure, which keeps the count equal to the number
    // of requests.
    for (const auto& r : server.requests(method, path)) b.push_back(Json::parse(r.body.empty() ? "null" : r.body));
    return b;
  }
  // Scripts one running turn. The POST reports status running, session "s-1" and the given run id,
  // and the WebSocket path of that run replays `events` as JSON texts in the given order.
  void running(const std::string& run, const std::vector<Json>& events) {
    server.on("POST", "/assistant/turns",
              reply(200, Json{{"status", "running"}, {"session_id", "s-1"}, {"run_id", run}}.dump()));
    WsScript script;
    // Each event is sent as its own message, in list order, so a test controls the exact stream
    // the chat follows.
    for (const Json& e : events) script.messages.push_back(e.dump());
    server.on_ws("/assistant/ws/" + run, script);
  }
};

// Builds the expected progress line from repl::Friendly itself: two spaces, a middle dot, the
// friendly text, then a newline. The tests therefore check where progress lines appear, not
// Friendly's wording.
std::string progressLine(std::string_view type, std::string_view tool, std::string_view text) {
  return "  · " + repl::Friendly(type, tool, text) + "\n";
}

// One run that exercises most event kinds. The expected text shows which events print, which are
// folded together and which are ignored.
TEST(ChatTurn, DrawsAScriptedRunAndFillsTheOutcome) {
  Chat c;
  c.running("r1", {
                      {{"type", "run_started"}, {"module", "web"}, {"provider", "claude"}, {"model", "sonnet"},
                       {"module_label", "Website"}},
                      {{"type", "tool_use"}, {"name", "Write"}, {"text", "index.html"}},
                      {{"type", "tool_use"}, {"name", "Write"}, {"text", "index.html"}},
                      {{"type", "team_run"}, {"line", ""}, {"spent_usd", 1}},
                      {{"type", "team_run"}, {"line", "Coder writes"}, {"spent_usd", 0.5}, {"cap_usd", 3}},
                      {{"type", "assistant_text"}, {"text", "  Here it is. Please run /login  "}},
                      {{"type", "assistant_text"}, {"text", "Please run /login again"}},
                      {{"type", "assistant_text"}, {"text", "   "}},
                      {{"type", "delivery"},
                       {"deploy_url", "https://a.example"},
                       {"url", "ftp://x"},
                       {"preview_url", "http://127.0.0.1:5173/"},
                       {"files", Json::array({"a.html", {{"path", "b.css"}}, {{"file", "c.js"}}, {{"x", 1}}, ""})}},
                      {{"type", "delivery"}, {"live_url", "https://a.example"}},
                      {{"type", "assets"}, {"assets", Json::array({"d.png"})}},
                      {{"type", "copy_check"}},
                      {{"type", "error"}, {"message", "Build broke"}, {"hint", "Fix the import."}, {"detail", "trace"}},
                      {{"type", "result_card"}, {"action", "place_game"}, {"title", "Game files ready"},
                       {"lines", Json::array({"3 scenes", 4})}},
                      {{"type", "result_card"}, {"action", "other"}, {"title", "Not shown"}},
                      {{"type", "something_new"}, {"text", "ignored"}},
                      {{"type", "run_finished"}, {"status", "done"}, {"duration_s", 12.5}},
                  });
  // Mode "ask" is passed as the third argument. The approval tests show the mode only matters once
  // an approval or permission event arrives.
  turnOutcome o = c.s.runTurn("make a site", Json::object(), "ask");

  // Traced from the events above, the expected text works out as follows. The repeated identical
  // tool_use adds no second progress line. The team_run with an empty line prints nothing, while
  // spent 0.5 and cap 3 read "$0.50 so far, cap $3.00". Assistant texts are trimmed, the blank one
  // prints nothing, and the sign-in note follows only the first text mentioning /login. The ftp
  // URL is not shown but the repeated https URL is. The error omits its detail, the "other" card
  // and the unknown event print nothing, and four files are counted.
  const std::string expected =
      "  Qov is on it: Website with claude sonnet\n" + progressLine("tool_use", "Write", "index.html") +
      "  · Team: Coder writes ($0.50 so far, cap $3.00)\n"
      "\nHere it is. Please run /login\n\n"
      "  Claude Code is not signed in on this computer: run claude once in a terminal and sign in,\n"
      "  or pick another model with /model.\n"
      "\nPlease run /login again\n\n"
      "  Preview: https://a.example\n"
      "  Preview: http://127.0.0.1:5173/\n"
      "  Preview: https://a.example\n" +
      progressLine("copy_check", "", "") +
      "  Problem: Build broke Fix the import.\n"
      "  Game files ready\n"
      "    3 scenes\n"
      "    4\n"
      "  /place puts it in the game.\n"
      "  Done: done in 12.5s · 4 file(s) made, /open to see them\n";
  EXPECT_EQ(c.printed(), expected);

  // The status is "finished" even though an error event arrived. Only the closing run_finished
  // decides the status, as TheClosingEventDecidesTheStatus shows.
  EXPECT_EQ(o.Status, "finished");
  EXPECT_EQ(o.RunStatus, "done");
  // The duration is kept as text: 12.5 seconds gives "12.5", and a missing one leaves the "in s"
  // seen in other tests.
  EXPECT_EQ(o.Duration, "12.5");
  EXPECT_EQ(o.RunID, "r1");
  EXPECT_EQ(o.SessionID, "s-1");
  EXPECT_EQ(o.Module, "web");
  EXPECT_EQ(o.Provider, "claude");
  EXPECT_EQ(o.Model, "sonnet");
  // The outcome's text joins the trimmed assistant texts with a blank line and leaves out both the
  // whitespace-only text and the printed sign-in note.
  EXPECT_EQ(o.Text, "Here it is. Please run /login\n\nPlease run /login again");
  EXPECT_EQ(o.Error, "Build broke Fix the import.");
  // The outcome keeps every preview in arrival order, repeats included. The chat state below keeps
  // each URL once.
  EXPECT_EQ(o.Previews, (std::vector<std::string>{"https://a.example", "http://127.0.0.1:5173/", "https://a.example"}));
  // The files come from the delivery's list and the assets event. Plain strings, "path" and "file"
  // members count; the object with only "x" and the empty string are dropped.
  EXPECT_EQ(o.Files, (std::vector<std::string>{"a.html", "b.css", "c.js", "d.png"}));
  // Three progress entries: the Write tool line, the team line and the copy_check line. The
  // repeated Write and the empty team line add none.
  ASSERT_EQ(o.Progress.size(), 3u);
  EXPECT_EQ(o.Progress[1], "Team: Coder writes ($0.50 so far, cap $3.00)");
  // The chat keeps each preview once; the run's session and id, and the run that can place its game.
  EXPECT_EQ(c.s.previews, (std::vector<std::string>{"https://a.example", "http://127.0.0.1:5173/"}));
  EXPECT_EQ(c.s.session, "s-1");
  EXPECT_EQ(c.s.runID, "r1");
  EXPECT_EQ(c.s.placeRun, "r1");

  // The request: prompt, provider and language always; empty settings left out.
  auto turns = c.bodies("POST", "/assistant/turns");
  // Exactly one POST is expected, because the turn was answered with a running status and needed
  // no retry.
  ASSERT_EQ(turns.size(), 1u);
  // An empty provider is still sent as "" and the language defaults to "en". Other settings that
  // are empty in the chat state are absent from the body.
  EXPECT_TRUE(sameJSON(turns[0].dump(), R"({"prompt":"make a site","provider":"","lang":"en"})")) << turns[0].dump();

  // The outcome for scripts: empty keys left out, the rest in order.
  Json j = o.to_json();
  // The expected key order below is not alphabetical, so this check also depends on the Json type
  // keeping insertion order when iterated.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "run_status", "run_id", "session_id", "module", "provider",
                                            "model", "text", "progress", "previews", "files", "error", "duration_s"}));
  // A fresh outcome with only a status serialises to that single key, which shows that empty
  // fields and lists are left out rather than written as empty values.
  turnOutcome card;
  card.Status = "card";
  EXPECT_EQ(card.to_json().dump(), R"({"status":"card"})");
}

// With details turned on, each tool_use prints an indented detail line, repeats included. The
// progress line still appears only once for the repeated Bash step.
TEST(ChatTurn, ToolStepsWithDetailsShowTheToolLineEvenForARepeat) {
  Chat c;
  // Turns on the detail lines for this chat only; the other tests leave it off.
  c.s.details = true;
  // 250 characters of x push the Read text past the 200-character clip used for detail lines.
  const std::string longText(250, 'x');
  c.running("r2", {
                      {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}},
                      {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}},
                      {{"type", "tool_use"}, {"name", "Read"}, {"text", "line one\nline two" + longText}},
                      {{"type", "run_finished"}},
                  });
  // The run_finished here has no status or duration, so the closing line reads "finished in s".
  turnOutcome o = c.s.runTurn("go", Json::object(), "ask");
  const std::string readText = "line one\nline two" + longText;
  // An input object is shown as "map[command:ls]", and the Read detail is the text clipped to 200
  // characters. The progress line gets the unclipped text through Friendly.
  EXPECT_EQ(c.printed(), progressLine("tool_use", "Bash", "map[command:ls]") + "      Bash: map[command:ls]\n" +
                             "      Bash: map[command:ls]\n" + progressLine("tool_use", "Read", readText) +
                             "      Read: " + clip(readText, 200) + "\n" + "  Done: finished in s\n");
  EXPECT_EQ(o.Status, "finished");
  // Checks that the clip also flattens the newline to a space: the first 18 characters are "line
  // one line twox".
  EXPECT_EQ(clip(readText, 200).substr(0, 18), "line one line twox");
}

TEST(ChatTurn, TheClosingEventDecidesTheStatus) {
  struct Case {
    Json finished;
    bool stopped_event;
    std::string status;
    std::string closing;
  };
  // Each case pairs a closing event with the outcome status and the closing printed line, worked
  // out as follows. "error" gives failed, and so does an error message even when the printed
  // status is "done". No status shows "finished". "completed" counts as finished.
  const std::vector<Case> cases = {
      {{{"status", "stopped"}}, false, "stopped", "  Done: stopped in s\n"},
      {{{"status", "error"}, {"duration_s", 3}}, false, "failed", "  Done: error in 3s\n"},
      {{{"status", "done"}, {"error", "tests failed"}}, false, "failed", "  Done: done in s\n"},
      {Json::object(), false, "finished", "  Done: finished in s\n"},
      {{{"status", "completed"}}, false, "finished", "  Done: completed in s\n"},
      // A stopped run that then reports an error stays stopped.
      {{{"status", "error"}, {"error", "x"}}, true, "stopped", "  Stopped.\n  Done: error in s\n"},
  };
  // A fresh Chat for each case keeps one case's server script and output from leaking into the
  // next.
  for (const auto& tc : cases) {
    Chat c;
    Json fin = tc.finished;
    // The case gives only the members; the event type is added here so every case ends its stream
    // with run_finished.
    fin["type"] = "run_finished";
    std::vector<Json> events;
    // Only the last case puts a stopped event before the closing one, which makes "Stopped." print
    // ahead of the Done line.
    if (tc.stopped_event) events.push_back({{"type", "stopped"}});
    events.push_back(fin);
    c.running("r", events);
    turnOutcome o = c.s.runTurn("x", Json::object(), "ask");
    EXPECT_EQ(o.Status, tc.status) << fin.dump();
    EXPECT_EQ(c.printed(), tc.closing) << fin.dump();
  }
}

// The stream closes after one text and never sends run_finished. turn() prints the text it got and
// then the failure, indented by two spaces.
TEST(ChatTurn, AStreamThatEndsBeforeTheRunFinishedIsAnError) {
  Chat c;
  c.running("r3", {{{"type", "assistant_text"}, {"text", "half"}}});
  // turn() is used instead of runTurn so the failure text is printed rather than only returned.
  c.s.turn("x", Json::object());
  EXPECT_EQ(c.printed(), "\nhalf\n\n  the run ended without a result\n");

  // A connection dropped without a close frame: the transport's failure, shown by the turn.
  Chat d;
  d.server.on("POST", "/assistant/turns", reply(200, R"({"status":"running","run_id":"r4"})"));
  WsScript drop;
  drop.drop = true;
  d.server.on_ws("/assistant/ws/r4", drop);
  // Only a non-empty error is checked, because the exact words come from the transport.
  turnOutcome o = d.s.runTurn("x", Json::object(), "ask");
  EXPECT_EQ(o.Status, "error");
  EXPECT_FALSE(o.Error.empty());
}

// A 500 answer carrying a problem body: runTurn turns it into an error outcome with title and hint
// joined by a space, and prints nothing.
TEST(ChatTurn, AFailedPostIsAnErrorOutcomeAndTheChatGoesOn) {
  Chat c;
  c.server.on("POST", "/assistant/turns",
              reply(500, R"({"problem":{"kind":"server_error","title":"Qov hit a snag.","hint":"Try again."}})"));
  turnOutcome o = c.s.runTurn("x", Json::object(), "ask");
  EXPECT_EQ(o.Status, "error");
  EXPECT_EQ(o.Error, "Qov hit a snag. Try again.");
  EXPECT_EQ(c.printed(), "");
  // turn() over the same failure prints the friendly text, and the chat can still be used
  // afterwards.
  c.s.turn("again", Json::object());
  EXPECT_EQ(c.printed(), "  Qov hit a snag. Try again.\n");
}

// Checks turnBody's exact serialised order: prompt, provider and lang first, then each non-empty
// setting, then the extra keys.
TEST(ChatTurn, TheBodyCarriesTheSessionStateAndExtraKeysReplaceIt) {
  Chat c;
  c.s.provider = "codex";
  c.s.model = "astra";
  c.s.session = "s9";
  c.s.projectSeq = 4;
  c.s.game = "fox";
  c.s.runMode = "team";
  c.s.crewPlanID = "p2";
  // The extra "model" replaces "astra" in the position model already held, while the new "module"
  // key goes to the end. Comparing the dump text, not parsed JSON, is what makes this order part
  // of the check.
  EXPECT_EQ(c.s.turnBody("hi", Json{{"model", "other"}, {"module", "web"}}).dump(),
            R"({"prompt":"hi","provider":"codex","lang":"en","model":"other","session_id":"s9",)"
            R"("context_project_seq":4,"game_project":"fox","run_mode":"team","crew_plan_id":"p2","module":"web"})");
}

TEST(ChatTurn, ProblemTextsOfErrorEvents) {
  struct Case {
    Json event;
    const char* debug;
    std::string text;
  };
  // The cases, in order: message, hint and detail are trimmed and joined by spaces. The detail
  // follows in parentheses when QOV_DEBUG is "1" or when there is no hint. "true" does not count
  // as debug, and a lone message stays as it is.
  const std::vector<Case> cases = {
      {{{"message", " It broke "}, {"hint", " Retry. "}, {"detail", " trace "}}, nullptr, "It broke Retry."},
      {{{"message", "It broke"}, {"hint", "Retry."}, {"detail", "trace"}}, "1", "It broke Retry. (trace)"},
      {{{"message", "It broke"}, {"hint", "Retry."}, {"detail", "trace"}}, "true", "It broke Retry."},
      {{{"message", "It broke"}, {"detail", "trace"}}, nullptr, "It broke (trace)"},
      {{{"message", "It broke"}}, nullptr, "It broke"},
  };
  for (const auto& tc : cases) {
    // The variable is set for this iteration only; a nullptr value leaves it unset.
    ScopedEnv debug("QOV_DEBUG", tc.debug);
    EXPECT_EQ(eventProblem(tc.event), tc.text) << tc.event.dump();
  }
}

// friendlyErr maps failures to chat text. The cases: a wrapped problem is unwrapped to title and
// hint; a refused connection, raw or as a transport error, names the server start command; a reset
// names a wait.
TEST(ChatTurn, FriendlyTextsOfFailures) {
  api::Problem p;
  p.Title = "Qov is not answering.";
  p.Hint = "Start it.";
  // The "turn: %w" wrapping still yields only the problem's own title and hint, without the
  // prefix.
  EXPECT_EQ(friendlyErr(Error::wrap("turn: %w", p.AsError())), "Qov is not answering. Start it.");
  EXPECT_EQ(friendlyErr(Error("dial tcp 127.0.0.1:1: connect: connection refused")),
            "The Qov server is not running. Start it with: qov server start");
  // The client's own problem for a refused connection, and for a reset one.
  EXPECT_EQ(friendlyErr(api::TransportError(Error("Post \"http://127.0.0.1:1/assistant/turns\": dial tcp "
                                                  "127.0.0.1:1: connection refused"))),
            "The Qov server is not running. Start it with: qov server start");
  EXPECT_EQ(friendlyErr(api::TransportError(Error("read: connection reset by peer"))),
            "Qov is not answering right now. It may be starting or restarting. Wait a few seconds, then try again.");
  // A server's answer that quotes the words is the server's problem.
  EXPECT_EQ(friendlyErr(api::ServerError(502, "upstream: connection refused")).find("not running"), std::string::npos);
  // A status prefix followed by a JSON body with "detail" is reduced to the detail's text; any
  // other error passes through unchanged.
  EXPECT_EQ(friendlyErr(Error(R"(400: {"detail": "no such model"})")), "no such model");
  EXPECT_EQ(friendlyErr(Error("plain failure")), "plain failure");
}

// ---- cards -------------------------------------------------------------------------------------------------------

TEST(ChatCards, EachKindPrintsItsTitleAndHowToAnswer) {
  // Most card answers yield the outcome status "card". A case overrides this only for answers such
  // as "handoff".
  struct Case {
    Json answer;
    std::string printed;
    std::string status = "card";
  };
  // A choices card. "Shop — online" is printed with the dash turned into ": " and a blank label
  // falls back to the id "blog". Both picked options are joined by ", ", and the group with an
  // "other" member is marked "*". The string "not a group" is skipped, so "Pages" becomes question
  // 2, and its empty option list prints an empty answer.
  const Json choices = {
      {"status", "choices"},
      {"module", "web"},
      {"card",
       {{"groups",
         Json::array({{{"id", "kind"},
                       {"label", "Site kind"},
                       {"options", Json::array({{{"id", "shop"}, {"label", "Shop — online"}, {"picked", true}},
                                                {{"id", "blog"}, {"label", ""}, {"picked", true}}})},
                       {"other", Json::object()}},
                      "not a group",
                      {{"id", "pages"}, {"label", "Pages"}, {"kind", "multi"}, {"options", Json::array()}}})}}}};
  // One case per card status. Unknown statuses print the status with underscores turned into
  // spaces, and a locked answer without a locked project prints only its title.
  const std::vector<Case> cases = {
      {{{"status", "ask"},
        {"decision", {{"candidates", Json::array({{{"id", "web"}, {"label", "Website"}}, 3, {{"id", "game"}}})}}}},
       "  Which module should do this?\n    web        Website\n    game       \n  Pick one with /go <module>.\n"},
      {{{"status", "ask_project"}, {"candidates", Json::array({{{"seq_id", 7}, {"name", "Bakery"}}})}},
       "  Which project?\n    #7     Bakery\n  Pick one with /go <#number>.\n"},
      {{{"status", "needs"}, {"reason", ""}, {"module_label", "Website database"}},
       "  Something must be set up first\n  Website database needs a key, a tool or an account first.\n"
       "  See /setup and /keys.\n"},
      {{{"status", "needs"}, {"reason", "Add a Stripe key.\nThen retry."}},
       "  Something must be set up first\n  Add a Stripe key.\n  Then retry.\n  See /setup and /keys.\n"},
      {{{"status", "locked"}, {"module_label", "Games"}, {"locked_project", {{"name", "Bakery"}}}},
       "  This module does not fit the project\n"
       "  Games does not fit Bakery. /go works without a project, or /project use another.\n"},
      {{{"status", "locked"}, {"module_label", "Games"}}, "  This module does not fit the project\n"},
      {choices,
       "  Qov's suggested choices\n"
       "     1 Site kind:           Shop: online, blog *\n"
       "     2 Pages:               \n"
       "  /go builds it with these picks (the app lets you change each one).\n"
       "  * takes your own words: /go 1 a wedding site gives question 1 your own answer,\n"
       "    /go 1 + we also sell coffee beans adds a note to Qov's pick. Several: separate them with ;\n"},
      {{{"status", "next_step"}, {"next", {{"text", ""}, {"title", "Draw the rooms"}}}},
       "  What to do next\n  Draw the rooms\n  /game run does the automatic steps; /go asks the chat to go on.\n"},
      {{{"status", "next_step"}},
       "  What to do next\n  /game run does the automatic steps; /go asks the chat to go on.\n"},
      {{{"status", "crew_plan"}},
       "  A team for this\n"
       "  A team card waits for your approval in the app (Team builder). /team shows the saved teams.\n"},
      {{{"status", "sound_card"}}, "  The game's sound\n  /go goes on without this card and lets Qov decide.\n"},
      {{{"status", "brand_new_kind"}}, "  brand new kind\n  /go goes on without this card and lets Qov decide.\n"},
      {{{"status", "handoff"}, {"module", "agents"}},
       "  The qov provider runs Qov's agent pipeline (your API keys or local Ollama models), which works\n"
       "  through a project's team: qov task \"<message>\" --project <number>. Or pick claude or codex with "
       "/model.\n",
       "handoff"},
  };
  // Each card is answered straight from the POST, with no run stream, so the printed text is the
  // card alone.
  for (const auto& tc : cases) {
    Chat c;
    c.server.on("POST", "/assistant/turns", reply(200, tc.answer.dump()));
    turnOutcome o = c.s.runTurn("x", Json::object(), "ask");
    EXPECT_EQ(c.printed(), tc.printed) << tc.answer.dump();
    EXPECT_EQ(o.Status, tc.status);
    // The outcome's Card and Module are checked against the answer's own "status" and "module",
    // and the whole answer is kept as the chat's last card for a later /go.
    EXPECT_EQ(o.Card, str(tc.answer, "status"));
    EXPECT_EQ(o.Module, str(tc.answer, "module"));
    ASSERT_TRUE(c.s.lastCard.has_value());
    EXPECT_EQ(*c.s.lastCard, tc.answer);
  }
}

// A connect_ai card lists the models that are ready. claude is left out because it is the current
// provider, qov is left out too, groq is unavailable, and ollama contributes only the model with
// tools, as "ollama/qwen". The first ready entry, codex, is the one suggested for /model.
TEST(ChatCards, ConnectAICardNamesTheReadyModels) {
  Chat c;
  c.s.provider = "claude";
  c.server.on("GET", "/assistant/catalog",
              reply(200, R"({"providers":[{"id":"claude","available":true},{"id":"qov","available":true},
                {"id":"codex","available":true},{"id":"ollama","available":true},{"id":"groq","available":false}],
                "models":{"ollama":[{"id":"tiny","tools":false},{"id":"qwen","tools":true}]}})"));
  c.server.on("POST", "/assistant/turns", reply(200, R"({"status":"connect_ai","reason":""})"));
  c.s.runTurn("x", Json::object(), "ask");
  EXPECT_EQ(c.printed(),
            "  Connect an AI first\n"
            "  claude is not connected on this computer.\n"
            "  Ready here: codex, ollama/qwen\n"
            "  Switch with /model codex, then send the message again. /model lists every model.\n");

  // A catalog that cannot be read: nothing is ready. The run event says the same with its own text.
  Chat d;
  d.s.provider = "codex";
  d.s.model = "astra";
  d.running("r", {{{"type", "connect_ai"}, {"text", "Codex is signed out."}}, {{"type", "run_finished"}}});
  d.s.runTurn("x", Json::object(), "ask");
  EXPECT_EQ(d.printed(),
            "  Connect an AI first\n"
            "  Codex is signed out.\n"
            "  No AI is connected yet. Add an API key with /keys set <name> (/keys lists them: Claude, OpenAI,\n"
            "  Gemini and more), or connect one in the app: Settings, Keys. Then send the message again.\n"
            "  Done: finished in s\n");
}

// Wraps groups into a minimal choices card for the /go tests.
Json choicesCard(Json groups) { return {{"status", "choices"}, {"card", {{"groups", std::move(groups)}}}}; }

TEST(ChatCards, GoTurnsACardAndWordsIntoTheNextTurnsKeys) {
  // Has an "other" member, so the group accepts the person's own words; with no pick, its first
  // option "shop" is Qov's pick.
  const Json single = {{"id", "kind"}, {"label", "Kind"}, {"options", Json::array({{{"id", "shop"}}, {{"id", "blog"}}})},
                       {"other", Json::object()}};
  // A multi group: with nothing picked, Qov's pick is an empty list, and own words make it
  // ["other"].
  const Json multi = {{"id", "pages"}, {"label", "Pages"}, {"kind", "multi"},
                      {"options", Json::array({{{"id", "home"}}, {{"id", "menu"}}})}, {"other", Json::object()}};
  // Takes a note but has no "other" member, so own words are refused; its picked option "cold" is
  // the default.
  const Json noted = {{"id", "look"}, {"label", "Look"}, {"note", true},
                      {"options", Json::array({{{"id", "warm"}}, {{"id", "cold"}, {"picked", true}}})}};
  // A numeric id and no options: the group gets no entry in the choices, but it still counts in
  // the question numbering.
  const Json empty = {{"id", 5}, {"label", "Empty"}, {"options", Json::array()}};
  // Neither "other" nor "note": this group takes neither a note nor an own answer.
  const Json fixed = {{"id", "size"}, {"label", "Size"}, {"options", Json::array({{{"id", "small"}}})}};
  // 230 characters of w are clipped to 200 in the "_text" entry, as the last case expects.
  const std::string long_words(230, 'w');
  struct Case {
    Json card;
    std::string words;
    std::string extra;  // the JSON of the keys, or the error's text
    bool ok = true;
  };
  // The cases, in order: "ask" takes the trimmed module name, "ask_project" needs "#" and a
  // number, "locked" ignores the words, and the skip cards need none.
  const std::vector<Case> cases = {
      {{{"status", "ask"}}, " web ", R"({"module":"web"})"},
      {{{"status", "ask"}}, "", "say which module: /go <module>", false},
      {{{"status", "ask_project"}}, "#12", R"({"project_seq":12})"},
      {{{"status", "ask_project"}}, "twelve", "say which project: /go <#number>", false},
      {{{"status", "locked"}}, "whatever", R"({"scope":"studio"})"},
      {{{"status", "model_advice"}}, "", R"({"skip_model_advice":true})"},
      {{{"status", "concept_proposal"}}, "", R"({"skip_style_card":true,"no_concepts":true})"},
      {{{"status", "schedule_proposal"}}, "", R"({"skip_next_card":true})"},
      {{{"status", "crew_plan"}}, "", "there is no card to answer here", false},
      {{{"status", "needs"}}, "", "there is no card to answer here", false},
      // Qov's own picks: the first option when none is picked, an empty list for a multi group, no entry without
      // options.
      {choicesCard(Json::array({single, multi, noted, empty})), "",
       R"({"choices":{"kind":"shop","pages":[],"look":"cold"}})"},
      {choicesCard(Json::array({single, multi})), "2 a menu page; 1 a wedding site; 2 a gallery",
       R"({"choices":{"kind":"other","pages":["other"],"_text":{"pages":"a gallery","kind":"a wedding site"}}})"},
      {choicesCard(Json::array({single, multi, noted})), "3 + we also sell coffee beans",
       R"({"choices":{"kind":"shop","pages":[],"look":"cold","_text":{"look":"we also sell coffee beans"}}})"},
      {choicesCard(Json::array({single, multi})), "3 + we also sell coffee beans",
       "start with the question's number (1 to 2), then your words: /go 2 a wedding site", false},
      {choicesCard(Json::array({single, multi})), "0 x",
       "start with the question's number (1 to 2), then your words: /go 2 a wedding site", false},
      {choicesCard(Json::array({single})), "1 +", "say what you want after the number: /go 1 <your words>", false},
      // A note goes to any group the card marks "*": one that takes an answer of its own keeps Qov's pick.
      {choicesCard(Json::array({single})), "1 + open on sundays",
       R"({"choices":{"kind":"shop","_text":{"kind":"open on sundays"}}})"},
      {choicesCard(Json::array({single, fixed})), "2 + a note", "question 2 (Size) takes no note", false},
      {choicesCard(Json::array({single, noted})), "2 my own look",
       "question 2 (Look) takes no answer of your own; pick its options in the app", false},
      {choicesCard(Json::array({single})), "1 " + long_words,
       R"({"choices":{"kind":"other","_text":{"kind":")" + std::string(200, 'w') + R"("}}})"},
  };
  // goExtra only turns a card and words into keys or an error; it sends nothing, so no server is
  // needed here.
  for (const auto& tc : cases) {
    auto extra = goExtra(tc.card, tc.words);
    if (tc.ok) {
      ASSERT_TRUE(extra.ok()) << tc.words << ": " << extra.error().message();
      EXPECT_EQ(extra->dump(), tc.extra) << tc.words;
    } else {
      ASSERT_FALSE(extra.ok()) << tc.words;
      EXPECT_EQ(extra.error().message(), tc.extra);
    }
  }
}

// Runs the whole loop: a message, a /go with words that answers the card, then a second /go after
// the run.
TEST(ChatCards, GoSendsTheLastPromptAgainWithTheCardsAnswer) {
  Chat c;
  int turns = 0;
  // The first POST returns a one-question card and every later one a running turn; `turns` counts
  // the calls.
  c.server.on("POST", "/assistant/turns", [&turns](const qov::testing::Recorded&) {
    if (turns++ == 0) {
      return reply(200, choicesCard(Json::array({{{"id", "kind"}, {"label", "Kind"},
                                                  {"options", Json::array({{{"id", "shop"}}})},
                                                  {"other", Json::object()}}}))
                            .dump());
    }
    return reply(200, R"({"status":"running","session_id":"s2","run_id":"r7"})");
  });
  c.server.on_ws("/assistant/ws/r7", WsScript{.messages = {R"({"type":"run_finished","status":"done"})"}});
  // Three lines, then end of input, which ends the loop; loop() must still report success.
  c.in.answers = {"make a site", "/go 1 a wedding site", "/go"};
  ASSERT_TRUE(c.s.loop().ok());
  auto bodies = c.bodies("POST", "/assistant/turns");
  ASSERT_EQ(bodies.size(), 2u);
  // /go sends the previous prompt again, not its own words, and adds the card's answer as
  // "choices".
  EXPECT_EQ(bodies[1]["prompt"], "make a site");
  EXPECT_TRUE(sameJSON(bodies[1]["choices"].dump(), R"({"kind":"other","_text":{"kind":"a wedding site"}})"))
      << bodies[1].dump();
  // The run cleared the card: a second /go has nothing to answer.
  EXPECT_FALSE(c.s.lastCard.has_value());
  EXPECT_NE(c.printed().find("  Done: done in s\n  there is no card to answer; send a message first\n"),
            std::string::npos)
      << c.printed();
}

// ---- approvals and permissions -------------------------------------------------------------------------------

TEST(ChatApprovals, EachModeAnswersOrLeavesTheApproval) {
  // An approval with choices and a cost of 0.25, printed as "$0.25". Each choice is listed as a
  // numbered /approve command.
  const Json withChoices = {{"type", "approval_required"}, {"approval_id", "a1"}, {"summary", "Use a bigger model"},
                            {"cost_estimate", {{"usd", 0.25}}},
                            {"choices", Json::array({{{"id", "lead"}, {"label", "Lead model"}},
                                                     {{"id", "stop"}, {"label", "Stop here"}}})}};
  // The slash in "a/2" checks that the id is path-escaped in the answer's URL.
  const Json plainAsk = {{"type", "approval_required"}, {"approval_id", "a/2"}, {"tool", "deploy"}};
  struct Case {
    Json event;
    std::string mode;
    std::vector<std::string> answers;
    std::string printed;
    std::vector<std::string> pending;
    std::string posted;  // body of the answer, "" for none
  };
  // The cases show the following. An approval with choices is not asked even in "ask" mode and
  // stays pending. In "deny" mode the "stop" choice is posted. " YES " is trimmed and allows, and
  // end of input denies. "leave" and "later" both leave the approval waiting, and one without
  // summary or tool is called "a step".
  const std::vector<Case> cases = {
      {withChoices, "ask", {},
       "  Approval needed: Use a bigger model. It costs about $0.25.\n"
       "    1. Lead model  (/approve a1 lead)\n"
       "    2. Stop here  (/approve a1 stop)\n"
       "  Nothing runs before you pick. /approve a1 <lead | stop>\n",
       {"a1"}, ""},
      {withChoices, "deny", {},
       "  Approval needed: Use a bigger model. It costs about $0.25.\n"
       "    1. Lead model  (/approve a1 lead)\n"
       "    2. Stop here  (/approve a1 stop)\n"
       "  Scripts never pick a stronger model or more money for you.\n"
       "  Answered: stop.\n",
       {}, R"({"allow":false,"choice":"stop"})"},
      {plainAsk, "ask", {" YES "}, "  Approval needed: deploy.\n  Allowed.\n", {}, R"({"allow":true})"},
      {plainAsk, "ask", {}, "  Approval needed: deploy.\n  Denied.\n", {}, R"({"allow":false})"},
      {plainAsk, "deny", {},
       "  Approval needed: deploy.\n"
       "  Denied (scripts never approve a paid or outward step; use the chat or qov approvals allow).\n"
       "  Denied.\n",
       {}, R"({"allow":false})"},
      {plainAsk, "leave", {}, "  Approval needed: deploy.\n  Left waiting. Answer with /approve a/2 or /deny a/2\n",
       {"a/2"}, ""},
      {{{"type", "approval_required"}, {"approval_id", "a3"}}, "later", {},
       "  Approval needed: a step.\n  Left waiting. Answer with /approve a3 or /deny a3\n", {"a3"}, ""},
  };
  for (const auto& tc : cases) {
    Chat c;
    // Each case's answers feed the prompter; cases with none make any question read end of input.
    c.in.answers.assign(tc.answers.begin(), tc.answers.end());
    // A wildcard route, so an answer to any approval id succeeds.
    c.server.on("POST", "/assistant/approvals/*", reply(200, "{}"));
    c.running("r", {tc.event, {{"type", "run_finished"}}});
    turnOutcome o = c.s.runTurn("x", Json::object(), tc.mode);
    EXPECT_EQ(c.printed(), tc.printed + "  Done: finished in s\n") << tc.mode;
    EXPECT_EQ(o.Pending, tc.pending) << tc.mode;
    std::vector<std::string> posted;
    // The journal holds every request; only those under the approvals prefix, tested with rfind at
    // position 0, are kept.
    for (const auto& r : c.server.journal()) {
      if (r.path.rfind("/assistant/approvals/", 0) == 0) posted.push_back(r.path + " " + r.body);
    }
    if (tc.posted.empty()) {
      EXPECT_TRUE(posted.empty()) << tc.mode;
    } else {
      ASSERT_EQ(posted.size(), 1u) << tc.mode;
      // The path must carry the escaped id, for example "a/2" through PathEscape.
      EXPECT_EQ(posted[0].substr(0, posted[0].find(' ')),
                "/assistant/approvals/" + api::PathEscape(str(tc.event, "approval_id")));
      EXPECT_TRUE(sameJSON(posted[0].substr(posted[0].find(' ') + 1), tc.posted)) << posted[0];
    }
  }
}

// A 404 reply to the deny answer keeps "a1" pending, and the problem's title is printed.
TEST(ChatApprovals, AFailedAnswerLeavesTheApprovalPending) {
  Chat c;
  c.server.on("POST", "/assistant/approvals/*",
              reply(404, R"({"problem":{"kind":"not_found","title":"That approval is gone."}})"));
  c.running("r", {{{"type", "approval_required"}, {"approval_id", "a1"}}, {{"type", "run_finished"}}});
  turnOutcome o = c.s.runTurn("x", Json::object(), "deny");
  EXPECT_EQ(o.Pending, std::vector<std::string>{"a1"});
  EXPECT_NE(c.printed().find("  That approval is gone.\n"), std::string::npos) << c.printed();
}

// A permission request is answered with "once" scope in every mode. "deny" and "leave" refuse it
// without asking, even with "y" queued, and in "ask" mode a yes prints nothing more.
TEST(ChatApprovals, AnAgentsPermissionIsAskedOnlyInTheChat) {
  struct Case {
    std::string mode;
    std::vector<std::string> answers;
    std::string printed;
    std::string body;
  };
  const std::string wants = "  The agent wants to run: rm -rf build\n";
  const std::vector<Case> cases = {
      {"ask", {"y"}, wants, R"({"allow":true,"scope":"once"})"},
      {"ask", {"n"}, wants + "  Not allowed.\n", R"({"allow":false,"scope":"once"})"},
      {"deny", {"y"}, wants + "  Not allowed.\n", R"({"allow":false,"scope":"once"})"},
      {"leave", {"y"}, wants + "  Not allowed.\n", R"({"allow":false,"scope":"once"})"},
  };
  for (const auto& tc : cases) {
    Chat c;
    c.in.answers.assign(tc.answers.begin(), tc.answers.end());
    // A wildcard route under sessions answers any permission post with null.
    c.server.on("POST", "/assistant/sessions/*", reply(200, "null"));
    c.running("r", {{{"type", "approval_request"}, {"request_id", "q 1"}, {"text", "rm -rf build"}},
                    {{"type", "run_finished"}}});
    c.s.runTurn("x", Json::object(), tc.mode);
    EXPECT_EQ(c.printed(), tc.printed + "  Done: finished in s\n") << tc.mode;
    // The session comes from running()'s "s-1", and the space in the request id "q 1" is escaped
    // to "%20".
    auto posts = c.server.requests("POST", "/assistant/sessions/s-1/permissions/q%201");
    ASSERT_EQ(posts.size(), 1u) << tc.mode;
    EXPECT_TRUE(sameJSON(posts[0].body, tc.body)) << posts[0].body;
    // Only the chat asks.
    EXPECT_EQ(c.in.prompts.size(), tc.mode == "ask" ? 1u : 0u);
  }
}

// ---- Ctrl+C during a run -------------------------------------------------------------------------------------------

TEST(ChatInterrupt, CtrlCPostsTheStopOnceAndTheStreamGoesOn) {
  // Ctrl+C during a followed run must post one stop for that run, keep reading the stream to the
  // end and restore the default SIGINT handling afterwards.
  Chat c;
  c.server.on("POST", "/assistant/runs/*", reply(200, R"({"stopped":true})"));
  c.server.on("POST", "/assistant/approvals/*", reply(200, "{}"));
  c.running("r5", {{{"type", "approval_required"}, {"approval_id", "a1"}},
                    {{"type", "stopped"}},
                    {{"type", "run_finished"}, {"status", "stopped"}}});
  // The person presses Ctrl+C while the question waits (twice would end the process: once only here).
  c.in.on_read = [] { ::raise(SIGINT); };
  c.in.answers = {"n"};
  turnOutcome o = c.s.runTurn("x", Json::object(), "ask");
  EXPECT_EQ(o.Status, "stopped");
  auto stops = c.server.requests("POST", "/assistant/runs/r5/stop");
  ASSERT_EQ(stops.size(), 1u);
  // The stop is posted with a JSON null body.
  EXPECT_EQ(stops[0].body, "null");
  EXPECT_NE(c.printed().find("\n  Stopping...\n"), std::string::npos) << c.printed();
  EXPECT_NE(c.printed().find("  Stopped.\n  Done: stopped in s\n"), std::string::npos) << c.printed();
  // Interrupts have their usual effect again.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  // SIG_DFL here proves the turn's own interrupt handling ends with the turn.
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// ---- the session ---------------------------------------------------------------------------------------------------

struct FlagsReset {
  // chatFlags() is shared global state, so the destructor restores the default flags and later
  // tests do not start with this test's provider, model or project.
  ~FlagsReset() { chatFlags() = ChatFlags{}; }
};

// The cases rank the choice: flags over the saved setup, the saved setup over the catalog. From
// the catalog only ollama's model with tools counts, and an empty or failed catalog falls back to
// claude. A model given alone keeps claude.
TEST(ChatSession, StartPicksTheProviderFromFlagsSavedSetupOrReadyModels) {
  FlagsReset reset;
  const std::string ollamaCatalog =
      R"({"providers":[{"id":"ollama","available":true}],"models":{"ollama":[{"id":"tiny"},{"id":"qwen","tools":true}]}})";
  struct Case {
    // The fourth member of ChatFlags is left empty in every case.
    ChatFlags flags;  // provider, model, project
    std::string history;  // answer of the saved setup, "" for a failed call
    std::string catalog;
    std::string banner;
  };
  const std::vector<Case> cases = {
      {{"", "", "", ""}, "", ollamaCatalog, "Qov chat · ollama/qwen · no project."},
      {{"", "", "", ""}, "", R"({"providers":[]})", "Qov chat · claude · no project."},
      {{"", "", "", ""}, "", "", "Qov chat · claude · no project."},
      {{"", "", "", ""}, R"({"session_id":"s1","setup":{"provider":"codex","model":"astra"}})", ollamaCatalog,
       "Qov chat · codex/astra · no project."},
      {{"claude", "opus", "", ""}, R"({"setup":{"provider":"codex"}})", "",
       "Qov chat · claude/opus · no project."},
      // A model without a provider keeps claude.
      {{"", "opus", "", ""}, "", ollamaCatalog, "Qov chat · claude/opus · no project."},
      {{"", "", "bak", ""}, "", R"({"providers":[{"id":"codex","available":true}]})",
       "Qov chat · codex · project Bakery."},
      {{"", "", "nothing", ""}, "", "", "  no project called \"nothing\" (/project list shows them)\n"
                                        "Qov chat · claude · no project."},
  };
  for (const auto& tc : cases) {
    Chat c;
    chatFlags() = tc.flags;
    // Routes are registered only for non-empty texts; otherwise the call fails, which is the
    // "failed call" case.
    if (!tc.history.empty()) c.server.on("GET", "/assistant/history", reply(200, tc.history));
    if (!tc.catalog.empty()) c.server.on("GET", "/assistant/catalog", reply(200, tc.catalog));
    // Every case can resolve "bak" to Bakery by a part of its name; "nothing" matches no project,
    // prints the error and starts with no project.
    c.server.on("GET", "/projects", reply(200, R"([{"id":3,"name":"Bakery"}])"));
    // start() prints any project error first and then one banner line.
    c.s.start();
    EXPECT_EQ(c.printed(), tc.banner + " Type a message, /help for commands, /quit to leave.\n");
  }
}

// A saved setup with a null model and a numeric crew plan id. The PUT is answered with 500, and
// the test checks only that it was sent once.
TEST(ChatSession, SavedSetupFollowsTheProjectAndIsSavedWithIt) {
  Chat c;
  c.server.on("GET", "/assistant/history",
              reply(200, R"({"session_id":"s8","setup":{"provider":"codex","model":null,"run_mode":"team",
                             "crew_plan_id":12}})"));
  c.server.on("PUT", "/assistant/chat-setup", reply(500, "{}"));
  c.s.projectSeq = 4;
  // The null model becomes "" and the crew plan id 12 becomes the text "12".
  c.s.loadSetup();
  EXPECT_EQ(c.s.session, "s8");
  EXPECT_EQ(c.s.provider, "codex");
  EXPECT_EQ(c.s.model, "");
  EXPECT_EQ(c.s.runMode, "team");
  EXPECT_EQ(c.s.crewPlanID, "12");
  c.s.saveSetup();
  auto gets = c.server.requests("GET", "/assistant/history");
  ASSERT_EQ(gets.size(), 1u);
  // The history read asks for one entry and names the project.
  EXPECT_EQ(gets[0].query, "limit=1&project_seq=4");
  auto puts = c.server.requests("PUT", "/assistant/chat-setup");
  ASSERT_EQ(puts.size(), 1u);
  // The saved body holds provider and model only, while run_mode and crew_plan_id are left out,
  // with the project beside the setup.
  EXPECT_TRUE(sameJSON(puts[0].body, R"({"setup":{"provider":"codex","model":""},"project_seq":4})")) << puts[0].body;
}

// The list mixes a non-object entry, two names sharing "Coffee", and a project named "3" that
// clashes with id 3.
TEST(ChatSession, UseProjectByNumberNameOrAUniquePart) {
  Chat c;
  c.server.on("GET", "/projects",
              reply(200, R"([{"id":3,"name":"Bakery"},"junk",{"id":12,"name":"Coffee shop"},
                             {"id":14,"name":"Coffee beans"},{"id":20,"name":"3"}])"));
  struct Case {
    std::string name;
    std::string error;
    int64_t seq;
  };
  // The cases show that " #12 " is trimmed, names match regardless of case, and a unique part of a
  // name is enough. "coffee" fails with both matches in list order, and "#tea" matches nothing.
  const std::vector<Case> cases = {
      {" #12 ", "", 12},
      {"bakery", "", 3},
      {"3", "", 3},  // the id wins, in list order
      {"shop", "", 12},
      {"coffee", "several projects match: #12 Coffee shop, #14 Coffee beans", 0},
      {"#tea", "no project called \"#tea\" (/project list shows them)", 0},
  };
  for (const auto& tc : cases) {
    // The same chat is reused across cases, so the project and session are reset before each one.
    c.s.projectSeq = 0;
    c.s.session = "old";
    Status s = c.s.useProject(tc.name);
    if (tc.error.empty()) {
      ASSERT_TRUE(s.ok()) << tc.name << ": " << s.error().message();
      EXPECT_EQ(c.s.projectSeq, tc.seq) << tc.name;
      // A successful switch clears the session, and a failed one keeps "old", so a switch never
      // keeps the previous project's session.
      EXPECT_EQ(c.s.session, "");
    } else {
      ASSERT_FALSE(s.ok()) << tc.name;
      EXPECT_EQ(s.error().message(), tc.error);
      EXPECT_EQ(c.s.session, "old");
    }
  }
  ASSERT_TRUE(c.s.useProject("shop").ok());
  // The prompt shows the project's name after "qov:".
  EXPECT_EQ(c.s.promptText(), "qov:Coffee shop> ");

  // A second chat whose project list fails with 503: the error starts with "could not list
  // projects: ".
  Chat down;
  down.server.on("GET", "/projects", reply(503, "{}"));
  Status s = down.s.useProject("x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("could not list projects: ", 0), 0u) << s.error().message();
}

// With a root command set, lines starting with "qov" are checked against the program's commands
// before anything is sent as a turn.
TEST(ChatSession, LinesThatNameAProgramCommand) {
  Chat c;
  auto root = NewRootCommand();
  c.s.root = root.get();
  // The lines, in order: a terminal-only command; a command in other case that the chat handles
  // itself; words that name no command; a lone slash; a doubled slash; and blanks, which send
  // nothing.
  c.in.answers = {"qov server start", "QOV projects list", "qov make me a cake", "/", "//x", "   "};
  // A needs card answers every turn, so each turn prints a card and the loop goes on to the next
  // line.
  c.server.on("POST", "/assistant/turns", reply(200, R"({"status":"needs","reason":"r"})"));
  c.server.on("GET", "/projects", reply(200, R"([{"id":2,"name":"Cake"}])"));
  ASSERT_TRUE(c.s.loop().ok());
  const std::string out = c.printed();
  EXPECT_NE(out.find("  `qov server` runs in a terminal, not in the chat: open another terminal window for it, or "
                     "leave with /quit.\n  /help lists what works here.\n"),
            std::string::npos)
      << out;
  // `projects` is the chat's /project: it is handed to the chat's command, not sent as a turn.
  EXPECT_NE(out.find("    #2    Cake"), std::string::npos) << out;
  auto turns = c.bodies("POST", "/assistant/turns");
  // Three turns: "qov make me a cake" as typed, "/" as it is, and "//x" with one slash removed.
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0]["prompt"], "qov make me a cake");
  EXPECT_EQ(turns[1]["prompt"], "/");
  EXPECT_EQ(turns[2]["prompt"], "/x");
}

// ask() trims and ignores case: " Yes " and "y" mean yes, while "no", an empty line and end of
// input mean no.
TEST(ChatSession, AskAndShow) {
  Chat c;
  c.in.answers = {" Yes ", "y", "no", ""};
  EXPECT_TRUE(c.s.ask("Go?"));
  EXPECT_TRUE(c.s.ask("Go?"));
  EXPECT_FALSE(c.s.ask("Go?"));
  EXPECT_FALSE(c.s.ask("Go?"));
  EXPECT_FALSE(c.s.ask("Go?"));  // the end of the input counts as no
  EXPECT_EQ(c.in.prompts.front(), "Go? [y/N] ");
  // show() prefixes each line, turns the dash into ": " and drops the trailing blank lines; empty
  // text prints nothing.
  c.s.show("  > ", "one — two\nthree\n\n");
  c.s.show("  > ", "");
  EXPECT_EQ(c.printed(), "  > one: two\n  > three\n");
}

}  // namespace
}  // namespace qov::cmd
