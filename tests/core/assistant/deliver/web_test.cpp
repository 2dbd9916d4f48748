// The web road over a fixture site served by python3's static server, with the page steps (capture, tour) and the
// neighbouring checks answered by the test, so that each verdict and each checklist text can be set up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "tests/core/assistant/deliver/fake_modules.h"
#include "tests/core/assistant/deliver/recording_steps.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::deliver {
namespace {

namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;
using testing::FakeModules;
using testing::RecordingSteps;

// The port is the number after the last colon; stoi stops at a trailing slash. The check is true
// only when a listener on loopback accepts the connection. The socket is closed either way.
bool answers(const std::string& url) {
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The capture the fake browser step returns. Its url is overwritten by run with the address that
// was really served.
Json capture_of(Json broken = Json::array(), Json errors = Json::array()) {
  return Json{{"url", "set by the road"},
              {"console_errors", errors},
              {"broken_images", broken},
              {"files", {"/d/desktop.png", "/d/phone.png"}},
              {"sections", Json::array({"hero"})}};
}

class WebRoad : public ::testing::Test {
 protected:
  // The neighbouring modules are answered by the test. The safety summary text matters only when a
  // scan fails. A null payments answer means the site has no checkout. The fake card is built from
  // the target and the name (positional[2]), plus an "extra" key. That key shows what reaches the
  // published event and what is left out of publish_card.
  void SetUp() override {
    project.write("index.html", "<title>Bakery | Home</title><p>bread</p>");
    fakes.answer("core.assistant.site_safety", "scan", Json{{"ok", true}, {"findings", Json::array()}});
    fakes.answer("core.assistant.site_safety", "summary", "a Stripe key in app.js (line 3)");
    fakes.answer("core.assistant.site_payments", "check_site", Json());
    fakes.add("core.assistant.deploy_targets", "propose_publish", [](const sdk::Args& a) {
      return Json{{"approval_id", "pub-1"}, {"human_summary", "Publish " + a.positional[2].get<std::string>() + "?"},
                  {"summary", "publish"}, {"details", {{"target", a.positional[0]}}}, {"extra", 1}};
    });
  }
  // The browser step records the served address and checks that it answers while the page step
  // runs. It also checks the output folder and throws the chosen error when one is set. The tour
  // step checks that it is given the project as its root.
  Json run(const std::optional<std::string>& deploy = std::nullopt) {
    Delivery d;
    d.vertical = "web";
    d.cwd = project.path();
    d.outputs = outputs.path();
    d.deploy = deploy;
    d.publish = [this](const Json& e) { published.push_back(e); };
    d.steps = &steps;
    d.web.shoot = [this](const std::string& url, const fs::path& out) {
      served_at = url;
      EXPECT_TRUE(answers(url));
      EXPECT_EQ(out, outputs / "delivery");
      // The optional error is thrown by copy, so it stays set for any later run in the same test.
      if (shoot_error) throw *shoot_error;
      Json c = capture;
      c["url"] = url;
      return c;
    };
    d.web.tour = [this](const std::string&, const fs::path&, const fs::path& root) {
      EXPECT_EQ(root, project.path());
      if (tour_error) throw *tour_error;
      return tour;
    };
    return deliver(d);
  }
  TempDir project{"qov-site"};
  TempDir outputs{"qov-outputs"};
  FakeModules fakes;
  RecordingSteps steps;
  Json published = Json::array();
  Json capture = capture_of();
  Json tour = Json{{"places", {"/", "/menu"}}, {"form", nullptr}, {"files", {"/d/tour.mp4"}}};
  std::optional<py::TimeoutError> shoot_error;
  std::optional<py::RuntimeError> tour_error;
  std::string served_at;
};

// With neither index.html nor package.json, the road stops at build before anything is served. The
// delivery folder still exists.
TEST_F(WebRoad, AProjectWithNothingToServeFailsAtTheBuild) {
  fs::remove(project / "index.html");
  const Json res = run("netlify");
  EXPECT_EQ(res, (Json{{"vertical", "web"},
                       {"ok", false},
                       {"stage", "build"},
                       {"detail", "no index.html and no package.json"},
                       {"files", Json::array()}}));
  EXPECT_EQ(steps.last(), (Json{{"build", {"failed", "no index.html and no package.json"}}}));
  EXPECT_TRUE(served_at.empty());
  EXPECT_TRUE(fs::is_directory(outputs / "delivery"));
}

// A clean static site with a netlify target plans six steps, ending with deploy and live.
TEST_F(WebRoad, ACleanStaticSiteOffersThePublishCard) {
  const Json res = run("netlify");
  EXPECT_EQ(steps.calls()[0], Json::parse(R"j(["plan", [["build", "Production build"],
      ["browser", "Opened in a real browser"], ["tour", "Pages and forms tried"], ["secrets", "Scanned for secret keys"],
      ["deploy", "Published to Netlify (after your OK)"], ["live", "Opened the live address"]], "Getting it ready"])j"));
  EXPECT_EQ(steps.last(), Json::parse(R"({
      "build": ["done", "plain files, nothing to build"], "browser": ["done", "desktop and phone, filmed"],
      "tour": ["done", "2 places visited"], "secrets": ["done", "nothing secret goes live"],
      "deploy": ["pending", "waiting for your OK to publish"], "live": ["pending", "after it is published"]})"));
  Json keys = Json::array();
  for (const auto& [k, v] : res.items()) keys.push_back(k);
  // The result's keys come in this order, with the publish fields added last.
  EXPECT_EQ(keys, Json::parse(R"(["vertical", "ok", "stage", "site", "root", "url", "console_errors", "broken_images",
      "files", "sections", "tour", "security", "deploy_target", "deploy_pending", "deploy_approval_id",
      "publish_card"])"));
  EXPECT_EQ(res["ok"], true);
  EXPECT_EQ(res["url"], served_at);
  // The tour's files come before the capture's, and the tour's own entry in the result has its
  // files removed.
  EXPECT_EQ(res["files"], Json::parse(R"(["/d/tour.mp4", "/d/desktop.png", "/d/phone.png"])"));
  EXPECT_EQ(res["tour"], (Json{{"places", {"/", "/menu"}}, {"form", nullptr}}));
  EXPECT_EQ(res["deploy_pending"], true);
  EXPECT_EQ(res["deploy_approval_id"], "pub-1");
  // The card drops the fake's "extra" key. The published event keeps it and gains type
  // "approval_required".
  EXPECT_EQ(res["publish_card"], (Json{{"approval_id", "pub-1"}, {"human_summary", "Publish Bakery?"},
                                       {"summary", "publish"}, {"details", {{"target", "netlify"}}}}));
  const Json propose = fakes.calls_of("core.assistant.deploy_targets.propose_publish")[0];
  EXPECT_EQ(propose["args"], Json::array({"netlify", project.dir(), "Bakery"}));
  EXPECT_EQ(propose["kw"]["what"], "site");
  // The after step is given the delivery folder as its out keyword.
  EXPECT_EQ(propose["kw"]["after"]["keywords"]["out"], (outputs / "delivery").string());
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["type"], "approval_required");
  EXPECT_EQ(published[0]["extra"], 1);
  // The local server is gone once the road returns.
  EXPECT_FALSE(answers(served_at));
}

