// The tool calls of a run's agents: the marker grammar, and a run whose agent calls the server's own operations
// (a requirement missing, a gated tool answered either way, a ready tool that runs).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/assistant/readiness/readiness.h"
#include "core/assistant/service/internal.h"
#include "sdk/module_context.h"
#include "sdk/route.h"
#include "tests/support/fake_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = core::assistant::service;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;
using namespace std::chrono_literals;

// Each case lists the markers expected in reply order; a malformed marker still yields an entry,
// with an empty args object and an error, and an empty name when none could be read.
TEST(ToolMarkers, TheGrammarOfAMarker) {
  struct Case {
    std::string reply;
    std::vector<std::string> names;
    // Compared whole, so a good marker must yield exactly these keys; a number in single quotes,
    // such as n='3', arrives as the JSON number 3, not a string.
    std::vector<Json> args;  // one per marker
    std::vector<std::string> errors;  // "" for a good marker, else a part of the reason
  };
  // The last case shows recovery: the bad marker's unclosed value does not swallow the following
  // "[TOOL:good]", which still parses cleanly.
  const std::vector<Case> cases = {
      {"no markers here", {}, {}, {}},
      {"[TOOL:get_status]", {"get_status"}, {Json::object()}, {""}},
      {"Go: [TOOL:post_x_id project_id=\"7\" kind=\"a b\"] done",
       {"post_x_id"},
       {Json{{"project_id", "7"}, {"kind", "a b"}}},
       {""}},
      // A JSON value in single quotes, one that holds a single quote itself, and escapes in double quotes.
      {R"([TOOL:figma_api body='{"a": [1, 2], "say": "it's"}' n='3' q="say \"hi\" \\ bye"])",
       {"figma_api"},
       {Json{{"body", {{"a", {1, 2}}, {"say", "it's"}}}, {"n", 3}, {"q", "say \"hi\" \\ bye"}}},
       {""}},
      // Blanks of any kind between arguments, and a "]" inside a value.
      {"[TOOL:t a=\"x]y\"\n\tb='[1]' ]", {"t"}, {Json{{"a", "x]y"}, {"b", {1}}}}, {""}},
      {"[TOOL:a][TOOL:b k=\"v\"]", {"a", "b"}, {Json::object(), Json{{"k", "v"}}}, {"", ""}},
      // Malformed: reported, never run; the search goes on after them.
      {"[TOOL: spaced]", {""}, {Json::object()}, {"must follow \"[TOOL:\" at once"}},
      {"[TOOL:]", {""}, {Json::object()}, {"names no tool"}},
      {"[TOOL:t k=v]", {"t"}, {Json::object()}, {"must be in double quotes"}},
      {"[TOOL:t k]", {"t"}, {Json::object()}, {"has no =\"value\""}},
      {"[TOOL:t k=\"v]", {"t"}, {Json::object()}, {"not closed with a double quote"}},
      {"[TOOL:t k='{nope}']", {"t"}, {Json::object()}, {"in single quotes is not JSON"}},
      {"[TOOL:t k=\"1\" k=\"2\"]", {"t"}, {Json::object()}, {"given twice"}},
      {"[TOOL:t k=\"1\"", {"t"}, {Json::object()}, {"not closed with \"]\""}},
      {"[TOOL:t k=\"1\"x=\"2\"]", {"t"}, {Json::object()}, {"followed by a blank"}},
      {"[TOOL:t(1)]", {"t"}, {Json::object()}, {"followed by a blank"}},
      {"[TOOL:t =\"1\"]", {"t"}, {Json::object()}, {"key=\"value\""}},
      {"[TOOL:bad k=v [TOOL:good]", {"bad", "good"}, {Json::object(), Json::object()}, {"double quotes", ""}},
  };
  // For "no markers here" the lists are empty, so only the size check runs.
  for (const auto& c : cases) {
    auto markers = svc::parse_tool_markers(c.reply);
    // An ASSERT, not an EXPECT, because the loop below indexes names, args and errors by the
    // parsed count.
    ASSERT_EQ(markers.size(), c.names.size()) << c.reply;
    for (size_t i = 0; i < markers.size(); ++i) {
      EXPECT_EQ(markers[i].name, c.names[i]) << c.reply;
      EXPECT_EQ(markers[i].args, c.args[i]) << c.reply;
      // Span and text are checked only for good markers, whose start and end are known to close on
      // a "]".
      if (c.errors[i].empty()) {
        EXPECT_EQ(markers[i].error, "") << c.reply;
        // The marker's whole span ends with its "]"; its text is that span's first line.
        const std::string span = c.reply.substr(markers[i].start, markers[i].end - markers[i].start);
        EXPECT_EQ(span.back(), ']') << c.reply;
        // For the case with a newline between arguments, the text is only [TOOL:t a="x]y"; for
        // one-line markers it is the whole span.
        EXPECT_EQ(span.substr(0, span.find('\n')), markers[i].text) << c.reply;
      } else {
        // The error need only contain the expected fragment, so a reason's wording can grow
        // without breaking these cases.
        EXPECT_NE(markers[i].error.find(c.errors[i]), std::string::npos) << c.reply << " -> " << markers[i].error;
      }
    }
  }
}

