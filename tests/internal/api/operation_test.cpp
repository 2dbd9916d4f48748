/*
 * Tests the generic request layer against a scripted local server. PathOf fills `{}` placeholders,
 * Body builds JSON objects that leave out unsent members, and Send issues a Request through a
 * Client, optionally decoding the answer with a reader such as Into, ListOf, AnObject or AnyValue.
 * Each test scripts replies by method and path pattern, sends requests, then checks either the
 * server's journal of what arrived or the decoded value. Failures come back either as Problem
 * payloads for error statuses or as plain decoding errors whose messages name the target type.
 */
#include "internal/api/operation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/problem.h"
#include "tests/support/scripted_server.h"

namespace qov::api {
namespace {

using qov::testing::Reply;
using qov::testing::ScriptedServer;

// A minimal record for the decoding tests. kItem maps the JSON members id and name onto its
// fields. Its first argument is the type name that appears in decoding errors, as the
// `models.Item` message further down shows.
struct Item {
  int64_t id = 0;
  std::string name;
};
// Members the record does not list, such as `extra` in the /one reply, are skipped on reading
// rather than rejected.
const go::json::Record<Item> kItem("models.Item", {go::json::Field("id", &Item::id), go::json::Field("name", &Item::name)});

// Each `{}` takes the next argument in order. Integers, negative ones included, are written in
// decimal. Texts are percent-escaped so `/`, `?`, `#` and space cannot add a segment or start a
// query. `..` holds no escaped character and passes unchanged. Surplus arguments are dropped, and
// surplus placeholders stay as a literal `{}`.
TEST(ApiOperations, PathOfEscapesTextsAndWritesIntegers) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {PathOf("/projects/{}/checkpoints/{}/restore", 3, "abc"), "/projects/3/checkpoints/abc/restore"},
      // A text can neither add a segment nor start a query.
      {PathOf("/runtime/memory/{}/{}/{}", int64_t{-2}, "ns/sub", "k?x=1#f"), "/runtime/memory/-2/ns%2Fsub/k%3Fx=1%23f"},
      {PathOf("/workers/{}", std::string("..")), "/workers/.."},
      {PathOf("/workers/{}", std::string_view("a b")), "/workers/a%20b"},
      {PathOf("/skills"), "/skills"},
      {PathOf("/a/{}/{}", 1), "/a/1/{}"},
      {PathOf("/a/{}", 1, 2), "/a/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ApiOperations, BodiesLeaveOutWhatIsNotSent) {
  Body b;
  // put always adds a member. put_nonempty skips an empty text, so `location` is left out. put_if
  // skips when its condition is false, so `n` is left out. Each call returns the Body so the calls
  // chain.
  b.put("name", "x").put_nonempty("location", "").put_nonempty("framework", "react").put_if(false, "n", 1).put(
      "is_global", true);
  // The outer parentheses keep the braced initializer's commas from being read as extra macro
  // arguments.
  EXPECT_EQ(b.json(), (Json{{"name", "x"}, {"framework", "react"}, {"is_global", true}}));
  // An empty Body converts to an empty JSON object, not to null.
  EXPECT_EQ(Json(Body()), Json::object());
}

// The request each kind makes, as the server receives it: method, path with query, and the body bytes.
TEST(ApiOperations, RequestsAreSentAsDeclared) {
  ScriptedServer server;
  // Method `*` matches any method and `/items*` matches any path starting with /items, so all six
  // requests get the same 200 reply.
  server.on("*", "/items*", Reply{200, R"({"id":1,"name":"a"})", {}});
  const Client c = Client::New(server.base_url());
  // QueryEscape turns `&` into %26, so the value stays inside one `role` parameter instead of
  // starting a second one.
  ASSERT_TRUE(Send(c, Request::Get("/items?role=" + QueryEscape("a&b"))).ok());
  // A Post without a body still sends the JSON literal null with a JSON content type. A Get, or a
  // Delete without a body, sends no bytes and no content type, as the want rows show.
  ASSERT_TRUE(Send(c, Request::Post("/items/start")).ok());
  ASSERT_TRUE(Send(c, Request::Post("/items", Body().put("name", "a"))).ok());
  // The object is sent with its keys sorted, so `a` comes before `b` in the bytes even though it
  // was written second.
  ASSERT_TRUE(Send(c, Request::Put("/items/1", Json{{"b", 2}, {"a", 1}})).ok());
  ASSERT_TRUE(Send(c, Request::Delete("/items/1")).ok());
  ASSERT_TRUE(Send(c, Request::Delete("/items", Json{{"model", "codellama:13b"}})).ok());

  struct Seen {
    std::string method, path, query, body, type;
  };
  const std::vector<Seen> want = {
      {"GET", "/items", "role=a%26b", "", ""},
      {"POST", "/items/start", "", "null", "application/json"},
      {"POST", "/items", "", R"({"name":"a"})", "application/json"},
      {"PUT", "/items/1", "", R"({"a":1,"b":2})", "application/json"},
      {"DELETE", "/items/1", "", "", ""},
      {"DELETE", "/items", "", R"({"model":"codellama:13b"})", "application/json"},
  };
  auto journal = server.journal();
  // There is one journal entry per Send, in send order. The index streamed into each expectation
  // names the row that failed.
  ASSERT_EQ(journal.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(journal[i].method, want[i].method) << i;
    EXPECT_EQ(journal[i].path, want[i].path) << i;
    EXPECT_EQ(journal[i].query, want[i].query) << i;
    EXPECT_EQ(journal[i].body, want[i].body) << i;
    EXPECT_EQ(journal[i].headers["content-type"], want[i].type) << i;
  }
}

TEST(ApiOperations, AnswersAreReadIntoRecordsListsAndObjects) {
  ScriptedServer server;
  server.on("GET", "/one", Reply{200, R"({"id":4,"name":"x","extra":true})", {}});
  server.on("GET", "/list", Reply{200, R"([{"id":1},{"id":2,"name":"b"}])", {}});
  server.on("GET", "/null", Reply{200, "null", {}});
  server.on("GET", "/array", Reply{200, "[1]", {}});
  server.on("GET", "/mistyped", Reply{200, R"({"id":"4"})", {}});
  server.on("GET", "/text", Reply{200, "not json", {}});
  server.on("POST", "/made", Reply{201, R"({"id":9,"name":"new"})", {}});
  const Client c = Client::New(server.base_url());

  // Into decodes the answer into the record. The reply's extra member does not make the read fail.
  auto one = Send(c, Request::Get("/one"), Into(kItem));
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->id, 4);
  EXPECT_EQ(one->name, "x");