// An error raised by the capture ends the road at stage "run". The detail is the error's type and
// message. No tour step is set and the secret scan never runs.
TEST_F(WebRoad, ACaptureThatRaisesEndsTheRoadAtRun) {
  shoot_error.emplace("page did not load");
  const Json res = run("vercel");
  EXPECT_EQ(res, (Json{{"vertical", "web"},
                       {"ok", false},
                       {"stage", "run"},
                       {"detail", "TimeoutError: page did not load"},
                       {"files", Json::array()}}));
  EXPECT_EQ(steps.last()["browser"], Json::array({"failed", "TimeoutError: page did not load"}));
  EXPECT_FALSE(steps.last().contains("tour"));
  EXPECT_FALSE(answers(served_at));
  EXPECT_TRUE(fakes.calls_of("core.assistant.site_safety.scan").empty());
}

// Three broken pictures are counted even though one entry is null. They fail the delivery with
// stage "done" and no detail. With target "none", only four steps are planned and nothing is
// published.
TEST_F(WebRoad, BrokenPicturesConsoleErrorsAndTheTourSummary) {
  capture = capture_of(Json::array({"/a.png", nullptr, "/c.png"}));
  Json res = run("none");
  EXPECT_EQ(steps.last()["browser"], Json::array({"failed", "3 pictures do not load"}));
  EXPECT_EQ(res["ok"], false);
  EXPECT_EQ(res["stage"], "done");
  EXPECT_FALSE(res.contains("detail"));
  EXPECT_EQ(steps.last()["deploy"], Json::array({"pending", "not deployed: a check above failed"}));
  EXPECT_EQ(steps.planned().size(), 4u);
  EXPECT_TRUE(published.empty());

  steps.clear();
  capture = capture_of(Json::array({"/a.png"}));
  run();
  EXPECT_EQ(steps.last()["browser"], Json::array({"failed", "1 picture do not load"}));

  steps.clear();
  capture = capture_of(Json::array(), Json::array({"TypeError: x"}));
  tour = Json{{"places", {"/"}}, {"form", {{"fields", 3}}},
              {"backend", {{"site", "bakery"}, {"tables", {{"leads", 1}}}, {"form_row_saved", true}}}};
  res = run();
  // Console errors are reported in the step's text but do not fail the delivery.
  EXPECT_EQ(steps.last()["browser"], Json::array({"done", "desktop and phone, filmed, 1 console errors"}));
  EXPECT_EQ(steps.last()["tour"], Json::array({"done", "1 place visited, a form sent, its row reached the database"}));
  EXPECT_EQ(res["ok"], true);
  // A backend record from the tour is copied into the result. With no tour files, only the
  // capture's files remain.
  EXPECT_EQ(res["backend"]["form_row_saved"], true);
  EXPECT_EQ(res["files"], Json::parse(R"(["/d/desktop.png", "/d/phone.png"])"));
}

