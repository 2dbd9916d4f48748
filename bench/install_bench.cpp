// The action-RPG kit's install beside `cp -r` of the same art: an art folder of F files of S kilobytes in eight
// folders is installed into a fresh Godot project (sound off, no engine, so the rest of the call is small), and
// the same folders are copied with `cp -r --preserve=timestamps` into another. Each side runs three times, the
// page cache warm; the best of each is printed with their ratio (the goal: install within 1.5 times cp).
//
//   <bench build>/bin/qov_install_bench [F, default 4000] [S, default 64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  namespace kit = core::gamedev::action_rpg_pack;
  const int files = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int kb = argc > 2 ? std::atoi(argv[2]) : 64;
  qov::testing::TempDir dir("qov-install-bench");
  qov::testing::ScopedEnv blocks("QOV_BLOCKS_DIR", (fs::path(QOV_SOURCE_DIR) / "share/qov/gamedev/blocks").c_str());
  qov::testing::ScopedEnv no_engine("QOV_GODOT_BIN", nullptr);
  qov::testing::ScopedEnv path("PATH", dir.file("none").c_str());
  const fs::path art = dir.path() / "art";
  const std::string bytes(static_cast<size_t>(kb) * 1024, 'x');
  const char* folders[] = {"art_gpt", "art_rig", "art_rig_back", "art_rig_side",
                           "art_rig_imp", "art_rig_stag", "art_vfx", "room"};
  for (int i = 0; i < files; ++i) {
    const fs::path f = art / folders[i % 8] / ("f" + std::to_string(i) + ".png");
    fs::create_directories(f.parent_path());
    (void)qov::fs::write_file(f, bytes, 0644);
  }
  double best_install = 1e18, best_cp = 1e18;
  for (int round = 0; round < 3; ++round) {
    const fs::path godot = dir.path() / ("game" + std::to_string(round)) / "godot";
    fs::create_directories(godot);
    auto t0 = std::chrono::steady_clock::now();
    kit::install(godot, art, "Bench", "region", "", false, 0.62);
    best_install = std::min(best_install,
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    const fs::path copy = dir.path() / ("cp" + std::to_string(round));
    fs::create_directories(copy);
    qov::proc::Options o;
    o.argv = {"/bin/cp", "-r", "--preserve=timestamps"};
    for (const char* f : folders) o.argv.push_back((art / f).string());
    o.argv.push_back(copy.string());
    t0 = std::chrono::steady_clock::now();
    (void)qov::proc::run(o);
    best_cp = std::min(best_cp, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("install: %d files of %d KB: install %.0f ms, cp -r %.0f ms, ratio %.2f\n", files, kb, best_install,
              best_cp, best_install / best_cp);
  return 0;
}
