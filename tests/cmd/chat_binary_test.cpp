// The built qov program's chat against the scripted server: a piped session, and a session on a terminal where
// Ctrl+C stops a long run and Ctrl+D leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/scripted_server.h"
#include "tests/support/terminal.h"

namespace {

using qov::Json;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;
using qov::testing::WsScript;

Reply json_reply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

std::vector<std::string> chatArgs(const ScriptedServer& server) {
  return {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port())};
}

TEST(ChatProgram, APipedSessionStreamsTheRunAndAnswersTheCardWithGo) {
  TempHome home;
  ScriptedServer server;
  int turns = 0;
  server.on("POST", "/assistant/turns", [&turns](const qov::testing::Recorded&) {
    if (turns++ == 0) return json_reply(R"({"status":"ask","module":"","decision":{"candidates":[{"id":"web","label":"Website"}]}})");
    return json_reply(R"({"status":"running","session_id":"s1","run_id":"r1"})");
  });
  WsScript run;
  run.messages = {
      R"({"type":"run_started","module":"web","provider":"claude","model":"sonnet","module_label":"Website"})",
      R"({"type":"deploy_started"})",
      R"({"type":"deploy_started"})",
      R"({"type":"assistant_text","text":"The site is ready."})",
      R"({"type":"delivery","preview_url":"http://127.0.0.1:5173/","files":["index.html"]})",
      R"({"type":"run_finished","status":"done","duration_s":4})",
  };
  server.on_ws("/assistant/ws/r1", run);

  qov::proc::Options o;
  o.argv = chatArgs(server);
  o.env = {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1"};
  o.input = "make a site\n/go web\n";
  o.timeout = std::chrono::seconds(30);
  auto r = qov::proc::run(o);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  const std::string& out = r->out;
  const std::string expected_tail =
      "qov> make a site\n"
      "  Which module should do this?\n"
      "    web        Website\n"
      "  Pick one with /go <module>.\n"
      "qov> /go web\n"
      "  Qov is on it: Website with claude sonnet\n"
      "  · ";
  EXPECT_NE(out.find(expected_tail), std::string::npos) << out;
  EXPECT_NE(out.find("\nThe site is ready.\n\n  Preview: http://127.0.0.1:5173/\n"
                     "  Done: done in 4s · 1 file(s) made, /open to see them\nqov> \n"),
            std::string::npos)
      << out;
  // The repeated progress step printed once.
  EXPECT_EQ(out.find("  · "), out.rfind("  · ")) << out;
  auto posts = server.requests("POST", "/assistant/turns");
  ASSERT_EQ(posts.size(), 2u);
  Json second = Json::parse(posts[1].body);
  EXPECT_EQ(second["prompt"], "make a site");
  EXPECT_EQ(second["module"], "web");
}

TEST(ChatProgram, OnATerminalCtrlCStopsTheRunAndCtrlDLeaves) {
  TempHome home;
  ScriptedServer server;
  server.on("POST", "/assistant/turns", json_reply(R"({"status":"running","session_id":"s1","run_id":"long"})"));
  server.on("POST", "/assistant/runs/long/stop", json_reply(R"({"stopped":true})"));
  WsScript run;
  run.messages.push_back(R"({"type":"run_started","module":"web","provider":"claude","model":"","module_label":"Website"})");
  for (int i = 0; i < 6; ++i) {
    run.messages.push_back(Json{{"type", "assistant_text"}, {"text", "step " + std::to_string(i)}}.dump());
  }
  run.messages.push_back(R"({"type":"stopped"})");
  run.messages.push_back(R"({"type":"run_finished","status":"stopped","duration_s":2})");
  run.gap = std::chrono::milliseconds(250);
  server.on_ws("/assistant/ws/long", run);

  qov::testing::Terminal t(chatArgs(server), {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1",
                                       "TERM=xterm", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(t.waitFor("qov> ")) << t.screen;
  t.type("/he\t\r");  // Tab completes the command
  ASSERT_TRUE(t.waitFor("/help <command> shows an example")) << t.screen;
  size_t at = t.screen.size();
  t.type("build a long thing\r");
  ASSERT_TRUE(t.waitFor("step 0", at)) << t.screen;
  t.type("\x03");
  ASSERT_TRUE(t.waitFor("Stopping...", at)) << t.screen;
  ASSERT_TRUE(t.waitFor("  Done: stopped in 2s", at)) << t.screen;
  ASSERT_TRUE(t.waitFor("qov> ", t.screen.find("  Done: stopped"))) << t.screen;
  EXPECT_EQ(server.requests("POST", "/assistant/runs/long/stop").size(), 1u);
  t.type("\x04");
  EXPECT_EQ(t.exitCode(), 0) << t.screen;
}

TEST(ChatProgram, CtrlCAgainWhileTheStopIsPendingEndsTheProgram) {
  TempHome home;
  ScriptedServer server;
  server.on("POST", "/assistant/turns", json_reply(R"({"status":"running","session_id":"s1","run_id":"slow"})"));
  server.on("POST", "/assistant/runs/slow/stop", json_reply(R"({"stopped":true})"));
  WsScript run;
  for (int i = 0; i < 40; ++i) run.messages.push_back(Json{{"type", "assistant_text"}, {"text", "tick " + std::to_string(i)}}.dump());
  run.messages.push_back(R"({"type":"run_finished","status":"done"})");
  run.gap = std::chrono::milliseconds(250);
  server.on_ws("/assistant/ws/slow", run);

  qov::testing::Terminal t(chatArgs(server), {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1",
                                       "TERM=xterm", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(t.waitFor("qov> ")) << t.screen;
  t.type("go on forever\r");
  ASSERT_TRUE(t.waitFor("tick 0")) << t.screen;
  t.type("\x03");
  ASSERT_TRUE(t.waitFor("Stopping...")) << t.screen;
  t.type("\x03");
  EXPECT_EQ(t.exitCode(), 128 + SIGINT) << t.screen;
}

}  // namespace
