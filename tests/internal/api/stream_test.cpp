/*
 * Tests the websocket side of the API: StreamRun and StreamPath, which dial a scripted server and
 * hand each JSON object message to a callback until a stop event, a close or an error;
 * activityEventOf, which turns one message into a typed activity event; and WSClient, whose read
 * loop fills a bounded event queue that callers drain with Next or try_pop. Each test starts its
 * own ScriptedServer, registers a script for one websocket path and then checks the events,
 * returned Status, request journal or received messages.
 */
#include "internal/api/stream.h"

#include <gtest/gtest.h>

#include "internal/api/client.h"
#include "lib/ws.h"
#include "tests/support/scripted_server.h"

namespace qov::api {
namespace {

using qov::testing::ScriptedServer;
using qov::testing::WsScript;
using namespace std::chrono_literals;

// Builds a script with the given messages; by default the server closes with code 1000, and drop
// makes it cut the connection without a close frame.
WsScript script(std::vector<std::string> messages, std::optional<int> close_code = 1000, bool drop = false) {
  WsScript s;
  s.messages = std::move(messages);
  s.close_code = close_code;
  s.drop = drop;
  return s;
}

// Collects the events a stream hands over.
struct Collector {
  std::vector<Json> events;
  EventCallback callback() {
    // Always returns an OK Status, so collecting never stops a stream itself.
    return [this](const Json& e) {
      events.push_back(e);
      return Status();
    };
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("type", std::string("<none>")));
    return out;
  }
};

const std::string kText1 = R"({"type":"assistant_text","text":"Hel"})";
const std::string kText2 = R"({"type":"assistant_text","text":"lo"})";
const std::string kFinished = R"({"type":"run_finished","status":"done"})";

// Success depends on how the stream ends: a run_finished event, a 1000 close or a code-less close
// frame are all OK, while close 1011 or a dropped connection fail with a ws::CloseFailure carrying
// the code.
TEST(StreamRun, EndsAsTheServerEndsIt) {
  struct Case {
    std::string name;
    WsScript script;
    std::vector<std::string> want_types;
    bool want_ok;
    int want_code;  // for failures
  };
  // In the first case, the kText1 after kFinished must never reach the callback, because
  // run_finished ends the stream.
  std::vector<Case> cases = {
      {"final event", script({kText1, kText2, kFinished, kText1}), {"assistant_text", "assistant_text", "run_finished"},
       true, 0},
      {"close 1000 before the final event", script({kText1}, 1000), {"assistant_text"}, true, 0},
      {"close frame without a code", script({kText1}, std::nullopt), {"assistant_text"}, true, 0},
      {"close 1011", script({kText1}, 1011), {"assistant_text"}, false, 1011},
      {"dropped without a close frame", script({kText1}, 1000, true), {"assistant_text"}, false, ws::kCloseAbnormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.on_ws("/assistant/ws/run-1", c.script);
    Collector got;
    Status s = StreamRun(server.ws_url(), "run-1", got.callback());
    EXPECT_EQ(got.types(), c.want_types);
    EXPECT_EQ(s.ok(), c.want_ok) << (s.ok() ? "" : s.error().message());
    // The code is checked only when the failure was both expected and seen, so an unexpected
    // success is reported once, by the ok() check above.
    if (!c.want_ok && !s.ok()) {
      const auto* close = s.error().find<ws::CloseFailure>();
      ASSERT_NE(close, nullptr) << s.error().message();
      EXPECT_EQ(close->code, c.want_code);
    }
  }
}

// A message that fails to parse as a JSON object ends the stream with the parser's message,
// compared verbatim, and the valid kText1 before it is the only delivered event.
TEST(StreamRun, MessagesThatAreNotObjectsEndTheStream) {
  struct Case {
    std::string message;
    std::string want_error;
  };
  std::vector<Case> cases = {
      {"[1,2]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"\"text\"", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
      {"{\"type\":", "unexpected EOF"},
      {"nope", "invalid character 'o' in literal null (expecting 'u')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedServer server;
    server.on_ws("/assistant/ws/r", script({kText1, c.message, kFinished}));
    Collector got;
    Status s = StreamRun(server.ws_url(), "r", got.callback());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want_error);
    EXPECT_EQ(got.events.size(), 1u);
  }
}

// The callback's error is returned unchanged and no later message is delivered, so calls stays at
// 1 even though three messages were scripted.
TEST(StreamRun, CallbackErrorEndsTheStreamAtOnce) {
  ScriptedServer server;
  server.on_ws("/assistant/ws/r", script({kText1, kText2, kFinished}));
  int calls = 0;
  Status s = StreamRun(server.ws_url(), "r", [&](const Json&) -> Status {
    ++calls;
    return Error("interrupted");
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "interrupted");
  EXPECT_EQ(calls, 1);
}

TEST(StreamRun, DialsWithTheAuthHeadersAndAnEscapedRunId) {
  ScriptedServer server;
  // The wildcard route accepts any run id, so the journal shows the path exactly as the client
  // escaped it.
  server.on_ws("/assistant/ws/*", script({kFinished}));
  InstallAuth(server.base_url(), "tok");
  SetClientKey("ck");
  Collector got;
  // The run id is percent-escaped into a single path segment: the space becomes %20 and each slash
  // %2F, while the dots are kept.
  ASSERT_TRUE(StreamRun(server.ws_url(), "run 1/../x", got.callback()).ok());
  auto j = server.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].path, "/assistant/ws/run%201%2F..%2Fx");
  EXPECT_EQ(j[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(j[0].headers["x-qov-client"], "ck");
}

// The server goes out of scope at the end of the block, so its URL points at nothing and the dial
// must fail.
TEST(StreamRun, AFailedDialSaysSo) {
  std::string gone;
  {
    ScriptedServer server;
    gone = server.ws_url();
  }
  Collector got;
  Status s = StreamRun(gone, "r", got.callback());
  ASSERT_FALSE(s.ok());
  // rfind with position 0 returns 0 only when the message starts with the prefix.
  EXPECT_EQ(s.error().message().rfind("websocket dial: ", 0), 0u) << s.error().message();
  // The cause stays inspectable, so a caller can tell the server is down.
  EXPECT_EQ(AsProblem(TransportError(s.error()))->Kind, "server_down");
}

// Only a string "type" that matches a stop type ends the stream: the array-valued type is
// delivered but does not stop it, the string pipeline_paused does, and the final stage event is
// never delivered, giving 3 events.
TEST(StreamPath, StopsOnAnyStopTypeGivenAsText) {
  ScriptedServer server;
  server.on_ws("/assistant/pipelines/runs/p1/ws",
               script({R"({"type":"stage"})", R"({"type":["pipeline_paused"]})", R"({"type":"pipeline_paused"})",
                       R"({"type":"stage"})"}));
  Collector got;
  ASSERT_TRUE(StreamPath(server.ws_url(), "/assistant/pipelines/runs/p1/ws", {"pipeline_finished", "pipeline_paused"},
                         got.callback())
                  .ok());
  ASSERT_EQ(got.events.size(), 3u);
  EXPECT_EQ(got.events[2]["type"], "pipeline_paused");
}

// The message text is derived: web_search with a query gives "Searching: <query>", another tool
// gives "<tool>: <query>", an empty query falls back to message, and a non-empty result beats
// message while an empty one does not.
TEST(ActivityEvents, MessagesBecomeEvents) {
  struct Case {
    std::string name;
    std::string message;
    std::string want_type, want_message;
  };
  std::vector<Case> cases = {
      {"web search", R"({"type":"agent_tool","tool":"web_search","query":"godot 4 shaders","message":"m"})",
       "agent_tool", "Searching: godot 4 shaders"},
      {"other tool", R"({"type":"agent_tool","tool":"read_file","query":"main.gd"})", "agent_tool", "read_file: main.gd"},
      {"tool without query", R"({"type":"agent_tool","tool":"web_search","query":"","message":"looking"})",
       "agent_tool", "looking"},
      {"result wins", R"({"type":"task_complete","message":"m","result":"r"})", "task_complete", "r"},
      {"empty result", R"({"type":"agent_speaking","message":"m","result":""})", "agent_speaking", "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = activityEventOf(c.message);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Type, c.want_type);
    EXPECT_EQ(e->Message, c.want_message);
  }
  auto clar = activityEventOf(
      R"({"type":"clarification_needed","agent_id":4,"agent_name":"Ada","partial":true,"questions":["Which?"],)"
      R"("candidate_files":["a.gd","b.gd"],"hints":["h"],"reason":"ambiguous","original_prompt":"fix it"})");
  ASSERT_TRUE(clar.has_value());
  EXPECT_EQ(clar->AgentID, 4);
  EXPECT_EQ(clar->AgentName, "Ada");
  EXPECT_TRUE(clar->Partial);
  EXPECT_EQ(clar->Questions, std::vector<std::string>{"Which?"});
  EXPECT_EQ(clar->CandidateFiles, (std::vector<std::string>{"a.gd", "b.gd"}));
  EXPECT_EQ(clar->Hints, std::vector<std::string>{"h"});
  EXPECT_EQ(clar->Reason, "ambiguous");
  EXPECT_EQ(clar->OriginalPrompt, "fix it");
  // A JSON null agent_id yields an empty optional instead of rejecting the message.
  auto null_id = activityEventOf(R"({"type":"agent_idle","agent_id":null})");
  ASSERT_TRUE(null_id.has_value());
  EXPECT_FALSE(null_id->AgentID.has_value());
  // A non-object, a non-string type, a non-numeric agent_id, an empty string and truncated JSON
  // must each yield no event.
  for (std::string bad : {"[1]", "{\"type\":5}", "{\"agent_id\":\"x\"}", "", "{"}) {
    EXPECT_FALSE(activityEventOf(bad).has_value()) << bad;
  }
}

// Once the queue is full, ordinary activity events are refused rather than replacing older ones,
// so the unread queue holds the first arrivals.
TEST(WSClient, KeepsTheFirst64UnreadEventsAndDropsTheRest) {
  ScriptedServer server;
  std::vector<std::string> messages;
  // 70 activity events are sent; with 64 slots, e0..e63 are kept and e64..e69 are refused.
  for (int i = 0; i < 70; ++i) {
    messages.push_back(R"({"type":"agent_activity","message":"e)" + std::to_string(i) + "\"}");
    if (i == 10) messages.push_back("not json");  // skipped, takes no slot
  }
  server.on_ws("/ws/3", script(messages));
  auto client = Connect(server.ws_url(), 3);
  ASSERT_TRUE(client.ok()) << client.error().message();
  ASSERT_TRUE((*client)->WaitDone(60s));
  auto& events = (*client)->Events();
  EXPECT_EQ(events.size(), kActivitySlots);
  // Ending the read loop does not close the queue, so the events that were queued can still be
  // read.
  EXPECT_FALSE(events.closed());
  for (int i = 0; i < 64; ++i) {
    auto e = (*client)->Next(1s);
    ASSERT_TRUE(e.has_value()) << i;
    EXPECT_EQ(e->Message, "e" + std::to_string(i));
  }
  // e64 .. e69 were lost; with the loop ended, nothing more comes.
  EXPECT_FALSE((*client)->Next(100ms).has_value());
}

// Events that end or hold up a task are still queued when the queue is full, and for each one the
// oldest queued event is pushed out to make room.
TEST(WSClient, AFullQueueNeverLosesTheEventsThatEndOrHoldUpATask) {
  ScriptedServer server;
  std::vector<std::string> messages;
  for (int i = 0; i < 70; ++i) messages.push_back(R"({"type":"agent_activity","message":"e)" + std::to_string(i) + "\"}");
  messages.push_back(R"({"type":"design_approval_pending","message":"review"})");
  messages.push_back(R"({"type":"agent_activity","message":"late"})");
  messages.push_back(R"({"type":"task_complete","message":"done"})");
  server.on_ws("/ws/3", script(messages));
  auto client = Connect(server.ws_url(), 3);
  ASSERT_TRUE(client.ok()) << client.error().message();
  ASSERT_TRUE((*client)->WaitDone(60s));
  auto& events = (*client)->Events();
  // Worked count: e0..e63 fill the 64 slots; e64..e69 and "late" are refused; review pushes out e0
  // and done pushes out e1, leaving e2..e63, review and done.
  EXPECT_EQ(events.size(), kActivitySlots);
  EXPECT_EQ(events.dropped(), 6u + 1u + 2u);  // e64..e69 and "late" refused, e0 and e1 pushed out
  std::vector<std::string> got;
  while (auto e = events.try_pop()) got.push_back(e->Message);
  ASSERT_EQ(got.size(), kActivitySlots);
  EXPECT_EQ(got.front(), "e2");
  EXPECT_EQ(got[got.size() - 3], "e63");
  EXPECT_EQ(got[got.size() - 2], "review");
  EXPECT_EQ(got.back(), "done");
}

TEST(WSClient, SendsTasksAsCompactSortedJSON) {
  ScriptedServer server;
  WsScript s = script({R"({"type":"task_complete","result":"done"})"});
  // The script's await_messages is set to 3, the number of messages the client sends below.
  s.await_messages = 3;
  server.on_ws("/ws/9", s);
  InstallAuth(server.base_url(), "tok");
  auto client = Connect(server.ws_url(), 9);
  ASSERT_TRUE(client.ok()) << client.error().message();
  WSClient& c = **client;
  ASSERT_TRUE(c.SendTask("build <the> level & test").ok());
  ASSERT_TRUE(c.SendDirectTask("fix it").ok());
  ASSERT_TRUE(c.SendJSON(Json{{"type", "stop"}, {"agent_id", 2}, {"b", Json::array({1, "x"})}}).ok());
  auto e = c.Next(60s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Message, "done");
  EXPECT_EQ(server.ws_received("/ws/9"),
            (std::vector<std::string>{
                R"({"task":"build \u003cthe\u003e level \u0026 test","type":"run_task"})",
                R"({"direct":true,"task":"fix it","type":"run_task"})",
                R"({"agent_id":2,"b":[1,"x"],"type":"stop"})",
            }));
  // The dial carries the Bearer token installed for the server's base URL.
  EXPECT_EQ(server.journal().at(0).headers["authorization"], "Bearer tok");
}

// Close ends the read loop without closing the event queue, sending after Close fails, and a
// second Close is allowed.
TEST(WSClient, CloseEndsTheLoopButNotTheEvents) {
  ScriptedServer server;
  WsScript s = script({});
  s.await_messages = 1000;  // the server keeps the connection open
  server.on_ws("/ws/1", s);
  auto client = Connect(server.ws_url(), 1);
  ASSERT_TRUE(client.ok()) << client.error().message();
  WSClient& c = **client;
  EXPECT_FALSE(c.Done());
  c.Close();
  EXPECT_TRUE(c.WaitDone(60s));
  EXPECT_FALSE(c.Events().closed());
  EXPECT_FALSE(c.SendTask("late").ok());
  c.Close();  // twice is harmless
}

// Connect reports a failed dial with the same "websocket dial: " prefix that StreamRun uses.
TEST(WSClient, AFailedDialSaysSo) {
  std::string gone;
  {
    ScriptedServer server;
    gone = server.ws_url();
  }
  auto client = Connect(gone, 1);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message().rfind("websocket dial: ", 0), 0u);
}

}  // namespace
}  // namespace qov::api
