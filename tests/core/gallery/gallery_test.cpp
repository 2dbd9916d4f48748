// The gallery as the host serves it: submissions wait, lists and totals count approved entries only.
#include <gtest/gtest.h>

#include "sdk/database.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using qov::testing::json_of;

// A registered user's submission is answered with 201 and stays pending: it is absent from the
// list and from total_items, counted only in pending, and shown under the account's username.
TEST(GalleryRoutes, ASubmissionStaysPendingAndOnlyApprovedEntriesCount) {
  qov::testing::HostHarness host;
  auto token = json_of(host.post("/auth/register", {{"username", "ada"},
                                                    {"email", "ada@example.com"},
                                                    {"password", "correct horse"}}))["access_token"]
                   .get<std::string>();
  auto sub = host.handle("POST", "/gallery/submit", {{"authorization", "Bearer " + token}},
                         Json{{"app_name", "Tide"}, {"description", "Tide tables"}, {"category", "utility"},
                              {"platform", "ios"}}
                             .dump());
  ASSERT_EQ(sub.status, 201) << sub.body;
  EXPECT_EQ(json_of(sub)["status"], "pending");
  EXPECT_EQ(json_of(host.get("/gallery?limit=50"))["items"], Json::array());
  EXPECT_EQ(json_of(host.get("/gallery/stats"))["total_items"], 0);
  EXPECT_EQ(json_of(host.get("/gallery/stats"))["pending"], 1);

  auto db = host.database();
  EXPECT_EQ(db->query_one("SELECT display_name FROM gallery_items")["display_name"], "ada");
  // Approval happens straight in the table, since the test only goes through the submit and read
  // routes.
  db->exec("UPDATE gallery_items SET status = 'approved', likes_count = 4");
  for (const auto& [name, cat, plat, likes] :
       std::vector<std::tuple<std::string, std::string, std::string, int>>{
           {"Chess", "entertainment", "android", 9}, {"Notes", "productivity", "web", 1}}) {
    ASSERT_EQ(host.post("/gallery/submit", {{"app_name", name}, {"description", "d"}, {"category", cat},
                                            {"platform", plat}})
                  .status,
              201);
    db->exec("UPDATE gallery_items SET status = 'approved', likes_count = ? WHERE app_name = ?", {likes, name});
  }
  ASSERT_EQ(host.post("/gallery/submit", {{"app_name", "Wait"}, {"description", "d"}}).status, 201);

  Json all = json_of(host.get("/gallery?limit=50"));
  std::vector<std::string> names;
  for (const Json& i : all["items"]) names.push_back(i["app_name"]);
  // Approved items are ordered by likes, highest first: Chess 9, Tide 4, Notes 1. The pending
  // "Wait" is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Chess", "Tide", "Notes"}));  // most liked first
  // The category filter ignores case (UTILITY matches utility) and combines with the platform
  // filter.
  EXPECT_EQ(json_of(host.get("/gallery?limit=50&category=UTILITY&platform=ios"))["items"].size(), 1u);
  EXPECT_EQ(json_of(host.get("/gallery?limit=50&category=utility&platform=web"))["items"].size(), 0u);
  EXPECT_EQ(json_of(host.get("/gallery?limit=1"))["items"].size(), 1u);
  // A category holding quote and operator text is matched as a plain value, so nothing comes back.
  EXPECT_EQ(json_of(host.get("/gallery?category=x%27%20OR%201%3D1%20--"))["items"].size(), 0u);
  EXPECT_EQ(host.get("/gallery?limit=ten").status, 422);

  Json stats = json_of(host.get("/gallery/stats"));
  EXPECT_EQ(stats["total_items"], 3);
  // Totals cover approved items only: 9 + 4 + 1 = 14 likes across three categories, one each, with
  // "Wait" left in pending.
  EXPECT_EQ(stats["total_likes"], 14);
  EXPECT_EQ(stats["top_categories"], (Json{{"entertainment", 1}, {"productivity", 1}, {"utility", 1}}));
  EXPECT_EQ(stats["pending"], 1);
}

TEST(GalleryRoutes, SubmissionsAreChecked) {
  qov::testing::HostHarness host;
  auto ok = host.post("/gallery/submit", {{"app_name", "Tide"}, {"description", "Tide tables"}});
  ASSERT_EQ(ok.status, 201);
  // A submission with only a name and description is stored with category "other" and platform
  // "ios".
  EXPECT_EQ(host.database()->query_one("SELECT category, platform FROM gallery_items"),
            (Json{{"category", "other"}, {"platform", "ios"}}));
  // Each payload is refused with 422: a missing app_name, a blank description, a javascript:
  // app_store_url, and a 101-character name.
  for (const Json& bad : {Json{{"description", "d"}}, Json{{"app_name", "A"}, {"description", " "}},
                          Json{{"app_name", "A"}, {"description", "d"}, {"app_store_url", "javascript:alert(1)"}},
                          Json{{"app_name", std::string(101, 'a')}, {"description", "d"}}}) {
    EXPECT_EQ(host.post("/gallery/submit", bad).status, 422) << bad.dump();
  }
  // Even the stats route needs the client key, so an empty x-qov-client value gets 403.
  EXPECT_EQ(host.handle("GET", "/gallery/stats", {{"x-qov-client", ""}}).status, 403);
}

}  // namespace
