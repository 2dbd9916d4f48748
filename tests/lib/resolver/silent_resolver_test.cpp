// Name look-ups that never answer. This program puts its own getaddrinfo in front of the C library's: a look-up of
// kSilentName blocks (as a resolver whose name server never answers does) until the program releases it; every
// other name goes to the real resolver. Calls with a time-out must end at it all the same.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cmd/update.h"
#include "lib/fs.h"
#include "lib/go/time.h"
#include "lib/http.h"
#include "lib/json_fwd.h"
#include "lib/version.h"
#include "tests/internal/config/temp_home.h"

using namespace std::chrono_literals;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;

namespace {

constexpr char kSilentName[] = "silent-resolver.test";

// Never destroyed: a look-up thread that libcurl left behind may still wait on them while the program exits.
struct Silence {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> lookups{0};
};
Silence& silence() {
  static Silence* s = new Silence;
  return *s;
}

// Holds the look-ups of kSilentName for one test and lets them go when it ends, pass or fail.
struct ReleaseAtEnd {
  ReleaseAtEnd() {
    std::lock_guard lock(silence().mu);
    silence().released = false;
  }
  ~ReleaseAtEnd() {
    std::lock_guard lock(silence().mu);
    silence().released = true;
    silence().cv.notify_all();
  }
};

// No proxy may stand between the call and the look-up.
struct NoProxy {
  ScopedEnv a{"http_proxy", nullptr}, b{"https_proxy", nullptr}, c{"HTTPS_PROXY", nullptr},
      d{"ALL_PROXY", nullptr}, e{"all_proxy", nullptr};
};

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (node != nullptr && std::strcmp(node, kSilentName) == 0) {
    Silence& s = silence();
    s.lookups.fetch_add(1);
    std::unique_lock lock(s.mu);
    s.cv.wait_for(lock, 20s, [&s] { return s.released; });
    return EAI_AGAIN;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}

TEST(SilentResolver, ACallEndsAtItsTimeOut) {
  ReleaseAtEnd release;
  NoProxy no_proxy;
  const int before = silence().lookups.load();
  qov::http::Request req;
  req.url = std::string("https://") + kSilentName + "/latest.txt";
  req.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = qov::http::send_direct(req);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_GT(silence().lookups.load(), before) << "the look-up did not reach the silent resolver";
  // The resolver holds the name for 20 s; the call gives up at its own 300 ms (with room for a busy machine).
  EXPECT_LT(took, 8s);
}

TEST(SilentResolver, TheUpdateNoticeWaitsItsTwoSecondsAndCountsTheLook) {
  ReleaseAtEnd release;
  NoProxy no_proxy;
  TempHome home;
  ScopedEnv base("QOV_DOWNLOAD_BASE", std::string("https://") + kSilentName);
  ScopedEnv on("QOV_NO_UPDATE_CHECK", nullptr);
  auto saved_exe = qov::cmd::currentExeFunc;
  qov::cmd::currentExeFunc = [&home]() -> qov::Result<std::string> { return home.file("qov"); };
  struct Restore {
    decltype(saved_exe)& saved;
    ~Restore() { qov::cmd::currentExeFunc = saved; }
  } restore{saved_exe};

  // Last looked two days ago, when 98.0.0 was the newest.
  auto old = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - 48h);
  home.write("update_check.json", qov::Json{{"checked_at", go::FormatRFC3339Nano(old)}, {"latest", "98.0.0"}}.dump());
  const std::string notice = std::string("qov 98.0.0 is out (you have ") + qov::kVersion + "). /update installs it.";

  const int before = silence().lookups.load();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qov::cmd::updateNotice(), notice);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(silence().lookups.load(), before + 1);
  EXPECT_LT(took, 8s);

  // The failed look is today's look: the known answer is kept, and the site is not asked again today.
  auto stored = qov::Json::parse(*qov::fs::read_file(home.file("update_check.json")));
  EXPECT_EQ(stored["latest"], "98.0.0");
  auto at = go::ParseRFC3339(stored["checked_at"].get<std::string>());
  ASSERT_TRUE(at.ok());
  EXPECT_LT(std::chrono::system_clock::now() - at->instant, 1h);
  EXPECT_EQ(qov::cmd::updateNotice(), notice);
  EXPECT_EQ(silence().lookups.load(), before + 1);
}
