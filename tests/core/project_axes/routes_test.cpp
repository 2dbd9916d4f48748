// The project model as the host serves it: compatible projects, profiles, locks, the hub, the taxonomy, importing
// a folder and bulk profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sdk/database.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using qov::testing::json_of;

// Each test gets a new fixture and so its own HostHarness, which is why every test starts from an
// empty project list; the import test checks that `/projects` is an empty array.
class ProjectAxesRoutes : public ::testing::Test {
 protected:
  host::http::Response get(const std::string& target) { return host_.get(target); }
  // Passes no headers; the last test shows the same routes answer 403 once an x-qov-client header
  // with an empty value is added.
  host::http::Response send(const std::string& method, const std::string& target, const Json& body) {
    return host_.handle(method, target, {}, body.dump());
  }
  // Sends project_type even when it is empty; an old type such as "ios" is what a first profile
  // read reports as kind app. A status other than 201 is recorded as a failure, yet the body is
  // still parsed for an id.
  int64_t create(const std::string& name, const std::string& type = "") {
    auto r = host_.post("/projects", Json{{"name", name}, {"project_type", type}});
    EXPECT_EQ(r.status, 201) << r.body;
    return json_of(r)["id"].get<int64_t>();
  }
  // Builds the sub-route of one project, e.g. profile_path(7, "lock") gives "/projects/7/lock".
  static std::string profile_path(int64_t id, const char* what = "profile") {
    return "/projects/" + std::to_string(id) + "/" + what;
  }
  qov::testing::HostHarness host_;
};

TEST_F(ProjectAxesRoutes, CompatibleProjectsFromTheProjectStore) {
  // Without a module query the request is refused with 422; with one but no projects the list is
  // empty rather than an error.
  EXPECT_EQ(get("/projects/compatible").status, 422);
  EXPECT_EQ(json_of(get("/projects/compatible?module=app"))["projects"], Json::array());

  const int64_t shop = create("Shop"), blog = create("Blog"), runner = create("Runner"), old = create("Old");
  ASSERT_EQ(send("PUT", profile_path(shop), Json{{"kind", "app"}, {"platforms", {"ios"}}}).status, 200);
  ASSERT_EQ(send("PUT", profile_path(blog), Json{{"kind", "site"}, {"platforms", {"web"}}}).status, 200);
  ASSERT_EQ(send("PUT", profile_path(runner), Json{{"kind", "game"}, {"platforms", {"ios", "steam"}}}).status, 200);

  // The expected list fixes the order too: creation order with Blog left out, Shop full (kind app
  // on ios) and Runner partial (a game on ios and steam).
  auto r = get("/projects/compatible?module=app");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::pair<int64_t, std::string>> got;
  const Json body = json_of(r);
  for (const auto& p : body["projects"]) got.emplace_back(p["id"].get<int64_t>(), p["verdict"]["level"]);
  // The site is locked out; the project without a kind is listed as unknown (nothing is locked for it).
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{
                     {shop, "full"}, {runner, "partial"}, {old, "unknown"}}));
}

