/*
 * Checks the model helpers: role lookups that pick an emoji and a sort rank, the decoders that
 * read server answers into records, and how records turn back into JSON. Decoding goes through
 * objects such as kTeamTemplate whose Decode returns either the record or an error with a message;
 * writing goes through ToJSON for requests and a Json conversion for records.
 */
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
  // Lookup is exact and case-sensitive: "Developer", an empty role and roles missing from the
  // table all get the same fallback emoji, and two roles may share one.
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
  // Listed roles get their own rank, lowest first; anything unlisted, "QA" and the empty role
  // included, ranks 99.
  const std::vector<Case> cases = {{"scrum_master", 0}, {"business_analyst", 1}, {"game_designer", 2},
                                   {"android_developer", 3}, {"database_administrator", 4}, {"seo_specialist", 5},
                                   {"tester", 6}, {"QA", 99}, {"", 99}};
  for (const auto& c : cases) EXPECT_EQ(RolePriority(c.role), c.rank) << c.role;
}

TEST(Models, RecordsReadNestedAnswers) {
  // Members nested in an array decode with their depends_on ids intact.
  auto tt = kTeamTemplate.Decode(Json::parse(
      R"({"id":1,"name":"Web","members":[{"role":"qa","template_id":4,"depends_on":[2,3],"provides":"tests"}]})"));
  ASSERT_TRUE(tt.ok());
  ASSERT_EQ(tt->members.size(), 1u);
  EXPECT_EQ(tt->members[0].depends_on, (std::vector<int64_t>{2, 3}));

  // progress reads as a map of counts, a null result becomes an empty optional, and error is
  // optional text.
  auto plan = kPlanProgress.Decode(Json::parse(
      R"({"plan_id":"p","progress":{"done":2,"running":1},"tasks":[{"task_id":"t","result":null,"error":"boom"}]})"));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->progress.at("done"), 2);
  EXPECT_FALSE(plan->tasks[0].result.has_value());
  EXPECT_EQ(plan->tasks[0].error.value_or(""), "boom");

  // A string where an integer belongs fails the whole decode, and the message names the record and
  // the field in a fixed wording.
  auto mistyped = kWorkerInfo.Decode(Json::parse(R"({"worker_id":"w","total_ram_mb":"lots"})"));
  ASSERT_FALSE(mistyped.ok());
  EXPECT_EQ(mistyped.error().message(),
            "json: cannot unmarshal string into Go struct field WorkerInfo.total_ram_mb of type int");

  // A top-level array is refused where a snapshot must be an object.
  auto snapshot = DecodeMemorySnapshot(Json::parse("[1]"));
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(snapshot.error().message(), "json: cannot unmarshal array into Go value of type models.MemorySnapshot");
}

TEST(Models, SentRecordsLeaveOutWhatIsEmpty) {
  // The empty third member is left out of the request, while false and the empty feedback string
  // in the gate request are kept.
  QuickStartRequest q{"a blog", "web", {}};
  EXPECT_EQ(q.ToJSON(), (Json{{"prompt", "a blog"}, {"target", "web"}}));
  GateResolveRequest g{false, "", "cli"};
  EXPECT_EQ(g.ToJSON(), (Json{{"approved", false}, {"feedback", ""}, {"decided_by", "cli"}}));
}

// Written back as the server writes them: members that are empty or absent there are left out here too.
TEST(Models, RecordsAsJSONLeaveOutWhatTheServerLeavesOut) {
  struct Case {
    Json got;
    std::string want;
  };
  // bare leaves role empty and template_id and skill_ids unset, so the bare and full rows show
  // which empty members are dropped.
  Agent bare;
  bare.id = 5;
  bare.name = "Ada";
  Agent full = bare;
  full.role = "qa";
  full.template_id = 2;
  full.skill_ids = {1};
  Lesson lesson;
  lesson.lesson_id = "l1";
  lesson.agent_id = 0;  // present, even as 0
  ComponentStatus pg{true, true, 768};
  ArchitectStatus arch;
  arch.model = "m";
  // Rows compare dumped text, so member order is checked along with which members appear. Agent
  // keeps an empty role, Skill and RuntimeMessage keep all their empty members, DeployResult and
  // ComponentStatus drop empty or zero extras, and an unset provider is written as null.
  const std::vector<Case> cases = {
      {Json(Project{1, "Shop", "", "", "web", ""}), R"({"id":1,"name":"Shop","project_type":"web"})"},
      {Json(bare), R"({"id":5,"name":"Ada","role":""})"},
      {Json(full), R"({"id":5,"name":"Ada","role":"qa","template_id":2,"skill_ids":[1]})"},
      {Json(Skill{3, "Lint", "", "", "", "", false}),
       R"({"id":3,"name":"Lint","description":"","icon":"","color":"","is_global":false})"},
      {Json(DeployResult{true, "ok", ""}), R"({"success":true,"message":"ok"})"},
      {Json(ComponentStatus{}), R"({"initialized":false})"},
      {Json(pg), R"({"initialized":true,"pgvector":true,"embed_dim":768})"},
      {Json(RuntimeMessage{}), R"({"message_id":"","kind":"","subject":"","body":"","timestamp":0.0})"},
      {Json(arch), R"({"initialized":false,"enabled":false,"provider":null,"model":"m","calls":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.dump(), c.want);
  // agent_id 0 is still written, while the unset detail is left out.
  Json l = lesson;
  EXPECT_EQ(l["agent_id"], 0);
  EXPECT_FALSE(l.contains("detail"));
}

}  // namespace
}  // namespace qov::models
