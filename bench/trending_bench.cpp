// qov_trending_bench <page file>: the refresher's scrape of the weekly trending CSS page (its article blocks, each
// block's repository path and description, the description cleaned), printing the best time of five runs in
// milliseconds and the links it found as JSON. bench/trending_vs_python.sh compares it with python3's re.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/best_of.h"
#include "core/assistant/design_library/update/update.h"
#include "lib/py/str.h"

using qov_bench::best_ms;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qov_trending_bench <page file>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  qov::Json links;
  const double ms = best_ms([&] {
    links = core::assistant::design_library::update::trending_links(py::decode_utf8(bytes, py::Errors::Replace),
                                                                    "https://github.com");
  });
  std::printf("%.3f\t%s\n", ms, links.dump().c_str());
  return 0;
}
