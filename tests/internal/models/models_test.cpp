#include "internal/models/models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qov::models {
namespace {

TEST(Models, RoleEmojiMatchesExactRoles) {
  struct Case {
    std::string role, emoji;
  };
  const std::vector<Case> cases = {
      {"developer", "\U0001F4BB"},
      {"Developer", "\U0001F916"},  // case counts
      {"", "\U0001F916"},
      {"android_developer", "\U0001F916"},
      {"react_developer", "\u269B\uFE0F"},
      {"devops", "\u2699\uFE0F"},
      {"gcp_engineer", "\u2601\uFE0F"},
      {"writer", "\u270D\uFE0F"},
      {"tech_lead", "\U0001F3D7"},  // no selector
      {"blockchain_developer", "\u26D3"},
      {"network_engineer", "\U0001F310"},
      {"fullstack_developer", "\U0001F310"},
      {"qa", "\U0001F9EA"},
      {"system_administrator", "\U0001F5A7"},
  };
  for (const auto& c : cases) {
    Agent a;
    a.role = c.role;
    EXPECT_EQ(a.RoleEmoji(), c.emoji) << c.role;
  }
}

TEST(Models, RolePriorityRanksRoles) {
  struct Case {
    std::string role;
    int rank;
  };
  const std::vector<Case> cases = {{"scrum_master", 0}, {"business_analyst", 1}, {"game_designer", 2},
                                   {"android_developer", 3}, {"database_administrator", 4}, {"seo_specialist", 5},
                                   {"tester", 6}, {"QA", 99}, {"", 99}};
  for (const auto& c : cases) EXPECT_EQ(RolePriority(c.role), c.rank) << c.role;
}

TEST(Models, RecordsReadNestedAnswers) {
  auto tt = kTeamTemplate.Decode(Json::parse(
      R"({"id":1,"name":"Web","members":[{"role":"qa","template_id":4,"depends_on":[2,3],"provides":"tests"}]})"));
  ASSERT_TRUE(tt.ok());
  ASSERT_EQ(tt->members.size(), 1u);
  EXPECT_EQ(tt->members[0].depends_on, (std::vector<int64_t>{2, 3}));

  auto plan = kPlanProgress.Decode(Json::parse(
      R"({"plan_id":"p","progress":{"done":2,"running":1},"tasks":[{"task_id":"t","result":null,"error":"boom"}]})"));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->progress.at("done"), 2);
  EXPECT_FALSE(plan->tasks[0].result.has_value());
  EXPECT_EQ(plan->tasks[0].error.value_or(""), "boom");

  auto mistyped = kWorkerInfo.Decode(Json::parse(R"({"worker_id":"w","total_ram_mb":"lots"})"));
  ASSERT_FALSE(mistyped.ok());
  EXPECT_EQ(mistyped.error().message(),
            "json: cannot unmarshal string into Go struct field WorkerInfo.total_ram_mb of type int");

  auto snapshot = DecodeMemorySnapshot(Json::parse("[1]"));
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(snapshot.error().message(), "json: cannot unmarshal array into Go value of type models.MemorySnapshot");
}

TEST(Models, SentRecordsLeaveOutWhatIsEmpty) {
  QuickStartRequest q{"a blog", "web", {}};
  EXPECT_EQ(q.ToJSON(), (Json{{"prompt", "a blog"}, {"target", "web"}}));
  GateResolveRequest g{false, "", "cli"};
  EXPECT_EQ(g.ToJSON(), (Json{{"approved", false}, {"feedback", ""}, {"decided_by", "cli"}}));
}

}  // namespace
}  // namespace qov::models