// A tour that raises does not fail the delivery and does not stop the later steps. The step text
// is cut to 120 characters, which are the 14 of "RuntimeError: " and 106 x's. The result keeps the
// whole message.
TEST_F(WebRoad, TheTourAndTheDatabase) {
  tour_error.emplace(std::string(200, 'x'));
  Json res = run();
  EXPECT_EQ(steps.last()["tour"], Json::array({"failed", "RuntimeError: " + std::string(106, 'x')}));
  EXPECT_EQ(res["tour"], (Json{{"places", Json::array()}, {"error", "RuntimeError: " + std::string(200, 'x')}}));
  EXPECT_EQ(steps.last()["secrets"][0], "done");  // the rest still ran
  EXPECT_EQ(res["ok"], true);

  // A form sent whose database check failed.
  tour_error.reset();
  steps.clear();
  // A form was sent, but the database check reports an error. The tour step fails and the delivery
  // fails with a fixed detail.
  tour = Json{{"places", {"/"}}, {"form", {{"fields", 2}}}, {"backend", {{"site", "bakery"}, {"error", "KeyError: x"}}}};
  res = run();
  EXPECT_EQ(steps.last()["tour"], Json::array({"failed", "1 place visited, a form sent"}));
  EXPECT_EQ(res["ok"], false);
  EXPECT_EQ(res["detail"], "the form was sent, but no row reached the site's database");

  // No form sent: a database without the test row fails nothing and no text claims a form was sent.
  steps.clear();
  // No form key is present, so form_row_saved being false does not count against the delivery.
  tour = Json{{"places", Json::array()},
              {"backend", {{"site", "bakery"}, {"tables", {{"leads", 0}}}, {"form_row_saved", false}}}};
  res = run();
  EXPECT_EQ(steps.last()["tour"], Json::array({"done", "0 places visited"}));
  EXPECT_EQ(res["ok"], true);
  EXPECT_FALSE(res.contains("detail"));
  EXPECT_EQ(res["backend"]["form_row_saved"], false);

  // No backend record from the tour and no site database: no `backend` key.
  steps.clear();
  // The tour sent a form but left no backend record, and the project has no qov-backend.js, so
  // nothing is read.
  tour = Json{{"places", Json::array()}, {"form", {{"fields", 1}}}};
  res = run();
  EXPECT_FALSE(res.contains("backend"));

  // The road reads the site's database itself when the tour did not.
  project.write("qov-backend.js", R"(export const db = {"site": "bakery"};)");
  FakeModules db;
  db.answer("core.assistant.backend_providers", "data",
            Json{{"tables", {{"leads", {{"count", 1}, {"rows", {{{"email", "delivery-check@example.com"}}}}}},
                             {"orders", {{"count", 0}, {"rows", Json::array()}}}}}});
  res = run();
  EXPECT_EQ(res["backend"], (Json{{"site", "bakery"}, {"tables", {{"leads", 1}, {"orders", 0}}}, {"form_row_saved", true}}));
  // The read is given the site name, the number 5, null and the project folder.
  EXPECT_EQ(db.calls()[0]["args"], Json::array({"bakery", 5, nullptr, project.dir()}));
  EXPECT_EQ(res["ok"], true);
  // Its row missing fails the delivery, as the tour sent a form; the tour step is not touched by this check.
  FakeModules empty_db;
  empty_db.answer("core.assistant.backend_providers", "data", Json{{"tables", {{"leads", {{"count", 0}, {"rows", Json::array()}}}}}});
  steps.clear();
  res = run();
  EXPECT_EQ(res["ok"], false);
  EXPECT_EQ(res["detail"], "the form was sent, but no row reached the site's database");
  // The tour step keeps "done". Only the verdict and the detail reflect the missing row.
  EXPECT_EQ(steps.last()["tour"], Json::array({"done", "0 places visited, a form sent"}));
  // A read that fails leaves no record and the verdict as it was.
  FakeModules broken_db;
  // A read that raises adds no backend key and leaves ok as it was.
  broken_db.add("core.assistant.backend_providers", "data", [](const sdk::Args&) -> Json { throw py::OSError("down"); });
  res = run();
  EXPECT_FALSE(res.contains("backend"));
  EXPECT_EQ(res["ok"], true);
}

