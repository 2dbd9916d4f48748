/*
 * Implements Routes on top of the sdk's route_segments, route_parameter and openapi_document. add
 * checks and stores each route. match scores every stored route against the request's segments and
 * keeps the one with the most literal segments. openapi hands all routes to the sdk's document
 * builder. Routes live in a deque, which keeps references to existing elements valid on push_back,
 * so the Route pointer in a Match stays valid when later routes are added.
 */
#include "host/router.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "host/http_server.h"

namespace host {

namespace {

// The number of literal segments matched, or -1 when the route does not match.
int match_route(const Route& route, const std::vector<std::string>& segs, std::map<std::string, std::string>* out) {
  // Example: the pattern /projects/{id}/checkpoints against /projects/7/checkpoints scores 2
  // literal segments and gives id=7.
  std::vector<std::string> pat = sdk::route_segments(route.path);
  int literal = 0;
  std::map<std::string, std::string> params;
  for (size_t i = 0; i < pat.size(); ++i) {
    std::string name;
    bool rest = false;
    if (sdk::route_parameter(pat[i], &name, &rest)) {
      // A rest parameter takes every remaining segment, joined with '/' and then percent-decoded,
      // and returns at once without the length check below. It needs a segment at its own position
      // to exist.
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
      // An ordinary parameter needs a non-empty segment, so "/projects//checkpoints" does not
      // match.
      if (i >= segs.size() || segs[i].empty()) return -1;
      params[name] = http::percent_decode(segs[i]);
      continue;
    }
    if (i >= segs.size() || pat[i] != segs[i]) return -1;
    ++literal;
  }
  // Patterns longer than the path already failed on the index checks above; this rejects paths
  // that have extra segments.
  if (pat.size() != segs.size()) return -1;
  *out = std::move(params);
  return literal;
}

const std::set<std::string>& methods() {
  static const std::set<std::string> m = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  return m;
}

}  // namespace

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
  // A linear scan over the stored routes: a repeated method and path, or a repeated operation id,
  // throws, and the route is not stored.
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
  std::vector<std::string> segs = sdk::route_segments(path);
  int best = -1;
  // HEAD is served by the GET route of the same path.
  std::string want = method == "HEAD" ? "GET" : method;
  for (const auto& r : routes_) {
    std::map<std::string, std::string> params;
    int score = match_route(r, segs, &params);
    if (score < 0) continue;
    // The path fits but the method does not. This is recorded so the caller can tell "wrong
    // method" from "no such path".
    if (r.method != want && r.method != method) {
      m.other_method = true;
      continue;
    }
    // Strict comparison: on a tie, the route added first is kept.
    if (score > best) {
      best = score;
      m.route = &r;
      m.params = std::move(params);
    }
  }
  // other_method is reported only when no route at all fits the method.
  if (m.route != nullptr) m.other_method = false;
  return m;
}

qov::Json Routes::openapi(const std::string& title, const std::string& version) const {
  std::vector<const Route*> list;
  for (const auto& r : routes_) list.push_back(&r);
  return sdk::openapi_document(list, title, version);
}

}  // namespace host
