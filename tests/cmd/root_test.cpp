#include "cmd/root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "cmd/capture.h"
#include "internal/api/client.h"
#include "internal/api/clientkey.h"
#include "tests/support/scripted_server.h"
#include "tests/internal/config/temp_home.h"

namespace qov::cmd {
namespace {

using qov::testing::ScopedEnv;
using qov::testing::TempHome;

TEST(Envelope, BuiltFromCallsErrorAndText) {
  struct Case {
    const char* name;
    std::vector<RecordedCall> calls;
    std::optional<qov::Error> err;
    std::string captured;
    qov::Json want;
  };
  const Case cases[] = {
      {"one good GET: the answer is the result, no text",
       {{"GET", "/projects", 200, R"([{"id":1,"name":"a"}])"}},
       std::nullopt,
       "  a table\n",
       {{"ok", true},
        {"command", "projects list"},
        {"result", qov::Json::parse(R"([{"id":1,"name":"a"}])")},
        {"calls", qov::Json::parse(R"([{"method":"GET","path":"/projects","status":200}])")}}},
      {"only a failing call and an error",
       {{"GET", "/projects/9", 404, R"({"detail":"no"})"}},
       qov::Error("project not found"),
       "",
       {{"ok", false},
        {"command", "projects list"},
        {"result", nullptr},
        {"calls", qov::Json::parse(R"([{"method":"GET","path":"/projects/9","status":404}])")},
        {"error", "project not found"}}},
      {"an answer that is not JSON is kept as text",
       {{"POST", "/x?y=1", 200, "plain words"}},
       std::nullopt,
       "",
       {{"ok", true},
        {"command", "projects list"},
        {"result", "plain words"},
        {"calls", qov::Json::parse(R"([{"method":"POST","path":"/x?y=1","status":200}])")}}},
      {"health checks and failures never become the result; the last qualifying one wins",
       {{"GET", "/a", 200, R"({"n":1})"},
        {"GET", "/health", 200, R"({"status":"ok"})"},
        {"GET", "/b", 200, R"({"n":2})"},
        {"GET", "/c", 500, R"({"n":3})"},
        {"GET", "/d", 204, ""}},
       std::nullopt,
       "ignored",
       {{"ok", true},
        {"command", "projects list"},
        {"result", {{"n", 2}}},
        {"calls", qov::Json::parse(R"([{"method":"GET","path":"/a","status":200},
                                      {"method":"GET","path":"/health","status":200},
                                      {"method":"GET","path":"/b","status":200},
                                      {"method":"GET","path":"/c","status":500},
                                      {"method":"GET","path":"/d","status":204}])")}}},
      {"a null answer sets the result back to none, so the text shows",
       {{"GET", "/a", 200, R"({"n":1})"}, {"DELETE", "/a", 200, "null"}},
       std::nullopt,
       "\n  Deleted.\n\n",
       {{"ok", true},
        {"command", "projects list"},
        {"result", nullptr},
        {"calls", qov::Json::parse(R"([{"method":"GET","path":"/a","status":200},
                                      {"method":"DELETE","path":"/a","status":200}])")},
        {"text", "Deleted."}}},
      {"no call: the trimmed text, also with an error",
       {},
       qov::Error("it failed"),
       "  partial output  \n",
       {{"ok", false},
        {"command", "projects list"},
        {"result", nullptr},
        {"calls", qov::Json::array()},
        {"error", "it failed"},
        {"text", "partial output"}}},
      {"no call, no text", {}, std::nullopt, " \n", {{"ok", true}, {"command", "projects list"}, {"result", nullptr},
                                                       {"calls", qov::Json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope env = buildEnvelope("projects list", c.calls, c.err, c.captured);
    EXPECT_EQ(env.to_json(), c.want) << env.to_json().dump();
  }
}

TEST(Envelope, PrintedIndentedWithSortedResultKeysAndNoHtmlEscapes) {
  Envelope env = buildEnvelope("x", {{"GET", "/a", 200, R"({"b":"<&>","a":[1,{"z":1,"y":2}]})"}}, std::nullopt, "");
  EXPECT_EQ(formatEnvelope(env),
            "{\n"
            "  \"ok\": true,\n"
            "  \"command\": \"x\",\n"
            "  \"result\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      {\n"
            "        \"y\": 2,\n"
            "        \"z\": 1\n"
            "      }\n"
            "    ],\n"
            "    \"b\": \"<&>\"\n"
            "  },\n"
            "  \"calls\": [\n"
            "    {\n"
            "      \"method\": \"GET\",\n"
            "      \"path\": \"/a\",\n"
            "      \"status\": 200\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ExitCodes, ComeFromExitErrorsAlongTheChain) {
  EXPECT_EQ(exitCodeOf(qov::Error("plain")), 1);
  EXPECT_EQ(exitCodeOf(exitError(3, "a step waits for approval")), 3);
  EXPECT_EQ(exitCodeOf(qov::Error::wrap("run: %w", exitError(2, "pipeline needs a team or a fix first (see above)"))),
            2);
  EXPECT_EQ(exitCodeOf(exitError(0, "zero")), 1);
  EXPECT_EQ(exitCodeOf(exitError(-4, "negative")), 1);
  EXPECT_EQ(exitError(3, "a step waits for approval").message(), "a step waits for approval");
}

// A tree with the names the pre-run's skip rule looks at.
std::unique_ptr<Command> skipTree() {
  auto ok = [](Command&, const Args&) -> qov::Status { return {}; };
  auto root = NewRootCommand();
  Command& server = root->add({.use = "server", .run = ok});
  server.add({.use = "start", .run = ok});
  server.add({.use = "setup", .run = ok});
  Command& config = root->add({.use = "config", .run = ok});
  Command& keys = config.add({.use = "keys", .run = ok});
  keys.add({.use = "set-openai", .run = ok});
  // The real worker group may already be on the root; the tree then adds only what it lacks.
  Command* existing = root->find_child("worker");
  Command& worker = existing != nullptr ? *existing : root->add({.use = "worker", .run = ok});
  if (worker.find_child("start") == nullptr) worker.add({.use = "start", .run = ok});
  if (worker.find_child("list") == nullptr) worker.add({.use = "list", .run = ok});
  root->add({.use = "setup", .run = ok});
  Command& projects = root->add({.use = "projects", .run = ok});
  projects.add({.use = "list", .run = ok});
  root->ensure_help_command();
  return root;
}

Command* at(Command& root, std::initializer_list<const char*> path) {
  Command* c = &root;
  for (const char* p : path) c = c->find_child(p);
  return c;
}

TEST(PreRun, SkipRules) {
  auto root = skipTree();
  struct Case {
    std::initializer_list<const char*> path;
    bool skips;
  };
  const Case cases[] = {
      {{"server"}, true},         {{"server", "start"}, true},   {{"server", "setup"}, true},
      {{"config"}, true},         {{"config", "keys"}, true},    {{"config", "keys", "set-openai"}, false},
      {{"worker", "start"}, true}, {{"worker", "list"}, false},  {{"worker"}, false},
      {{"version"}, true},        {{"help"}, true},              {{"setup"}, true},
      {{"projects", "list"}, false}, {{"completion"}, false},    {{}, false},
  };
  for (const auto& c : cases) {
    Command* cmd = at(*root, c.path);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(preRunSkips(*cmd), c.skips) << cmd->path();
  }
  globalFlags().no_server = true;
  EXPECT_TRUE(preRunSkips(*at(*root, {"projects", "list"})));
  globalFlags().no_server = false;
}

TEST(BuildConfig, FlagsOverTheFile) {
  struct Case {
    const char* name;
    const char* file;
    std::string host;
    int port;
    std::string scheme;
    std::optional<std::string> env_port;
    std::string want_url;
    bool want_flag_marked;
    const char* want_source;
  };
  const Case cases[] = {
      {"--port 9100 is explicit", "[server]\nport = 8000\n", "", 9100, "", std::nullopt, "http://localhost:9100", true,
       "set by you"},
      {"QOV_PORT wins over --port", nullptr, "", 9100, "", std::string(" 9200 "), "http://localhost:9200", true,
       "QOV_PORT"},
      {"negative --port is stored but not explicit", nullptr, "", -4, "", std::nullopt, "http://localhost:47800",
       true, "default"},
      {"--host and --scheme replace the file's", "[server]\nhost = \"box\"\nscheme = \"http\"\n", "10.0.0.5", 0,
       "https", std::nullopt, "https://10.0.0.5:47800", false, "default"},
      {"empty flags change nothing", "[server]\nhost = \"box\"\nport = 9000\n", "", 0, "", std::nullopt,
       "http://box:9000", false, "set by you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScopedEnv env("QOV_PORT", c.env_port);
    if (c.file) home.write("config.toml", c.file);
    auto root = NewRootCommand();
    globalFlags().host = c.host;
    globalFlags().port = c.port;
    globalFlags().scheme = c.scheme;
    auto cfg = buildConfig();
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->BaseURL(), c.want_url);
    EXPECT_EQ(cfg->server.port_explicit, c.want_flag_marked);
    EXPECT_EQ(cfg->PortSource(), c.want_source);
    // Nothing is written back.
    auto file = config::Load();
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file->server.port_explicit);
  }
}

TEST(BuildConfig, ALoadErrorAppliesNoFlag) {
  TempHome home;
  home.write("config.toml", "[server\n");
  auto root = NewRootCommand();
  globalFlags().host = "elsewhere";
  config::Config cfg;
  auto s = buildConfig(cfg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("config parse error: ", 0), 0u);
  EXPECT_EQ(cfg.server.host, "localhost");
}

TEST(ClientSetup, KeyOnlyForLocalHostsAndKnownServers) {
  struct Case {
    const char* name;
    const char* file;
    std::string flag_host;
    bool live_server;
    std::optional<std::string> no_client_key;
    bool stored;
    bool want_key;
    bool want_register;
  };
  const Case cases[] = {
      {"automatic port, no server: no key registered yet", nullptr, "", false, std::nullopt, false, true, false},
      {"automatic port, live server.json: register", nullptr, "", true, std::nullopt, false, true, true},
      {"explicit port: a server is known", "[server]\nport = 9000\n", "", false, std::nullopt, false, true, true},
      {"a stored key is used, nothing registered", nullptr, "", true, std::nullopt, true, true, false},
      {"QOV_NO_CLIENT_KEY", nullptr, "", true, std::string("1"), false, false, false},
      {"remote address", nullptr, "10.0.0.5", true, std::nullopt, false, false, false},
      {"a name that only starts like localhost", nullptr, "localhost.example.org", true, std::nullopt, false, false,
       false},
      {"127.0.0.2 is loopback", "[server]\nport = 9000\n", "127.0.0.2", false, std::nullopt, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScopedEnv nck("QOV_NO_CLIENT_KEY", c.no_client_key);
    if (c.file) home.write("config.toml", c.file);
    if (c.live_server) home.write_runtime(51234, ::getpid());
    auto root = NewRootCommand();
    globalFlags().host = c.flag_host;
    ClientSetup plan = planClientSetup(c.stored);
    ASSERT_TRUE(plan.configured);
    EXPECT_EQ(plan.use_client_key, c.want_key);
    EXPECT_EQ(plan.may_register, c.want_register);
  }
}

TEST(ClientSetup, TokenFromEnvironmentElseFileAndNothingOnABadFile) {
  TempHome home;
  home.write("config.toml", "[auth]\naccess_token = \"from-file\"\n");
  auto root = NewRootCommand();
  {
    ScopedEnv tok("QOV_TOKEN", std::nullopt);
    EXPECT_EQ(planClientSetup(false).token, "from-file");
  }
  {
    ScopedEnv tok("QOV_TOKEN", std::string("from-env"));
    EXPECT_EQ(planClientSetup(false).token, "from-env");
  }
  home.write("config.toml", "not toml at all [");
  ClientSetup plan = planClientSetup(false);
  EXPECT_FALSE(plan.configured);
  EXPECT_TRUE(plan.token.empty());
  EXPECT_FALSE(plan.use_client_key);
}

TEST(ClientSetup, LocalBaseURLs) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:47800", true},
      {"http://127.0.0.1:8000", true},
      {"http://[::1]:8000", true},
      {"https://LOCALHOST:1", true},
      {"http://127.0.0.9:1/path", true},
      {"http://localhost.example.org:8000", false},
      {"http://127.0.0.1.nip.io:8000", false},
      {"http://user@localhost.evil:80", false},
      {"http://evil.example//localhost:80", false},
      {"http://10.0.0.5:8000", false},
      {"localhost:8000", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(isLocalHost(url), local) << url;
}

TEST(RunJSON, CapturesOutputAndKeepsTheStoredResultAndExitCode) {
  TempHome home;
  auto root = NewRootCommand();
  root->add({.use = "probe", .run = [](Command&, const Args&) -> qov::Status {
               std::printf("  thinking...\n");
               SetJSONResult({{"outcome", "waiting"}});
               return exitError(3, "a step waits for approval");
             }});
  groupCommands(*root);
  StdoutCapture outer;
  ASSERT_TRUE(outer.start().ok());
  int code = runJSON(*root, {"--json", "--no-server", "probe"});
  std::string printed = outer.finish();
  EXPECT_EQ(code, 3);
  qov::Json env = qov::Json::parse(printed);
  EXPECT_EQ(env, (qov::Json{{"ok", false},
                            {"command", "probe"},
                            {"result", {{"outcome", "waiting"}}},
                            {"calls", qov::Json::array()},
                            {"error", "a step waits for approval"},
                            {"text", "thinking..."}}))
      << printed;
}

TEST(RunJSON, FlagErrorsHaveNoSeeLine) {
  TempHome home;
  auto root = NewRootCommand();
  groupCommands(*root);
  StdoutCapture outer;
  ASSERT_TRUE(outer.start().ok());
  int code = runJSON(*root, {"--json", "version", "--port", "x"});
  std::string printed = outer.finish();
  EXPECT_EQ(code, 1);
  qov::Json env = qov::Json::parse(printed);
  EXPECT_EQ(env["command"], "version");
  EXPECT_EQ(env["error"], "invalid argument \"x\" for \"--port\" flag: strconv.ParseInt: parsing \"x\": invalid syntax");
}

// A root with `projects list` that GETs /projects through the package's client, as the workspace commands do.
// The program's own tree: its `projects list` is one thin command over GET /projects.
std::unique_ptr<Command> rootWithProjects() {
  auto root = NewRootCommand();
  groupCommands(*root);
  return root;
}

qov::Json runJSONCaptured(Command& root, const Args& args, int& code) {
  StdoutCapture outer;
  EXPECT_TRUE(outer.start().ok());
  code = runJSON(root, args);
  std::string printed = outer.finish();
  auto parsed = qov::Json::parse(printed, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << printed;
  return parsed;
}

TEST(RunJSON, RecordsTheServerCallsAndTakesTheResultFromThem) {
  TempHome home;
  ScopedEnv token("QOV_TOKEN", std::string("tok-123"));
  qov::testing::ScriptedServer server;
  server.on("GET", "/projects", qov::testing::Reply{200, R"([{"name":"bakery","id":1}])", {}});
  auto root = rootWithProjects();
  int code = -1;
  qov::Json env = runJSONCaptured(
      *root, {"--json", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "projects", "list"},
      code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(env, (qov::Json{{"ok", true},
                            {"command", "projects list"},
                            {"result", qov::Json::parse(R"([{"id":1,"name":"bakery"}])")},
                            {"calls", qov::Json::parse(R"([{"method":"GET","path":"/projects","status":200}])")}}));
  auto seen = server.requests("GET", "/projects");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok-123");
}

TEST(RunJSON, AFailingCallIsListedButIsNoResult) {
  TempHome home;
  qov::testing::ScriptedServer server;
  server.on("GET", "/projects", qov::testing::Reply{404, R"({"detail":"Not Found"})", {}});
  auto root = rootWithProjects();
  int code = -1;
  qov::Json env = runJSONCaptured(
      *root, {"--json", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "projects", "list"},
      code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(env["ok"], false);
  EXPECT_TRUE(env["result"].is_null());
  EXPECT_EQ(env["calls"], qov::Json::parse(R"([{"method":"GET","path":"/projects","status":404}])"));
  EXPECT_EQ(env["error"].get<std::string>().rfind("failed to list projects: ", 0), 0u) << env.dump();
  EXPECT_FALSE(env.contains("text"));
}

// setupClient against a scripted local server: which key the requests carry, and when one is registered.
TEST(ClientSetup, PutsTheStoredOrRegisteredKeyOnTheTransport) {
  auto saved_app = api::appInstalled;
  api::appInstalled = [] { return false; };
  struct Case {
    const char* name;
    bool stored;           // a key is stored in the runtime home
    bool explicit_port;    // --port names the server; else a live server.json does
    bool live_server_json;
    std::optional<std::string> no_client_key;
    std::string want_header;  // x-qov-client on the request; "" for none
    size_t want_registrations;
  };
  const Case cases[] = {
      {"stored key", true, true, false, std::nullopt, "k-stored", 0},
      {"explicit port registers", false, true, false, std::nullopt, "k-new", 1},
      {"automatic port with a live server.json registers", false, false, true, std::nullopt, "k-new", 1},
      {"QOV_NO_CLIENT_KEY sends none", true, true, false, std::string("1"), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScopedEnv nck("QOV_NO_CLIENT_KEY", c.no_client_key);
    qov::testing::ScriptedServer server;
    server.on("GET", "/projects", qov::testing::Reply{200, "[]", {}});
    server.on("POST", "/assistant/client-key", qov::testing::Reply{200, R"({"status":"ok","key":"k-new"})", {}});
    if (c.stored) {
      std::filesystem::create_directories(home.file("keys"));
      home.write("keys/cli_client_key", "k-stored\n");
    }
    if (c.live_server_json) home.write_runtime(server.port(), ::getpid());
    auto root = NewRootCommand();
    globalFlags().host = "127.0.0.1";
    if (c.explicit_port) globalFlags().port = server.port();
    setupClient();
    ASSERT_TRUE(api::GetAny("projects").ok());
    auto seen = server.requests("GET", "/projects");
    ASSERT_EQ(seen.size(), 1u);
    auto it = seen[0].headers.find("x-qov-client");
    EXPECT_EQ(it == seen[0].headers.end() ? "" : it->second, c.want_header);
    EXPECT_EQ(server.requests("POST", "/assistant/client-key").size(), c.want_registrations);
  }
  api::appInstalled = saved_app;
}

// A registration that the app denies is not asked again when the pre-run meets a running server without a key.
TEST(ClientSetup, AsksForAKeyOncePerProcess) {
  auto saved_app = api::appInstalled;
  api::appInstalled = [] { return true; };
  TempHome home;
  qov::testing::ScriptedServer server;
  server.on("GET", "/health", qov::testing::Reply{200, R"({"status":"ok","service":"qov","version":"0.0.1"})", {}});
  server.on("GET", "/projects", qov::testing::Reply{200, "[]", {}});
  server.on("POST", "/assistant/client-key",
            qov::testing::Reply{202, R"({"status":"pending","request_id":"r1","poll":"p1","code":"4821","name":"qov-cli"})", {}});
  server.on("POST", "/assistant/client-key/requests/r1/poll", qov::testing::Reply{200, R"({"status":"denied"})", {}});
  auto root = rootWithProjects();
  std::ostringstream err;
  std::streambuf* saved_err = std::cerr.rdbuf(err.rdbuf());
  Outcome out = root->execute({"--host", "127.0.0.1", "--port", std::to_string(server.port()), "projects", "list"});
  std::cerr.rdbuf(saved_err);
  api::appInstalled = saved_app;
  EXPECT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(server.requests("POST", "/assistant/client-key").size(), 1u);
  EXPECT_EQ(err.str(),
            "Waiting for approval in the Qov app. Open Qov and allow \"qov-cli\" (code 4821).\n"
            "Qov did not allow this app. Ask again and allow it in the Qov app.\n");
  auto seen = server.requests("GET", "/projects");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("x-qov-client"), 0u);

  // A new command tree (the next run of qov) asks again.
  auto again = rootWithProjects();
  std::cerr.rdbuf(err.rdbuf());
  api::appInstalled = [] { return true; };
  (void)again->execute({"--host", "127.0.0.1", "--port", std::to_string(server.port()), "projects", "list"});
  std::cerr.rdbuf(saved_err);
  api::appInstalled = saved_app;
  EXPECT_EQ(server.requests("POST", "/assistant/client-key").size(), 2u);
}

TEST(RunJSON, AnUnknownCommandNamesNoCommand) {
  TempHome home;
  auto root = rootWithProjects();
  int code = -1;
  qov::Json env = runJSONCaptured(*root, {"--json", "--no-server", "projcts"}, code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(env, (qov::Json{{"ok", false},
                            {"command", ""},
                            {"result", nullptr},
                            {"calls", qov::Json::array()},
                            {"error", "unknown command \"projcts\" for \"qov\"\n\nDid you mean this?\n\tprojects\n"}}));
}

TEST(Capture, AChildHoldingThePipeDoesNotHangTheCapture) {
  StdoutCapture cap;
  ASSERT_TRUE(cap.start().ok());
  std::printf("before\n");
  pid_t child = ::fork();
  if (child == 0) {
    // Keeps standard output (the pipe) open well past the capture's end.
    ::sleep(3);
    ::_exit(0);
  }
  std::string got = cap.finish();
  EXPECT_EQ(got, "before\n");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace qov::cmd
