// The site database's SQL on a real PostgreSQL, and applying a spec through the fake Management API in front of it.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/assistant/site_database/site_database.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "tests/core/assistant/site_database/site_database_fixture.h"
#include "tests/support/fake_supabase.h"
#include "tests/support/postgres.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::site_database {
namespace {

using qov::testing::FakeSupabase;
using qov::testing::PgDatabase;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using qov::testing::TempHome;

// Fixed user ids handed to run_as as the signed-in user; in FamilyMode Alice creates the family,
// Bob joins it and Carol never joins, so Carol's rows show what an outsider can reach.
constexpr const char* kAlice = "00000000-0000-0000-0000-00000000000a";
constexpr const char* kBob = "00000000-0000-0000-0000-00000000000b";
constexpr const char* kCarol = "00000000-0000-0000-0000-00000000000c";

// Stops the current test with the database's error text when the SQL fails; ASSERT inside a void
// helper returns only from the helper.
void run_ok(const PgDatabase& db, const std::string& sql) {
  const auto r = db.run(sql);
  ASSERT_TRUE(r.ok) << r.error;
}

// Gives the qov_sites schema as pg_dump prints it, so the tests can compare two dumps as text to
// show that running the script again changed nothing.
std::string schema_dump(const PgDatabase& db) {
  const std::string cmd = qov::testing::postgres_program("pg_dump") + " --schema-only -n qov_sites -h 127.0.0.1 -p " +
                          std::to_string(qov::testing::postgres_port()) + " -U postgres " + db.name();
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // When the process cannot start the dump is empty, and the comparisons that follow fail instead
  // of crashing.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  // pg_dump guards its output with a random key of each run; the rest is the schema.
  std::string kept;
  for (const std::string& line : py::split(out, "\n")) {
    if (!py::startswith(line, "\\restrict") && !py::startswith(line, "\\unrestrict")) kept += line + "\n";
  }
  return kept;
}

// A home connected to the fake's project, the client pointed at the fake.
struct Project {
  // Members are built in declaration order: the fake needs db, the api variable needs the fake's
  // URL, and ctx needs the home's path, so reordering these fields breaks construction.
  TempHome home;
  PgDatabase db;
  // The fake runs its SQL on db and expects the token and project ref that the constructor writes
  // into the home.
  FakeSupabase fake{kRef, "token-1", &db};
  // Sends the module's API calls to the fake for as long as this Project lives.
  ScopedEnv api{"QOV_SUPABASE_API", fake.base_url()};
  // Unsets QOV_DEV_TOOLS for the test, whatever the outer environment holds.
  ScopedEnv dev{"QOV_DEV_TOOLS", std::nullopt};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.site_database", home.path());
  Project() {
    // Creates the home's keys folder before _write stores the connection.
    home.write("keys/.keep", "");
    // Uses the same token and ref the fake was built with, so the fake's checks accept the
    // module's requests.
    _write(ctx, "token-1", kRef);
  }
};

// The generated DDL must be idempotent: a second run leaves the dumped schema byte for byte the
// same, and a changed spec alters the tables in place.
TEST(SiteDatabasePg, TheScriptRunsAgainAndKeepsRows) {
  PgDatabase db;
  Json spec = {{"tables", {{"bookings", {{"columns", {{"name", "text"}, {"guests", "int"}}}, {"anon", {"insert"}}}},
                           {"reviews", {{"columns", {{"body", "text"}}}, {"anon", {"select"}}}}}}};
  run_ok(db, ddl("cafe", spec));
  const std::string first = schema_dump(db);
  // Each table is named with the site name and an underscore in front: bookings of site cafe
  // becomes qov_sites.cafe_bookings.
  ASSERT_NE(first.find("CREATE TABLE qov_sites.cafe_bookings"), std::string::npos) << first;
  run_ok(db, "insert into qov_sites.cafe_bookings (name, guests) values ('Ann', 2)");
  run_ok(db, ddl("cafe", spec));
  // Ann's row sits in the table between the two runs, so equal dumps also show that the script
  // neither drops nor recreates the table.
  EXPECT_EQ(schema_dump(db), first);
  // A changed spec adds the column and keeps the rows; a dropped action loses its policy and its grant.
  spec["tables"]["bookings"]["columns"]["phone"] = "phone";
  // An empty anon list takes away the select that reviews had before.
  spec["tables"]["reviews"]["anon"] = Json::array();
  run_ok(db, ddl("cafe", spec));
  // The new column is added as nullable, so the row inserted earlier reads back with phone as
  // null.
  EXPECT_EQ(db.rows("select name, guests, phone from qov_sites.cafe_bookings"),
            Json::array({{{"name", "Ann"}, {"guests", 2}, {"phone", nullptr}}}));
  EXPECT_FALSE(db.run_as("anon", "", "select * from qov_sites.cafe_reviews").ok);
  // The table's comment records which site made it, in the form "site=<name>".
  EXPECT_EQ(db.rows("select obj_description('qov_sites.cafe_bookings'::regclass, 'pg_class') as c"),
            Json::array({{{"c", "qov site backend \u00b7 site=cafe"}}}));
}

// Checks, for each table and action, that the public (anon) role gets exactly what the spec's anon
// list names and nothing more.
TEST(SiteDatabasePg, ThePublicKeyDoesOnlyWhatTheSpecLists) {
  PgDatabase db;
  const Json spec = {{"tables",
                      {{"bookings", {{"columns", {{"name", "text"}, {"extra", "json"}}}, {"anon", {"insert"}}}},
                       {"reviews", {{"columns", {{"body", "text"}}}, {"anon", {"select", "update"}}}},
                       {"notes", {{"columns", {{"body", "text"}}}}}}}};
  run_ok(db, ddl("cafe", spec));
  run_ok(db, "insert into qov_sites.cafe_reviews (body) values ('good')");
  struct Case {
    std::string sql;
    bool allowed;
  };
  // notes has no anon list at all, so every anon action on it must fail.
  const std::vector<Case> cases = {
      {"insert into qov_sites.cafe_bookings (name) values ('x')", true},
      {"select * from qov_sites.cafe_bookings", false},
      {"delete from qov_sites.cafe_bookings", false},
      {"select * from qov_sites.cafe_reviews", true},
      {"update qov_sites.cafe_reviews set body = 'better'", true},
      {"insert into qov_sites.cafe_reviews (body) values ('x')", false},
      {"delete from qov_sites.cafe_reviews", false},
      {"select * from qov_sites.cafe_notes", false},
      {"insert into qov_sites.cafe_notes (body) values ('x')", false},
  };
  for (const Case& c : cases) {
    // anon runs with an empty user id, as the page does before any sign-in.
    EXPECT_EQ(db.run_as("anon", "", c.sql).ok, c.allowed) << "anon: " << c.sql;
    // Outside family mode a signed-in user has no rights of its own on a site's tables.
    EXPECT_FALSE(db.run_as("authenticated", kAlice, c.sql).ok) << "authenticated: " << c.sql;
  }
  // Text caps count characters (4000 two-byte characters pass), JSON caps count bytes of its text.
  std::string e4000;
  // é takes two bytes in UTF-8, so this string is 4000 characters and 8000 bytes.
  for (int i = 0; i < 4000; ++i) e4000 += "\u00e9";
  EXPECT_TRUE(db.run_as("anon", "", "insert into qov_sites.cafe_bookings (name) values ('" + e4000 + "')").ok);
  // One more character, 4001 in all, goes past the text cap.
  EXPECT_FALSE(db.run_as("anon", "", "insert into qov_sites.cafe_bookings (name) values ('" + e4000 + "e')").ok);
  // 3999 characters, 7998 bytes, and the two quotes: 8000 bytes pass; one more two-byte character does not.
  const std::string half(e4000.substr(0, 2 * 3999));
  EXPECT_TRUE(db.run_as("anon", "", "insert into qov_sites.cafe_bookings (extra) values ('\"" + half + "\"')").ok);
  // The full 4000-character string in quotes is 8002 bytes, over the JSON cap, even though the
  // same characters fit within the text cap.
  EXPECT_FALSE(db.run_as("anon", "", "insert into qov_sites.cafe_bookings (extra) values ('\"" + e4000 + "\"')").ok);
}

// A site table takes at most 200 rows per hour through anon inserts, and the limit is kept
// separately for each table.
TEST(SiteDatabasePg, InsertsPastTheHourlyCapFail) {
  PgDatabase db;
  const Json spec = {{"tables", {{"leads", {{"columns", {{"email", "email"}}}, {"anon", {"insert"}}}},
                                 {"calls", {{"columns", {{"phone", "phone"}}}, {"anon", {"insert"}}}}}}};
  run_ok(db, ddl("shop", spec));
  // Old rows do not count; 199 of the last hour (by anyone) leave room for one more.
  run_ok(db, "insert into qov_sites.shop_leads (email, created_at) select 'old', now() - interval '2 hours' "
             "from generate_series(1, 50)");
  // These 199 rows come from the owner role with the default created_at, so they fall within the
  // last hour.
  run_ok(db, "insert into qov_sites.shop_leads (email) select 'x' from generate_series(1, 199)");
  EXPECT_TRUE(db.run_as("anon", "", "insert into qov_sites.shop_leads (email) values ('200th')").ok);
  const auto refused = db.run_as("anon", "", "insert into qov_sites.shop_leads (email) values ('201st')");
  EXPECT_FALSE(refused.ok);
  // The refusal reaches the caller with this exact message, which the page can show as it is.
  EXPECT_EQ(refused.error, "too many submissions, try again later");
  // shop_calls has no rows yet, so an insert there passes while shop_leads is full: the count is
  // per table.
  EXPECT_TRUE(db.run_as("anon", "", "insert into qov_sites.shop_calls (phone) values ('1')").ok);
}

TEST(SiteDatabasePg, FamilyMode) {
  PgDatabase db;
  // family_spec comes from the test fixture; it declares the groups table that turns on family
  // mode.
  const Json spec = family_spec();
  run_ok(db, ddl("home", spec));
  // Repeated on purpose: the later member and row counts would come out doubled if the script did
  // anything twice.
  run_ok(db, ddl("home", spec));  // twice: nothing is lost or doubled
  auto as = [&](const char* user, const std::string& sql) { return db.run_as("authenticated", user, sql); };
  // Returns the first column of the first row, or a null Json when the call fails or returns
  // nothing, and also records a test failure when it fails.
  auto one = [&](const char* user, const std::string& sql) {
    const auto r = as(user, sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    return r.ok && !r.rows.empty() ? r.rows[0].begin().value() : Json();
  };

  // The public key alone reaches nothing of it.
  EXPECT_FALSE(db.run_as("anon", "", "select qov_sites.home_create_group('x', 'y')").ok);
  EXPECT_FALSE(db.run_as("anon", "", "select * from qov_sites.home_households").ok);
  EXPECT_FALSE(db.run_as("anon", "", "select * from qov_sites.home__members").ok);
  // Signed in with an empty user id, the call is refused with "sign in first".
  EXPECT_EQ(as("", "select qov_sites.home_create_group('x', 'y')").error, "sign in first");
  // The page signs in anonymously: what the public key may read, a signed-in user may read too.
  EXPECT_TRUE(as(kCarol, "select * from qov_sites.home_notices").ok);

  // The 130-character title is stored as its first 120 characters, and the code is upper-cased and
  // cut to 16 characters: smith-family-code-long becomes SMITH-FAMILY-COD.
  const Json gid = one(kAlice, "select qov_sites.home_create_group('" + std::string(130, 'n') +
                                   "', 'smith-family-code-long')");
  EXPECT_EQ(db.rows("select title, join_code from qov_sites.home_households"),
            Json::array({{{"title", std::string(120, 'n')}, {"join_code", "SMITH-FAMILY-COD"}}}));
  // Bob's code upper-cases to the same stored code, so a second family cannot take it.
  EXPECT_EQ(as(kBob, "select qov_sites.home_create_group('Other', 'smith-family-cod')").error,
            "another family has that code");
  // Join does not cut the code the way create does, so the full 22-character code matches nothing.
  EXPECT_EQ(as(kBob, "select qov_sites.home_join_group('smith-family-code-long')").error, "no family with that code");
  EXPECT_EQ(one(kBob, "select qov_sites.home_join_group('smith-family-cod')"), gid);
  // The join matches the code whatever its case and returns the same family id that create
  // returned.
  EXPECT_EQ(one(kBob, "select qov_sites.home_join_group('SMITH-family-cod')"), gid);
  EXPECT_EQ(db.rows("select count(*) as n from qov_sites.home__members")[0]["n"], 2);

  // The id as JSON text, a number, pasted into the SQL below.
  const std::string g = gid.dump();
  EXPECT_TRUE(as(kAlice, "insert into qov_sites.home_chores (task, family) values ('dishes', " + g + ")").ok);
  // Carol belongs to no family, so she cannot write a row into one.
  EXPECT_FALSE(as(kCarol, "insert into qov_sites.home_chores (task, family) values ('x', " + g + ")").ok);
  // Reads by an outsider succeed but are filtered to nothing, where writes fail outright.
  EXPECT_EQ(as(kCarol, "select * from qov_sites.home_chores").rows, Json::array());
  EXPECT_EQ(as(kBob, "select task from qov_sites.home_chores").rows, Json::array({{{"task", "dishes"}}}));
  // A member cannot move rows to another family id by changing the family column.
  EXPECT_FALSE(as(kBob, "update qov_sites.home_chores set family = family + 1000").ok);
  EXPECT_EQ(as(kCarol, "select * from qov_sites.home_households").rows, Json::array());
  EXPECT_EQ(as(kBob, "select * from qov_sites.home_my_groups()").rows.size(), 1u);

  // Membership alone does not allow a delete; only the owner may delete the family.
  EXPECT_EQ(as(kBob, "select qov_sites.home_delete_group(" + g + ")").error, "only the owner can delete the family");
  EXPECT_EQ(as(kCarol, "select qov_sites.home_leave_group(" + g + ")").error, "you are not in that family");
  // The owner leaves: the member who joined first takes over; the last one out takes the family with them.
  EXPECT_TRUE(as(kAlice, "select qov_sites.home_leave_group(" + g + ")").ok);
  // After Alice leaves, Bob's row is the only one left, and it is now marked owner.
  EXPECT_EQ(db.rows("select owner from qov_sites.home__members"), Json::array({{{"owner", true}}}));
  EXPECT_TRUE(as(kBob, "select qov_sites.home_leave_group(" + g + ")").ok);
  // Bob was the last member, so his leaving removed the family and its chores along with it.
  EXPECT_EQ(db.rows("select count(*) as n from qov_sites.home_chores")[0]["n"], 0);
  EXPECT_EQ(db.rows("select count(*) as n from qov_sites.home_households")[0]["n"], 0);

  // The owner deletes a family with its rows.
  const Json second = one(kAlice, "select qov_sites.home_create_group('B', 'b')");
  EXPECT_TRUE(as(kAlice, "insert into qov_sites.home_chores (task, family) values ('x', " + second.dump() + ")").ok);
  EXPECT_TRUE(as(kAlice, "select qov_sites.home_delete_group(" + second.dump() + ")").ok);
  EXPECT_EQ(db.rows("select (select count(*) from qov_sites.home_chores) + (select count(*) from "
                    "qov_sites.home__members) as n")[0]["n"],
            0);
}

// apply checks the project, sends the DDL through the Management API, exposes the schema, records
// the site and writes the page's files; each step is checked here.
TEST(SiteDatabasePg, ApplyThroughTheManagementApi) {
  Project p;
  const Json spec = {{"tables", {{"bookings", {{"columns", {{"name", "text"}}}, {"anon", {"insert"}}}},
                                 {"households", {{"columns", {{"title", "text"}, {"code", "text"}}}}}}},
                     {"groups", {{"table", "households"}, {"code", "code"}, {"name", "title"}}}};
  // Family mode with anonymous sign-ins off stops before any SQL.
  p.fake.anonymous_sign_ins(false);
  // apply must throw NotConnected here; ADD_FAILURE marks the test failed if it returns.
  try {
    apply(p.ctx, "cafe", spec, std::nullopt, std::nullopt);
    ADD_FAILURE();
  } catch (const NotConnected& e) {
    EXPECT_TRUE(py::startswith(e.what(), "Family mode needs anonymous sign ins in the Supabase project")) << e.what();
  }
  // The refusal comes before any SQL is sent and before the site is recorded.
  EXPECT_TRUE(p.fake.queries().empty());
  EXPECT_EQ(_sites(p.ctx), Json::object());

  p.fake.anonymous_sign_ins(true);
  TempDir site("qov-site");
  // The returned config maps each spec table to its prefixed name, and each family function to its
  // site-prefixed name.
  const Json config = apply(p.ctx, "cafe", spec, site.path(), std::nullopt);
  EXPECT_EQ(config, (Json{{"url", std::string("https://") + kRef + ".supabase.co"},
                          {"key", "sb_publishable_test"},
                          {"schema", "qov_sites"},
                          {"site", "cafe"},
                          {"tables", {{"bookings", "cafe_bookings"}, {"households", "cafe_households"}}},
                          {"auth", "anonymous"},
                          {"groups",
                           {{"table", "cafe_households"},
                            {"create", "cafe_create_group"},
                            {"join", "cafe_join_group"},
                            {"mine", "cafe_my_groups"},
                            {"delete", "cafe_delete_group"},
                            {"leave", "cafe_leave_group"}}}}));
  // Exactly two queries: the DDL, then a notice telling PostgREST to reload its schema cache so
  // the new tables are served at once.
  EXPECT_EQ(p.fake.queries(), (std::vector<std::string>{ddl("cafe", spec), "notify pgrst, 'reload schema';"}));
  // A single settings patch, which adds qov_sites to the list of schemas the API exposes.
  EXPECT_EQ(p.fake.patches(), (std::vector<Json>{Json{{"db_schema", "public,graphql_public,qov_sites"}}}));
  EXPECT_EQ(_sites(p.ctx), (Json{{"cafe", kRef}}));
  // The same script is saved beside the site with a trailing newline.
  EXPECT_EQ(site.read("supabase/schema.sql"), ddl("cafe", spec) + "\n");
  const std::string js = site.read("qov-backend.js");
  EXPECT_TRUE(py::startswith(js, "// The database for this site (Supabase; the tables are in supabase/schema.sql)\n"
                                 "window.QOV_BACKEND = {\n  \"url\": "));
  EXPECT_TRUE(py::endswith(js, "\n  }\n};\n"));
  // site_of reads the site name back from the folder that apply wrote to.
  EXPECT_EQ(site_of(site.path()), "cafe");

  // The two files are written inside the site's folder only, never through a link.
  TempDir outside("qov-outside");
  outside.write("qov-backend.js", "theirs");
  TempDir linked_file("qov-site");
  // The site's qov-backend.js is a link to a file in another folder.
  std::filesystem::create_symlink(outside.file("qov-backend.js"), linked_file / "qov-backend.js");
  // apply refuses with PermissionError, and the file the link points to keeps its content.
  EXPECT_THROW(apply(p.ctx, "cafe", spec, linked_file.path(), std::nullopt), py::PermissionError);
  EXPECT_EQ(outside.read("qov-backend.js"), "theirs");
  TempDir linked_folder("qov-site");
  // This time the supabase folder itself is a link, so schema.sql would land outside the site.
  std::filesystem::create_directory_symlink(outside.path(), linked_folder / "supabase");
  EXPECT_THROW(apply(p.ctx, "cafe", spec, linked_folder.path(), std::nullopt), py::PermissionError);
  EXPECT_FALSE(std::filesystem::exists(outside / "schema.sql"));

  // A plain site beside it, and another whose name begins with this one's.
  const Json plain = {{"tables", {{"leads", {{"columns", {{"email", "email"}}}, {"anon", {"insert"}}}}}}};
  // A spec without groups gives a config with no auth key.
  EXPECT_EQ(apply(p.ctx, "cafe_b", plain, std::nullopt, std::nullopt).count("auth"), 0u);
  // cafexb shares the prefix "cafe", so data for cafe below must not list its tables, and it must
  // not list cafe_b's either.
  apply(p.ctx, "cafexb", plain, std::nullopt, std::nullopt);
  ASSERT_TRUE(p.db.run("insert into qov_sites.cafe_bookings (name) values ('a'), ('b'), ('c');"
                       "insert into qov_sites.cafe_b_leads (email) values ('x@y.z')").ok);

  // The last argument caps how many rows are returned per table; count still gives every row.
  const Json rows = data(p.ctx, "cafe", 2);
  EXPECT_EQ(rows["site"], "cafe");
  EXPECT_EQ(rows["schema"], "qov_sites");
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows["tables"].items()) keys.push_back(k);
  // _members is created by family mode for the groups table; the other sites' tables are absent.
  EXPECT_EQ(keys, (std::vector<std::string>{"_members", "bookings", "households"}));
  EXPECT_EQ(rows["tables"]["bookings"]["count"], 3);
  ASSERT_EQ(rows["tables"]["bookings"]["rows"].size(), 2u);
  // Rows come newest first: of a, b and c, c is listed first.
  EXPECT_EQ(rows["tables"]["bookings"]["rows"][0]["name"], "c");
  // With a cap of 0 only the count comes back.
  EXPECT_EQ(data(p.ctx, "cafe_b", 0)["tables"], (Json{{"leads", {{"count", 1}, {"rows", Json::array()}}}}));
  EXPECT_EQ(data(p.ctx, "nosite", 5)["tables"], Json::object());
  // A site name that starts with a digit is rejected before any query runs.
  EXPECT_THROW(data(p.ctx, "1cafe", 5), py::ValueError);
}

TEST(SiteDatabasePg, LiteralsRoundTripThroughSelect) {
  Project p;
  // Quotes, backslashes, percent signs, dollar quoting, a newline, non-ASCII text and the empty
  // string must each come back exactly as sent.
  for (const std::string text : {"O'Brien", "back\\slash \\' end\\", "%s and %%s", "$$ dollar $fn$", "new\nline",
                                 "caf\u00e9 \U0001F600", ""}) {
    // Each %s in the SQL takes the next value from the list, and the query goes to project kRef
    // through the fake.
    const Json rows = _query(p.ctx, "select %s as v", {text}, std::nullopt, std::string(kRef));
    EXPECT_EQ(rows, Json::array({{{"v", text}}})) << text;
  }
  // Null, boolean, integer and floating values come back with their JSON types, not as text.
  EXPECT_EQ(_query(p.ctx, "select %s as a, %s as b, %s as c, %s as d", {nullptr, true, 42, 2.5}, std::nullopt,
                   std::string(kRef)),
            Json::array({{{"a", nullptr}, {"b", true}, {"c", 42}, {"d", 2.5}}}));
  // The connection status never carries the token.
  EXPECT_EQ(status(p.ctx).dump().find("token-1"), std::string::npos);
}

}  // namespace
}  // namespace core::assistant::site_database
