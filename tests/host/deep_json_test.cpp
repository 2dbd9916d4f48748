// JSON nested far deeper than anything real, sent where the host reads JSON: every route of its OpenAPI document
// (a body is parsed whatever the method) and its WebSocket feeds. Each is refused, and the server keeps answering.
#include <gtest/gtest.h>

#include <string>

#include "lib/json.h"
#include "tests/support/fake_provider.h"
#include "tests/support/host_harness.h"
#include "tests/support/http_probe.h"

namespace {

// `levels` arrays inside one member of an object ({"type":"x","d":[[...[1]...]]}).
std::string deep_object(size_t levels) {
  return "{\"type\":\"x\",\"name\":\"n\",\"d\":" + std::string(levels, '[') + "1" + std::string(levels, ']') + "}";
}

std::string concrete(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '{') {
      out += path[i];
      continue;
    }
    size_t close = path.find('}', i);
    out += "x";
    i = close;
  }
  return out;
}

TEST(DeepJson, EveryRouteRefusesItAndTheServerStillAnswers) {
  qov::testing::HostHarness host;
  qov::testing::FakeProvider fake;
  qov::testing::ProviderEnv env(host.home().dir(), &fake);
  const int port = host.listen();
  const qov::Json doc = qov::testing::json_of(host.get("/openapi.json"));
  ASSERT_TRUE(doc["paths"].is_object());
  // Deep enough to overflow the stack of any recursive copy; keyless routes take small bodies, so theirs is
  // as deep as fits.
  const std::string keyed_body = deep_object(80000);
  const std::string keyless_body = deep_object(3000);
  size_t sent = 0;
  for (const auto& [path, operations] : doc["paths"].items()) {
    for (const auto& [method, op] : operations.items()) {
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const bool keyless = op.contains("security") && op["security"].empty();
      SCOPED_TRACE(upper + " " + path);
      auto answer = qov::testing::http_request(port, upper, concrete(path), keyless ? keyless_body : keyed_body,
                                               {{"content-type", "application/json"}, {"x-qov-client", host.key()}},
                                               30000);
      EXPECT_EQ(answer.status, 422) << answer.body.substr(0, 300);
      EXPECT_NE(answer.body.find("levels deep"), std::string::npos) << answer.body.substr(0, 300);
      ++sent;
    }
  }
  EXPECT_GT(sent, 30u);  // the document listed the modules' routes, not just the host's
  EXPECT_EQ(qov::testing::http_request(port, "GET", "/health").status, 200);

  // A WebSocket message gets an error and the feed stays open.
  qov::testing::WsProbe ws(port, "/assistant/ws/run-deep", {{"x-qov-client", host.key()}});
  ws.send(deep_object(100000));
  auto reply = ws.read();
  ASSERT_TRUE(reply);
  const qov::Json event = qov::parse_json(*reply);
  EXPECT_EQ(event["type"], "error");
  EXPECT_NE(event["message"].get<std::string>().find("levels deep"), std::string::npos) << *reply;
  ws.send(R"({"type":"ping"})");
  EXPECT_TRUE(ws.read());
  EXPECT_EQ(qov::testing::http_request(port, "GET", "/health").status, 200);
}

}  // namespace
