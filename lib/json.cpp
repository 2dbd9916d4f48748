#include "lib/json.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Builds the parsed value as Json::parse does, in linear time: the ordered record finds a key by a linear search,
// so a record of n keys built through it costs n * n / 2 comparisons. A record here appends each new key and keeps
// a hash index of its keys once it holds 16. A repeated key replaces the earlier value in its place, as Json::parse
// (and Python's json.loads) do. The open records and lists are the last entries of their parents, which do not grow
// while they are open, so the pointers on the stack stay valid.
class LinearBuilder {
 public:
  explicit LinearBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)) != nullptr; }
  bool string(Json::string_t& v) { return put(Json(std::move(v))) != nullptr; }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) {
    frames_.push_back({put(Json(Json::value_t::object)), {}, false});
    return true;
  }
  bool start_array(std::size_t) {
    frames_.push_back({put(Json(Json::value_t::array)), {}, false});
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    auto& fields = static_cast<Fields&>(f.value->get_ref<Json::object_t&>());
    if (!f.indexed && fields.size() >= 16) {
      for (std::size_t i = 0; i < fields.size(); ++i) f.index.emplace(fields[i].first, i);
      f.indexed = true;
    }
    if (f.indexed) {
      if (auto it = f.index.find(k); it != f.index.end()) {
        slot_ = &fields[it->second].second;
        return true;
      }
    } else {
      for (auto& field : fields) {
        if (field.first == k) {
          slot_ = &field.second;
          return true;
        }
      }
    }
    fields.emplace_back(std::move(k), Json());
    if (f.indexed) f.index.emplace(fields.back().first, fields.size() - 1);
    slot_ = &fields.back().second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  using Fields = std::vector<std::pair<const std::string, Json>>;  // what the ordered record is made of
  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;
    bool indexed;
  };

  Json* put(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* container = frames_.back().value;
    if (container->is_array()) {
      auto& items = container->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Json& root_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;  // where the value of the record's last key goes
};

// The parsed value, or a discarded one when `text` is not JSON.
Json parse_linear(std::string_view text) {
  Json out;
  LinearBuilder builder(out);
  if (!Json::sax_parse(text, &builder)) return Json(Json::value_t::discarded);
  return out;
}

}  // namespace

Json parse_json(std::string_view text, bool* too_deep) {
  const bool deep = json_depth(text) > kJsonMaxDepth;
  if (too_deep != nullptr) *too_deep = deep;
  if (deep) return Json(Json::value_t::discarded);
  return parse_linear(text);
}

Json parse_json_or_throw(std::string_view text) {
  const std::size_t depth = json_depth(text);
  if (depth > kJsonMaxDepth) throw Json::parse_error::create(101, 0, too_deep_message(depth), nullptr);
  Json out = parse_linear(text);
  if (out.is_discarded()) return Json::parse(text);  // throws the parser's own error for the text
  return out;
}

}  // namespace qov
