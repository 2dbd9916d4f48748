// The drafting routes through the host's pipeline (its project registry, the watchers' model against a fake
// provider): the project card for registered folders only, own projects and re-reading a site, with refusals as 400,
// 403, 404 and 422.
#include "core/assistant/site_database/site_database.h"
#include "lib/py/json.h"
#include "lib/py/url.h"
#include "tests/core/assistant/phone_outreach/draft_fixture.h"
#include "tests/support/host_harness.h"

namespace {

namespace fs = std::filesystem;
using qov::Json;
using namespace qov::testing;

// The host's pipeline with the neighbours the drafting calls by name played as in the other drafting tests.
class SalesDraftRoutes : public DraftFixture {
 protected:
  TempDir user_;
  ScopedEnv home_{"HOME", user_.dir()};
  TempDir work_{"qov-sales-routes"};
  ScopedEnv no_browser_{"QOV_CHROMIUM", "/nonexistent/chromium"};
  HostHarness host_;
  NamedStandIn slug_{"core.assistant.site_database", "slug", [](const sdk::Args& a) {
                       return Json(core::assistant::site_database::slug(a.positional.at(0).get<std::string>()));
                     }};
  FakeProvider& model_ = model;

  Json body_of(const host::http::Response& r) { return py::json::loads(r.body); }
  std::string card_url(const std::string& query) { return "/assistant/sales/for_project?" + query; }
};

TEST_F(SalesDraftRoutes, ProjectCardsOfRegisteredFoldersOnly) {
  const fs::path shop = work_.path() / "shop";
  work_.write("shop/README.md", "We sell hand-made chairs.");
  work_.write("secret/README.md", "Not a project.");
  ASSERT_EQ(host_.post("/projects", Json{{"name", "shop"}, {"location", shop.string()}}).status, 201);
  model_.claude_says(R"({"company": "Chair Co", "facts": "Hand-made chairs."})");

  auto card = host_.get(card_url("path=" + py::quote(shop.string(), "") + "&seq=4&request=" +
                                 py::quote("a caller for my shop", "")));
  ASSERT_EQ(card.status, 200) << card.body;
  const Json c = body_of(card);
  EXPECT_EQ(c["project"], Json({{"path", shop.string()}, {"seq", 4}, {"name", "Chair Co"}}));
  EXPECT_EQ(c["draft"]["facts"], "Hand-made chairs.");
  EXPECT_EQ(c["read"], true);
  EXPECT_NE(FakeProvider::last_user_text(model_.bodies(FakeProvider::kMessages).back())
                .find("a caller for my shop\n\nWe sell hand-made chairs."),
            std::string::npos);

  // A folder that is no project is not read.
  model_.clear_journal();
  auto refused = host_.get(card_url("path=" + py::quote((work_.path() / "secret").string(), "")));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_TRUE(model_.paths().empty());

  // By number alone nothing is read; a number that is not one is refused.
  auto by_seq = host_.get(card_url("seq=4"));
  ASSERT_EQ(by_seq.status, 200) << by_seq.body;
  EXPECT_EQ(body_of(by_seq)["read"], false);
  EXPECT_EQ(host_.get(card_url("seq=four")).status, 422);
}

TEST_F(SalesDraftRoutes, OwnProjectsAndRereads) {
  auto blank = host_.post("/assistant/sales/own_project", Json{{"name", "  "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_NE(blank.body.find("Give the business or product a name."), std::string::npos);
  EXPECT_EQ(host_.post("/assistant/sales/own_project", Json{{"name", 3}}).status, 422);

  auto made = host_.post("/assistant/sales/own_project", Json{{"name", "Chair Co"}, {"about", "Chairs."}});
  ASSERT_EQ(made.status, 200) << made.body;
  const fs::path folder = host_.home().path() / "data" / "sales_projects" / "chair_co";
  EXPECT_EQ(body_of(made), Json({{"path", folder.string()}, {"name", "Chair Co"}, {"read_site", false}}));
  EXPECT_TRUE(fs::is_regular_file(folder / "BRIEF.md"));

  EXPECT_EQ(host_.post("/assistant/sales/agents/nobody/reread_site", Json::object()).status, 404);
  auto saved = host_.post("/assistant/sales/agents?sync=false", Json{{"persona", "Orrin"}, {"company", "Chair Co"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto unread = host_.post("/assistant/sales/agents/" + body_of(saved)["id"].get<std::string>() + "/reread_site",
                           Json::object());
  EXPECT_EQ(unread.status, 400);
  EXPECT_NE(unread.body.find("Could not read the website (add it under Who calls)."), std::string::npos);
}

}  // namespace
