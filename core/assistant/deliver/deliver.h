// core.assistant.deliver — proof that a built website works: find where the site lives in the project folder,
// build it when it is an npm project, serve it on 127.0.0.1, and photograph and film it in a headless Chromium.
//
// Every call blocks its caller's thread; each capture owns its browser and children and stops them on every way
// out. Fixed pauses go through qov::browser::pause_ms, which tests shorten.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
template <class T>
class Record;
}  // namespace sdk

namespace qov::browser {
class Page;
}

namespace core::assistant::deliver {

// Where the built site is and how it is served. kind: "static", "next" or "error".
struct FoundSite {
  std::string kind;
  std::string root;
  std::string log;
};
const sdk::Record<FoundSite>& record_of(const FoundSite*);
void to_json(qov::Json& j, const FoundSite& v);
void from_json(const qov::Json& j, FoundSite& v);

// A TCP port on 127.0.0.1 that was free a moment ago.
int _free_port();

// Runs `cmd` (program first, no shell) in `cwd` with the environment scrubbed of keys and no standard input.
// Returns the exit code and the last 4000 characters of standard output followed by standard error; a program
// that cannot start or runs past `timeout` seconds gives code 1 and a line saying so (a time-out stops the whole
// process group).
std::pair<int, std::string> _run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd,
                                 int64_t timeout = 600);

// Finds the site in the project folder `cwd`, building it first when it is an npm project.
FoundSite find_site(const std::filesystem::path& cwd);

// A served site for the life of the object: python3's static server bound to 127.0.0.1, or the project's own
// Next.js start script told to bind 127.0.0.1. The server runs in its own process group, which is stopped when
// the object goes.
class Served {
 public:
  explicit Served(const FoundSite& site);
  ~Served();
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  // "http://127.0.0.1:<port>/"
  const std::string& url() const { return url_; }
  // Whether the server accepted a connection before the tries ran out.
  bool ready() const { return ready_; }
  int pid() const { return pid_; }

 private:
  std::string url_;
  int pid_ = -1;
  bool ready_ = false;
};
std::unique_ptr<Served> _serve(const FoundSite& site);

// Page capture: first screens, stitched full pages and walkthrough films at desktop and phone size.
qov::Json _shoot(const std::string& url, const std::filesystem::path& out);
// Writes the full page of `page` (loaded and at its top) as one PNG at `path`, stitched from viewport shots.
void _stitched_full(qov::browser::Page& page, const std::filesystem::path& path);
// Converts a ".webm" film to H.264 (yuv420p) with ffmpeg found on PATH; the caller looks for the ".mp4".
void _convert_video(const std::filesystem::path& webm, const std::filesystem::path& mp4,
                    const std::filesystem::path& out);
// First screens of a published address at desktop and phone size: live_desktop.png, live_phone.png in `out`.
std::vector<std::string> _shoot_live(const std::string& url, const std::filesystem::path& out);

// Form check: a test value moved inside a field's own min and max (kind "number", "time" or "date"); the booking
// day date fields get (a week from today by the module's clock, on the local calendar, a Tuesday rather than a
// Monday); whether a site's rows hold a test value.
std::string _within(const std::string& kind, const std::string& value, const std::optional<std::string>& lo,
                    const std::optional<std::string>& hi);
std::string _visit_day(const sdk::ModuleContext& ctx);
bool _has_test_row(const qov::Json& tables);

// The page script that tells a field no person could reach (a function of one element).
extern const char* const _UNREACHABLE;
// Fills and sends the first visible form of the open page; nothing when there is none or it has no submit control.
std::optional<qov::Json> _send_form(const sdk::ModuleContext& ctx, qov::browser::Page& page,
                                    const std::filesystem::path& out, int n);
// Visits every place the site's menu leads to, opens an accordion or tab, sends up to three forms, films it all
// and asks the site's database whether a form's row arrived.
qov::Json _tour(const sdk::ModuleContext& ctx, const std::string& url, const std::filesystem::path& out,
                const std::filesystem::path& root);

// A page script of the recipe store, read at every use.
std::string _recipe(const std::string& name);

sdk::Module module();

}  // namespace core::assistant::deliver
