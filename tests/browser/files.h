// Fixture files, films and PATHs for the delivery tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/process.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

inline void put(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// What ffprobe says of a film's first video stream: "codec,width,height,pixel format\n" (or its error).
inline std::string film_facts(const std::filesystem::path& film) {
  qov::proc::Options o;
  o.argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
            "stream=codec_name,width,height,pix_fmt", "-of", "csv=p=0", film.string()};
  auto r = qov::proc::run(o);
  return r ? r->out : r.error().message();
}

// A folder holding a link to every program of /usr/bin but `missing`: a PATH without that program.
class BinWithout {
 public:
  explicit BinWithout(const std::string& missing) {
    for (const auto& e : std::filesystem::directory_iterator("/usr/bin")) {
      const std::string name = e.path().filename().string();
      if (name != missing) std::filesystem::create_symlink(e.path(), dir_ / name);
    }
  }
  const std::string& path() const { return dir_.dir(); }

 private:
  TempDir dir_{"qov-bin"};
};

}  // namespace qov::testing