TEST_F(ProjectAxesRoutes, ProfileReadsTheOldTypeUntilSetThenKeepsWhatIsChanged) {
  // The old type "ios" alone is enough for a first read to report kind app, platforms [ios] and
  // source "legacy".
  const int64_t id = create("Bakery", "ios");
  auto first = json_of(get(profile_path(id)));
  EXPECT_EQ(first["profile"]["kind"], "app");
  EXPECT_EQ(first["profile"]["platforms"], Json::array({"ios"}));
  EXPECT_EQ(first["profile"]["source"], "legacy");

  // Changing the status alone keeps the kind and platforms the old type gave.
  auto changed = send("PUT", profile_path(id), Json{{"status", "Live"}});
  // Once any field is written the source turns to "columns", and the status "Live" is stored
  // lowercased.
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(json_of(changed)["profile"]["kind"], "app");
  EXPECT_EQ(json_of(changed)["profile"]["status"], "live");
  EXPECT_EQ(json_of(changed)["profile"]["source"], "columns");

  // Platforms are trimmed and lowercased (" iOS" becomes "ios"), while fields not named in the
  // change, such as kind, stay.
  auto more = json_of(send("PUT", profile_path(id), Json{{"engine", "swiftui"}, {"platforms", {" iOS", "macos"}}}));
  EXPECT_EQ(more["profile"]["platforms"], Json::array({"ios", "macos"}));
  EXPECT_EQ(more["profile"]["engine"], "swiftui");
  // A later GET returns exactly the body the PUT answered with, so the PUT reply is the stored
  // profile.
  EXPECT_EQ(json_of(get(profile_path(id))), more);
  // Null platforms clear them.
  EXPECT_EQ(json_of(send("PUT", profile_path(id), Json{{"platforms", nullptr}}))["profile"]["platforms"],
            Json::array());

  // Each refused change, with a piece of the 422 detail it must carry; only a substring is
  // matched, so the full messages may say more.
  struct Case {
    Json change;
    const char* says;
  };
  const Case refused[] = {
      {Json{{"kind", "spaceship"}}, "the kinds are app, game"},
      {Json{{"platforms", {"ios", "amiga"}}}, "Unknown platform \"amiga\""},
      {Json{{"engine", "godot"}}, "Unknown engine \"godot\"; the engines are swiftui"},
      {Json{{"kind", "document"}, {"engine", "html"}}, "The kind document takes no engine."},
      {Json{{"status", "active"}}, "the statuses are idea, development, live, archived"},
      {Json{{"colour", "red"}}, "A profile has no field 'colour'"},
      {Json{{"platforms", "ios"}}, "platforms must be a list of texts."},
  };
  for (const auto& c : refused) {
    auto r = send("PUT", profile_path(id), c.change);
    EXPECT_EQ(r.status, 422) << c.change.dump();
    EXPECT_NE(json_of(r)["detail"].get<std::string>().find(c.says), std::string::npos) << r.body;
  }
  EXPECT_EQ(json_of(get(profile_path(id)))["profile"]["engine"], "swiftui");  // nothing refused was written
}

TEST_F(ProjectAxesRoutes, LockHubAndTaxonomy) {
  const int64_t id = create("Site");
  ASSERT_EQ(send("PUT", profile_path(id), Json{{"kind", "site"}, {"platforms", {"web"}}}).status, 200);
  // The lock of a site on web splits modules into allowed entries, compared as plain values, and
  // locked entries, which are objects carrying an id.
  const Json lock = json_of(get(profile_path(id, "lock")));
  auto has = [](const Json& list, const Json& v) { return std::find(list.begin(), list.end(), v) != list.end(); };
  EXPECT_TRUE(has(lock["allowed"], "web"));
  bool gamedev_locked = false;
  for (const auto& l : lock["locked"]) gamedev_locked = gamedev_locked || l["id"] == "gamedev";
  EXPECT_TRUE(gamedev_locked) << lock.dump();
  EXPECT_EQ(lock["modules"].size(), lock["allowed"].size() + lock["locked"].size());

  // The hub repeats the project name and its profile under identity; tabs is an object, checked by
  // key.
  const Json hub = json_of(get(profile_path(id, "hub")));
  EXPECT_EQ(hub["identity"]["name"], "Site");
  EXPECT_EQ(hub["identity"]["profile"]["kind"], "site");
  EXPECT_TRUE(hub["tabs"].contains("agents"));

  // Taxonomy keys are upper case; ENGINES is keyed by kind, as "game" shows.
  const Json taxonomy = json_of(get("/projects/taxonomy"));
  EXPECT_EQ(taxonomy["STATUSES"], Json::array({"idea", "development", "live", "archived"}));
  EXPECT_TRUE(taxonomy["ENGINES"].contains("game"));

  // Id 9999 names no project here; every per-project GET answers 404 with problem kind not_found,
  // and the PUT answers 404 too.
  for (const char* what : {"profile", "lock", "hub"}) {
    auto r = get(profile_path(9999, what));
    EXPECT_EQ(r.status, 404) << what;
    EXPECT_EQ(json_of(r)["problem"]["kind"], "not_found") << what;
  }
  EXPECT_EQ(send("PUT", profile_path(9999), Json{{"kind", "app"}}).status, 404);
}

