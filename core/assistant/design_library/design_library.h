// core.assistant.design_library — the Discover library of design and animation examples on this machine.
//
// Every item is a JSON record with at least `id`, `name` and `kind` (one of KINDS), usually with `summary`, `when`,
// `fits`, `tags`, `preview_html` and `recipes` (platform key to code). This machine's own layer lives in the
// folder `local_dir()` (<runtime home>/data/design_library): `items/<id>.json` holds one item each; `verified.json`,
// `candidates/`, `thumbs/` and `updates.json` belong to the refresher and the checks. The whole library is read
// once and kept (`_load`); whoever writes an item clears that cache (`_load_cache_clear`).
//
// The checks live in core.assistant.design_library.verify, the feed settings in core.assistant.design_library.feed,
// the refresher in core.assistant.design_library.update.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::design_library {

using qov::Json;

// The item kinds, in order.
const std::vector<std::string>& KINDS();

// The folder of this machine's layer: <runtime home>/data/design_library (not made here).
std::filesystem::path local_dir(const sdk::ModuleContext& ctx);

// The whole library, item id to item, read once per folder and kept until _load_cache_clear. Items come from
// `items/*.json` in file-name order; a file that does not read as a record with text `id`, `name` and `kind` is
// left out. Never fails for a missing folder.
std::shared_ptr<const Json> _load(const sdk::ModuleContext& ctx);
// Forgets what _load kept, so that the next read sees the files as they are now.
void _load_cache_clear();
// A copy of the library as _load holds it: item id to item.
Json _all(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::assistant::design_library
