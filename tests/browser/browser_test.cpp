// The browser layer against a real headless Chromium and pages served by a scripted server.
#include "lib/browser.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "lib/png.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::browser {
namespace {

using namespace std::chrono_literals;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using qov::testing::TempDir;

// Every fixture page goes through this helper, so each one answers 200 with a text/html content
// type.
Reply html(std::string body) { return Reply{200, std::move(body), {{"content-type", "text/html"}}}; }

// The page exercises what the first test checks: the missing image and the console.error call both
// produce error messages, the iframe gives a second frame, the submit handler cancels navigation
// and rewrites the title, and the 3000 px block makes the page taller than the viewport.
const char* kPage = R"(<!doctype html><html><head><title>t</title><meta name="viewport" content="width=device-width"></head><body style="margin:0">
<h1 id="title">Hello</h1>
<img src="/missing.png">
<iframe src="/inner"></iframe>
<form onsubmit="event.preventDefault(); document.getElementById('title').textContent = 'sent ' + this.elements.name.value;">
<input name="name"><button id="send">Send</button></form>
<div style="height:3000px"></div>
<script>console.error('boom', 42); console.log('quiet');</script>
</body></html>)";

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on("GET", "/", html(kPage));
    server.on("GET", "/inner", html("<p>inner</p>"));
    // The 404 makes the browser log a "Failed to load resource" error, which the first test looks
    // for among the console errors.
    server.on("GET", "/missing.png", Reply{404, "no", {{"content-type", "text/plain"}}});
  }
  ScriptedServer server;
  TempDir dir{"qov-browser"};
};

TEST_F(BrowserTest, DesktopPageLoadsEvaluatesShootsAndReportsConsoleErrors) {
  auto browser = Browser::launch();
  auto page = browser->new_page(ContextOptions{});
  std::mutex mu;
  std::vector<ConsoleMessage> messages;
  // The handler and the final scan both touch messages, so both take mu first.
  page->on_console([&](const ConsoleMessage& m) {
    std::lock_guard<std::mutex> lock(mu);
    messages.push_back(m);
  });
  page->goto_url(server.base_url() + "/", 60s);

  EXPECT_EQ(page->evaluate("document.getElementById('title').textContent"), "Hello");
  // With default ContextOptions the viewport is 1440 px wide, and a function expression is called,
  // not returned.
  EXPECT_EQ(page->evaluate("() => window.innerWidth"), 1440);
  EXPECT_EQ(page->evaluate("async () => { return [1, 'a', null]; }"), Json::parse(R"([1, "a", null])"));
  EXPECT_EQ(page->evaluate("undefined"), nullptr);
  // An exception thrown in the page comes back as py::RuntimeError.
  EXPECT_THROW(page->evaluate("() => { throw new Error('nope'); }"), py::RuntimeError);

  page->screenshot(dir / "shot.png");
  auto image = png::read(dir / "shot.png");
  // The shot covers only the 1440 by 900 viewport, not the taller page.
  EXPECT_EQ(image.width, 1440);
  EXPECT_EQ(image.height, 900);

  auto frames = page->frames();
  ASSERT_EQ(frames.size(), 2u);
  // frames[0] is the main frame and frames[1] is the iframe served from /inner.
  page->wait_frame_load(frames[1], 10s);

  page->fill("input[name=name]", "Ada", 10s);
  page->click("#send", 10s);
  EXPECT_EQ(page->evaluate("document.getElementById('title').textContent"), "sent Ada");
  // A selector that never matches fails with TimeoutError once its 300 ms bound runs out.
  EXPECT_THROW(page->click("#absent", 300ms), py::TimeoutError);

  std::lock_guard<std::mutex> lock(mu);
  std::vector<std::string> errors;
  for (const auto& m : messages)
    if (m.kind == "error") errors.push_back(m.text);
  // There are at least two errors: the script's own and the failed image load. The "quiet" log has
  // another kind and is filtered out.
  ASSERT_GE(errors.size(), 2u);
  // The arguments of console.error('boom', 42) arrive joined by a space.
  EXPECT_NE(std::find(errors.begin(), errors.end(), "boom 42"), errors.end());
  bool failed_load = false;
  for (const auto& e : errors) failed_load |= e.find("Failed to load resource") != std::string::npos;
  EXPECT_TRUE(failed_load);
}

