#include "core/assistant/agents_screen/agents_screen.h"
#include "sdk/module.h"

namespace core::assistant::agents_screen {

namespace {

// The rows as the app would get them: {"running", "recent"}. `svc` is the assistant service the rows came from; the
// labels need nothing of it.
Json dress_call(const Json& svc, Json running, Json recent) {
  (void)svc;
  dress(running, recent);
  return Json{{"running", running}, {"recent", recent}};
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  return {"core.assistant.agents_screen",
          {sdk::def("dress", &dress_call, arg("svc"), arg("running"), arg("recent"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::agents_screen
