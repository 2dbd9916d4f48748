/*
 * Every reader goes through member, which returns a shared static null for a missing key or a
 * non-object, so each one decides from the type of that one value.
 */
#include "cmd/loose.h"

#include <cmath>

#include "lib/go/fmt.h"

namespace qov::cmd::loose {

const Json& member(const Json& obj, std::string_view key) {
  static const Json kNull = nullptr;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? kNull : *it;
}

std::string text(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return go::Sprintf("%v", v);
}

std::optional<double> number(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  if (!v.is_number()) return std::nullopt;
  // get<double> also converts integer members, so 5 gives 5.0.
  return v.get<double>();
}

int64_t whole(const Json& obj, std::string_view key, int64_t fallback) {
  auto n = number(obj, key);
  // NaN and infinities fall back; otherwise the value is cut toward zero, so 3.9 gives 3 and -3.9
  // gives -3.
  if (!n || !std::isfinite(*n)) return fallback;
  const double t = std::trunc(*n);
  // Values at or past ±9.2e18 fall back, which keeps the cast below inside int64's range, since
  // that range ends near 9.22e18.
  if (t >= 9.2e18 || t <= -9.2e18) return fallback;
  return static_cast<int64_t>(t);
}

bool yes(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  return v.is_boolean() && v.get<bool>();
}

std::vector<Json> objects(const Json& obj, std::string_view key) {
  std::vector<Json> out;
  const Json& v = member(obj, key);
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

std::vector<std::string> texts(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json& v = member(obj, key);
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace qov::cmd::loose