TEST(ToolResults, SecretsHiddenAndTheBodyCut) {
  // Secret keys are matched regardless of case (Access_Token) and at any depth, through objects
  // and arrays; a null value under an ordinary key is left alone.
  EXPECT_EQ(svc::shown_result(R"({"ok":true,"api_key":"sk-1","nested":{"Access_Token":"t","n":null},"list":[{"password":"p"}]})"),
            R"({"ok":true,"api_key":"***","nested":{"Access_Token":"***","n":null},"list":[{"password":"***"}]})");
  // Text that is not JSON passes through as it is.
  EXPECT_EQ(svc::shown_result("plain text"), "plain text");
  // A JSON string of 5002 bytes, well over the limit.
  const std::string long_body = "\"" + std::string(5000, 'a') + "\"";
  const std::string shown = svc::shown_result(long_body);
  // The cut keeps MAX_TOOL_RESULT - 1 bytes and appends the ellipsis, whose byte length is taken
  // from the literal instead of being counted by hand.
  EXPECT_EQ(shown.size(), svc::MAX_TOOL_RESULT - 1 + std::string("…").size());
  // The front of the body is kept, opening quote included.
  EXPECT_EQ(shown.substr(0, 2), "\"a");
}

// The server's own operations as a test host offers them: a picture generator of the game module (it spends, so
// it is gated, and its OpenAI provider needs the OpenAI key) and the list of a project's levels (read: ungated).
Json test_openapi() {
  // The handlers are never reached in these tests, since the fixture's dispatch answers every
  // request itself.
  std::vector<sdk::Route> routes;
  auto none = [](sdk::RequestContext&) { return sdk::Answer(200, nullptr); };
  // The tests call this route post_assets_image_generate; its body schema names provider and
  // prompt, the arguments the runs below pass.
  routes.push_back(sdk::Route("POST", "/assets/image/generate", "generate_image", "gamedev", "spend",
                              "Generate a picture", none)
                       .with_body(Json{{"type", "object"},
                                       {"properties", {{"provider", {{"type", "string"}}}, {"prompt", {{"type", "string"}}}}}}));
  // project is a required path parameter and kind an optional one; the run test finds kind in the
  // query string and refuses a call without project.
  routes.push_back(sdk::Route("GET", "/gamedev/{project}/levels", "list_levels", "gamedev", "read", "The levels", none)
                       .with_params({sdk::RouteParam("project", "path", "string", true), sdk::RouteParam("kind")}));
  // The document is built from pointers into routes, which lives until openapi_document returns.
  std::vector<const sdk::Route*> list;
  for (const auto& r : routes) list.push_back(&r);
  return sdk::openapi_document(list, "Qov", "test");
}

