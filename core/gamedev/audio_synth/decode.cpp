#include <cstdlib>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "lib/py/errors.h"

namespace core::gamedev::audio_synth {

namespace stdfs = std::filesystem;

namespace {

double ffmpeg_timeout_seconds() {
  if (const char* set = std::getenv("QOV_FFMPEG_TIMEOUT"); set != nullptr && *set != '\0') {
    char* end = nullptr;
    const double v = std::strtod(set, &end);
    if (end != set && *end == '\0' && v > 0) return v;
  }
  return 300;
}

// A private temporary folder, removed with everything in it when the value goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string tmpl = (stdfs::temp_directory_path() / "qov-sound-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw py::OSError("cannot make a temporary folder: " + tmpl);
    path_ = tmpl;
  }
  ~ScratchFolder() { (void)qov::fs::remove_tree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

// The demuxers an upload may be read with: plain audio files, never playlists or lists of other files.
const char* const kAudioFormats = "wav,w64,mp3,flac,ogg,aiff,aac,mov,matroska,webm,wv,au,caf,amr";

}  // namespace

std::optional<Samples> decode(const std::string& bytes, const std::string& name, int channels) {
  ScratchFolder tmp;
  std::string upload = stdfs::path(name).filename().string();
  // An upload that would be the folder itself, its parent, or the decoder's output gets a name of its own.
  if (upload.empty() || upload == "." || upload == ".." || upload == "decoded.wav" ||
      upload.find('\0') != std::string::npos) {
    upload = "upload";
  }
  const stdfs::path in = tmp.path() / upload;
  const stdfs::path out = tmp.path() / "decoded.wav";
  if (auto w = qov::fs::write_file(in, bytes, 0600); !w.ok()) throw py::OSError(w.error().message());
  qov::proc::Options o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-format_whitelist", kAudioFormats, "-protocol_whitelist",
            "file", "-i", in.string(), "-t", "601", "-ac", std::to_string(channels), "-ar", std::to_string(SR),
            out.string()};
  o.timeout = std::chrono::milliseconds(static_cast<int64_t>(ffmpeg_timeout_seconds() * 1000));
  o.output_cap = 64 * 1024;
  auto ran = qov::proc::run(o);
  if (!ran.ok()) throw py::FileNotFoundError(ran.error().message());
  std::error_code ec;
  if (!ran.value().success() || !stdfs::exists(out, ec)) return std::nullopt;
  try {
    return read(out);
  } catch (const py::ValueError&) {
    throw;  // decoded at SR: only its length is refused
  } catch (const py::OSError&) {
    return std::nullopt;
  }
}

}  // namespace core::gamedev::audio_synth
