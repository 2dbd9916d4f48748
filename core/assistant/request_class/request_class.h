// core.assistant.request_class — what a server operation costs the user, as a short note for the chat model.
//
// The tool catalog appends `free_note` to every tool's description. Most operations need no note; the ones that
// only estimate, measure or rehearse a paid job say so, so that the model does not hold back from asking for a
// quote before it spends anything.
#pragma once

#include <string>

namespace sdk {
struct Module;
}

namespace core::assistant::request_class {

// The note for the operation `method` `path` (method in any letter case, path as the API's template): empty
// text, or a text that starts with one blank and is appended to the description as it is.
std::string free_note(const std::string& method, const std::string& path);

sdk::Module module();

}  // namespace core::assistant::request_class
