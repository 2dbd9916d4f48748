// The host's route table: declarations it refuses, and which route a request path reaches.
#include "host/router.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

using host::Answer;
using host::RequestContext;
using host::Route;

// Only the first add succeeds. Each later declaration breaks one rule: a known method, a leading
// slash, a present and known permission, a handler, an operation id, a unique method and path, or
// a unique operation id. Each must throw without being stored, which the final size of one
// confirms.
TEST(Router, RefusesBadDeclarations) {
  host::Routes routes;
  auto ok = [](RequestContext&) { return Answer(200, nullptr); };
  routes.add(Route("GET", "/a", "a", "t", "read", "", ok));
  const std::vector<std::pair<std::string, Route>> bad = {
      {"unknown method", Route("FETCH", "/b", "b", "t", "read", "", ok)},
      {"relative path", Route("GET", "b", "b", "t", "read", "", ok)},
      {"no permission", Route("GET", "/b", "b", "t", "", "", ok)},
      {"unknown permission", Route("GET", "/b", "b", "t", "admin", "", ok)},
      {"no handler", Route("GET", "/b", "b", "t", "read", "", nullptr)},
      {"no operation id", Route("GET", "/b", "", "t", "read", "", ok)},
      {"same method and path", Route("GET", "/a", "a2", "t", "read", "", ok)},
      {"same operation id", Route("POST", "/a", "a", "t", "write", "", ok)},
  };
  for (const auto& [name, route] : bad) EXPECT_THROW(routes.add(route), std::invalid_argument) << name;
  EXPECT_EQ(routes.all().size(), 1u);
}

// A literal segment wins over a parameter at the same position even though the parameter route was
// added first. Parameters come back percent-decoded, and a {name:path} parameter takes all
// remaining segments, slashes included.
TEST(Router, LiteralSegmentsWinAndPathParametersDecode) {
  host::Routes routes;
  auto tag = [](std::string t) { return [t](RequestContext&) { return Answer(200, t); }; };
  routes.add(Route("GET", "/projects/{id}", "by_id", "t", "read", "", tag("param")));
  routes.add(Route("GET", "/projects/recent", "recent", "t", "read", "", tag("literal")));
  routes.add(Route("GET", "/files/{rest:path}", "files", "t", "read", "", tag("rest")));
  struct Case {
    std::string method, path, operation;
    std::map<std::string, std::string> params;
    bool other_method;
  };
  // HEAD reaches the GET route, while an empty or extra segment matches nothing. POST to a path
  // that exists only for GET yields no route but sets other_method, so a wrong method can be told
  // apart from an unknown path.
  const std::vector<Case> cases = {
      {"GET", "/projects/recent", "recent", {}, false},
      {"GET", "/projects/7", "by_id", {{"id", "7"}}, false},
      {"GET", "/projects/a%20b", "by_id", {{"id", "a b"}}, false},
      {"HEAD", "/projects/7", "by_id", {{"id", "7"}}, false},
      {"GET", "/files/a/b/c.txt", "files", {{"rest", "a/b/c.txt"}}, false},
      {"GET", "/projects/", "", {}, false},
      {"GET", "/projects/7/x", "", {}, false},
      {"POST", "/projects/7", "", {}, true},
  };
  for (const auto& c : cases) {
    auto m = routes.match(c.method, c.path);
    // A missing route is compared as an empty operation id, so the no-match cases can share one
    // table with the matches.
    EXPECT_EQ(m.route ? m.route->operation_id : "", c.operation) << c.method << " " << c.path;
    EXPECT_EQ(m.params, c.params) << c.path;
    EXPECT_EQ(m.other_method, c.other_method) << c.path;
  }
}

}  // namespace
