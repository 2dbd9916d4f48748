// A headless Chromium driven over its DevTools protocol (--remote-debugging-pipe: commands on fd 3, answers on
// fd 4, one NUL-terminated JSON message each), behind the few operations that page capture needs.
//
// The browser runs in its own process group with a fresh profile folder and no debugging port; it keeps its
// sandbox unless this process runs as root (logged). Destroying the Browser stops the whole group and removes the
// profile, on every path out.
//
// Every call blocks the caller's thread. Failures throw py::RuntimeError; a wait that runs out of time throws
// py::TimeoutError.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace qov::browser {

// The one place fixed pauses of page capture go through. Tests shorten them with set_wait_scale (0 makes every
// pause return at once); the scale is shared by the whole process.
void pause_ms(double ms);
void set_wait_scale(double scale);
double wait_scale();

struct ContextOptions {
  int width = 1440;
  int height = 900;
  double scale = 1;
  bool mobile = false;
  bool touch = false;
  // When set, the page's screen is recorded into a ".webm" file in this folder (made when missing) at
  // record_width x record_height (the viewport when 0); the file is finished when the page closes. Needs ffmpeg.
  std::filesystem::path record_dir{};
  int record_width = 0;
  int record_height = 0;
};

struct ConsoleMessage {
  std::string kind;  // "error", "warning", "log", ...
  std::string text;
};

class Browser;

// One browser context holding one page (a fresh cookie jar each).
class Page {
 public:
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Called on the browser's reader thread for every console message: console calls, uncaught exceptions and the
  // browser's own errors such as failed loads ("Failed to load resource: ..."), which come as kind "error".
  void on_console(std::function<void(const ConsoleMessage&)> callback);

  // Holds every request the page makes (its navigations, redirects and loads) until `judge` has seen the address:
  // a non-empty answer (the reason) fails the request as blocked, an empty one lets it go on. Set it before
  // navigating. The judge runs on the browser's reader thread: it must not call the page.
  void on_request(std::function<std::string(const std::string& url)> judge);

  // Loads `url` and waits until the main frame has loaded and the network has been quiet for half a second.
  void goto_url(const std::string& url, std::chrono::milliseconds timeout);

  // A text that is a function ("() => ...", "function ...") is called with no argument; any other text is
  // evaluated as an expression. The result comes back as JSON (undefined as null); a thrown error is a
  // py::RuntimeError carrying the page's message.
  Json evaluate(const std::string& script);

  // The viewport as a PNG file at `path` (its pixels are CSS pixels x the scale).
  void screenshot(const std::filesystem::path& path);

  // The page's frames, main frame first, as frame ids.
  std::vector<std::string> frames();
  // Waits until the frame has no load in progress.
  void wait_frame_load(const std::string& frame_id, std::chrono::milliseconds timeout);

  // Element operations on the first element matching a CSS selector; each waits for the element to be present
  // and visible at most `timeout`.
  void wait_for_selector(const std::string& selector, std::chrono::milliseconds timeout);
  void click(const std::string& selector, std::chrono::milliseconds timeout);
  void fill(const std::string& selector, const std::string& value, std::chrono::milliseconds timeout);
  void scroll_into_view(const std::string& selector, std::chrono::milliseconds timeout);
  // Focuses the element and types `text` one character at a time, `delay` apart.
  void type(const std::string& selector, const std::string& text, std::chrono::milliseconds delay,
            std::chrono::milliseconds timeout);
  // Ticks a checkbox (a click when it is not ticked); fails when it is still not ticked afterwards.
  void check(const std::string& selector, std::chrono::milliseconds timeout);
  // Selects the option with that value in a list.
  void select_option(const std::string& selector, const std::string& value, std::chrono::milliseconds timeout);
  // The page's current address.
  std::string url();

  // Closes the context; a recording is finished into its folder. Called by the destructor when not called.
  void close();

 private:
  friend class Browser;
  struct State;
  explicit Page(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class Browser {
 public:
  // Starts Chromium (found on PATH as "chromium", or QOV_CHROMIUM). Throws py::RuntimeError when it cannot start.
  static std::unique_ptr<Browser> launch();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  std::unique_ptr<Page> new_page(const ContextOptions& options);
  // Stops the browser's process group and removes its profile; the destructor calls it.
  void close();
  // The process group of the browser (for tests), 0 once closed.
  int process_group() const;

  struct Impl;

 private:
  explicit Browser(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qov::browser
