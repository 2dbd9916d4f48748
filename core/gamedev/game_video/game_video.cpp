/*
 * Films a Godot project. record checks the widths and the seconds, deletes every target film, and
 * runs the engine through game_launch with --write-movie into an AVI beside the first film. encode
 * then runs ffmpeg once per width into a ".part.mp4" sibling, which is renamed onto the film. The
 * AVI is removed at the end whether or not encoding worked, and widths that failed are left out of
 * the result.
 */
#include "core/gamedev/game_video/game_video.h"

#include <unistd.h>

#include <cmath>
#include <system_error>

#include "core/gamedev/game_launch/game_launch.h"
#include "lib/log.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"

namespace core::gamedev::game_video {

namespace fs = std::filesystem;
using qov::Json;

namespace {

const qov::log::Logger& log() {
  static const qov::log::Logger& l = qov::log::get("qov.game_video");
  return l;
}

int width_of(const std::string& key) {
  std::size_t used = 0;
  int w = 0;
  try {
    w = std::stoi(key, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole key must be consumed by stoi, so "720" gives 720, while "720p" is rejected because
  // used stops at 3.
  if (used == 0 || used != key.size() || w < 16 || w > 7680) {
    throw py::ValueError("a film's size is its width, a whole number from 16 to 7680, not '" + key + "'");
  }
  return w;
}

// ffmpeg's H.264 MP4 of the engine's movie at `width` (height kept in proportion, even), into `film`. False when
// ffmpeg failed; FileNotFoundError when it cannot be started.
bool encode(const fs::path& movie, int width, const fs::path& film, double seconds) {
  const fs::path part = film.parent_path() / (film.filename().string() + ".part.mp4");
  qov::proc::Options o;
  // The audio map "0:a:0?" is optional, so a silent movie still encodes. The "-2" height keeps the
  // aspect ratio and rounds to an even number.
  o.argv = {"ffmpeg", "-y", "-nostdin", "-v", "error", "-i", movie.string(), "-map", "0:v:0", "-map", "0:a:0?",
            "-vf", "scale=" + std::to_string(width) + ":-2", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4",
            part.string()};
  o.scrub_secrets = true;
  o.output_cap = 64 * 1024;
  // The time-out is 120 s plus 6 s per second of film, so a 60-second film gets 480 s.
  o.timeout = std::chrono::seconds(120 + static_cast<long long>(seconds * 6));
  auto r = qov::proc::run(o);
  if (!r.ok()) throw py::FileNotFoundError("ffmpeg cannot be started: " + r.error().message());
  std::error_code ec;
  // A zero exit that leaves no part file also counts as failure, and any partial file is removed.
  if (!r->success() || !fs::is_regular_file(part, ec)) {
    log().warning("ffmpeg could not make " + film.string() + ": " + py::strip(r->err));
    fs::remove(part, ec);
    return false;
  }
  // A failed rename also reports failure, leaving the film absent.
  fs::rename(part, film, ec);
  return !ec;
}

}  // namespace

Json record(const fs::path& project, const Json& outputs, double seconds, const std::vector<std::string>& user_args,
            const std::optional<std::string>& scene) {
  if (!outputs.is_object()) throw py::TypeError("outputs must be a dict of film width to path");
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 3600) {
    throw py::ValueError("a film lasts more than 0 and at most 3600 seconds");
  }
  std::vector<std::pair<int, fs::path>> films;
  for (const auto& [key, path] : outputs.items()) {
    if (!path.is_string()) throw py::TypeError("a film's path must be text");
    films.emplace_back(width_of(key), fs::path(path.get<std::string>()));
  }
  std::error_code ec;
  for (const auto& [w, film] : films) fs::remove(film, ec);
  if (films.empty()) return Json::object();

  // The engine's movie goes beside the first film and is removed once encoded.
  const fs::path movie = films[0].second.parent_path() / (films[0].second.stem().string() + ".movie.avi");
  fs::remove(movie, ec);
  // The engine stops after this many frames at 30 a second, for example 10.5 s giving 315 frames.
  const long long frames = std::llround(seconds * FPS);
  std::vector<std::string> args = {"godot", "--path", project.string()};
  if (scene && !scene->empty()) args.push_back(*scene);
  for (const std::string& a : {std::string("--write-movie"), movie.string(), std::string("--fixed-fps"),
                               std::to_string(FPS), std::string("--quit-after"), std::to_string(frames),
                               std::string("--")}) {
    args.push_back(a);
  }
  args.insert(args.end(), user_args.begin(), user_args.end());
  // A movie renders at least as slowly as it plays; the time-out leaves room for a slow machine.
  game_launch::run(args, game_launch::TEST, true, 300.0 + seconds * 10, true);

  Json made = Json::object();
  if (fs::is_regular_file(movie, ec)) {
    for (const auto& [w, film] : films) {
      if (encode(movie, w, film, seconds)) made[std::to_string(w)] = film.string();
    }
  } else {
    log().warning("the engine wrote no movie for " + project.string());
  }
  fs::remove(movie, ec);
  return made;
}

}  // namespace core::gamedev::game_video