  auto list = Send(c, Request::Get("/list"), ListOf(kItem));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].name, "b");

  // A null answer reads as an empty list for ListOf and as an empty object for AnObject, not as an
  // error.
  auto none = Send(c, Request::Get("/null"), ListOf(kItem));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto empty_object = Send(c, Request::Get("/null"), AnObject());
  ASSERT_TRUE(empty_object.ok());
  EXPECT_EQ(*empty_object, Json::object());

  auto made = Send(c, Request::Post("/made", Body().put("name", "new")), Into(kItem));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->id, 9);

  // AnyValue accepts any JSON, including an array, which AnObject refuses in the failure table
  // below.
  auto any = Send(c, Request::Get("/array"), AnyValue());
  ASSERT_TRUE(any.ok());
  EXPECT_EQ(*any, Json::parse("[1]"));

  struct Failure {
    Result<Json> got;
    std::string message;
  };
  // Reduces each differently typed result to Result<Json> so one table can hold them all. Only the
  // error is kept, and a success becomes an empty Json.
  auto as_json = [](auto r) -> Result<Json> {
    if (!r) return r.error();
    return Json();
  };
  // Each decoding failure names what was found and what was wanted. The last case is text that is
  // not JSON at all: it begins with `n`, so the parser expected the literal null and failed on the
  // `o`.
  const std::vector<Failure> failures = {
      {Send(c, Request::Get("/array"), AnObject()),
       "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {as_json(Send(c, Request::Get("/mistyped"), Into(kItem))),
       "json: cannot unmarshal string into Go struct field Item.id of type int"},
      {as_json(Send(c, Request::Get("/array"), Into(kItem))),
       "json: cannot unmarshal array into Go value of type models.Item"},
      {as_json(Send(c, Request::Get("/text"), ListOf(kItem))), "invalid character 'o' in literal null (expecting 'u')"},
  };
  for (const auto& f : failures) {
    ASSERT_FALSE(f.got.ok()) << f.message;
    EXPECT_EQ(f.got.error().message(), f.message);
  }
}

TEST(ApiOperations, ErrorAnswersAreProblemsAndAPlainDeleteReadsNothing) {
  ScriptedServer server;
  // One 404 route for every method. The body has a detail member but no problem member.
  server.on("*", "/gone", Reply{404, R"({"detail":"Not Found"})", {}});
  const Client c = Client::New(server.base_url());
  for (const Request& r : {Request::Get("/gone"), Request::Post("/gone"), Request::Delete("/gone")}) {
    Status s = Send(c, r);
    ASSERT_FALSE(s.ok()) << r.method;
    // AsProblem gives the Problem payload the error carries, or null when it carries none.
    const Problem* p = AsProblem(s.error());
    ASSERT_NE(p, nullptr) << r.method;
    EXPECT_EQ(p->Status, 404);
    // The message is exactly what ServerError builds from the same status and body, so Send
    // attaches no extra text of its own.
    EXPECT_EQ(s.error().message(), ServerError(404, R"({"detail":"Not Found"})").message());
  }
  auto read = Send(c, Request::Get("/gone"), Into(kItem));
  ASSERT_FALSE(read.ok());
  EXPECT_NE(AsProblem(read.error()), nullptr);

  // The journal size is taken before the call so the test can prove no request goes out.
  const size_t before = server.journal().size();
  // A Delete without a body, paired with a reader that wants an answer, is refused locally with a
  // plain message. The unchanged journal size shows that nothing was sent.
  auto unread = Send(c, Request::Delete("/gone"), AnyValue());
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().message(), "DELETE /gone without a body reads no answer");
  EXPECT_EQ(server.journal().size(), before);
}

}  // namespace
}  // namespace qov::api
