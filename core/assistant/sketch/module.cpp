#include "core/assistant/sketch/sketch.h"
#include "sdk/module.h"

namespace core::assistant::sketch {

sdk::Module module() {
  return {"core.assistant.sketch",
          {sdk::def("platformer.read", &platformer::read, sdk::arg("s")),
           sdk::def("room_edit.reading", &room_edit::reading, sdk::arg("s"), sdk::arg("room"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::sketch