TEST_F(BrowserTest, PhoneContextEmulatesScaleMobileAndTouch) {
  auto browser = Browser::launch();
  // Going by the assertions below, this gives a 390 by 844 viewport at scale 2 with mobile
  // emulation and touch.
  auto page = browser->new_page(ContextOptions{390, 844, 2, true, true});
  page->goto_url(server.base_url() + "/", 60s);
  EXPECT_EQ(page->evaluate("[window.innerWidth, window.devicePixelRatio, navigator.maxTouchPoints > 0]"),
            Json::parse("[390, 2, true]"));
  page->screenshot(dir / "phone.png");
  auto image = png::read(dir / "phone.png");
  // Screenshot pixels are CSS pixels times the scale: 390 × 2 = 780 and 844 × 2 = 1688.
  EXPECT_EQ(image.width, 780);
  EXPECT_EQ(image.height, 1688);
}

TEST_F(BrowserTest, NavigationPastItsTimeOutRaisesTimeoutError) {
  // The 3 s delay keeps /slow from finishing its load, so the 500 ms navigation bound runs out
  // first.
  server.on("GET", "/slow.js", [](const qov::testing::Recorded&) {
    std::this_thread::sleep_for(3s);
    return Reply{200, "1;", {{"content-type", "text/javascript"}}};
  });
  server.on("GET", "/slow", html("<script src='/slow.js'></script>"));
  auto browser = Browser::launch();
  auto page = browser->new_page(ContextOptions{});
  EXPECT_THROW(page->goto_url(server.base_url() + "/slow", 500ms), py::TimeoutError);
  // An address that nothing answers fails the navigation itself.
  EXPECT_THROW(page->goto_url("http://127.0.0.1:9/", 30s), py::RuntimeError);
}

TEST_F(BrowserTest, ClosingStopsTheWholeProcessGroupAndRemovesTheProfile) {
  auto browser = Browser::launch();
  int group = browser->process_group();
  ASSERT_GT(group, 0);
  auto cmd = proc::command_line(group);
  ASSERT_TRUE(cmd.has_value());
  // The browser is driven over a pipe, and no debugging port is opened.
  EXPECT_EQ(cmd->find("--remote-debugging-port"), std::string::npos);
  EXPECT_NE(cmd->find("--remote-debugging-pipe"), std::string::npos);
  auto at = cmd->find("--user-data-dir=");
  ASSERT_NE(at, std::string::npos);
  // 16 is the length of "--user-data-dir=". When this is the last argument, find returns npos and
  // substr takes the rest of the line.
  std::string profile = cmd->substr(at + 16, cmd->find(' ', at) - at - 16);
  EXPECT_TRUE(std::filesystem::exists(profile));
  browser.reset();
  EXPECT_FALSE(proc::group_alive(group));
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST_F(BrowserTest, RecordingLeavesAWebmOfTheRequestedSize) {
  auto browser = Browser::launch();
  ContextOptions phone{390, 844, 2, true, true};
  phone.record_dir = dir / "_video";
  auto page = browser->new_page(phone);
  page->goto_url(server.base_url() + "/", 60s);
  // Scrolls through eleven positions, 0 to 2000 in steps of 200, with 50 ms between them while
  // recording.
  for (int y = 0; y <= 2000; y += 200) {
    page->evaluate("window.scrollTo(0, " + std::to_string(y) + ")");
    std::this_thread::sleep_for(50ms);
  }
  // The directory is searched for the film only after the page is closed.
  page->close();
  std::vector<std::filesystem::path> films;
  for (const auto& e : std::filesystem::directory_iterator(dir / "_video"))
    if (e.path().extension() == ".webm") films.push_back(e.path());
  ASSERT_EQ(films.size(), 1u);
  proc::Options probe;
  probe.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                "-of", "csv=p=0", films[0].string()};
  auto out = proc::run(probe);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The film keeps the CSS size, 390 by 844, not the scaled 780 by 1688 of the screenshots.
  EXPECT_EQ(out->out, "vp8,390,844\n") << out->err;
}

TEST(BrowserWaiter, ScaleShortensEveryPause) {
  double before = wait_scale();
  set_wait_scale(0);
  auto start = std::chrono::steady_clock::now();
  // At scale 0 a 60-second pause must return well inside 5 s. EXPECT_LT does not abort, so the old
  // scale is still restored.
  pause_ms(60'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  set_wait_scale(before);
}

}  // namespace
}  // namespace qov::browser
