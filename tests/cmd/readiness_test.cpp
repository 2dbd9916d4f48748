// `qov readiness` against a scripted server: the request it makes and the answer printed unchanged.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/readiness.h"
#include "internal/api/operation.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::Reply;
using qov::testing::ScriptedServer;

TEST(Readiness, AsksTheRightRouteAndPrintsTheAnswer) {
  struct Case {
    ReadinessQuery q;
    std::string path, query;
  };
  // Module, tool and lang go to the base route as query parameters in that order, and empty fields
  // are left out. A panel name goes into the path, followed by screen and lang. The last flag
  // picks the requirements route with no query.
  const std::vector<Case> cases = {
      {{"web", "deploy", "tr", "", "", false}, "/assistant/readiness", "module=web&tool=deploy&lang=tr"},
      {{"", "", "en", "projectSettings", "main", false}, "/assistant/readiness/panel/projectSettings",
       "screen=main&lang=en"},
      {{"", "", "", "", "", true}, "/assistant/readiness/requirements", ""},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    server.on("GET", c.path, Reply{200, R"({"status":"warning","module":"web"})", {}});
    std::ostringstream out;
    ASSERT_TRUE(readinessRun(api::Client::New(server.base_url()), out, c.q).ok()) << c.path;
    ASSERT_EQ(server.journal().size(), 1u);
    EXPECT_EQ(server.journal()[0].path, c.path);
    EXPECT_EQ(server.journal()[0].query, c.query);
    // The answer is printed pretty with a two-space indent, keeping the server's member order.
    EXPECT_EQ(out.str(), "{\n  \"status\": \"warning\",\n  \"module\": \"web\"\n}\n");
  }
  std::ostringstream out;
  // A client pointed at a port with no server fails and prints nothing.
  EXPECT_FALSE(readinessRun(api::Client::New("http://127.0.0.1:9"), out, ReadinessQuery{}).ok());
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qov::cmd
