// Page capture of a served fixture site in a real headless Chromium, films through ffmpeg.
#include <gtest/gtest.h>

#include <fstream>

#include "core/assistant/deliver/deliver.h"
#include "lib/browser.h"
#include "lib/png.h"
#include "lib/process.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/browser/files.h"

namespace core::assistant::deliver {
namespace {

namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using qov::testing::put;

// A red fixed header 60 px high over a page exactly 2600 px high (no margin collapses out of main), a broken image,
// an image without src, a frame and console errors (one longer than 300 characters).
const char* kSite = R"(<!doctype html><html><head><meta name="viewport" content="width=device-width">
<style>body{margin:0;background:#fff} header{position:fixed;top:0;left:0;right:0;height:60px;background:#f00}
main{display:flow-root;height:2600px;overflow:hidden;background:linear-gradient(#fff,#00f)} h2{margin:0}</style>
</head><body>
<header>Menu</header><main><section><h2>Hello</h2><img src="/nope.png"><img alt="none">
<iframe src="/frame.html" width="200" height="100"></iframe></section></main>
<script>console.error('fixture error'); console.error('x'.repeat(400));</script></body></html>)";

// Keeps the capture's fixed pauses short (a twentieth); the waits for events keep their bounds.
struct ShortPauses {
  ShortPauses() { qov::browser::set_wait_scale(0.05); }
  ~ShortPauses() { qov::browser::set_wait_scale(1); }
};

bool red(const qov::png::Image& image, int x, int y) {
  const uint8_t* p = image.rgb.data() + (static_cast<size_t>(y) * image.width + x) * 3;
  return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    put(site / "index.html", kSite);
    put(site / "frame.html", "<p>frame</p>");
    fs::create_directories(out.path());
    put(out / "a_earlier.png", "");
  }
  TempDir site{"qov-site"};
  TempDir out{"qov-delivery"};
  ShortPauses pauses;
};

TEST_F(Capture, ShootsFirstScreensFullPagesAndFilmsAtBothSizes) {
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  ASSERT_TRUE(served->ready());
  ModuleCalls call{module()};
  Json r = call("_shoot", Json{{"url", served->url()}, {"out", out.dir()}});

  EXPECT_EQ(r["url"], served->url());
  const std::string o = out.dir() + "/";
  EXPECT_EQ(r["files"], (Json{o + "desktop_walkthrough.mp4", o + "phone_walkthrough.mp4", o + "a_earlier.png",
                              o + "desktop_first_screen.png", o + "desktop_full.png", o + "phone_first_screen.png",
                              o + "phone_full.png"}));
  EXPECT_EQ(r["broken_images"], (Json{"/nope.png", nullptr}));
  EXPECT_TRUE(r["sections"].is_array());

  int fixture_errors = 0;
  for (const auto& e : r["console_errors"]) {
    fixture_errors += e == "fixture error";
    EXPECT_LE(e.get<std::string>().size(), 300u);
    if (e.get<std::string>()[0] == 'x') {
      EXPECT_EQ(e.get<std::string>().size(), 300u);
    }
  }
  EXPECT_EQ(fixture_errors, 2);  // once per size

  auto desktop = qov::png::read(out / "desktop_first_screen.png");
  EXPECT_EQ(std::make_pair(desktop.width, desktop.height), std::make_pair(1440, 900));
  auto phone = qov::png::read(out / "phone_first_screen.png");
  EXPECT_EQ(std::make_pair(phone.width, phone.height), std::make_pair(780, 1688));

  // Full pages are the page's height times the scale; the fixed header shows only at the top (looked at right of
  // its "Menu" text).
  auto full = qov::png::read(out / "desktop_full.png");
  EXPECT_EQ(std::make_pair(full.width, full.height), std::make_pair(1440, 2600));
  EXPECT_TRUE(red(full, 1000, 30));
  EXPECT_FALSE(red(full, 1000, 930));
  EXPECT_FALSE(red(full, 1000, 1830));
  auto phone_full = qov::png::read(out / "phone_full.png");
  EXPECT_EQ(std::make_pair(phone_full.width, phone_full.height), std::make_pair(780, 5200));
  EXPECT_TRUE(red(phone_full, 600, 60));
  EXPECT_FALSE(red(phone_full, 600, 1748));
  // The last screen reaches the bottom of the canvas: the gradient ends in blue there.
  const uint8_t* bottom = full.rgb.data() + (static_cast<size_t>(full.height - 1) * full.width + 10) * 3;
  EXPECT_GT(bottom[2], 200);
  EXPECT_LT(bottom[0], 40);

  EXPECT_EQ(qov::testing::film_facts(out / "desktop_walkthrough.mp4"), "h264,1440,900,yuv420p\n");
  EXPECT_EQ(qov::testing::film_facts(out / "phone_walkthrough.mp4"), "h264,390,844,yuv420p\n");
  for (const auto& e : fs::directory_iterator(out.path())) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".part.png"), std::string::npos) << name;
    EXPECT_EQ(name.find("_video_"), std::string::npos) << name;
    EXPECT_NE(e.path().extension(), ".webm") << name;
  }
}