// A failed scan ends at stage "security". The detail is the safety module's summary. No card is
// asked for or published.
TEST_F(WebRoad, ASecretBlocksTheCard) {
  FakeModules local;
  local.answer("core.assistant.site_safety", "scan", Json{{"ok", false}, {"findings", {{{"kind", "Stripe"}}}}});
  const Json res = run("netlify");
  EXPECT_EQ(res["stage"], "security");
  EXPECT_EQ(res["detail"], "a Stripe key in app.js (line 3)");
  EXPECT_EQ(steps.last()["secrets"], Json::array({"failed", "a secret key is in the site's files"}));
  EXPECT_EQ(steps.last()["deploy"], Json::array({"pending", "not deployed: a check above failed"}));
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(res.contains("deploy_pending"));
  EXPECT_TRUE(fakes.calls_of("core.assistant.deploy_targets.propose_publish").empty());
}

// A payments step is planned only when check_site returns something. The step shows the first
// problem. The result's detail is "payments: " followed by every problem joined with "; ". When
// broken pictures have already failed the delivery, stage stays "done" and no detail is set.
TEST_F(WebRoad, ThePaymentsCheck) {
  struct Case {
    const char* name;
    std::function<Json(const sdk::Args&)> check;
    Json broken;
    Json step;
    std::string stage;
    std::optional<std::string> detail;
    bool card;
  };
  const std::vector<Case> cases = {
      {"two offers pass",
       [](const sdk::Args&) { return Json{{"ok", true}, {"offers", {"a", "b"}}, {"problems", Json::array()}}; },
       Json::array(), {"done", "2 offers checked"}, "done", std::nullopt, true},
      {"a failing check",
       [](const sdk::Args&) { return Json{{"ok", false}, {"offers", {"a"}}, {"problems", {"a is http", "b"}}}; },
       Json::array(), {"failed", "a is http"}, "payments", "payments: a is http; b", false},
      {"a failing check after broken pictures",
       [](const sdk::Args&) { return Json{{"ok", false}, {"offers", {"a"}}, {"problems", {"a is http"}}}; },
       Json::array({"/x.png"}), {"failed", "a is http"}, "done", std::nullopt, false},
      {"a failing check without problems",
       [](const sdk::Args&) { return Json{{"ok", false}, {"offers", {"a"}}, {"problems", Json::array()}}; },
       Json::array(), {"failed", "the payments check failed without naming a problem"}, "payments",
       "payments: the payments check failed without naming a problem", false},
      {"a check that raises", [](const sdk::Args&) -> Json { throw py::OSError("unreadable"); }, Json::array(),
       {"failed", "OSError: unreadable"}, "payments", "payments: OSError: unreadable", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake lives only for this case, so each case's check_site answers ahead of the fixture's
    // null.
    FakeModules local;
    local.add("core.assistant.site_payments", "check_site", c.check);
    steps.clear();
    // The published list is emptied so each case counts only its own events.
    published = Json::array();
    capture = capture_of(c.broken);
    const Json res = run("cloudflare");
    EXPECT_EQ(steps.last()["payments"], c.step);
    EXPECT_EQ(steps.planned(), Json::parse(R"(["build", "browser", "tour", "secrets", "payments", "deploy", "live"])"));
    EXPECT_EQ(res["stage"], c.stage);
    EXPECT_EQ(res.contains("detail"), c.detail.has_value());
    if (c.detail) {
      EXPECT_EQ(res["detail"], *c.detail);
    }
    EXPECT_EQ(res.contains("deploy_pending"), c.card);
    EXPECT_EQ(published.size(), c.card ? 1u : 0u);
  }
  // No checkout: no payments step, no payments key.
  FakeModules none;
  none.answer("core.assistant.site_payments", "check_site", Json());
  steps.clear();
  const Json res = run();
  EXPECT_FALSE(res.contains("payments"));
  EXPECT_EQ(steps.planned().size(), 4u);
}

// The card lacks human_summary and details. Reading them raises KeyError before any event is
// published and before the live step is set.
TEST_F(WebRoad, ACardWithoutItsFourFieldsIsRefusedBeforeItIsShown) {
  FakeModules local;
  local.answer("core.assistant.deploy_targets", "propose_publish", Json{{"approval_id", "p"}, {"summary", "s"}});
  EXPECT_THROW(run("netlify"), py::KeyError);
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(steps.last().contains("live"));
}

// No checklist and no publish callback are given. The result must still be identical, apart from
// the local address, which gets its own port.
TEST_F(WebRoad, ADeliveryWithoutAChecklistGivesTheSameResult) {
  const Json watched = run("netlify");
  Delivery d;
  d.vertical = "web";
  d.cwd = project.path();
  d.outputs = outputs.path();
  d.deploy = "netlify";
  d.web.shoot = [this](const std::string& url, const fs::path&) {
    Json c = capture;
    c["url"] = url;
    return c;
  };
  d.web.tour = [this](const std::string&, const fs::path&, const fs::path&) { return tour; };
  Json alone = deliver(d);
  alone["url"] = watched["url"];  // a port of its own
  EXPECT_EQ(alone, watched);
}

}  // namespace
}  // namespace core::assistant::deliver
