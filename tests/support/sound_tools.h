// The outside sound tools as tests use them: a program's merged output, and ffmpeg's loudness of a file.
#pragma once

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/process.h"
#include "lib/py/re.h"

namespace qov::testing {

// What the program printed (standard output and error together), or "cannot run: ..." when it did not start.
inline std::string tool_output(std::vector<std::string> argv) {
  qov::proc::Options o;
  o.argv = std::move(argv);
  o.stderr_to = qov::proc::Redirect::to_stdout();
  o.timeout = std::chrono::seconds(120);
  auto got = qov::proc::run(o);
  return got.ok() ? got.value().out : "cannot run: " + got.error().message();
}

// ffmpeg's integrated loudness (LUFS) and sample peak (dBFS) of a file; NaN when ffmpeg gave none.
inline std::pair<double, double> ffmpeg_loudness(const std::filesystem::path& file) {
  const std::string out = tool_output(
      {"ffmpeg", "-hide_banner", "-nostats", "-i", file.string(), "-af", "ebur128=peak=sample", "-f", "null", "-"});
  const auto i = py::re::findall(R"(I:\s+(-?[0-9.]+) LUFS)", out);
  const auto p = py::re::findall(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)", out);
  if (i.empty() || p.empty()) return {NAN, NAN};
  return {std::stod(i.back()), p.back() == "-inf" ? -INFINITY : std::stod(p.back())};
}

}  // namespace qov::testing
