// The action-RPG kit's make_art against the fake image service answering every call after a fixed delay d: the
// fourteen calls run in five stages (seven at once, three, one, one, two), so the whole step takes about five d
// plus the trimming and cutting. Prints the time in d and the most calls the fake saw at once.
//
//   <bench build>/bin/qov_art_bench [d in milliseconds, default 1000]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/recipes/recipes.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/fake_images.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  namespace kit = core::gamedev::action_rpg_pack;
  const int d = argc > 1 ? std::atoi(argv[1]) : 1000;
  qov::testing::FakeImages images;
  images.delay(std::chrono::milliseconds(d));
  qov::testing::ScopedEnv base("OPENAI_BASE_URL", images.base_url());
  qov::testing::ScopedEnv key("OPENAI_API_KEY", "sk-bench");
  qov::testing::TempDir dir("qov-art-bench");
  sdk::Registry::instance().add("core.recipes", "get", [](const sdk::Args& args) {
    return qov::Json(core::recipes::get(args.positional.at(0).get<std::string>()));
  });
  (void)qov::testing::FakeImages::sprite_png();  // made before the clock starts
  (void)qov::testing::FakeImages::sheet_png();
  const auto ctx = sdk::standalone_context("core.gamedev.action_rpg_pack", dir.path() / "home");
  const qov::Json plan = kit::plan(qov::Json::object(), std::nullopt, 1, nullptr);
  const auto start = std::chrono::steady_clock::now();
  const qov::Json cost = kit::make_art(ctx, dir.path() / "art", plan, true, nullptr);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("make_art: %zu calls, d = %d ms, %.0f ms = %.2f d, at most %d calls in flight\n",
              cost["steps"].size(), d, ms, ms / d, images.max_in_flight());
  return 0;
}
