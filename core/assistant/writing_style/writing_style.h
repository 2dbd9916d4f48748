// core.assistant.writing_style — how the words of a product Qov builds are written: the rules every build brief
// gives the agent, one item per line (each after the first begins with "- ").
#pragma once

#include <string_view>

namespace sdk {
struct Module;
}

namespace core::assistant::writing_style {

inline constexpr std::string_view RULES =
    "Writing: plain, specific words that the business itself would use; short sentences; no filler or hype "
    "(\"seamless\", \"unlock\", \"elevate\", \"cutting-edge\", \"world-class\").\n"
    "- Headings say what the reader gets, in sentence case.\n"
    "- Buttons say what happens next (\"Book a table\", not \"Submit\").\n"
    "- Facts, prices, names, addresses and numbers only where the user gave them; otherwise a clearly marked "
    "placeholder that the owner replaces.\n"
    "- No emoji in the product's own text unless the user asked for them.";

sdk::Module module();

}  // namespace core::assistant::writing_style
