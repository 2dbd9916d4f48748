/*
 * Asks python3 once for sys.executable, through a static initialised on the first call, and strips
 * the trailing newline from the answer.
 */
#include "tests/support/python.h"

#include <chrono>

#include "lib/process.h"

namespace qov::testing {

const std::string& python3_path() {
  static const std::string path = [] {
    qov::proc::Options o;
    o.argv = {"python3", "-c", "import sys; print(sys.executable)"};
    o.timeout = std::chrono::seconds(60);
    auto r = qov::proc::run(o);
    std::string out = r.ok() && r->success() ? r->out : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // A failed, timed-out or empty answer falls back to the bare name.
    return out.empty() ? std::string("python3") : out;
  }();
  return path;
}

}  // namespace qov::testing
