// The simulator smoke test against recording stand-ins for xcrun and PlistBuddy: the commands sent, the device
// chosen, and the crash-report search.
#include <utime.h>

#include <chrono>

#include "lib/py/str.h"
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

// These are simulator identifiers used in the listings; the smoke summary names a device by the
// part before its first dash, such as 11111111.
const char* const kIpad = "11111111-2222-3333-4444-555555555555";
const char* const kPhone = "A1B2C3D4-0000-0000-0000-000000000001";

// Returns wall-clock seconds since the epoch, the same scale as file modification times, so
// reports can be aged relative to a launch moment.
double now_s() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sets both the access time and the modification time to t, with the fractional part in
// microseconds; for example, t = 100.25 gives tv_sec 100 and tv_usec 250000.
void set_mtime(const fs::path& file, double t) {
  struct timeval times[2];
  for (auto& tv : times) {
    tv.tv_sec = static_cast<time_t>(t);
    tv.tv_usec = static_cast<suseconds_t>((t - static_cast<double>(tv.tv_sec)) * 1e6);
  }
  ::utimes(file.c_str(), times);
}

// HOME points into the test root, where the crash-report search looks, and QOV_PLISTBUDDY selects
// a fake PlistBuddy that prints "fooapp" as the bundle identifier unless a test replaces it.
class Smoke : public GateTest {
 protected:
  Smoke() : home_("HOME", root_.file("home")), plist_("QOV_PLISTBUDDY", tools_.dir() + "/PlistBuddy") {
    tools_.add("PlistBuddy", 0, "fooapp\n");
  }
  // Builds the layout the smoke test looks for: Foo.app under the Debug-iphonesimulator products
  // in DerivedData.
  fs::path project_with_app() {
    const fs::path d = dir();
    fs::create_directories(d / "DerivedData/Build/Products/Debug-iphonesimulator/Foo.app");
    return d;
  }
  fs::path app_of(const fs::path& d) { return d / "DerivedData/Build/Products/Debug-iphonesimulator/Foo.app"; }
  // xcrun answering the listing with `listing` and every other simctl command with `others`.
  void xcrun(const std::string& listing, const std::string& others = "exit 0") {
    // The fake xcrun replays the listing file line by line when its second argument is list, then
    // exits 0; for any other command it runs others.
    write_file(fs::path(root_.path()) / "listing.txt", listing);
    tools_.add_script("xcrun", "if [ \"$2\" = list ]; then while IFS= read -r l; do echo \"$l\"; done < '" +
                                   root_.file("listing.txt") + "'; exit 0; fi\n" + others);
  }
  // The iPad is booted and the iPhone is shut down, so the booted iPad is used without a boot
  // command.
  std::string listing() const {
    return std::string("== Devices ==\n-- iOS 17.2 --\n    iPhone 15 (") + kPhone +
           ") (Shutdown)\n    iPad Air (" + kIpad + ") (Booted)\n";
  }
  FakeTools tools_;
  ScopedEnv home_;
  ScopedEnv plist_;
};

// Without a simulator .app, the result passes as skipped and no tool is called; a dSYM folder or a
// Mac build does not count as a built app.
TEST_F(Smoke, NothingRunsWithoutABuiltApp) {
  xcrun(listing());
  const fs::path d = dir();
  VerifyResult r = runtime_smoke(d, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.project_type, "ios");
  EXPECT_EQ(r.command, "runtime_smoke");
  EXPECT_EQ(r.duration_s, 0.0);
  EXPECT_EQ(r.skipped_reason, "no built .app (deep build must run first)");
  fs::create_directories(d / "DerivedData/Build/Products/Debug-iphonesimulator/Foo.dSYM");
  fs::create_directories(d / "DerivedData/Build/Products/Debug/Mac.app");
  EXPECT_EQ(runtime_smoke(d, 0).skipped_reason, "no built .app (deep build must run first)");
  EXPECT_TRUE(tools_.calls("xcrun").empty());
  EXPECT_TRUE(tools_.calls("PlistBuddy").empty());

  // With xcrun removed, a project without an app still reports the missing app, so the app is
  // looked for before xcrun.
  tools_.remove("xcrun");
  EXPECT_EQ(runtime_smoke(d, 0).skipped_reason, "no built .app (deep build must run first)");
  r = runtime_smoke(project_with_app(), 0);
  EXPECT_EQ(r.skipped_reason, "xcrun not available");
  EXPECT_EQ(r.duration_s, 0.0);
}

