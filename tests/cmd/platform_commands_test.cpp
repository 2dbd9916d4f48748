// `qov platforms`, `qov ollama` and `qov game` against a scripted server: the requests, the printed answers, the
// raw values shown as the server wrote them, and the refusals made before any request.
#include <gtest/gtest.h>

#include "tests/cmd/scripted_cases.h"

namespace {

using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;

// Project IDs are read with their base taken from the prefix: "010" is octal and becomes 8, and
// "0x10" is hex and becomes 16. "0" is refused like a missing -p, while "-3" goes into the path
// unchanged. The Cloud Run image is percent-escaped in the query ("/" becomes %2F, "&" becomes
// %26). Site IDs are cut to their first 8 characters, and a null site list prints "No sites
// found".
TEST(PlatformsCommands, DeploysListingsAndStatus) {
  // Each case holds the arguments, the scripted replies keyed by method and path, the expected
  // output, the requests seen (method, path with query, then the JSON body or "null"), and an
  // optional error. An empty script with an error means the command was refused before sending
  // anything.
  check_cases({
      {{"platforms", "netlify", "deploy"}, {}, "", {}, "-p (project ID) is required"},
      {{"platforms", "netlify", "deploy", "-p", "0"}, {}, "", {}, "-p (project ID) is required"},
      {{"platforms", "netlify", "deploy", "-p", "010"},
       {{{"POST", "/netlify/deploy/8"}, ok_json(R"({"success":true,"message":"Live","url":"https://x.netlify.app"})")}},
       "Deploying to Netlify...\n✓ Live\n  URL: https://x.netlify.app\n",
       {"POST /netlify/deploy/8 null"}},
      {{"platforms", "netlify", "deploy", "-p", "-3"},
       {{{"POST", "/netlify/deploy/-3"}, ok_json(R"({"success":false,"message":"No site"})")}},
       "Deploying to Netlify...\n✗ No site\n",
       {"POST /netlify/deploy/-3 null"}},
      {{"platforms", "aws", "deploy-lambda", "-p", "0x10"},
       {{{"POST", "/aws/deploy/lambda/16"}, ok_json(R"({"success":true,"message":"Done","url":"arn:aws:lambda:x"})")}},
       "Deploying to AWS Lambda...\n✓ Done\n  ARN: arn:aws:lambda:x\n",
       {"POST /aws/deploy/lambda/16 null"}},
      {{"platforms", "gcp", "deploy-cloudrun", "-p", "2"}, {}, "", {}, "--image is required"},
      {{"platforms", "gcp", "deploy-cloudrun", "-p", "2", "--image", "gcr.io/a/b?x=1&y"},
       {{{"POST", "/gcp/deploy/cloudrun/2"}, ok_json(R"({"success":true,"message":"Up"})")}},
       "Deploying to Cloud Run...\n✓ Up\n",
       {"POST /gcp/deploy/cloudrun/2?image=gcr.io%2Fa%2Fb%3Fx%3D1%26y null"}},
      {{"platforms", "netlify", "sites"},
       {{{"GET", "/netlify/sites"}, ok_json(R"([{"id":"0123456789ab","name":"tide","url":"https://tide.app"}])")}},
       "Netlify Sites\n─────────────────────────────\n  01234567  tide\n    https://tide.app\n",
       {"GET /netlify/sites"}},
      {{"platforms", "netlify", "sites"}, {{{"GET", "/netlify/sites"}, ok_json("null")}},
       "Netlify Sites\n─────────────────────────────\n  No sites found\n", {"GET /netlify/sites"}},
      {{"platforms", "gcp", "status", "api svc"},
       {{{"GET", "/gcp/status/api%20svc"}, ok_json(R"({"name":"api","url":"u","ready":false,"region":"eu"})")}},
       "  api  u  [not ready]  (eu)\n",
       {"GET /gcp/status/api%20svc"}},
      {{"platforms", "aws", "status"},
       {{{"GET", "/aws/status"}, ok_json(R"({"configured":true,"region":"eu-west-1","message":"Stored"})")}},
       "✓ Stored (region: eu-west-1)\n", {"GET /aws/status"}},
      {{"platforms", "aws", "create-table", "users"},
       {{{"POST", "/aws/dynamodb/create-table"}, ok_json(R"({"success":false,"message":"Exists"})")}},
       "✗ Exists\n",
       {R"(POST /aws/dynamodb/create-table {"key_schema":[{"key_type":"HASH","name":"id","type":"S"}],"table_name":"users"})"}},
      {{"platforms", "netlify", "sites"},
       {{{"GET", "/netlify/sites"}, Reply{501, R"({"detail":"x","problem":{"kind":"not_ready_yet","title":"This is not ready yet.","hint":"It comes in a later version of Qov."}})", {}}}},
       "", {"GET /netlify/sites"},
       "failed to list sites: This is not ready yet.\nIt comes in a later version of Qov."},
  });
}

// The PocketBase collections text is printed exactly as the server wrote it, keeping its spacing
// and "1.50". A failed answer with no message gives the bare "error: ". A query sends a limit of
// 50. A failed SQL answer prints an empty line, and a null GraphQL result prints "null".
TEST(PlatformsCommands, BackendsPrintRawValues) {
  // The create-table case in the test above shows that request bodies come out with their keys in
  // sorted order. The three-argument nhost case shows that a split SQL string fails the argument
  // count check before any request.
  check_cases({
      {{"platforms", "pocketbase", "collections", "p/1"},
       {{{"GET", "/pocketbase/projects/p%2F1/collections"},
         ok_json(R"({"success":true, "collections" : [ {"name": "posts",  "n": 1.50} ]})")}},
       "PocketBase Collections\n─────────────────────────────\n[ {\"name\": \"posts\",  \"n\": 1.50} ]\n",
       {"GET /pocketbase/projects/p%2F1/collections"}},
      {{"platforms", "pocketbase", "collections", "p1"},
       {{{"GET", "/pocketbase/projects/p1/collections"}, ok_json(R"({"success":false})")}},
       "", {"GET /pocketbase/projects/p1/collections"}, "error: "},
      {{"platforms", "pocketbase", "query", "p1", "posts"},
       {{{"POST", "/pocketbase/projects/p1/query"}, ok_json(R"({"success":true,"data":{"items":[]}})")}},
       "{\"items\":[]}\n",
       {R"(POST /pocketbase/projects/p1/query {"collection":"posts","limit":50})"}},
      {{"platforms", "nhost", "sql", "p1", "select 1"},
       {{{"POST", "/nhost/projects/p1/sql"}, ok_json(R"({"success":false})")}},
       "\n", {R"(POST /nhost/projects/p1/sql {"sql":"select 1"})"}},
      {{"platforms", "nhost", "sql", "p1", "select", "1"}, {}, "", {}, "accepts 2 arg(s), received 3"},
      {{"platforms", "nhost", "graphql", "p1", "{ users { id } }"},
       {{{"POST", "/nhost/projects/p1/graphql"}, ok_json(R"({"success":true,"data":null})")}},
       "null\n", {R"(POST /nhost/projects/p1/graphql {"query":"{ users { id } }"})"}},
  });
}

// `platforms list` is printed locally, so it needs no script and no server reply.
TEST(PlatformsCommands, ListSendsNothing) {
  // The script is empty, so any request the command made would have no reply to match.
  auto r = qov::testing::run_scripted({"platforms", "list"}, {});
  EXPECT_EQ(r.error, "");
  // No request at all may be recorded.
  EXPECT_TRUE(r.seen.empty());
  // `rfind` with a start position of 0 only matches at index 0, which makes this a prefix check on
  // the heading.
  EXPECT_EQ(r.out.rfind("Supported Platforms\n─────────────────────────────────────\n\n  Deploy Platforms:\n", 0), 0u);
  EXPECT_NE(r.out.find("\n  Deploy:    qov platforms netlify deploy -p <project-id>\n"), std::string::npos);
  size_t lines = 0;
  // Each newline adds 1, because the bool converts to 0 or 1. This pins the listing at 23 lines
  // without spelling out every one.
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 23u);
}

// The status output shows the version in parentheses only when the server sends one. It shows
// "Models (n):" with one bullet per model, or "none" when the list is empty. The "Download:" line
// appears only when Ollama is not installed, even if the URL is empty. `pull` and `delete` send
// the model name in a JSON body, and `pull` with zero or two arguments is refused before any
// request.
TEST(OllamaCommands, StatusModelsPullDelete) {
  // `start` has no body, so its request is recorded with "null".
  check_cases({
      {{"ollama", "status"},
       {{{"GET", "/ollama/status"},
         ok_json(R"({"is_installed":true,"is_running":true,"models":[],"install_url":"https://ollama.com/download"})")}},
       "Ollama Status\n─────────────────────────────\n  Installation: ✓ Installed\n  Service:      ✓ Running\n"
       "  Models:       none\n",
       {"GET /ollama/status"}},
      {{"ollama", "status"},
       {{{"GET", "/ollama/status"},
         ok_json(R"({"is_installed":true,"is_running":false,"version":"0.5.7","models":["llama3"]})")}},
       "Ollama Status\n─────────────────────────────\n  Installation: ✓ Installed  (0.5.7)\n"
       "  Service:      ✗ Not running\n  Models (1):\n    • llama3\n",
       {"GET /ollama/status"}},
      {{"ollama", "status"},
       {{{"GET", "/ollama/status"}, ok_json(R"({"is_installed":false,"is_running":false,"models":[],"install_url":""})")}},
       "Ollama Status\n─────────────────────────────\n  Installation: ✗ Not installed\n  Service:      ✗ Not running\n"
       "  Models:       none\n\n  Download: \n",
       {"GET /ollama/status"}},
      {{"ollama", "start"}, {{{"POST", "/ollama/start"}, ok_json("{}")}}, "Starting Ollama...\n✓ Ollama started\n",
       {"POST /ollama/start null"}},
      {{"ollama", "models"}, {{{"GET", "/ollama/models"}, ok_json(R"({"models":[]})")}},
       "No models installed. Use: qov ollama pull <model>\n", {"GET /ollama/models"}},
      {{"ollama", "models"}, {{{"GET", "/ollama/models"}, ok_json(R"({"models":["a","b:7b"]})")}},
       "Installed models:\n  • a\n  • b:7b\n", {"GET /ollama/models"}},
      {{"ollama", "pull", "codellama:13b"}, {{{"POST", "/ollama/models/pull"}, ok_json("{}")}},
       "Pulling codellama:13b (this may take a while)...\n✓ codellama:13b downloaded successfully\n",
       {R"(POST /ollama/models/pull {"model":"codellama:13b"})"}},
      {{"ollama", "pull"}, {}, "", {}, "accepts 1 arg(s), received 0"},
      {{"ollama", "pull", "a", "b"}, {}, "", {}, "accepts 1 arg(s), received 2"},
      {{"ollama", "delete", "llama3"}, {{{"DELETE", "/ollama/models"}, ok_json("{}")}}, "✓ llama3 deleted\n",
       {R"(DELETE /ollama/models {"model":"llama3"})"}},
  });
}

// With no -p, the project ID is 0. `build` sends project_path "." and target_platform
// "StandaloneOSX" by default. The answer is reprinted with two-space indentation and sorted keys,
// so 2.5e6 shows as 2500000. For `detect`, the path goes into the query form-encoded, with a space
// as "+" and "&" as %26. An empty path falls back to ".".
TEST(GameCommands, RequestsAndIndentedAnswers) {
  // `deploy-itch` sends all five fields even when they are empty. On a 501 reply, the problem's
  // title and hint follow the "test failed:" prefix, and the detail is not shown.
  check_cases({
      {{"game", "build"},
       {{{"POST", "/game/build/0"}, ok_json(R"({"b":{"z":[1,2.5e6],"a":null},"a":true})")}},
       "{\n  \"a\": true,\n  \"b\": {\n    \"a\": null,\n    \"z\": [\n      1,\n      2500000\n    ]\n  }\n}\n",
       {R"(POST /game/build/0 {"project_path":".","target_platform":"StandaloneOSX"})"}},
      {{"game", "detect", "-p", "4", "--path", "my game & co"},
       {{{"POST", "/game/detect/4"}, ok_json(R"({"engine":"godot"})")}},
       "{\n  \"engine\": \"godot\"\n}\n",
       {"POST /game/detect/4?project_path=my+game+%26+co null"}},
      {{"game", "detect", "--path", ""},
       {{{"POST", "/game/detect/0"}, ok_json("{}")}}, "{}\n", {"POST /game/detect/0?project_path=. null"}},
      {{"game", "deploy-itch", "-p", "2"},
       {{{"POST", "/game/deploy/itch/2"}, ok_json("{}")}}, "{}\n",
       {R"(POST /game/deploy/itch/2 {"build_path":"","channel":"windows","game_name":"","itch_user":"","project_path":"."})"}},
      {{"game", "platforms"}, {{{"GET", "/game/platforms"}, ok_json(R"({"engine":"godot"})")}},
       "{\n  \"engine\": \"godot\"\n}\n", {"GET /game/platforms"}},
      {{"game", "test"},
       {{{"POST", "/game/test/0"},
         Reply{501, R"({"detail":"needs Godot","problem":{"kind":"not_ready_yet","title":"This is not ready yet.",)"
                    R"("hint":"It comes in a later version of Qov.","detail":"needs Godot"}})", {}}}},
       "",
       {R"(POST /game/test/0 {"project_path":"."})"},
       "test failed: This is not ready yet.\nIt comes in a later version of Qov."},
  });
}

}  // namespace