// A fresh temporary home, fake provider and service for each test, with every server call the
// agents make captured in sent_.
class ToolCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.service", home_.path());
    // The agents see only the two test routes as the server's operations.
    ctx.openapi = [] { return test_openapi(); };
    // Runs dispatch from their own threads, so the request is recorded under mu_; the canned body
    // carries a session_token so result masking can be checked.
    ctx.dispatch = [this](const sdk::http::Request& r) {
      std::lock_guard lock(mu_);
      sent_.push_back(r);
      return sdk::LocalAnswer{200, R"({"levels":["cave"],"session_token":"never shown"})"};
    };
    // Kept so the first test can ask readiness for the same verdict the service reaches.
    ctx_ = ctx;
    service_ = svc::Service::of(ctx);
  }

  // A run of the game module whose one agent says `reply` (then, given what its markers did, "Done."), started by
  // the client key "key-of-the-user".
  std::shared_ptr<svc::Run> launch(const std::string& reply, const std::string& lang = "en") {
    // The counter is shared, so the agent's first call answers with reply and every later call
    // with "Done.", which ends the run.
    auto step = std::make_shared<int>(0);
    fake_.claude_agent([reply, step](const Json&) { return (*step)++ == 0 ? reply : std::string("Done."); });
    auto run = prepared(lang);
    EXPECT_TRUE(service_->launch(run));
    return run;
  }

  // The run launch() starts, not started yet.
  std::shared_ptr<svc::Run> prepared(const std::string& lang = "en") {
    auto run = std::make_shared<svc::Run>();
    // A random suffix keeps ids apart when one test launches several runs.
    run->id = "run-" + svc::random_hex(4);
    run->session_id = "s-tools";
    run->module = "gamedev";
    run->module_label = "Vava Zuz";
    run->provider = "claude";
    run->brief = "make the hero picture";
    run->req.prompt = run->brief;
    run->req.lang = lang;
    // The client key that tool calls act as; the last test leaves it out.
    run->caller = svc::Caller{"key-of-the-user", ""};
    run->folder = home_.path() / "runs" / run->id;
    run->team = Json::array({Json{{"id", 1}, {"name", "Ada"}, {"role", "game_developer"}}});
    return run;
  }

  // Polls for up to 60 seconds (1200 × 50 ms); the is_object check covers a run not yet stored.
  Json events_when_finished(const std::string& run_id) {
    for (int i = 0; i < 1200; ++i) {
      Json meta = service_->store().run(run_id);
      if (meta.is_object() && meta["status"] != "running") return service_->store().events(run_id, 100);
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the run did not finish";
    return Json::array();
  }

  // Same 60-second budget; on timeout it returns an empty array, so the caller's size assertion
  // reports the failure.
  Json pending() {
    for (int i = 0; i < 1200; ++i) {
      Json p = service_->pending(std::nullopt)["approvals"];
      if (!p.empty()) return p;
      std::this_thread::sleep_for(50ms);
    }
    return Json::array();
  }

  // Keeps event order, so the tests can index refusals in the order they happened.
  static Json of_type(const Json& events, const std::string& type) {
    Json out = Json::array();
    for (const Json& e : events) {
      if (e["type"] == type) out.push_back(e);
    }
    return out;
  }

  // Returns a copy taken under the lock, so reads never race the dispatch callback.
  std::vector<sdk::http::Request> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

  TempHome home_;
  FakeProvider fake_;
  ProviderEnv env_{home_.dir(), &fake_};  // no provider key of the machine: the OpenAI key is missing
  // The claude provider needs a key to be ready; only the OpenAI key stays missing.
  ScopedEnv key_{"ANTHROPIC_API_KEY", "test-key"};
  sdk::ModuleContext ctx_;
  std::shared_ptr<svc::Service> service_;
  std::mutex mu_;
  std::vector<sdk::http::Request> sent_;
};