TEST_F(Smoke, SkipsWhenTheAppOrADeviceCannotBeHad) {
  const fs::path d = project_with_app();
  xcrun(listing());
  // When PlistBuddy fails, or prints an empty line, there is no identifier; the result still
  // passes, and its duration is above zero because tools ran.
  tools_.add("PlistBuddy", 1, "Print: Entry, \":CFBundleIdentifier\", Does Not Exist");
  VerifyResult r = runtime_smoke(d, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.skipped_reason, "could not read CFBundleIdentifier");
  EXPECT_GT(r.duration_s, 0.0);
  tools_.add("PlistBuddy", 0, "\n");
  EXPECT_EQ(runtime_smoke(d, 0).skipped_reason, "could not read CFBundleIdentifier");

  // An identifier that simctl would read as an option is never launched.
  tools_.add("PlistBuddy", 0, "--help\n");
  EXPECT_EQ(runtime_smoke(d, 0).skipped_reason, "bundle identifier is not a plain identifier");

  tools_.add("PlistBuddy", 0, "fooapp\n");
  // The listing holds only an iPad that is not booted, so no simulator is picked, and the only
  // xcrun calls made are listings.
  xcrun(std::string("-- iOS 17 --\n    iPad Pro (") + kIpad + ") (Shutdown)\n");
  EXPECT_EQ(runtime_smoke(d, 0).skipped_reason, "no available iOS simulator");
  for (const auto& call : tools_.calls("xcrun")) EXPECT_TRUE(py::startswith(call, "simctl list")) << call;
}

TEST_F(Smoke, CleanRunOnTheBootedDevice) {
  const fs::path d = project_with_app();
  xcrun(listing());
  // With a wait of 0.5 the run lasts at least that long, and the calls follow this order: list,
  // bootstatus, install, launch.
  VerifyResult r = runtime_smoke(d, 0.5);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_tail, "launched fooapp on sim 11111111 \u2014 alive 0s, no crash");
  EXPECT_EQ(r.stderr_summary, "");
  EXPECT_EQ(r.skipped_reason, std::nullopt);
  EXPECT_GE(r.duration_s, 0.5);
  EXPECT_EQ(tools_.calls("PlistBuddy"),
            std::vector<std::string>{"-c Print :CFBundleIdentifier " + (app_of(d) / "Info.plist").string()});
  EXPECT_EQ(tools_.calls("xcrun"),
            (std::vector<std::string>{"simctl list devices available", std::string("simctl bootstatus ") + kIpad + " -b",
                                      std::string("simctl install ") + kIpad + " " + app_of(d).string(),
                                      std::string("simctl launch ") + kIpad + " fooapp"}));

  // No booted device: the last iPhone is booted first.
  xcrun(std::string("-- iOS 16 --\n    iPhone 8 (") + kIpad + ") (Shutdown)\n-- iOS 17 --\n    iPhone 15 (" + kPhone +
        ") (Shutdown)\n");
  // Removing xcrun.log empties the recorded calls, so the calls checked below are this run's only.
  tools_.remove("xcrun.log");
  // Both iPhones are shut down, so the later one listed (under iOS 17) is booted, and bootstatus
  // waits on it.
  r = runtime_smoke(d, 0);
  EXPECT_EQ(r.stdout_tail, "launched fooapp on sim A1B2C3D4 \u2014 alive 0s, no crash");
  const auto calls = tools_.calls("xcrun");
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[1], std::string("simctl boot ") + kPhone);
  EXPECT_EQ(calls[2], std::string("simctl bootstatus ") + kPhone + " -b");
}

TEST_F(Smoke, InstallAndLaunchFailures) {
  const fs::path d = project_with_app();
  xcrun(listing(), "if [ \"$2\" = install ]; then printf 'Invalid bundle' >&2; exit 1; fi");
  VerifyResult r = runtime_smoke(d, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_summary, "simctl install failed: Invalid bundle");

  // The output is 499 zeros followed by a 7; the summary keeps its first 300 characters, all
  // zeros.
  xcrun(listing(), "if [ \"$2\" = install ]; then printf '%0500d' 7; exit 1; fi");
  r = runtime_smoke(d, 0);
  EXPECT_EQ(r.stderr_summary, "simctl install failed: " + std::string(299, '0') + "0");

  // The launch failure keeps the trailing line feed from echo, and its message says the app won't
  // start.
  xcrun(listing(), "if [ \"$2\" = launch ]; then echo 'FBSOpenApplicationErrorDomain' >&2; exit 4; fi");
  r = runtime_smoke(d, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_summary, "simctl launch failed (app won't start): FBSOpenApplicationErrorDomain\n");
}

