// core.assistant.design_library.verify — the checks an item of the design library must pass.
//
// `verify` renders each item's preview in headless Chromium, sandboxed: the page is loaded from its own text (no
// origin, so no file access), every request it makes beyond that is refused (no network), and a content policy
// allows only the page's inline scripts and styles and data: images, fonts and media. The preview passes when it
// loads, raises no error and shows something; its screenshot is kept as `<folder>/<id>.png`.
//
// Not checked here: the SwiftUI recipe's type-check and the GDScript recipe's parse need Swift and Godot 4, which
// this system's machines do not have.
#pragma once

#include <string>
#include <utility>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::design_library::verify {

using qov::Json;

// Item id to that item's checks: {"preview": true/false, "notes": {check name: reason}} (notes empty when all
// passed). `items` is a list of records with a text `id`; thumbnails go to `folder` (made when missing). TypeError
// for anything else.
Json verify(const Json& items, const std::string& folder);
// The quick shape check of one item: (true, "") or (false, the first reason it fails).
std::pair<bool, std::string> check_light(const Json& item);
// Whether a checks record counts as passed: a record whose `preview` is true and none of whose true/false results
// is false.
bool passed(const Json& checks);

// The preview as the browser gets it: the content policy placed at the start of its head.
std::string sandboxed(const std::string& html);

sdk::Module module();

}  // namespace core::assistant::design_library::verify
