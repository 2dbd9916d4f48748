/*
 * Exposes record as "core.gamedev.game_video"; seconds, user_args and scene are keyword-only.
 */
#include "core/gamedev/game_video/game_video.h"
#include "sdk/module.h"

namespace core::gamedev::game_video {

sdk::Module module() {
  using sdk::arg;
  return {"core.gamedev.game_video",
          {sdk::def("record", &record, arg("project"), arg("outputs"), sdk::kw_only(), arg("seconds"),
                    arg("user_args") = qov::Json::array(), arg("scene") = nullptr)},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::game_video
