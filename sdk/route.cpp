/*
 * Supplies what host routes share: the permission classes, the splitting of a route path into
 * segments, the recognition of "{name}" and "{name:path}" parameters, routes that answer 501
 * not_ready_yet, and the accessors of a request's path and query parameters. openapi_document
 * turns a route list into an OpenAPI 3.1 document. It walks each path through route_segments and
 * route_parameter, merges the declared parameters with the undeclared path ones, and points every
 * error response at Problem and Error schemas with the same shape as the bodies in sdk/problems.h.
 */
#include "sdk/route.h"

#include <algorithm>
#include <set>

#include "sdk/problems.h"
#include "lib/ascii.h"

namespace sdk {

namespace {

std::string lower(std::string_view s) { return qov::ascii::lower(s); }

}  // namespace

const std::vector<std::string>& permission_classes() {
  static const std::vector<std::string> classes = {"read", "write", "spend", "outward", "destructive", "deny"};
  return classes;
}

// The first character is skipped unchecked. "/a/{id}" gives ["a", "{id}"], "/" gives [""], "/a/"
// gives ["a", ""], and an empty path gives no segments.
std::vector<std::string> route_segments(const std::string& path) {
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

// Needs braces around at least one character, so "{}" and "{x" are refused. "{rest:path}" gives
// name "rest" with rest true, and "{id:int}" gives "id" with rest false. The outputs are written
// only when it returns true.
bool route_parameter(const std::string& seg, std::string* name, bool* rest) {
  if (seg.size() <= 2 || seg.front() != '{' || seg.back() != '}') return false;
  std::string inner = seg.substr(1, seg.size() - 2);
  auto colon = inner.find(':');
  *rest = colon != std::string::npos && inner.substr(colon + 1) == "path";
  *name = colon == std::string::npos ? inner : inner.substr(0, colon);
  return true;
}

Answer not_ready(const std::string& needs) { return Answer(501, not_ready_body(needs)); }

Route not_ready_route(std::string method, std::string path, std::string operation_id, std::string tag,
                      std::string permission, std::string summary, std::string needs) {
  return Route(std::move(method), std::move(path), std::move(operation_id), std::move(tag), std::move(permission),
               std::move(summary), [needs = std::move(needs)](RequestContext&) { return not_ready(needs); });
}

// A missing parameter gives an empty string, which looks the same as a parameter given empty.
std::string RequestContext::path_param(const std::string& name) const {
  auto it = path_params.find(name);
  return it == path_params.end() ? std::string() : it->second;
}

std::string RequestContext::query_param(const std::string& name, const std::string& fallback) const {
  auto it = query.find(name);
  return it == query.end() ? fallback : it->second;
}

qov::Json openapi_document(const std::vector<const Route*>& routes, const std::string& title,
                           const std::string& version) {
  qov::Json paths = qov::Json::object();
  for (const Route* route : routes) {
    const Route& r = *route;
    // The document writes "{rest:path}" as "{rest}".
    std::string doc_path;
    std::vector<std::string> path_names;
    for (const auto& seg : route_segments(r.path)) {
      doc_path += '/';
      std::string name;
      bool rest = false;
      if (route_parameter(seg, &name, &rest)) {
        path_names.push_back(name);
        doc_path += "{" + name + "}";
      } else {
        doc_path += seg;
      }
    }
    qov::Json params = qov::Json::array();
    // Keys combine location and name, so a query parameter "id" does not stand in for the path
    // parameter "id".
    std::set<std::string> declared;
    for (const auto& p : r.params) {
      declared.insert(p.in + ":" + p.name);
      qov::Json param{{"name", p.name},
                      {"in", p.in},
                      {"required", p.in == "path" ? true : p.required},
                      {"schema", {{"type", p.type}}}};
      if (!p.description.empty()) param["description"] = p.description;
      params.push_back(std::move(param));
    }
    // Path segments the route did not declare are still listed, as required strings.
    for (const auto& name : path_names) {
      if (declared.count("path:" + name) != 0) continue;
      params.push_back({{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
    }
    // A route without a tag is grouped under "host".
    qov::Json op{{"operationId", r.operation_id}, {"tags", qov::Json::array({r.tag.empty() ? "host" : r.tag})}};
    if (!r.summary.empty()) op["summary"] = r.summary;
    if (!params.empty()) op["parameters"] = std::move(params);
    if (!r.request_body.is_null()) {
      op["requestBody"] = {{"required", true}, {"content", {{"application/json", {{"schema", r.request_body}}}}}};
    }
    qov::Json ok{{"description", "Success"}};
    if (!r.response.is_null()) ok["content"] = {{"application/json", {{"schema", r.response}}}};
    op["responses"] = {{"200", ok},
                       {"default",
                        {{"description", "An error, with a problem the client can show"},
                         {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}}}};
    // An empty security array marks the operation as needing no credentials.
    op["security"] = r.needs_client_key ? qov::Json::array({{{"clientKey", qov::Json::array()}}})
                                        : qov::Json::array();
    op["x-qov-permission"] = r.permission;
    // OpenAPI keys operations by lowercase method, and a later route with the same path and method
    // replaces the earlier one.
    paths[doc_path][lower(r.method)] = std::move(op);
  }
  qov::Json text{{"type", "string"}};
  // The five text fields match the problem rows, and all five are required.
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

}  // namespace sdk
