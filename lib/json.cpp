#include "lib/json.h"

#include <cstring>
#include <string>

namespace qov {

std::size_t json_depth(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t depth = 0, deepest = 0;
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '"':
        // Skip the string: to the next quote that no backslash escapes.
        while (p < end) {
          const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
          if (hit == nullptr) return deepest;  // unterminated: the parse refuses it
          const char* q = static_cast<const char*>(hit);
          std::size_t backslashes = 0;
          for (const char* b = q; b > p && b[-1] == '\\'; --b) ++backslashes;
          p = q + 1;
          if (backslashes % 2 == 0) break;
        }
        break;
      case '\0':
        return deepest;  // where Json::parse ends the input too
      default:
        break;
    }
  }
  return deepest;
}

namespace {

std::string too_deep_message(std::size_t depth) {
  return "syntax error while parsing value - nesting of " + std::to_string(depth) + " levels is deeper than the " +
         std::to_string(kJsonMaxDepth) + " levels allowed";
}

}  // namespace

Json parse_json(std::string_view text, bool* too_deep) {
  const bool deep = json_depth(text) > kJsonMaxDepth;
  if (too_deep != nullptr) *too_deep = deep;
  if (deep) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

Json parse_json_or_throw(std::string_view text) {
  const std::size_t depth = json_depth(text);
  if (depth > kJsonMaxDepth) throw Json::parse_error::create(101, 0, too_deep_message(depth), nullptr);
  return Json::parse(text);
}

}  // namespace qov
