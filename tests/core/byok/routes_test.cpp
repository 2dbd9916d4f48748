// The provider key routes as the host serves them: a key is stored 0600 and never sent back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using qov::testing::json_of;

// For each provider, the key is trimmed before it is stored in keys/<provider>_api_key.key, and
// neither the POST reply nor a later GET ever contains its secret part; a GET answers only
// has_key.
TEST(ByokRoutes, SetShowAndRemoveEachProviderKey) {
  qov::testing::HostHarness host;
  for (const std::string p : {"openai", "claude", "figma", "meshy"}) {
    const std::string route = "/config/" + p;
    EXPECT_EQ(json_of(host.get(route)), (Json{{"has_key", false}})) << p;
    auto set = host.post(route, {{"api_key", "  sk-" + p + "-secret \n"}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body.find("secret"), std::string::npos) << "the key came back: " << set.body;
    auto shown = host.get(route);
    EXPECT_EQ(json_of(shown), (Json{{"has_key", true}})) << p;
    EXPECT_EQ(shown.body.find("secret"), std::string::npos);

    // The file must hold the trimmed key, with mode 0600 inside a 0700 folder.
    const auto file = host.home().path() / "keys" / (p + "_api_key.key");
    EXPECT_EQ(host.home().read("keys/" + p + "_api_key.key"), "sk-" + p + "-secret");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Removing one leaves the others.
  EXPECT_EQ(json_of(host.handle("DELETE", "/config/figma")), (Json{{"removed", true}}));
  // A second DELETE of the same provider reports removed false, and the other providers keep their
  // keys.
  EXPECT_EQ(json_of(host.handle("DELETE", "/config/figma")), (Json{{"removed", false}}));
  EXPECT_EQ(json_of(host.get("/config/figma"))["has_key"], false);
  EXPECT_EQ(json_of(host.get("/config/meshy"))["has_key"], true);
  // An empty key removes it too.
  ASSERT_EQ(host.post("/config/meshy", {{"api_key", " "}}).status, 200);
  EXPECT_EQ(json_of(host.get("/config/meshy"))["has_key"], false);
}

TEST(ByokRoutes, RefusesBadBodiesAndCallersWithoutAKey) {
  qov::testing::HostHarness host;
  // An empty object, a numeric api_key and an array body are each rejected with 422, and none of
  // them stores a key.
  for (const Json& body : {Json::object(), Json{{"api_key", 5}}, Json::array()}) {
    EXPECT_EQ(host.post("/config/openai", body).status, 422) << body.dump();
  }
  EXPECT_EQ(json_of(host.get("/config/openai"))["has_key"], false);
  // An empty x-qov-client header is refused with 403 for every method, even with a valid body.
  for (const std::string method : {"GET", "POST", "DELETE"}) {
    EXPECT_EQ(host.handle(method, "/config/claude", {{"x-qov-client", ""}}, R"({"api_key":"x"})").status, 403)
        << method;
  }
}

}  // namespace
