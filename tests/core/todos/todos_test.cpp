// The todo store and its routes as the host serves them: ids, order, status times, filters and plain-sentence
// refusals.
#include <gtest/gtest.h>

#include "core/todos/todos.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"

namespace core::todos {
namespace {

using qov::testing::json_of;

TEST(Todos, IdsAreRandomVersionFourUuids) {
  const std::string a = _uuid4(), b = _uuid4();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    // Version nibble 4 and a variant digit from 8 to b, all lowercase hex.
    EXPECT_TRUE(py::re::fullmatch("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", id)) << id;
  }
}

TEST(Todos, StoreKeepsOrderStatusTimesAndRefusesBadValues) {
  qov::testing::HostHarness host;
  sdk::ModuleContext ctx = sdk::standalone_context("core.todos", host.home().path());
  Json first = create_todo(ctx, "app", "First");
  Json second = create_todo(ctx, "app", "Second", "notes", "in_progress", 2);
  create_todo(ctx, "web", "Other");
  EXPECT_EQ(first["status"], "backlog");
  EXPECT_EQ(first["notes"], nullptr);
  EXPECT_EQ(second["sort_order"], 1);
  EXPECT_EQ(list_todos(ctx, "app").size(), 2u);
  // An empty project key lists across projects.
  EXPECT_EQ(list_todos(ctx, "", "in_progress").size(), 1u);

  // Moving to done stamps completed_at and moves updated_at forward.
  Json done = update_todo(ctx, first["id"], Json{{"status", "done"}});
  EXPECT_TRUE(done["completed_at"].is_string());
  EXPECT_GE(done["updated_at"].get<std::string>(), first["updated_at"].get<std::string>());
  // Leaving done clears completed_at again.
  EXPECT_EQ(update_todo(ctx, first["id"], Json{{"status", "backlog"}})["completed_at"], nullptr);

  // A blank project key and an empty title are refused. Status is case-sensitive and priority runs
  // from 0 to 3. An unknown field is refused, and an unknown id throws KeyError.
  EXPECT_THROW(create_todo(ctx, " ", "x"), py::ValueError);
  EXPECT_THROW(create_todo(ctx, "app", ""), py::ValueError);
  EXPECT_THROW(create_todo(ctx, "app", "x", nullptr, "Done"), py::ValueError);
  EXPECT_THROW(create_todo(ctx, "app", "x", nullptr, "backlog", 4), py::ValueError);
  EXPECT_THROW(update_todo(ctx, first["id"], Json{{"owner", "me"}}), py::ValueError);
  EXPECT_THROW(update_todo(ctx, "nope", Json{{"status", "done"}}), py::KeyError);
  EXPECT_THROW(list_todos(ctx, "", "someday"), py::ValueError);
  // Delete reports whether a row went, so a second delete returns false.
  EXPECT_TRUE(delete_todo(ctx, first["id"]));
  EXPECT_FALSE(delete_todo(ctx, first["id"]));
}

TEST(Todos, RoutesAnswerItemsAndRefuseInOneSentence) {
  qov::testing::HostHarness host;
  auto made = host.post("/todos", Json{{"project_key", "app"}, {"title", "Ship it"}, {"priority", 3}});
  ASSERT_EQ(made.status, 201) << made.body;
  const Json item = json_of(made);
  // Ids are 36-character UUIDs, and the route answers 201 with the new item.
  EXPECT_EQ(item["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(item["priority"], 3);

  auto listed = host.get("/todos?project_key=app&status=backlog");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(json_of(listed).size(), 1u);
  EXPECT_EQ(json_of(host.get("/todos?project_key=web")), Json::array());

  const std::string path = "/todos/" + item["id"].get<std::string>();
  auto patched = host.handle("PATCH", path, {}, R"({"status":"done"})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(json_of(patched)["status"], "done");

  struct Refusal {
    std::string method, target, body;
    int status;
    std::string sentence;
  };
  // Each refusal's body is one plain sentence, and a bad status is quoted back as given.
  for (const Refusal& r : std::vector<Refusal>{
           {"POST", "/todos", R"({"project_key":"app"})", 422, "A todo needs a title."},
           {"POST", "/todos", R"({"project_key":"app","title":"x","priority":"high"})", 422,
            "The priority must be a whole number from 0 to 3."},
           {"PATCH", path, R"({"status":"Done"})", 422, "The status must be backlog, in_progress or done, not 'Done'."},
           {"PATCH", "/todos/missing", R"({"status":"done"})", 404, "No todo has the id missing."},
           {"GET", "/todos?status=later", "", 422, "The status must be backlog, in_progress or done, not 'later'."},
       }) {
    auto res = host.handle(r.method, r.target, {}, r.body);
    EXPECT_EQ(res.status, r.status) << r.target << " " << r.body;
    EXPECT_EQ(res.body, r.sentence);
  }
  EXPECT_EQ(host.handle("DELETE", path).status, 200);
  auto again = host.handle("DELETE", path);
  // A second delete gives 404 and names the id in its sentence.
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "No todo has the id " + item["id"].get<std::string>() + ".");
  // A request with an empty x-qov-client header is refused with 403.
  EXPECT_EQ(host.handle("GET", "/todos", {{"x-qov-client", ""}}).status, 403);
}

}  // namespace
}  // namespace core::todos
