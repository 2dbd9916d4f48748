// The publish card, the site's name and the host of an address; the card kept by deploy_targets and answered by
// outward.decide, whose deploy program is a recording script on a PATH of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deploy_targets/deploy_targets.h"
#include "core/assistant/outward/outward.h"
#include "tests/core/assistant/deliver/fake_modules.h"
#include "tests/core/assistant/deliver/recording_steps.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::deliver {
namespace {

namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using testing::FakeModules;
using testing::RecordingSteps;

// Each case deletes and recreates dist, so an index.html from an earlier case never carries over.
// The expected name is the title's text up to its first separator, trimmed at the ends. A hyphen
// with no spaces around it, as in Smith-Jones, does not split. "Two  | spaces" gives "Two ": only
// one space goes with the bar. A blank title, a page with no title or a missing file gives the
// folder's name. The byte 0xE9, which is not valid UTF-8, comes back as U+FFFD.
TEST(SiteName, FromTheTitleElseTheFolder) {
  TempDir base{"qov-names"};
  struct Case {
    const char* html;  // nullptr: no index.html
    std::string name;
  };
  const std::vector<Case> cases = {
      {"<title>Bakery | Fresh bread</title>", "Bakery"},
      {"<title>Bakery \u00b7 Fresh</title>", "Bakery"},
      {"<title>Bakery \u2014 Fresh</title>", "Bakery"},
      {"<title>Bakery \u2013 Fresh</title>", "Bakery"},
      {"<title>Bakery - Fresh - Today</title>", "Bakery"},
      {"<title>Smith-Jones Law</title>", "Smith-Jones Law"},
      {"<TITLE>\n  Rose\n Garden  </TiTlE>", "Rose\n Garden"},
      {"<title>Two  | spaces</title>", "Two "},
      {"<title>   </title>", "dist"},
      {"<p>no title</p>", "dist"},
      {nullptr, "dist"},
      {"<title>Caf\xe9 | x</title>", "Caf\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html ? c.html : "no index.html");
    fs::remove_all(base / "dist");
    fs::create_directories(base / "dist");
    if (c.html) base.write("dist/index.html", c.html);
    EXPECT_EQ(_site_name(base / "dist"), c.name);
    // The same folder passed as a string with a trailing slash must still give "dist", not an
    // empty last component.
    EXPECT_EQ(_site_name(base.dir() + "/dist/"), c.name);
  }
}

// The result is the whole network location, so a port and a user part stay in it. Text with no
// scheme comes back unchanged, and empty input gives empty output.
TEST(Host, NetworkLocationElseTheText) {
  EXPECT_EQ(_host("https://bakery.netlify.app/menu?x=1"), "bakery.netlify.app");
  EXPECT_EQ(_host("http://127.0.0.1:8123/"), "127.0.0.1:8123");
  EXPECT_EQ(_host("https://user@host.example:8443"), "user@host.example:8443");
  EXPECT_EQ(_host("bakery"), "bakery");
  EXPECT_EQ(_host(""), "");
  ModuleCalls call{module()};
  // The module's exported function takes its argument as a JSON array and must agree with the
  // direct call.
  EXPECT_EQ(call("_host", Json::array({"https://a.b/c"})), "a.b");
}

// The fake propose_publish returns a card, so these checks cover only what ask_to_publish does
// with a card, not how one is built.
TEST(AskToPublish, WritesTheCardAndTellsTheChecklist) {
  TempDir site{"qov-site"};
  site.write("index.html", "<title>Rose Garden</title>");
  FakeModules fakes;
  fakes.answer("core.assistant.deploy_targets", "propose_publish",
               Json{{"type", "card"}, {"approval_id", "pub-7"}, {"human_summary", "h"}, {"summary", "s"},
                    {"details", {{"k", 1}}}});
  RecordingSteps steps;
  Json res{{"ok", true}};
  // Publish{} is an empty callback, so nothing is observed being published on this first call;
  // "site" is the last argument.
  const Json card = ask_to_publish("vercel", site.path(), site / "delivery", res, Publish{}, steps, "site");
  EXPECT_EQ(card["approval_id"], "pub-7");
  // The card's approval id goes into res, which is updated in place. publish_card is the card
  // without its "type" key. The "ok" key that res already held is kept.
  EXPECT_EQ(res, (Json{{"ok", true},
                       {"deploy_target", "vercel"},
                       {"deploy_pending", true},
                       {"deploy_approval_id", "pub-7"},
                       {"publish_card", {{"approval_id", "pub-7"}, {"human_summary", "h"}, {"summary", "s"},
                                         {"details", {{"k", 1}}}}}}));
  // Only two checklist calls are expected: deploy and live both wait, each with its own text.
  EXPECT_EQ(steps.calls(), Json::parse(R"([["set", "deploy", "pending", "waiting for your OK to publish"],
      ["set", "live", "pending", "after it is published"]])"));
  // The card's own type wins over approval_required.
  Json event;
  Json again{{"ok", true}};
  // Here a callback captures the published event. The fake card already has type "card", and the
  // event shows that type, not "approval_required".
  ask_to_publish("vercel", site.path(), site / "delivery", again, [&](const Json& e) { event = e; }, steps);
  EXPECT_EQ(event.begin().key(), "type");
  EXPECT_EQ(event["type"], "card");
  // The fake saw the target, the folder as a plain string and the name read from index.html's
  // title.
  EXPECT_EQ(fakes.calls()[0]["args"], Json::array({"vercel", site.dir(), "Rose Garden"}));
  ModuleCalls call{module()};
  // Calls through the module check argument types and report them in Python's wording: res must be
  // a dict and deploy a str.
  EXPECT_EQ(call.type_error("ask_to_publish", Json::array({"vercel", site.dir(), site.dir(), Json::array()})),
            "Argument 'res' has incorrect type (expected dict, got list)");
  EXPECT_EQ(call.type_error("ask_to_publish", Json::array({1, site.dir(), site.dir(), Json::object()})),
            "Argument 'deploy' has incorrect type (expected str, got int)");
}

TEST(After, NeedsTheAddress) {
  // after reads the result's address without a fallback, so a result with only a status raises
  // KeyError.
  EXPECT_THROW(after(Json{{"status", "ok"}}, "/tmp"), py::KeyError);
}

// A deploy program on a PATH of the test's own: it records its arguments, one a line, and prints the address.
class Outward : public ::testing::Test {
 protected:
  // The title holds shell characters. The checks below show that it reaches the deploy program as
  // one unchanged argument.
  void SetUp() override {
    site.write("index.html", "<title>Rose; rm -rf ~ | Home</title>");
    // The netlify script writes each argument on its own line into args and its whole environment
    // into env. It then prints two addresses. The expected result is the second one, after
    // "Website URL:", so the logs link printed first must not be taken as the published address.
    bin.write("netlify", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + bin.file("args") +
                             "\"\nenv > \"" + bin.file("env") +
                             "\"\necho 'Logs: https://app.netlify.com/x'\necho 'Website URL: http://127.0.0.1:9/live/'\n");
    ::chmod(bin.file("netlify").c_str(), 0755);
    // The vercel script fails with a message on stderr and exit status 1; the failed-deploy test
    // uses it.
    bin.write("vercel", "#!/bin/sh\necho 'Error: not logged in' >&2\nexit 1\n");
    ::chmod(bin.file("vercel").c_str(), 0755);
    // The after step is faked. Its files list is built from the out keyword it is given, so the
    // result shows that after_call's keywords reached it.
    fakes.add("test.deliver.after", "after", [](const sdk::Args& a) {
      return Json{{"files", {a.keywords["out"].get<std::string>() + "/live_desktop.png"}}};
    });
  }
  TempDir site{"qov-site"};
  TempDir bin{"qov-bin"};
  // The test's bin folder comes first on PATH, so its scripts are found before any installed
  // program of the same name.
  ScopedEnv path{"PATH", bin.dir() + ":/usr/bin:/bin"};
  ScopedEnv token{"NETLIFY_AUTH_TOKEN", "nf-token"};
  // This variable must not reach the deploy program; the env dump is searched for it.
  ScopedEnv other{"OPENAI_API_KEY", "sk-should-not-pass"};
  FakeModules fakes;
  // after_call names the module function to run once a deploy succeeds, and the keywords to call
  // it with.
  const Json after_call{{"module", "test.deliver.after"}, {"function", "after"}, {"keywords", {{"out", "/o/delivery"}}}};
};

TEST_F(Outward, AnOkDeploysWithTheNameAsOneArgumentThenPhotographs) {
  const std::string name = _site_name(site.path());
  EXPECT_EQ(name, "Rose; rm -rf ~");
  const Json card = core::assistant::deploy_targets::propose_publish("netlify", site.dir(), name, "site", after_call);
  EXPECT_EQ(card["details"]["name"], name);
  const Json done = core::assistant::outward::decide(card["approval_id"], true);
  EXPECT_EQ(done, (Json{{"status", "deployed"}, {"url", "http://127.0.0.1:9/live/"}, {"files", {"/o/delivery/live_desktop.png"}}}));
  // The name arrives intact as the single argument after --site, with its semicolon and tilde left
  // as they are.
  EXPECT_EQ(bin.read("args"), "deploy\n--prod\n--dir\n" + site.dir() + "\n--site\nRose; rm -rf ~\n");
  EXPECT_NE(bin.read("env").find("NETLIFY_AUTH_TOKEN=nf-token"), std::string::npos);
  EXPECT_EQ(bin.read("env").find("sk-should-not-pass"), std::string::npos);
  // After a deploy, the after step gets a dep keyword carrying only the address.
  EXPECT_EQ(fakes.calls()[0]["kw"]["dep"], (Json{{"url", "http://127.0.0.1:9/live/"}}));
  // Answered once: the card is gone.
  EXPECT_THROW(core::assistant::outward::decide(card["approval_id"], true), py::KeyError);
}

// A refusal runs nothing, so no args file exists. A vercel deploy that fails carries its stderr
// into detail and never calls the after step.
TEST_F(Outward, ARefusalDeploysNothingAndAFailedDeployPhotographsNothing) {
  Json card = core::assistant::deploy_targets::propose_publish("netlify", site.dir(), "Rose", "site", after_call);
  EXPECT_EQ(core::assistant::outward::decide(card["approval_id"], false), (Json{{"status", "denied"}}));
  EXPECT_FALSE(fs::exists(bin / "args"));
  card = core::assistant::deploy_targets::propose_publish("vercel", site.dir(), "Rose", "site", after_call);
  const Json failed = core::assistant::outward::decide(card["approval_id"], true);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_NE(failed["detail"].get<std::string>().find("not logged in"), std::string::npos);
  EXPECT_TRUE(fakes.calls().empty());
  // "none" is not a target that can be published to, so asking for a card with it raises
  // ValueError.
  EXPECT_THROW(core::assistant::deploy_targets::propose_publish("none", site.dir(), "Rose"), py::ValueError);
  // A full stop ending a sentence is not part of the address.
  EXPECT_EQ(core::assistant::outward::published_address("see https://x.pages.dev.\n"), "https://x.pages.dev");
}

}  // namespace
}  // namespace core::assistant::deliver
