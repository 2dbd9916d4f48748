// `qov corvel`: one request over the project's activity socket of the scripted server, its status lines, its
// result, and the ways it ends without one.
#include "cmd/corvel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using namespace std::chrono_literals;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;
using qov::testing::WsScript;

WsScript answering(std::vector<std::string> messages) {
  WsScript s;
  s.messages = std::move(messages);
  s.await_messages = 1;  // the request first
  return s;
}

TEST(Corvel, PrintsStatusLinesAndTheResult) {
  ScriptedServer server;
  server.on_ws("/ws/3", answering({
                            R"({"type":"oracle_status","message":"Reading the code"})",
                            R"({"type":"agent_activity","agent_name":"Coder","message":"writing"})",
                            R"({"type":"oracle_status","message":"Running the tests"})",
                            R"({"type":"oracle_result","result":"Dark mode is in.","message":"ignored"})",
                            R"({"type":"oracle_status","message":"after the end"})",
                        }));
  StringOutput out;
  Status s = corvelAsk(out, server.ws_url(), 3, "add dark mode");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(out.text(),
            "🔮 Corvel is working on: add dark mode\n\n"
            "⏳ Reading the code\n"
            "⏳ Running the tests\n"
            "\nDark mode is in.\n");
  auto sent = server.ws_received("/ws/3");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0]),
            nlohmann::json::parse(R"({"type":"oracle_chat","message":"add dark mode","mode":"user"})"));
}

TEST(Corvel, EndsWithoutAResult) {
  {  // The socket closes before a result.
    ScriptedServer server;
    server.on_ws("/ws/1", answering({R"({"type":"oracle_status","message":"Thinking"})"}));
    StringOutput out;
    Status s = corvelAsk(out, server.ws_url(), 1, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "connection lost");
    EXPECT_NE(out.text().find("⏳ Thinking\n"), std::string::npos);
  }
  {  // The server cannot act on the request: its sentence ends the command at once.
    ScriptedServer server;
    server.on_ws("/ws/2", answering({R"({"type":"agent_activity","message":"busy"})",
                                     R"({"type":"error","message":"Corvel is not part of this Qov yet."})",
                                     R"({"type":"oracle_result","result":"never"})"}));
    StringOutput out;
    Status s = corvelAsk(out, server.ws_url(), 2, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "Corvel is not part of this Qov yet.");
    EXPECT_EQ(out.text().find("never"), std::string::npos);
  }
  {  // No socket there.
    ScriptedServer server;
    StringOutput out;
    Status s = corvelAsk(out, server.ws_url(), 1, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message().rfind("failed to connect: ", 0), 0u) << s.error().message();
  }
  {  // The time limit counts from the request; a status does not restart it, and a late result is never printed.
    ScriptedServer server;
    WsScript slow = answering({R"({"type":"oracle_status","message":"a"})", R"({"type":"oracle_status","message":"b"})",
                               R"({"type":"oracle_result","result":"late"})"});
    slow.gap = 150ms;
    server.on_ws("/ws/1", slow);
    StringOutput out;
    Status s = corvelAsk(out, server.ws_url(), 1, "x", 400ms);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "corvel timed out after 5 minutes");
    EXPECT_EQ(out.text().find("late"), std::string::npos) << out.text();
  }
}

TEST(Corvel, NeedsAProjectBeforeConnecting) {
  TempHome home;
  ScriptedServer server;
  proc::Options o;
  o.argv = {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
            "corvel", "review", "the", "code"};
  o.env = {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1"};
  o.timeout = std::chrono::seconds(30);
  auto r = proc::run(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err, "--project is required\n");
  EXPECT_TRUE(server.journal().empty());
}

// The real limit, on a clock of the test's own: five minutes after the request, whatever status lines come
// meanwhile.
TEST(Corvel, TimesOutFiveMinutesAfterTheRequest) {
  ScriptedServer server;
  WsScript script = answering({R"({"type":"oracle_status","message":"still working"})"});
  script.hold = true;
  server.on_ws("/ws/2", script);
  qov::testing::ManualClock clock;
  StringOutput out;
  auto asked = std::async(std::launch::async, [&] { return corvelAsk(out, server.ws_url(), 2, "x", kCorvelTimeLimit, clock); });
  ASSERT_TRUE(qov::testing::eventually([&] { return out.text().find("⏳ still working\n") != std::string::npos; }))
      << out.text();
  clock.advance(4min + 59s);
  // The wait looks at the clock again (each second at least) and goes on.
  const long seen = clock.reads();
  ASSERT_TRUE(qov::testing::eventually([&] { return clock.reads() >= seen + 3; }));
  EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(asked.wait_for(60s), std::future_status::ready);
  Status s = asked.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "corvel timed out after 5 minutes");
}

}  // namespace
}  // namespace qov::cmd
