// core.assistant.deliver_web_game — a web game delivered as a site is: found and built, served on 127.0.0.1 and
// photographed and filmed in a headless Chromium. It declares no checklist of its own.
#include "core/assistant/deliver/deliver.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::assistant::deliver_web_game {

namespace fs = std::filesystem;
using qov::Json;

namespace {

// Builds, serves and photographs the game; unlike the site road there is no checklist, tour,
// database, secrets or payments check.
Json deliver_game(const fs::path& cwd, const fs::path& outputs) {
  namespace d = core::assistant::deliver;
  const fs::path out = outputs / "delivery";
  fs::create_directories(out);
  const d::FoundSite site = d::find_site(cwd);
  // The whole build log goes into detail, not a trimmed tail.
  if (site.kind == "error") {
    return Json{{"vertical", "web_game"}, {"ok", false}, {"stage", "build"}, {"detail", site.log},
                {"files", Json::array()}};
  }
  Json capture;
  {
    // The server lives only for this block, so it stops before the result is assembled.
    auto served = d::_serve(site);
    try {
      capture = d::_shoot(served->url(), out);
    } catch (const std::exception& e) {
      const auto* p = dynamic_cast<const py::Exception*>(&e);
      // A py::Exception is described; any other gives its bare what() text.
      return Json{{"vertical", "web_game"}, {"ok", false}, {"stage", "run"},
                  {"detail", p != nullptr ? py::describe(*p) : std::string(e.what())}, {"files", Json::array()},
                  {"root", site.root}};
    }
  }
  // A capture without broken_images reads as an empty list, so ok is true.
  const bool ok = capture.value("broken_images", Json::array()).empty();
  Json res{{"vertical", "web_game"}, {"ok", ok}, {"stage", "done"}, {"root", site.root}};
  // Each capture key is copied, and one named like vertical, ok, stage or root replaces the value
  // set above.
  for (auto it = capture.begin(); it != capture.end(); ++it) res[it.key()] = it.value();
  // With 3 broken pictures this reads "3 picture(s) of the game do not load".
  if (!ok) res["detail"] = std::to_string(capture["broken_images"].size()) + " picture(s) of the game do not load";
  return res;
}

}  // namespace

sdk::Module module() {
  return {"core.assistant.deliver_web_game",
          {sdk::def("deliver",
                    [](const fs::path& cwd, const fs::path& outputs, const Json& deploy, const Json& publish,
                       const Json& steps) {
                      (void)deploy, (void)publish, (void)steps;
                      // deploy, publish and steps are accepted but never used.
                      return deliver_game(cwd, outputs);
                    },
                    sdk::arg("cwd"), sdk::arg("outputs"), sdk::arg("deploy") = nullptr, sdk::arg("publish") = nullptr,
                    sdk::kw_only(), sdk::arg("steps") = nullptr)},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::deliver_web_game
