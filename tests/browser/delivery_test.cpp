// A whole web delivery of a fixture site in headless Chromium: the checklist it shows, the result, the publish card,
// and after the OK the deploy program (a recording script on a PATH of the test's own) and the live address (a second
// local server) photographed into the same delivery folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deploy_targets/deploy_targets.h"
#include "core/assistant/outward/outward.h"
#include "core/assistant/site_payments/site_payments.h"
#include "core/assistant/site_safety/site_safety.h"
#include "sdk/module.h"
#include "tests/browser/files.h"
#include "tests/core/assistant/deliver/recording_steps.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::deliver {
namespace {

namespace fs = std::filesystem;
using qov::Json;
using qov::testing::put;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using testing::RecordingSteps;

// The site name expected later, "Rose Bakery", is in both the title and the h1. The form stops
// navigation and appends "thanks", and the menu link gives the tour a second page.
const char* kPage = R"html(<!doctype html><html><head><title>Rose Bakery | Fresh bread</title></head><body>
<nav><a href="/menu.html">Menu</a></nav>
<h1>Rose Bakery</h1><section><p>Bread every morning.</p></section>
<form onsubmit="event.preventDefault(); document.body.insertAdjacentHTML('beforeend', '<p>thanks</p>')">
<input name="email" type="email" required><button type="submit">Send</button></form>
</body></html>)html";

class WholeDelivery : public ::testing::Test {
 protected:
  // The deliver module and the modules it calls are registered in the process-wide registry, each
  // with a home that does not exist, so the delivery can reach them by name.
  void SetUp() override {
    auto& r = sdk::Registry::instance();
    for (const sdk::Module& m : {module(), core::assistant::deploy_targets::module(),
                                 core::assistant::site_safety::module(), core::assistant::site_payments::module()}) {
      sdk::register_module(r, m, sdk::standalone_context(m.name, "/nonexistent/qov-home"));
    }
    // Two plain HTML pages, so the build step reports nothing to build.
    put(project / "index.html", kPage);
    put(project / "menu.html", "<title>Menu</title><h1>Menu</h1><p>Rye, spelt.</p>");
  }
  TempDir project{"qov-site"};
  TempDir outputs{"qov-outputs"};
};

TEST_F(WholeDelivery, AFixtureSiteIsProvedOfferedAndAfterTheOkPhotographedLive) {
  RecordingSteps steps;
  Json published = Json::array();
  Delivery d;
  d.vertical = "web";
  d.cwd = project.path();
  d.outputs = outputs.path();
  // Deploying through netlify needs an approval, so deliver stops after the checks with deploy and
  // live still pending.
  d.deploy = "netlify";
  // Every event deliver publishes is collected. Exactly one, the approval card, is expected.
  d.publish = [&](const Json& e) { published.push_back(e); };
  d.steps = &steps;
  const Json res = deliver(d);

  EXPECT_EQ(res["ok"], true) << res.dump(2);
  EXPECT_EQ(res["stage"], "done");
  EXPECT_EQ(steps.last()["build"], Json::array({"done", "plain files, nothing to build"}));
  EXPECT_EQ(steps.last()["browser"][0], "done");
  EXPECT_EQ(steps.last()["tour"][0], "done");
  EXPECT_NE(steps.last()["tour"][1].get<std::string>().find("a form sent"), std::string::npos);
  EXPECT_EQ(steps.last()["secrets"], Json::array({"done", "nothing secret goes live"}));
  EXPECT_EQ(steps.last()["deploy"], Json::array({"pending", "waiting for your OK to publish"}));
  EXPECT_EQ(steps.last()["live"], Json::array({"pending", "after it is published"}));
  for (const auto& f : res["files"]) EXPECT_TRUE(fs::exists(f.get<std::string>())) << f;
  EXPECT_EQ(res["deploy_pending"], true);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["type"], "approval_required");
  // The card carries the same approval id that the result returns, which decide takes below.
  EXPECT_EQ(published[0]["approval_id"], res["deploy_approval_id"]);
  EXPECT_EQ(published[0]["details"]["name"], "Rose Bakery");

  // The OK: the deploy program publishes, the "live" address is a second local server of the same files.
  auto live = _serve(FoundSite{"static", project.dir(), ""});
  TempDir bin{"qov-bin"};
  // The fake deploy program writes its arguments one per line to `args` and prints the live
  // server's address after "Website URL:". That address is the url that decide is expected to
  // report.
  bin.write("netlify", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + bin.file("args") + "\"\necho 'Website URL: " +
                           live->url() + "'\n");
  ::chmod(bin.file("netlify").c_str(), 0755);
  // bin comes first, so the fake netlify is found before any real one.
  ScopedEnv path{"PATH", bin.dir() + ":" + std::string(std::getenv("PATH"))};
  const Json done = core::assistant::outward::decide(res["deploy_approval_id"], true);
  EXPECT_EQ(done["status"], "deployed") << done.dump();
  EXPECT_EQ(done["url"], live->url());
  // The site name is passed to the deploy program as an argument of its own.
  EXPECT_NE(bin.read("args").find("\nRose Bakery\n"), std::string::npos);
  // The live photos go into outputs/delivery, beside the delivery's other files.
  EXPECT_TRUE(fs::exists(outputs / "delivery" / "live_desktop.png"));
  EXPECT_TRUE(fs::exists(outputs / "delivery" / "live_phone.png"));
}

}  // namespace
}  // namespace core::assistant::deliver
