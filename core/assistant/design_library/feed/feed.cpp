/*
 * Reads the Discover feed settings from feed.json in the library's local folder and registers them
 * as the settings function of core.assistant.design_library.feed.
 */
#include "core/assistant/design_library/feed/feed.h"

#include "core/assistant/design_library/design_library.h"
#include "lib/fs.h"
#include "sdk/module.h"

namespace core::assistant::design_library::feed {

Json settings(const sdk::ModuleContext& ctx) {
  Json out = Json::object();
  if (auto text = qov::fs::read_file(local_dir(ctx) / "feed.json")) {
    Json stored = qov::parse_json(*text);
    if (stored.is_object()) out = std::move(stored);
  }
  auto allow = out.find("allow_user_updates");
  // Only a literal JSON true turns updates on; "yes", 1, or a missing or unreadable file all give
  // false.
  out["allow_user_updates"] = allow != out.end() && *allow == Json(true);
  return out;
}

sdk::Module module() {
  return {"core.assistant.design_library.feed", {sdk::def("settings", &settings)}, nullptr, nullptr};
}

}  // namespace core::assistant::design_library::feed
