// The request class's note: said only for operations that price or rehearse a paid job.
#include <gtest/gtest.h>

#include "core/assistant/request_class/request_class.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace {

namespace rc = core::assistant::request_class;
using qov::Json;

// The method match ignores case ("POST" counts like "post"), and templated paths such as {project}
// match. Both method and path decide: delete on /builds/estimate gets no note, and post on
// /media/measurement differs from get on /media/measure.
TEST(FreeNote, OnlyEstimatesAndRehearsalsCarryIt) {
  struct Case {
    const char* method;
    const char* path;
    bool noted;
  };
  const std::vector<Case> cases = {
      {"post", "/builds/estimate", true},   {"POST", "/gamedev/{project}/rd-cost", true},
      {"post", "/deploy/dry-run", true},    {"get", "/media/measure", true},
      {"post", "/media/measurement", false}, {"post", "/images/generate", false},
      {"get", "/projects", false},          {"delete", "/builds/estimate", false},
  };
  for (const auto& c : cases) {
    const std::string note = rc::free_note(c.method, c.path);
    EXPECT_EQ(!note.empty(), c.noted) << c.method << " " << c.path;
    if (c.noted) {
      // A non-empty note always begins with a space.
      EXPECT_EQ(note[0], ' ');
    }
  }
  qov::testing::ModuleCalls call(rc::module());
  // Through the call form, a request with no note answers the empty string.
  EXPECT_EQ(call("free_note", Json{{"method", "get"}, {"path", "/projects"}}), "");
}

}  // namespace
