// Typed server operations: one function per operation of the local server's HTTP API, grouped by resource in
// internal/api/<resource>.h/.cpp (projects, agents, skills, workers, ...). Each one makes one request through a
// Client and reads the answer into a record declared with go::json::Record (lib/go/json.h):
//
//   Result<std::vector<Skill>> ListSkills(const Client& c, std::string_view role) {
//     std::string path = "/skills";
//     if (!role.empty()) path += "?role=" + QueryEscape(role);
//     return Send(c, Request::Get(path), ListOf(kSkill));
//   }
//   Result<Skill> GetSkill(const Client& c, int64_t id) {
//     return Send(c, Request::Get(PathOf("/skills/{}", id)), Into(kSkill));
//   }
//   Result<Skill> CreateSkill(const Client& c, std::string_view name, std::string_view role) {
//     Body body;
//     body.put("name", name).put("is_global", true).put_nonempty("role", role);
//     return Send(c, Request::Post("/skills", body), Into(kSkill));
//   }
//   Status DeleteSkill(const Client& c, int64_t id) { return Send(c, Request::Delete(PathOf("/skills/{}", id))); }
//   Status OllamaStart(const Client& c) { return Send(c, Request::Post("/ollama/start")); }  // body: null
//
// Send without a reader leaves the answer unread (only its status counts; a GET's answer is still decoded). Readers: Into(record) for one record,
// ListOf(record) for a list (JSON null is an empty list), AnyValue() for any JSON value, AnObject() for an answer
// that must be a JSON object (or null). Failures are the Client's: a Problem for an error answer or a known
// transport failure, the JSON decoder's error for a 2xx answer that does not decode.
//
// PathOf fills each "{}" with the next argument: integers in decimal, texts path-escaped, so an id can never add
// a segment or a query to the path ("a/b" is one segment, a%2Fb). An id of "." or ".." would still name another
// route: the Client refuses any path with such a segment before sending. Query values go through QueryEscape.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/api/client.h"
#include "lib/error.h"
#include "lib/go/json.h"
#include "lib/json_fwd.h"

namespace qov::api {

// One request: the method, the path (with its query) after the client's base, and the JSON body if any.
struct Request {
  std::string method;
  std::string path;
  std::optional<Json> body;  // nothing: no body at all (GET, a plain DELETE); a value, null included, is sent

  static Request Get(std::string path) { return {"GET", std::move(path), std::nullopt}; }
  // Without a body the JSON literal null is sent, as the server expects of a POST without fields.
  static Request Post(std::string path, Json body = nullptr) { return {"POST", std::move(path), std::move(body)}; }
  static Request Put(std::string path, Json body = nullptr) { return {"PUT", std::move(path), std::move(body)}; }
  static Request Delete(std::string path) { return {"DELETE", std::move(path), std::nullopt}; }
  // A DELETE that carries a JSON body ({"model": ...}).
  static Request Delete(std::string path, Json body) { return {"DELETE", std::move(path), std::move(body)}; }
};

// The JSON object of a request body, built member by member.
class Body {
 public:
  Body() = default;
  Body& put(std::string key, Json value) {
    json_[std::move(key)] = std::move(value);
    return *this;
  }
  // Only a text that is not empty is sent.
  Body& put_nonempty(std::string key, std::string_view text) {
    if (!text.empty()) json_[std::move(key)] = std::string(text);
    return *this;
  }
  Body& put_if(bool send, std::string key, Json value) {
    if (send) json_[std::move(key)] = std::move(value);
    return *this;
  }
  const Json& json() const { return json_; }
  operator Json() const { return json_; }  // NOLINT: a Body is passed where a request takes its JSON

 private:
  Json json_ = Json::object();
};

// ---- paths ---------------------------------------------------------------------------------------------------

namespace detail {
std::string fill_path(std::string_view format, const std::vector<std::string>& parts);

template <class T>
std::string path_part(const T& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return std::to_string(v);
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "PathOf takes integers and texts");
    return PathEscape(std::string_view(v));
  }
}
}  // namespace detail

// "/projects/{}/checkpoints/{}/restore" with 3 and "a/b" gives "/projects/3/checkpoints/a%2Fb/restore". A "{}"
// without an argument stays as it is; arguments without a "{}" are dropped.
template <class... A>
std::string PathOf(std::string_view format, const A&... args) {
  return detail::fill_path(format, {detail::path_part(args)...});
}

// ---- readers of answers ----------------------------------------------------------------------------------------

template <class T>
struct Into {
  const go::json::Record<T>& record;
  Result<T> read(const Json& answer) const { return record.Decode(answer); }
};
template <class T>
Into(const go::json::Record<T>&) -> Into<T>;

template <class T>
struct ListOf {
  const go::json::Record<T>& record;
  Result<std::vector<T>> read(const Json& answer) const { return record.DecodeList(answer); }
};
template <class T>
ListOf(const go::json::Record<T>&) -> ListOf<T>;

// The decoded answer is handed over, not copied: a large answer is held once.
struct AnyValue {
  Result<Json> read(Json answer) const { return answer; }
};

// An answer that must be a JSON object; null reads as an empty object. Anything else fails as Go's decoding into
// a map does ("json: cannot unmarshal array into Go value of type map[string]interface {}").
struct AnObject {
  Result<Json> read(Json answer) const;
};

// ---- sending -----------------------------------------------------------------------------------------------------

// Makes the request; the answer is not read. The status decides.
Status Send(const Client& c, const Request& r);
// Makes the request and reads its answer (the first JSON value of the body). A plain DELETE reads no answer: use a
// DELETE with a body, or Send without a reader.
Result<Json> SendRead(const Client& c, const Request& r);

template <class Reader>
auto Send(const Client& c, const Request& r, const Reader& reader) -> decltype(reader.read(std::declval<Json>())) {
  auto answer = SendRead(c, r);
  if (!answer) return answer.error();
  return reader.read(std::move(*answer));
}

}  // namespace qov::api