TEST_F(ToolCalls, AMissingRequirementRefusesTheCallWithTheNeedsCardBeforeAnyApproval) {
  // Both runs share one service, and nothing is ever sent, so the emptiness checks hold in each
  // round.
  for (const std::string lang : {"en", "tr"}) {
    auto run = launch("Drawing it now. [TOOL:post_assets_image_generate provider=\"openai\" prompt=\"a hero\"]", lang);
    Json events = events_when_finished(run->id);
    // A refused tool does not fail the run: the agent goes on and says "Done.".
    EXPECT_EQ(events.back()["status"], "done") << events.dump();
    // The verdict's own texts, in the request's language, make the card.
    Json verdict = core::assistant::readiness::check(ctx_, "gamedev", std::vector<std::string>{"key.openai"}, nullptr,
                                                     {}, std::string("post_assets_image_generate"), lang, std::nullopt);
    ASSERT_EQ(verdict["status"], "missing");
    Json expected = svc::_needs_card(run->req, "gamedev", verdict["missing"]);
    Json cards = of_type(events, "prereq_required");
    ASSERT_EQ(cards.size(), 1u) << events.dump();
    EXPECT_EQ(cards[0]["card"], expected);
    EXPECT_EQ(cards[0]["card"]["status"], "needs");
    EXPECT_EQ(cards[0]["prereq_id"], "key.openai");
    EXPECT_EQ(cards[0]["message"], expected["reason"]);
    EXPECT_EQ(cards[0]["title"], verdict["missing"][0]["label"]);
    Json refused = of_type(events, "tool_refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["tool"], "post_assets_image_generate");
    EXPECT_EQ(refused[0]["reason"], expected["reason"]);
    // The tool is gated, yet nothing was asked and nothing was sent.
    EXPECT_TRUE(of_type(events, "approval_required").empty());
    EXPECT_EQ(service_->pending(std::nullopt)["approvals"], Json::array());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(of_type(events, "tool_result").empty());
    // In the published text the marker is replaced by a short "(tool name)" note.
    EXPECT_EQ(of_type(events, "assistant_text")[0]["text"], "Drawing it now. (tool post_assets_image_generate)");
  }
}

TEST_F(ToolCalls, AGatedToolRunsOnlyWhenTheUserAllowsIt) {
  for (bool allow : {true, false}) {
    // The allowed round sends one request, so the denied round counts from this baseline.
    const size_t before = sent().size();
    // The body comes as JSON in single quotes; with the fal provider no key is missing, so the
    // call reaches the approval step.
    auto run = launch("[TOOL:post_assets_image_generate body='{\"provider\": \"fal\", \"prompt\": \"a hero\"}']");
    Json waiting = pending();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["tool"], "post_assets_image_generate");
    EXPECT_EQ(waiting[0]["class"], "spend");
    // The summary names the team member who asked, taken from the run's team.
    EXPECT_EQ(waiting[0]["summary"], "Ada wants to run POST /assets/image/generate");
    EXPECT_EQ(sent().size(), before);  // nothing runs while the question waits
    // The run stays blocked on this answer; the events are read only after it.
    service_->answer(waiting[0]["approval_id"], allow, std::nullopt);
    Json events = events_when_finished(run->id);
    EXPECT_EQ(events.back()["status"], "done");
    if (allow) {
      ASSERT_EQ(sent().size(), before + 1);
      const sdk::http::Request r = sent().back();
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, "/assets/image/generate");
      // The call acts as the run's client key, passed in this header.
      EXPECT_EQ(r.header("x-qov-client"), "key-of-the-user");
      // The body argument becomes the request body as it is.
      EXPECT_EQ(Json::parse(r.body), (Json{{"provider", "fal"}, {"prompt", "a hero"}}));
      EXPECT_EQ(of_type(events, "tool_result").size(), 1u);
      EXPECT_TRUE(of_type(events, "tool_refused").empty());
    } else {
      EXPECT_EQ(sent().size(), before);
      Json refused = of_type(events, "tool_refused");
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0]["reason"], "The user did not allow post_assets_image_generate (POST /assets/image/generate).");
      EXPECT_TRUE(of_type(events, "tool_result").empty());
    }
  }
}

