// `qov todos` against a scripted server: the grouped listing, prefixes, priorities, statuses and the raw server
// sentences.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "tests/cmd/scripted_cases.h"

namespace {

using qov::Json;
using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;
using qov::testing::run_scripted;

// kA and kB share the four-character prefix "aaaa", which is the ambiguous case in the prefix
// test.
const std::string kA = "aaaa1111-0000-4000-8000-000000000001";
const std::string kB = "aaaa2222-0000-4000-8000-000000000002";
const std::string kC = "cccc3333-0000-4000-8000-000000000003";

Json item(const std::string& id, const std::string& key, const std::string& title, const std::string& status,
          int priority, const std::string& created) {
  return Json{{"id", id},         {"project_key", key},   {"title", title},        {"status", status},
              {"priority", priority}, {"sort_order", 0}, {"created_at", created}, {"updated_at", created}};
}

std::string list_of(std::initializer_list<Json> items) { return Json(items).dump(); }

TEST(TodoCommands, ListGroupsSortsAndLaysOutEachGroup) {
  // A 60-character title is printed whole. The 61-character one is cut to 57 characters plus
  // "...", which keeps the column at 60.
  const std::string title61 = std::string(61, 'x');
  const std::string title60 = std::string(60, 'y');
  // In the expected output APP comes before SITE, although the site item comes first in the
  // answer. Within APP the done item is last despite priority 3. The others go by priority,
  // highest first, then by newest creation date. The unknown status "weird" shows as backlog.
  const std::string answer = list_of({
      item(kC, "site", "Short", "backlog", 0, "2026-01-01"),
      item(kA, "app", "Done but high", "done", 3, "2026-01-03"),
      item(kB, "app", title61, "backlog", 0, "2026-01-01"),
      item("dddd4444-0000-4000-8000-000000000004", "app", "Newer backlog", "backlog", 0, "2026-01-02"),
      item("eeee5555-0000-4000-8000-000000000005", "app", title60, "in_progress", 1, "2026-01-01"),
      item("ffff6666-0000-4000-8000-000000000006", "app", "Urgent?", "weird", 2, "2026-01-01"),
  });
  // Each case lists the words, the scripted replies, the expected output, the request lines, and
  // optionally the expected error sentence.
  check_cases({
      {{"todos"},
       {{{"GET", "/todos"}, ok_json(answer)}},
       "\n📁 APP (5)\n"
       "  ID        STATUS         PRI   TITLE\n"
       "  ffff6666  📋 backlog      MED   Urgent?\n"
       "  eeee5555  🚧 in_progress  LOW   " + title60 + "\n"
       "  dddd4444  📋 backlog      —     Newer backlog\n"
       "  aaaa2222  📋 backlog      —     " + std::string(57, 'x') + "...\n"
       "  aaaa1111  ✅ done         HIGH  Done but high\n"
       "\n📁 SITE (1)\n"
       "  ID        STATUS         PRI   TITLE\n"
       "  cccc3333  📋 backlog      —     Short\n",
       {"GET /todos"}},
      {{"todos", "list", "-p", "app", "-s", "done"},
       {{{"GET", "/todos"}, ok_json("[]")}},
       "No todos. Add one with: qov todos add \"<title>\" -p <project>\n",
       {"GET /todos?project_key=app&status=done"}},
      {{"todos", "--status", "backlog"}, {{{"GET", "/todos"}, ok_json("[]")}},
       "No todos. Add one with: qov todos add \"<title>\" -p <project>\n", {"GET /todos?status=backlog"}},
  });
}

// -P is read without regard to case: HIGH and h give 3, med gives 2, L gives 1, and an unknown
// word such as "urgent" gives 0. notes is sent only when -n is given.
TEST(TodoCommands, AddSendsTheParsedPriority) {
  const Reply made = ok_json(item(kA, "app", "Buy milk", "backlog", 3, "t").dump());
  check_cases({
      {{"todos", "add", "Buy", "milk", "-p", "app", "-P", "HIGH", "-n", "two litres"},
       {{{"POST", "/todos"}, made}},
       "✓ Added aaaa1111 [app] Buy milk\n",
       {R"(POST /todos {"notes":"two litres","priority":3,"project_key":"app","title":"Buy milk"})"}},
      {{"todos", "add", "x", "-p", "app", "-P", "h"}, {{{"POST", "/todos"}, made}}, "✓ Added aaaa1111 [app] Buy milk\n",
       {R"(POST /todos {"priority":3,"project_key":"app","title":"x"})"}},
      {{"todos", "add", "x", "-p", "app", "-P", "med"}, {{{"POST", "/todos"}, made}},
       "✓ Added aaaa1111 [app] Buy milk\n", {R"(POST /todos {"priority":2,"project_key":"app","title":"x"})"}},
      {{"todos", "add", "x", "-p", "app", "-P", "L"}, {{{"POST", "/todos"}, made}},
       "✓ Added aaaa1111 [app] Buy milk\n", {R"(POST /todos {"priority":1,"project_key":"app","title":"x"})"}},
      {{"todos", "add", "x", "-p", "app", "-P", "urgent"}, {{{"POST", "/todos"}, made}},
       "✓ Added aaaa1111 [app] Buy milk\n", {R"(POST /todos {"priority":0,"project_key":"app","title":"x"})"}},
      {{"todos", "add", "x"}, {}, "", {}, "--project (-p) is required"},
      {{"todos", "add", "-p", "app"}, {}, "", {}, "requires at least 1 arg(s), only received 0"},
  });
}

TEST(TodoCommands, PrefixesResolveAgainstTheList) {
  const std::string listed = list_of({item(kA, "app", "First thing", "backlog", 0, "t"),
                                      item(kB, "web", "Second thing", "backlog", 0, "t")});
  const Reply patched = ok_json(item(kA, "app", "First thing", "done", 0, "t").dump());
  // Fewer than four characters are refused before any request. Several matches list each one, and
  // no match names the prefix.
  check_cases({
      {{"todos", "done", "aaaa1"},
       {{{"GET", "/todos"}, ok_json(listed)}, {{"PATCH", "/todos/" + kA}, patched}},
       "✓ aaaa1111 → done\n",
       {"GET /todos", "PATCH /todos/" + kA + R"( {"status":"done"})"}},
      {{"todos", "done", "abc"}, {}, "", {}, "ID prefix must be at least 4 characters (got \"abc\")"},
      {{"todos", "done", "aaaa"},
       {{{"GET", "/todos"}, ok_json(listed)}},
       "",
       {"GET /todos"},
       "ambiguous prefix — 2 matches:\n  aaaa1111 [app] First thing\n  aaaa2222 [web] Second thing"},
      {{"todos", "rm", "zzzz"}, {{{"GET", "/todos"}, ok_json(listed)}}, "", {"GET /todos"},
       "no todo matches prefix \"zzzz\""},
      // A whole id is used as it is; one character less is still looked up.
      {{"todos", "del", kC},
       {{{"DELETE", "/todos/" + kC}, ok_json("{}")}},
       "✓ Deleted cccc3333\n",
       {"DELETE /todos/" + kC}},
      {{"todos", "delete", kA.substr(0, 35)},
       {{{"GET", "/todos"}, ok_json(listed)}, {{"DELETE", "/todos/" + kA}, ok_json("{}")}},
       "✓ Deleted aaaa1111\n",
       {"GET /todos", "DELETE /todos/" + kA}},
      {{"todos", "status", kA, "in_progress"},
       {{{"PATCH", "/todos/" + kA}, ok_json(item(kA, "app", "x", "in_progress", 0, "t").dump())}},
       "✓ aaaa1111 → in_progress\n",
       {"PATCH /todos/" + kA + R"( {"status":"in_progress"})"}},
      {{"todos", "status", kA, "Done"}, {}, "", {}, "status must be backlog | in_progress | done"},
  });
}

// A server error is shown as "server <status>: " followed by the body with surrounding whitespace
// trimmed. An empty body leaves nothing after the colon.
TEST(TodoCommands, ServerSentencesArrivRawAndTrimmed) {
  check_cases({
      {{"todos"}, {{{"GET", "/todos"}, Reply{500, "", {}}}}, "", {"GET /todos"}, "server 500: "},
      {{"todos", "add", "x", "-p", "k"},
       {{{"POST", "/todos"}, Reply{422, "  A todo needs a title.\n", {{"content-type", "text/plain"}}}}},
       "",
       {R"(POST /todos {"priority":0,"project_key":"k","title":"x"})"},
       "server 422: A todo needs a title."},
  });
  // At most 1024 bytes of the answer are shown.
  auto r = run_scripted({"todos"}, {{{"GET", "/todos"}, Reply{400, std::string(2000, 'e'), {}}}});
  // A 2000-byte body is cut to its first 1024 bytes.
  EXPECT_EQ(r.error, "server 400: " + std::string(1024, 'e'));
}

TEST(TodoCommands, AnUnreachableServerIsANetworkError) {
  qov::testing::TempHome home;
  auto r = qov::testing::run_command({"--no-server", "--host", "127.0.0.1", "--port", "1", "todos"});
  ASSERT_TRUE(r.error.has_value());
  // rfind at position 0 tests whether the message starts with "network: ".
  EXPECT_EQ(r.error->message().rfind("network: ", 0), 0u) << r.error->message();
}

}  // namespace
