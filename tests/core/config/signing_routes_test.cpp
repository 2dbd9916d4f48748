// Apple code signing as the host serves it: the Team ID a setting, the identities from the `security` tool.
#include <gtest/gtest.h>

#include "tests/support/fake_tools.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using qov::testing::json_of;

// The first two lines each have an index, a 40-hex identity and a quoted name ending in a
// parenthesised team id, and a count line follows. The second name holds another parenthesised
// part, so the team id must come from the last one.
const char* kTwoIdentities =
    "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"Apple Development: Jo Doe (AB12CD34EF)\"\n"
    "  2) FEDCBA9876543210FEDCBA9876543210FEDCBA98 \"Apple Distribution: Shop (Ltd) (ZX98YW76VU)\"\n"
    "     2 valid identities found\n";

TEST(SigningRoutes, IdentitiesComeFromTheSecurityToolInItsOrder) {
  qov::testing::FakeTools tools;
  tools.add("security", 0, kTwoIdentities);
  qov::testing::HostHarness host;
  auto r = host.get("/config/apple-signing");
  ASSERT_EQ(r.status, 200) << r.body;
  // Detected identities keep the tool's order. stored_team_id is "" while no team id has been
  // saved.
  EXPECT_EQ(json_of(r), (Json{{"stored_team_id", ""},
                              {"detected",
                               {{{"name", "Apple Development: Jo Doe (AB12CD34EF)"},
                                 {"team_id", "AB12CD34EF"},
                                 {"identity", "0123456789ABCDEF0123456789ABCDEF01234567"}},
                                {{"name", "Apple Distribution: Shop (Ltd) (ZX98YW76VU)"},
                                 {"team_id", "ZX98YW76VU"},
                                 {"identity", "FEDCBA9876543210FEDCBA9876543210FEDCBA98"}}}}}));
  // The tool is run once, with exactly these arguments.
  EXPECT_EQ(tools.calls("security"), std::vector<std::string>{"find-identity -v -p codesigning"});
}

TEST(SigningRoutes, NoToolOrAFailingToolDetectsNothing) {
  // With no security tool on PATH, detection yields an empty list rather than an error.
  qov::testing::FakeTools tools;  // PATH holds only its empty folder
  qov::testing::HostHarness host;
  EXPECT_EQ(json_of(host.get("/config/apple-signing"))["detected"], Json::array());
  // Exit code 1 discards the tool's output even when it looks valid.
  tools.add("security", 1, kTwoIdentities);
  EXPECT_EQ(json_of(host.get("/config/apple-signing"))["detected"], Json::array());
}

TEST(SigningRoutes, TheTeamIdIsSavedAsASetting) {
  qov::testing::FakeTools tools;
  qov::testing::HostHarness host;
  // The value is sent under "api_key" and its surrounding spaces are trimmed. It is then readable
  // both here and as the apple_team_id setting.
  auto saved = host.post("/config/apple-signing", {{"api_key", " AB12CD34EF "}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json_of(host.get("/config/apple-signing"))["stored_team_id"], "AB12CD34EF");
  EXPECT_EQ(json_of(host.get("/config/setting/apple_team_id"))["value"], "AB12CD34EF");
  // Inner spaces, punctuation and an empty value are refused with 400, while a body lacking the
  // field gets 422. None of these refusals replaces the saved id.
  for (const Json& bad : {Json{{"api_key", "AB 12"}}, Json{{"api_key", "x'; DROP"}}, Json{{"api_key", ""}}}) {
    EXPECT_EQ(host.post("/config/apple-signing", bad).status, 400) << bad.dump();
  }
  EXPECT_EQ(host.post("/config/apple-signing", Json::object()).status, 422);
  EXPECT_EQ(json_of(host.get("/config/apple-signing"))["stored_team_id"], "AB12CD34EF");
  // An empty client header is refused with 403.
  EXPECT_EQ(host.handle("GET", "/config/apple-signing", {{"x-qov-client", ""}}).status, 403);
}

}  // namespace