TEST_F(ToolCalls, AReadyUngatedToolRunsAsTheUserAndItsResultIsPublished) {
  // Five markers: one good call, one missing its required argument, an unknown tool, an unknown
  // argument and a malformed marker.
  auto run = launch("[TOOL:get_gamedev_project_levels project=\"my game/../x\" kind=\"boss & co\"] "
                    "[TOOL:get_gamedev_project_levels] [TOOL:delete_everything] [TOOL:get_gamedev_project_levels "
                    "project=\"p\" colour=\"red\"] [TOOL:broken k=v]");
  Json events = events_when_finished(run->id);
  EXPECT_EQ(events.back()["status"], "done");
  EXPECT_TRUE(of_type(events, "approval_required").empty());
  // Only the first marker is dispatched, and without asking, since the route is a read.
  ASSERT_EQ(sent().size(), 1u);
  const sdk::http::Request r = sent()[0];
  EXPECT_EQ(r.method, "GET");
  // Each value stays one segment or one query value.
  EXPECT_EQ(r.target, "/gamedev/my%20game%2F..%2Fx/levels?kind=boss%20%26%20co");
  EXPECT_EQ(r.header("x-qov-client"), "key-of-the-user");
  // No authorization header is forwarded, only the client key.
  EXPECT_EQ(r.header("authorization"), "");
  Json uses = of_type(events, "tool_use");
  ASSERT_FALSE(uses.empty());
  EXPECT_EQ(uses.back()["name"], "get_gamedev_project_levels");
  Json results = of_type(events, "tool_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["status"], 200);
  EXPECT_EQ(results[0]["ok"], true);
  // The published body is passed through the same masking as shown_result.
  EXPECT_EQ(results[0]["body"], R"({"levels":["cave"],"session_token":"***"})");
  // The others are refused, each saying why, in order.
  Json refused = of_type(events, "tool_refused");
  ASSERT_EQ(refused.size(), 4u) << refused.dump();
  // The agent was told the module's tools and how to call them.
  const auto asked = fake_.bodies(FakeProvider::kMessages);
  ASSERT_FALSE(asked.empty());
  // The system prompt may be a string or a list of blocks; dumping the latter still lets the text
  // be searched.
  const std::string system = asked[0]["system"].is_string() ? asked[0]["system"].get<std::string>() : asked[0]["system"].dump();
  EXPECT_NE(system.find("## Server tools\nCall one on a line of its own as [TOOL:name"), std::string::npos) << system;
  EXPECT_NE(system.find("- `get_gamedev_project_levels` (GET /gamedev/{project}/levels)"), std::string::npos) << system;
  EXPECT_NE(system.find("Arguments: project, kind."), std::string::npos) << system;
  EXPECT_EQ(refused[0]["reason"], "The tool get_gamedev_project_levels was not run: it needs the argument project.");
  EXPECT_EQ(refused[1]["reason"], "There is no tool delete_everything among the Vava Zuz tools of this server.");
  EXPECT_EQ(refused[2]["reason"], "The tool get_gamedev_project_levels was not run: it takes no argument colour.");
  // The reason quotes the marker's text only as far as the parse got before it failed.
  EXPECT_EQ(refused[3]["reason"],
            "The tool call [TOOL:broken k= was not run: the value of k must be in double quotes (or JSON in single "
            "quotes).");
}

TEST_F(ToolCalls, ARunStartedWithoutAClientKeyRunsNoTool) {
  auto step = std::make_shared<int>(0);
  fake_.claude_agent([step](const Json&) {
    return (*step)++ == 0 ? std::string("[TOOL:get_gamedev_project_levels project=\"p\"]") : std::string("Done.");
  });
  // No caller and no req are set, so the run has no client key to act as.
  auto bare = std::make_shared<svc::Run>();
  bare->id = "run-bare";
  bare->session_id = "s-tools";
  bare->module = "gamedev";
  bare->module_label = "Vava Zuz";
  bare->provider = "claude";
  bare->brief = "list the levels";
  bare->folder = home_.path() / "runs" / bare->id;
  bare->team = Json::array({Json{{"id", 1}, {"name", "Ada"}, {"role", "game_developer"}}});
  const size_t before = sent().size();
  ASSERT_TRUE(service_->launch(bare));
  Json events = events_when_finished(bare->id);
  EXPECT_EQ(sent().size(), before);
  // Nor is it offered any.
  const auto asked = fake_.bodies(FakeProvider::kMessages);
  ASSERT_FALSE(asked.empty());
  // Without a client key the prompt has no tools section at all.
  EXPECT_EQ(asked.back().dump().find("Server tools"), std::string::npos);
  Json refused = of_type(events, "tool_refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0]["reason"].get<std::string>().find("no rights to act with"), std::string::npos);
}

// A reply (or a whole provider answer) holding JSON nested far deeper than anything real: the calls are refused
// with a reason, nothing runs, and the run ends.
TEST_F(ToolCalls, DeeplyNestedJsonFromTheModelIsRefused) {
  // 100000 nested brackets: balanced, but far deeper than any real value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto run = launch("[TOOL:post_assets_image_generate body='" + deep + "'] [TOOL:post_assets_image_generate body=\"" +
                    deep + "\"]");
  Json events = events_when_finished(run->id);
  EXPECT_EQ(events.back()["status"], "done");
  Json refused = of_type(events, "tool_refused");
  ASSERT_EQ(refused.size(), 2u) << refused.dump().substr(0, 500);
  // The test expects both the single-quoted and the double-quoted form to be refused as not JSON.
  EXPECT_NE(refused[0]["reason"].get<std::string>().find("not JSON"), std::string::npos) << refused[0].dump();
  EXPECT_NE(refused[1]["reason"].get<std::string>().find("not JSON"), std::string::npos) << refused[1].dump();
  EXPECT_TRUE(of_type(events, "approval_required").empty());
  EXPECT_TRUE(sent().empty());

  // The provider's whole answer nested that deep is a failed call, not a crash.
  fake_.reply(FakeProvider::kMessages, 200, "{\"content\":" + deep + "}");
  auto second = prepared();
  ASSERT_TRUE(service_->launch(second));
  Json after = events_when_finished(second->id);
  // The run must end with a status other than done, and the test must get here at all.
  EXPECT_NE(after.back()["status"], "done") << after.back().dump();
  EXPECT_TRUE(sent().empty());
}

}  // namespace
