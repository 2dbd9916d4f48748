/*
 * Captures a running page for a delivery. _shoot launches one browser and, for a desktop and then
 * a phone context, loads the URL and films a slow scroll to the bottom. It then waits for frames
 * and writes a first-screen shot and a stitched full-page shot. Console errors from both sizes,
 * plus the desktop's broken images and sections, go into one JSON result along with every file
 * made. Each size records into its own _video_ folder, which keep_walkthrough turns into a named
 * walkthrough, converted to mp4 when ffmpeg is found. _shoot_live takes just one screenshot per
 * size, with no recording.
 */
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/text.h"
#include "core/recipes/recipes.h"
#include "lib/browser.h"
#include "lib/png.h"
#include "lib/process.h"
#include "lib/py/errors.h"

namespace core::assistant::deliver {

namespace fs = std::filesystem;
using qov::Json;
using qov::browser::ContextOptions;
using qov::browser::pause_ms;
using namespace std::chrono_literals;

namespace {

// Pairs a file-name prefix with the context a page opens in. The name is also compared with
// "desktop" to choose which pass gathers page checks.
struct Size {
  const char* name;
  ContextOptions context;
};

// Desktop first, then phone; the film is made at the viewport's CSS size.
std::vector<Size> capture_sizes() {
  return {{"desktop", ContextOptions{1440, 900, 1, false, false, {}, 1440, 900}},
          {"phone", ContextOptions{390, 844, 2, true, true, {}, 390, 844}}};
}

// The canvas of a stitched page never grows past this many CSS pixels.
constexpr double kMaxStitchCss = 20000;
// Console error texts are cut to their first 300 characters before they are stored.
constexpr size_t kConsoleChars = 300;

// Any evaluate result that is not a number reads as 0. In _stitched_full a zero view height skips
// the loop, so no full image is written.
double number(const Json& j) { return j.is_number() ? j.get<double>() : 0.0; }

// Script that returns the src attribute of each image that has not finished loading or has no
// natural width. An image without a src attribute yields null.
const char* kBrokenImages =
    "() => Array.from(document.images).filter(i => !i.complete || i.naturalWidth === 0)"
    ".map(i => i.getAttribute('src'))";

// Uses the error-code form, so a missing or unreadable folder yields an empty list instead of
// throwing. Extensions match exactly, case included, and results sort by file name, so back()
// holds the greatest name.
std::vector<fs::path> sorted_matching(const fs::path& folder, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return out;
}

// Moves the recording of one size next to the captures and converts it; the walkthrough's path, if any.
std::optional<fs::path> keep_walkthrough(const fs::path& out, const fs::path& videos, const std::string& name) {
  auto films = sorted_matching(videos, ".webm");
  if (films.empty()) return std::nullopt;
  fs::path webm = out / (name + "_walkthrough.webm");
  // Only the last film by name is kept. fs::rename throws if the move fails; the folder and any
  // other films are removed afterwards by _shoot.
  fs::rename(films.back(), webm);
  fs::path walkthrough = webm;
  // Without ffmpeg, or when conversion writes no mp4, the webm stays as the walkthrough. The webm
  // is deleted only once the mp4 exists.
  if (qov::proc::find_executable("ffmpeg")) {
    fs::path mp4 = fs::path(webm).replace_extension(".mp4");
    _convert_video(webm, mp4, out);
    if (fs::exists(mp4)) {
      std::error_code ec;
      fs::remove(webm, ec);
      walkthrough = mp4;
    }
  }
  return walkthrough;
}

}  // namespace

// Fetches named script text, used here for the stitch and sections scripts.
std::string _recipe(const std::string& name) { return core::recipes::get(name); }

// Re-encodes to H.264 in yuv420p at CRF 23. -y overwrites an existing mp4 of the same name, and
// out and 300 are handed to _run.
void _convert_video(const fs::path& webm, const fs::path& mp4, const fs::path& out) {
  _run({"ffmpeg", "-loglevel", "error", "-y", "-i", webm.string(), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf",
        "23", mp4.string()},
       out, 300);
}

// Scrolls one viewport at a time and pastes each shot into one tall canvas; scale turns CSS pixels
// into image rows, e.g. 2 on the phone (1688 rows / 844). Trace at scale 1, view 900, height 2000:
// y=0 pastes rows 0–899 and y=900 pastes rows 900–1799. At y=1800 the page only reaches scrollY
// 1100, so skip drops 700 rows of the shot and the last 200 fill rows 1800–1999. y then becomes
// 2000 and the loop ends.
void _stitched_full(qov::browser::Page& page, const fs::path& path) {
  const double view = number(page.evaluate("window.innerHeight"));
  const double measured = number(page.evaluate("document.documentElement.scrollHeight"));
  const double total = std::min(measured, kMaxStitchCss);
  // Each shot goes to a sibling .part.png, e.g. desktop_full.part.png, which is read back and
  // removed at the end.
  fs::path part = fs::path(path).replace_extension(".part.png");
  std::optional<qov::png::Image> canvas;
  double y = 0;
  while (y < total && view > 0) {
    page.evaluate("window.scrollTo(0, " + text::number_text(y) + ")");
    // Lets the scroll settle before scrollY is read and the shot is taken.
    pause_ms(350);
    const double top = number(page.evaluate("window.scrollY"));
    page.screenshot(part);
    auto shot = qov::png::read(part);
    const double scale = shot.height / view;
    if (!canvas) {
      // The canvas size is fixed by the first shot: its width, and total times scale for the row
      // count.
      canvas = qov::png::Image::blank(shot.width, static_cast<int>(total * scale));
      page.evaluate(_recipe("delivery_stitch_js"));
    }
    const int skip = static_cast<int>((y - top) * scale);
    qov::png::paste_rows(*canvas, shot, skip, static_cast<int>(y * scale));
    // A page that will not scroll further adds no rows: the stitch ends there.
    if (top + view <= y) break;
    y = top + view;
  }
  std::error_code ec;
  fs::remove(part, ec);
  if (canvas) qov::png::write(path, *canvas);
  // Clears the inline visibility style of every element under body once stitching is over.
  page.evaluate("() => document.querySelectorAll('body *').forEach(e => e.style.visibility = '')");
}

// result starts with empty console_errors, broken_images and files arrays; sections appears only
// after the desktop pass.
Json _shoot(const std::string& url, const fs::path& out) {
  Json result = {{"url", url}, {"console_errors", Json::array()}, {"broken_images", Json::array()},
                 {"files", Json::array()}};
  // mu guards result, since both the console callback and the desktop block write into it.
  std::mutex mu;
  auto browser = qov::browser::Browser::launch();
  // size is a copy, so record_dir can be set per pass without touching the list capture_sizes
  // returns.
  for (auto size : capture_sizes()) {
    const std::string name = size.name;
    const fs::path videos = out / ("_video_" + name);
    size.context.record_dir = videos;
    {
      // The page lives only in this block and is closed before keep_walkthrough looks for its
      // film.
      auto page = browser->new_page(size.context);
      page->on_console([&](const qov::browser::ConsoleMessage& m) {
        if (m.kind != "error") return;
        std::lock_guard<std::mutex> lock(mu);
        result["console_errors"].push_back(text::first_chars(m.text, kConsoleChars));
      });
      page->goto_url(url, 60000ms);
      pause_ms(1200);
      page->screenshot(out / (name + "_first_screen.png"));
      const double height = number(page->evaluate("document.documentElement.scrollHeight"));
      // 91 steps from 0 to the height measured once, with 120 ms at each step, about 11 s in all.
      // For a height of 9000, each step moves 100 px.
      for (int i = 0; i <= 90; ++i) {
        page->evaluate("window.scrollTo(0, " + std::to_string(static_cast<int64_t>(height * i / 90)) + ")");
        pause_ms(120);
      }
      pause_ms(1500);
      auto frames = page->frames();
      // Frame 0 is skipped. Each other frame gets up to 10 s to load, and any error is ignored so
      // one slow frame does not stop the capture.
      for (size_t i = 1; i < frames.size(); ++i) {
        try {
          page->wait_frame_load(frames[i], 10000ms);
        } catch (const std::exception&) {
        }
      }
      pause_ms(2500);
      page->evaluate("window.scrollTo(0, 0)");
      pause_ms(1500);
      _stitched_full(*page, out / (name + "_full.png"));
      // Broken images and sections come only from the desktop pass; a broken-images result that is
      // not an array is stored as an empty array.
      if (name == "desktop") {
        Json broken = page->evaluate(kBrokenImages);
        Json sections = page->evaluate(_recipe("delivery_sections_js"));
        std::lock_guard<std::mutex> lock(mu);
        result["broken_images"] = broken.is_array() ? broken : Json::array();
        result["sections"] = sections;
      }
      page->close();
    }
    auto walkthrough = keep_walkthrough(out, videos, name);
    if (walkthrough) result["files"].push_back(walkthrough->string());
    std::error_code ec;
    // The video folder is removed whether or not a film was kept.
    fs::remove_all(videos, ec);
  }
  browser->close();
  // PNG paths are added after the browser closes, sorted by name. They include every .png in out,
  // not only the ones made here.
  for (const auto& png : sorted_matching(out, ".png")) result["files"].push_back(png.string());
  return result;
}

// Takes one screenshot per size after a 1.5 s wait, with no scrolling or checks. Returns the two
// paths in desktop-then-phone order.
std::vector<std::string> _shoot_live(const std::string& url, const fs::path& out) {
  std::vector<std::string> files;
  auto browser = qov::browser::Browser::launch();
  for (const auto& [name, context] : std::vector<std::pair<std::string, ContextOptions>>{
           {"live_desktop", ContextOptions{1440, 900, 1, false, false}},
           {"live_phone", ContextOptions{390, 844, 2, true, false}}}) {
    auto page = browser->new_page(context);
    page->goto_url(url, 60000ms);
    pause_ms(1500);
    fs::path file = out / (name + ".png");
    page->screenshot(file);
    files.push_back(file.string());
    page->close();
  }
  browser->close();
  return files;
}

}  // namespace core::assistant::deliver
