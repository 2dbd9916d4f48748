/*
 * Implements the route table with its own path splitting and "{name}" / "{name:path}" parameter
 * parsing, plus RequestContext's lookups of path and query parameters. add checks a route before
 * storing it. match picks the stored route with the most literal segments for a method and path.
 * openapi writes an OpenAPI 3.1.0 document by hand from each route's path, parameters, bodies and
 * permission, adding shared Problem and Error schemas and the clientKey and bearer security
 * schemes.
 */
#include "host/routes.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "host/problems.h"
#include "lib/ascii.h"

namespace host {

namespace {

// Expects a leading '/' and skips the first character whatever it is. Examples: "/a/b" gives
// ["a","b"], "/" gives [""], and "/a/" gives ["a",""]. A trailing slash therefore adds an empty
// segment, so "/a/" does not match the pattern "/a".
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;  // skip the leading "/"
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Needs at least one character between the braces, so "{}" counts as a literal segment.
bool is_param(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

// "{id}" -> "id"; "{rest:path}" -> "rest" and sets *rest.
std::string param_name(const std::string& seg, bool* rest) {
  // For "{rest:path}", inner is "rest:path" and the text after the colon is "path", so rest is
  // true and the name is "rest". For "{id:int}" the name is "id" and rest is false.
  std::string inner = seg.substr(1, seg.size() - 2);
  auto colon = inner.find(':');
  *rest = colon != std::string::npos && inner.substr(colon + 1) == "path";
  return colon == std::string::npos ? inner : inner.substr(0, colon);
}

// The number of literal segments matched, or -1 when the route does not match.
int match_route(const Route& route, const std::vector<std::string>& segs, std::map<std::string, std::string>* out) {
  std::vector<std::string> pat = split_path(route.path);
  int literal = 0;
  std::map<std::string, std::string> params;
  for (size_t i = 0; i < pat.size(); ++i) {
    if (is_param(pat[i])) {
      bool rest = false;
      std::string name = param_name(pat[i], &rest);
      // Example: the pattern /files/{rest:path} against /files/a/b%20c gives rest="a/b c" with 1
      // literal. Against /files/ the segments are ["files",""], so rest is the empty string and
      // the route still matches.
      if (rest) {
        if (i >= segs.size()) return -1;
        std::string joined;
        for (size_t k = i; k < segs.size(); ++k) {
          if (k > i) joined += '/';
          joined += segs[k];
        }
        params[name] = http::percent_decode(joined);
        *out = std::move(params);
        return literal;
      }
      if (i >= segs.size() || segs[i].empty()) return -1;
      params[name] = http::percent_decode(segs[i]);
      continue;
    }
    // Literal segments are compared before percent-decoding, so "%61" does not match a literal
    // "a".
    if (i >= segs.size() || pat[i] != segs[i]) return -1;
    ++literal;
  }
  // Rejects request paths that have more segments than the pattern.
  if (pat.size() != segs.size()) return -1;
  *out = std::move(params);
  return literal;
}

const std::set<std::string>& methods() {
  static const std::set<std::string> m = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  return m;
}

std::string lower(std::string_view s) { return qov::ascii::lower(s); }

}  // namespace

// An absent parameter and an empty one both return "".
std::string RequestContext::path_param(const std::string& name) const {
  auto it = path_params.find(name);
  return it == path_params.end() ? std::string() : it->second;
}

// The fallback is returned only when the key is absent, not when its value is empty.
std::string RequestContext::query_param(const std::string& name, const std::string& fallback) const {
  auto it = query.find(name);
  return it == query.end() ? fallback : it->second;
}

// Every check runs before push_back, so a route that throws is never stored.
void Routes::add(Route route) {
  if (methods().count(route.method) == 0) throw std::invalid_argument("unknown method: " + route.method);
  if (route.path.empty() || route.path.front() != '/') {
    throw std::invalid_argument("a route path starts with '/': " + route.path);
  }
  const auto& perms = permission_classes();
  if (std::find(perms.begin(), perms.end(), route.permission) == perms.end()) {
    throw std::invalid_argument("route " + route.method + " " + route.path + " has no valid permission class: '" +
                                route.permission + "'");
  }
  if (!route.handler) throw std::invalid_argument("route " + route.method + " " + route.path + " has no handler");
  if (route.operation_id.empty()) {
    throw std::invalid_argument("route " + route.method + " " + route.path + " has no operation id");
  }
  for (const auto& r : routes_) {
    if (r.method == route.method && r.path == route.path) {
      throw std::invalid_argument("route " + route.method + " " + route.path + " is declared twice");
    }
    if (r.operation_id == route.operation_id) {
      throw std::invalid_argument("operation id " + route.operation_id + " is declared twice");
    }
  }
  routes_.push_back(std::move(route));
}

Routes::Match Routes::match(const std::string& method, const std::string& path) const {
  Match m;
  if (path.empty() || path.front() != '/') return m;
  std::vector<std::string> segs = split_path(path);
  int best = -1;
  // HEAD is served by the GET route of the same path.
  std::string want = method == "HEAD" ? "GET" : method;
  for (const auto& r : routes_) {
    std::map<std::string, std::string> params;
    int score = match_route(r, segs, &params);
    if (score < 0) continue;
    // A route that fits the path under another method only sets other_method, which is cleared
    // again below when some route does fit.
    if (r.method != want && r.method != method) {
      m.other_method = true;
      continue;
    }
    // Strict comparison keeps the earlier route on a tie in literal count.
    if (score > best) {
      best = score;
      m.route = &r;
      m.params = std::move(params);
    }
  }
  if (m.route != nullptr) m.other_method = false;
  return m;
}

qov::Json Routes::openapi(const std::string& title, const std::string& version) const {
  qov::Json paths = qov::Json::object();
  for (const auto& r : routes_) {
    // The document writes "{rest:path}" as "{rest}".
    std::string doc_path;
    std::vector<std::string> path_names;
    // Example: "/files/{rest:path}" becomes "/files/{rest}" in the document, with path_names
    // ["rest"].
    for (const auto& seg : split_path(r.path)) {
      doc_path += '/';
      if (is_param(seg)) {
        bool rest = false;
        std::string name = param_name(seg, &rest);
        path_names.push_back(name);
        doc_path += "{" + name + "}";
      } else {
        doc_path += seg;
      }
    }
    qov::Json params = qov::Json::array();
    std::set<std::string> declared;
    // Declared parameters come first. A path parameter is always marked required, whatever its
    // required field says.
    for (const auto& p : r.params) {
      declared.insert(p.in + ":" + p.name);
      qov::Json param{{"name", p.name},
                      {"in", p.in},
                      {"required", p.in == "path" ? true : p.required},
                      {"schema", {{"type", p.type}}}};
      if (!p.description.empty()) param["description"] = p.description;
      params.push_back(std::move(param));
    }
    // A path parameter the route did not declare still gets a required string entry, so every
    // "{name}" in the document path is described.
    for (const auto& name : path_names) {
      if (declared.count("path:" + name) != 0) continue;
      params.push_back({{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
    }
    // Routes with an empty tag are grouped under "host".
    qov::Json op{{"operationId", r.operation_id}, {"tags", qov::Json::array({r.tag.empty() ? "host" : r.tag})}};
    if (!r.summary.empty()) op["summary"] = r.summary;
    if (!params.empty()) op["parameters"] = std::move(params);
    // A request body appears, marked required, only when the route gives a schema.
    if (!r.request_body.is_null()) {
      op["requestBody"] = {{"required", true}, {"content", {{"application/json", {{"schema", r.request_body}}}}}};
    }
    qov::Json ok{{"description", "Success"}};
    if (!r.response.is_null()) ok["content"] = {{"application/json", {{"schema", r.response}}}};
    // Every operation gets a 200 answer, with a schema only when the route has one, and a default
    // error answer that refers to the shared Error schema.
    op["responses"] = {{"200", ok},
                       {"default",
                        {{"description", "An error, with a problem the client can show"},
                         {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}}}};
    // An empty security array states, per OpenAPI, that the operation needs no credentials.
    op["security"] = r.needs_client_key ? qov::Json::array({{{"clientKey", qov::Json::array()}}})
                                        : qov::Json::array();
    op["x-qov-permission"] = r.permission;
    // The operation is stored under its document path and the lowercased method, as OpenAPI path
    // items expect.
    paths[doc_path][lower(r.method)] = std::move(op);
  }
  qov::Json text{{"type", "string"}};
  // A Problem has five text fields, all required. Error needs only detail, and problem is
  // optional.
  qov::Json problem_schema{
      {"type", "object"},
      {"properties", {{"kind", text}, {"title", text}, {"hint", text}, {"action", text}, {"detail", text}}},
      {"required", qov::Json::array({"kind", "title", "hint", "action", "detail"})}};
  return qov::Json{
      {"openapi", "3.1.0"},
      {"info", {{"title", title}, {"version", version}}},
      {"paths", std::move(paths)},
      {"components",
       {{"schemas",
         {{"Problem", problem_schema},
          {"Error",
           {{"type", "object"},
            {"properties", {{"detail", qov::Json::object()}, {"problem", {{"$ref", "#/components/schemas/Problem"}}}}},
            {"required", qov::Json::array({"detail"})}}}}},
        {"securitySchemes",
         {{"clientKey", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-Qov-Client"}}},
          {"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}}};
}

}  // namespace host