TEST_F(ProjectAxesRoutes, ImportDetectsAndRegistersOnlyAnExistingFolder) {
  qov::testing::TempDir work{"qov-import"};
  // A next dependency in package.json is what detection reads as a site with engine nextjs on web;
  // a project.godot file makes a godot game.
  work.write("shop/package.json", R"({"dependencies": {"next": "14", "react": "18"}})");
  work.write("game/project.godot", "[application]\n");
  std::filesystem::create_directory_symlink(work / "shop", work / "shop-link");

  const Json shop = json_of(send("POST", "/projects/import/detect", Json{{"path", work.file("shop")}}));
  EXPECT_EQ(shop["kind"], "site");
  EXPECT_EQ(shop["engine"], "nextjs");
  EXPECT_EQ(shop["platforms"], Json::array({"web"}));
  const Json game = json_of(send("POST", "/projects/import/detect", Json{{"path", work.file("game")}}));
  EXPECT_EQ(game["kind"], "game");
  EXPECT_EQ(game["engine"], "godot");
  EXPECT_EQ(json_of(get("/projects")), Json::array());  // detecting registers nothing

  // The link is resolved: the project's folder is the real one.
  auto made = send("POST", "/projects/import",
                   Json{{"path", work.file("shop-link") + "/"}, {"name", "Shop"}, {"kind", "site"},
                        {"platforms", {"web"}}, {"engine", "nextjs"}});
  // The trailing slash after the link does not end up in the stored location.
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(json_of(made)["project"]["location"], work.file("shop"));
  EXPECT_EQ(json_of(made)["profile"]["profile"]["engine"], "nextjs");

  struct Case {
    Json body;
    int status;
  };
  // The shop folder already imported gives 409 even under another name. A missing path, a file, a
  // relative path, an empty name, an unknown kind and the harness home folder each give 422.
  const Case refused[] = {
      {Json{{"path", work.file("shop")}, {"name", "Again"}, {"platforms", nullptr}}, 409},
      {Json{{"path", work.file("missing")}, {"name", "X"}}, 422},
      {Json{{"path", work.file("shop/package.json")}, {"name", "X"}}, 422},
      {Json{{"path", "relative/dir"}, {"name", "X"}}, 422},
      {Json{{"path", work.file("game")}, {"name", ""}}, 422},
      {Json{{"path", work.file("game")}, {"name", "G"}, {"kind", "spaceship"}}, 422},
      {Json{{"path", host_.home().dir()}, {"name", "Home"}}, 422},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(send("POST", "/projects/import", c.body).status, c.status) << c.body.dump();
  }
  EXPECT_EQ(json_of(get("/projects")).size(), 1u);  // the refused imports wrote nothing
}

TEST_F(ProjectAxesRoutes, BulkProfileIsAllOrNothing) {
  const int64_t a = create("A"), b = create("B");
  auto r = send("POST", "/projects/bulk-profile", Json{{"seq_ids", {a, b}}, {"status", "archived"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["updated"], Json::array({a, b}));
  EXPECT_EQ(json_of(get(profile_path(b)))["profile"]["status"], "archived");

  // One unknown id makes the whole request 404, and A keeps archived rather than turning live, so
  // no id is changed when any is missing.
  auto unknown = send("POST", "/projects/bulk-profile", Json{{"seq_ids", {a, 9999}}, {"status", "live"}});
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_EQ(json_of(get(profile_path(a)))["profile"]["status"], "archived");
  // Ids with no field to change, an unknown kind, or seq_ids given as a string are each refused
  // with 422.
  EXPECT_EQ(send("POST", "/projects/bulk-profile", Json{{"seq_ids", {a}}}).status, 422);
  EXPECT_EQ(send("POST", "/projects/bulk-profile", Json{{"seq_ids", {a}}, {"kind", "nope"}}).status, 422);
  EXPECT_EQ(send("POST", "/projects/bulk-profile", Json{{"seq_ids", "1,2"}, {"kind", "app"}}).status, 422);

  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", profile_path(a)}, {"PUT", profile_path(a)}, {"GET", profile_path(a, "lock")},
           {"GET", profile_path(a, "hub")}, {"GET", "/projects/taxonomy"}, {"POST", "/projects/import/detect"},
           {"POST", "/projects/import"}, {"POST", "/projects/bulk-profile"}}) {
    // Every route, GET or write, answers 403 when an x-qov-client header with an empty value is
    // sent, whatever the body "{}" would otherwise have got.
    EXPECT_EQ(host_.handle(method, target, {{"x-qov-client", ""}}, "{}").status, 403) << method << " " << target;
  }
}

}  // namespace
