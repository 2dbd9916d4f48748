// How a game's scripts move its hero, read statically.
#include <gtest/gtest.h>

#include "core/gamedev/hero_animation/hero_animation.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::hero_animation {
namespace {

using qov::Json;
using qov::testing::TempDir;

TEST(HeroAnimation, ReadsHowTheHeroMoves) {
  // An empty game reports zero scripts and all three flags false.
  TempDir game{"qov-game"};
  EXPECT_EQ(motion_of(game.path()), (Json{{"scripts", 0}, {"publishes_player", false}, {"moves_by_velocity", false},
                                          {"resets_body", false}}));
  // This one script publishes its player, sets a velocity and updates the body, so all three flags
  // are expected to turn true.
  game.write("src/main.js",
             "window.qovGame = { scene: 'play', player: hero };\n"
             "function update() { hero.body.updateFromGameObject(); hero.setVelocityX(160); }\n");
  // Files under `node_modules` are not counted; the count stays at 1 despite two `.js` files.
  game.write("node_modules/phaser/x.js", "");
  EXPECT_EQ(motion_of(game.path()), (Json{{"scripts", 1}, {"publishes_player", true}, {"moves_by_velocity", true},
                                          {"resets_body", true}}));
}

}  // namespace
}  // namespace core::gamedev::hero_animation