// The fake launch writes a report into HOME's DiagnosticReports; finding it fails the run and
// names the file.
TEST_F(Smoke, CrashReportAfterTheLaunch) {
  const fs::path d = project_with_app();
  const fs::path reports = root_.path() / "home/Library/Logs/DiagnosticReports";
  fs::create_directories(reports);
  xcrun(listing(), "if [ \"$2\" = launch ]; then echo crash > '" + (reports / "Foo-2025-01-01-120000.ips").string() +
                       "'; fi");
  VerifyResult r = runtime_smoke(d, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_summary, "RUNTIME CRASH on launch (fooapp): crash report Foo-2025-01-01-120000.ips");
}

TEST_F(Smoke, FreshCrashSearch) {
  const fs::path a = dir("a"), b = dir("b");
  const double launch = now_s();
  auto report = [&](const fs::path& folder, const std::string& name, const std::string& text, double age) {
    write_file(folder / name, text);
    set_mtime(folder / name, launch - age);
  };
  const std::vector<std::string> dirs = {a.string(), b.string(), (root_.path() / "missing").string()};

  // None of these is returned: a report 2 s older than the launch, a .txt file, an .ips in a
  // subfolder, and a .crash that mentions Foo only after 1500 other characters; a folder that does
  // not exist is tolerated.
  report(a, "Foo-old.ips", "", 2.0);
  report(a, "notes.txt", "Foo", 0.0);
  fs::create_directories(a / "sub");
  report(a / "sub", "Foo.ips", "", 0.0);
  report(b, "late.crash", std::string(1500, 'x') + "Foo", 0.0);
  EXPECT_EQ(_find_fresh_crash(dirs, "Foo", launch), std::nullopt);

  // Its name lacks Foo, but the fresh report's content names the process, and the match ignores
  // case (FOO against Foo).
  report(b, "crash-1.ips", "Process: FOO [123]\n", 0.0);
  EXPECT_EQ(_find_fresh_crash(dirs, "Foo", launch), "crash-1.ips");
  // A report 0.5 s before the launch still counts as fresh, unlike the one 2 s before; this report
  // sits in the first folder and its name contains Foo, and it is returned instead of crash-1.ips.
  report(a, "Foo-2025-01-01-120000.ips", "", 0.5);
  EXPECT_EQ(_find_fresh_crash(dirs, "Foo", launch), "Foo-2025-01-01-120000.ips");
}

TEST(PickSimulator, Choices) {
  const std::string p1 = "A1B2C3D4-0000-0000-0000-000000000001", p2 = "A1B2C3D4-0000-0000-0000-000000000002";
  const std::string pad = "11111111-2222-3333-4444-555555555555";
  using Pick = std::optional<std::pair<std::string, bool>>;
  // The result is the device id and whether it is booted. Only iPhones are picked; of two booted
  // devices the later wins; when none is booted the last shut-down iPhone is picked; Shutting Down
  // and Creating states are passed over; a short id or an unindented line matches nothing; text
  // after the state is tolerated.
  const std::vector<std::pair<std::string, Pick>> cases = {
      {"", std::nullopt},
      {"    iPad (" + pad + ") (Shutdown)\n", std::nullopt},
      {"    iPhone 15 (" + p1 + ") (Booted)\n    iPad (" + pad + ") (Booted)\n", Pick({pad, true})},
      {"-- iOS 16 --\n    iPhone 8 (" + p1 + ") (Shutdown)\n-- iOS 17 --\n    iPhone 15 (" + p2 + ") (Shutdown)\n",
       Pick({p2, false})},
      {"    iPhone 15 (" + p1 + ") (Shutting Down)\n    iPhone 14 (" + p2 + ") (Shutdown)\n", Pick({p2, false})},
      {"    iPhone 15 (" + p1.substr(1) + ") (Booted)\n", std::nullopt},
      {"iPhone 15 (" + p1 + ") (Booted)\n", std::nullopt},  // a device line starts with white space
      {"    iPhone 15 Pro (" + p1 + ") (Creating)\n    iPhone SE (" + p2 + ") (Shutdown) extra\n", Pick({p2, false})},
  };
  for (const auto& [listing, expected] : cases) EXPECT_EQ(_pick_simulator(listing), expected) << listing;
}

}  // namespace
}  // namespace core::edit_gate::testing
