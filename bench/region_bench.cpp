// The action-RPG kit's make_region against the fake image service answering every call after a fixed delay d: R
// rooms painted by a pool of three, so the step takes about ceil(R / 3) d plus the adoption and the plates. Prints
// the time in d and the most calls the fake saw at once (three when R is three or more).
//
//   <bench build>/bin/qov_region_bench [R, default 7] [d in milliseconds, default 1000]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "sdk/module_context.h"
#include "tests/support/fake_images.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  namespace kit = core::gamedev::action_rpg_pack;
  const int rooms = argc > 1 ? std::atoi(argv[1]) : 7;
  const int d = argc > 2 ? std::atoi(argv[2]) : 1000;
  qov::testing::FakeImages images;
  images.delay(std::chrono::milliseconds(d));
  qov::testing::ScopedEnv base("OPENAI_BASE_URL", images.base_url());
  qov::testing::ScopedEnv key("OPENAI_API_KEY", "sk-bench");
  qov::testing::TempDir dir("qov-region-bench");
  (void)qov::testing::FakeImages::sheet_png();  // made before the clock starts
  const auto ctx = sdk::standalone_context("core.gamedev.action_rpg_pack", dir.path() / "home");
  qov::Json settings = qov::Json::array();
  for (int i = 0; i < rooms; ++i) settings.push_back("room " + std::to_string(i + 1));
  const qov::Json plan = {{"room_settings", settings}, {"style", "soft gouache"}, {"rooms", rooms}, {"seed", 1}};
  const auto start = std::chrono::steady_clock::now();
  const qov::Json report = kit::make_region(ctx, dir.path() / "art", plan, true, "region", nullptr);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("make_region: %zu rooms, d = %d ms, %.0f ms = %.2f d (ceil(R/3) = %d), at most %d calls in flight\n",
              report["rooms"].size(), d, ms, ms / d, (rooms + 2) / 3, images.max_in_flight());
  return 0;
}