TEST_F(Capture, WithoutFfmpegOnPathTheWebmFilmsStay) {
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  qov::testing::BinWithout bin("ffmpeg");
  ScopedEnv path("PATH", bin.path());
  Json r = _shoot(served->url(), out.path());
  EXPECT_EQ(r["files"][0], out.file("desktop_walkthrough.webm"));
  EXPECT_EQ(r["files"][1], out.file("phone_walkthrough.webm"));
  EXPECT_EQ(qov::testing::film_facts(out / "phone_walkthrough.webm"), "vp8,390,844,yuv420p\n");
}

TEST_F(Capture, LiveCheckTakesTwoFirstScreensAndOverwritesThem) {
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  ModuleCalls call{module()};
  for (int round = 0; round < 2; ++round) {
    Json files = call("_shoot_live", Json::array({served->url(), out.dir()}));
    EXPECT_EQ(files, (Json{out.file("live_desktop.png"), out.file("live_phone.png")}));
  }
  auto phone = qov::png::read(out / "live_phone.png");
  EXPECT_EQ(std::make_pair(phone.width, phone.height), std::make_pair(780, 1688));
  // An address that answers nothing fails at the desktop size; no phone shot is taken.
  TempDir empty{"qov-delivery"};
  EXPECT_ANY_THROW(_shoot_live("http://127.0.0.1:9/", empty.path()));
  EXPECT_FALSE(fs::exists(empty / "live_phone.png"));
}

// The live check at its real pause, once.
TEST_F(Capture, SlowLiveCheckAtRealPauses) {
  qov::browser::set_wait_scale(1);
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  EXPECT_EQ(_shoot_live(served->url(), out.path()), (std::vector<std::string>{out.file("live_desktop.png"),
                                                                             out.file("live_phone.png")}));
  auto desktop = qov::png::read(out / "live_desktop.png");
  EXPECT_EQ(std::make_pair(desktop.width, desktop.height), std::make_pair(1440, 900));
}

TEST(Stitch, EndsWhenTheScrollStopsAndCapsTheCanvas) {
  // A page that locks scrolling (its scrollTo does nothing) and is 30,000 px high: the second screen adds no rows
  // and the stitch ends there; the canvas stops at 20,000 CSS px.
  TempDir site{"qov-site"};
  put(site / "index.html",
      "<html><body style='margin:0'><div style='height:30000px;background:#0f0'></div>"
      "<script>window.scrollTo = () => {};</script></body></html>");
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  ASSERT_TRUE(served->ready());
  ShortPauses pauses;
  auto browser = qov::browser::Browser::launch();
  auto page = browser->new_page(qov::browser::ContextOptions{});
  page->goto_url(served->url(), std::chrono::seconds(60));
  _stitched_full(*page, site / "full.png");
  auto full = qov::png::read(site / "full.png");
  EXPECT_EQ(std::make_pair(full.width, full.height), std::make_pair(1440, 20000));
  EXPECT_FALSE(fs::exists(site / "full.part.png"));
  // The first screen is pasted; the rows no screen reached stay black.
  const auto pixel = [&](int y) { return full.rgb.data() + (static_cast<size_t>(y) * full.width + 10) * 3; };
  EXPECT_GT(pixel(10)[1], 200);
  EXPECT_EQ(pixel(5000)[1], 0);
}

// The capture at its real pauses, once.
TEST_F(Capture, SlowAtRealPauses) {
  qov::browser::set_wait_scale(1);
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  Json r = _shoot(served->url(), out.path());
  const std::string o = out.dir() + "/";
  EXPECT_EQ(r["files"], (Json{o + "desktop_walkthrough.mp4", o + "phone_walkthrough.mp4", o + "a_earlier.png",
                              o + "desktop_first_screen.png", o + "desktop_full.png", o + "phone_first_screen.png",
                              o + "phone_full.png"}));
  EXPECT_EQ(qov::png::read(out / "phone_full.png").height, 5200);
  EXPECT_EQ(qov::testing::film_facts(out / "phone_walkthrough.mp4"), "h264,390,844,yuv420p\n");
}

}  // namespace
}  // namespace core::assistant::deliver
