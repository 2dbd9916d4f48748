// core.assistant.design_library.feed — the settings of the library's published feed on this machine.
//
// The settings live in `feed.json` in the library's local folder, a record the owner edits; a missing or unreadable
// file gives the defaults. `allow_user_updates` (off by default) lets this machine write new library items itself
// rather than only receive them from the feed.
#pragma once

#include "lib/json.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::design_library::feed {

using qov::Json;

// The feed settings: the members of feed.json, with `allow_user_updates` always present as true or false (false
// unless the file sets it to true).
Json settings(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::assistant::design_library::feed
