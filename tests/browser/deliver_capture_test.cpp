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

namespace core::assistant::deliver {
namespace {

namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A red fixed header 60 px high over a 2600 px page, a broken image, an image without src, a frame and console
// errors (one longer than 300 characters).
const char* kSite = R"(<!doctype html><html><head><meta name="viewport" content="width=device-width">
<style>body{margin:0;background:#fff} header{position:fixed;top:0;left:0;right:0;height:60px;background:#f00}
main{height:2600px;background:linear-gradient(#fff,#00f)}</style></head><body>
<header>Menu</header><main><section><h2>Hello</h2><img src="/nope.png"><img alt="none">
<iframe src="/frame.html" width="200" height="100"></iframe></section></main>
<script>console.error('fixture error'); console.error('x'.repeat(400));</script></body></html>)";

// Slows nothing down that the capture relies on, but keeps the fixed pauses short.
struct ShortPauses {
  ShortPauses() { qov::browser::set_wait_scale(0.05); }
  ~ShortPauses() { qov::browser::set_wait_scale(1); }
};

std::string probe(const fs::path& film) {
  qov::proc::Options o;
  o.argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
            "stream=codec_name,pix_fmt,width,height", "-of", "csv=p=0", film.string()};
  auto r = qov::proc::run(o);
  return r ? r->out : r.error().message();
}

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

  // Full pages are the page's height times the scale; the fixed header shows only at the top.
  auto full = qov::png::read(out / "desktop_full.png");
  EXPECT_EQ(std::make_pair(full.width, full.height), std::make_pair(1440, 2600));
  EXPECT_TRUE(red(full, 10, 10));
  EXPECT_FALSE(red(full, 10, 910));
  EXPECT_FALSE(red(full, 10, 1810));
  auto phone_full = qov::png::read(out / "phone_full.png");
  EXPECT_EQ(std::make_pair(phone_full.width, phone_full.height), std::make_pair(780, 5200));
  EXPECT_TRUE(red(phone_full, 10, 10));
  EXPECT_FALSE(red(phone_full, 10, 1700));
  // The last screen reaches the bottom of the canvas: the gradient ends in blue there.
  const uint8_t* bottom = full.rgb.data() + (static_cast<size_t>(full.height - 1) * full.width + 10) * 3;
  EXPECT_GT(bottom[2], 200);
  EXPECT_LT(bottom[0], 40);

  EXPECT_EQ(probe(out / "desktop_walkthrough.mp4"), "h264,1440,900,yuv420p\n");
  EXPECT_EQ(probe(out / "phone_walkthrough.mp4"), "h264,390,844,yuv420p\n");
  for (const auto& e : fs::directory_iterator(out.path())) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".part.png"), std::string::npos) << name;
    EXPECT_EQ(name.find("_video_"), std::string::npos) << name;
    EXPECT_NE(e.path().extension(), ".webm") << name;
  }
}

TEST_F(Capture, WithoutFfmpegOnPathTheWebmFilmsStay) {
  // A PATH holding every program of /usr/bin but ffmpeg.
  TempDir bin{"qov-bin"};
  for (const auto& e : fs::directory_iterator("/usr/bin")) {
    std::string name = e.path().filename().string();
    if (name != "ffmpeg") fs::create_symlink(e.path(), bin / name);
  }
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  ScopedEnv path("PATH", bin.dir());
  Json r = _shoot(served->url(), out.path());
  EXPECT_EQ(r["files"][0], out.file("desktop_walkthrough.webm"));
  EXPECT_EQ(r["files"][1], out.file("phone_walkthrough.webm"));
  EXPECT_EQ(probe(out / "phone_walkthrough.webm"), "vp8,390,844,yuv420p\n");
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

TEST(Stitch, EndsWhenTheScrollStopsAndCapsTheCanvas) {
  // A page that locks scrolling: the screens add no rows after the first, and the stitch ends.
  TempDir site{"qov-site"};
  put(site / "index.html",
      "<html><body style='margin:0;overflow:hidden'><div style='height:30000px;background:#0f0'></div></body></html>");
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  ShortPauses pauses;
  auto browser = qov::browser::Browser::launch();
  auto page = browser->new_page(qov::browser::ContextOptions{});
  page->goto_url(served->url(), std::chrono::seconds(60));
  _stitched_full(*page, site / "full.png");
  auto full = qov::png::read(site / "full.png");
  EXPECT_EQ(full.height, 20000);
  EXPECT_FALSE(fs::exists(site / "full.part.png"));
}

}  // namespace
}  // namespace core::assistant::deliver
