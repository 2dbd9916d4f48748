/*
 * Implements the path filling, the AnObject reader and the two non-template send paths that every
 * typed operation in operation.h ends in.
 */
#include "internal/api/operation.h"

namespace qov::api {

namespace detail {

// For example, "/a/{}/b/{}" with only {"3"} gives "/a/3/b/{}": once the parts run out, each later
// "{}" is copied as it stands.
std::string fill_path(std::string_view format, const std::vector<std::string>& parts) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < parts.size()) {
      out += parts[next++];
      // This skips the '}' that was just matched, so the pair is replaced as one unit.
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace detail

Result<Json> AnObject::read(Json answer) const {
  if (answer.is_null()) return Json::object();
  if (answer.is_object()) return answer;
  return go::json::detail::top_level_error(answer, "map[string]interface {}");
}

// A GET's answer is still decoded into a value that is then thrown away. Any other request without
// a body goes to Del, whatever its method.
Status Send(const Client& c, const Request& r) {
  if (r.method == "GET") {
    Json ignored;
    return c.Get(r.path, ignored);
  }
  if (!r.body) return c.Del(r.path);
  return c.DoJSON(r.method, r.path, r.body, nullptr);
}

Result<Json> SendRead(const Client& c, const Request& r) {
  Json answer;
  Status s;
  if (r.method == "GET") {
    s = c.Get(r.path, answer);
  } else if (r.body) {
    s = c.DoJSON(r.method, r.path, r.body, &answer);
  } else {
    // No request is made in this case; the error names the method and path.
    return Error(r.method + " " + r.path + " without a body reads no answer");
  }
  if (!s) return s.error();
  return answer;
}

}  // namespace qov::api
