// The form entries watcher on real site tables: made by the site database's own SQL on a throwaway PostgreSQL,
// read through the fake Management API.
#include <gtest/gtest.h>

#include "core/assistant/site_database/site_database.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/site_database/site_database_fixture.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/fake_supabase.h"
#include "tests/support/postgres.h"

namespace {

namespace sdb = core::assistant::site_database;
namespace w = core::assistant::watchers;
using qov::Json;
using qov::testing::FakeSupabase;
using qov::testing::PgDatabase;
using qov::testing::StandIn;

struct FormsWatch : ::testing::Test {
  sdb::SiteHome site;
  PgDatabase db;
  FakeSupabase fake{sdb::kRef, "tok", &db};
  // The watcher's context lives in the same temporary home as the site database's own context.
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.watchers", site.home.path());
  bool connected = true;
  // Stands in for the site database module's refs call, which the watcher makes to find the
  // connected projects.
  StandIn refs{"core.assistant.site_database", "refs", [this](const sdk::Args&) -> Json {
                 return connected ? Json(sdb::refs(site.ctx)) : Json::array();
               }};
  // Forwards the watcher's _query call to the real sdb::_query: positional[0] is the SQL,
  // positional[1] the argument list, and the ref arrives as a keyword.
  StandIn query{"core.assistant.site_database", "_query", [this](const sdk::Args& a) -> Json {
                  std::vector<Json> args(a.positional[1].begin(), a.positional[1].end());
                  return sdb::_query(site.ctx, a.positional[0].get<std::string>(), args, std::nullopt,
                                     a.keywords.at("ref").get<std::string>());
                }};

  // Points the site home at the fake and connects it, so _query reaches db.
  FormsWatch() {
    site.point_at(fake.base_url());
    site.connect();
  }
  // Creates the site's tables with the same DDL the site database sends in production.
  void make(const std::string& name, const Json& tables) {
    const auto r = db.run(sdb::ddl(name, Json{{"tables", tables}}));
    ASSERT_TRUE(r.ok) << r.error;
  }
  void add(const std::string& sql) {
    const auto r = db.run(sql);
    ASSERT_TRUE(r.ok) << r.error;
  }
  // A null last argument is passed to the watcher run for every test.
  Json run(const Json& cfg, const Json& state) { return w::run(ctx, "forms", cfg, state, nullptr); }
};

TEST_F(FormsWatch, FirstRunIsSilentThenRowsAlertOneByOne) {
  make("joes_cafe", {{"reservations", {{"columns", {{"party_size", "int"}, {"time", "text"}, {"message", "text"},
                                                    {"phone", "text"}}}}},
                     {"messages", {{"columns", {{"name", "text"}, {"email", "text"}, {"body", "text"}}}}}});
  add("insert into qov_sites.joes_cafe_reservations (party_size, time) values (2, '18:00'), (3, '20:00')");
  add("insert into qov_sites.joes_cafe_messages (name, body) values ('Ann', 'hello')");

  // The first run with empty state records each table's highest id and sets first, with no alerts
  // for rows that were already there.
  Json r = run(Json::object(), Json::object());
  EXPECT_EQ(r["alerts"], Json::array());
  EXPECT_EQ(r["summary"], "Nothing new.");
  // State maps each table to the highest id already seen; later runs alert only on rows above it.
  EXPECT_EQ(r["state"], (Json{{"joes_cafe_messages", 1}, {"joes_cafe_reservations", 2}, {"first", true}}));

  // The null message and the empty phone are left out of the body below.
  add("insert into qov_sites.joes_cafe_reservations (party_size, time, message, phone) values (4, '19:30', null, '')");
  add(std::string("insert into qov_sites.joes_cafe_messages (name, email, body) values ('Check', '") +
      w::SKIP_EMAILS[0] + "', 'test'), ('Bo', 'bo@example.org', 'Is the terrace open?'), ('Cy', null, 'Hi')");
  r = run(Json::object(), r["state"]);
  // Tables are taken in name order; titles turn joes_cafe into Joes Cafe, and underscores in
  // column names into spaces.
  EXPECT_EQ(r["alerts"], Json::array({
                             {{"title", "New message on Joes Cafe"},
                              {"body", "name: Bo\nemail: bo@example.org\nbody: Is the terrace open?"}},
                             {{"title", "New message on Joes Cafe"}, {"body", "name: Cy\nbody: Hi"}},
                             {{"title", "New booking on Joes Cafe"}, {"body", "party size: 4\ntime: 19:30"}},
                         }));
  EXPECT_EQ(r["summary"], "2 new in joes_cafe_messages, 1 new in joes_cafe_reservations");
  EXPECT_EQ(r["state"]["joes_cafe_messages"], 4);  // the test row is passed too
  EXPECT_EQ(r["state"]["joes_cafe_reservations"], 3);

  r = run(Json::object(), r["state"]);
  EXPECT_EQ(r["alerts"], Json::array());
  EXPECT_EQ(r["summary"], "Nothing new.");
}

// A run alerts at most 20 rows, then moves the table's state to its highest id, so the five rows
// left over never alert.
TEST_F(FormsWatch, TwentyRowsARunThenTheTablesHighestId) {
  make("shop", {{"orders", {{"columns", {{"item", "text"}}}}}});
  // An empty table is still recorded at 0, so rows added later count as new.
  Json state = run(Json::object(), Json::object())["state"];  // no rows yet: first is set, the table kept at 0
  EXPECT_EQ(state, (Json{{"shop_orders", 0}, {"first", true}}));
  add("insert into qov_sites.shop_orders (item) select 'item ' || g from generate_series(1, 25) g");
  Json r = run(Json::object(), state);
  ASSERT_EQ(r["alerts"].size(), 20u);
  EXPECT_EQ(r["alerts"][0], (Json{{"title", "New order on Shop"}, {"body", "item: item 1"}}));
  EXPECT_EQ(r["alerts"][19]["body"], "item: item 20");
  EXPECT_EQ(r["state"]["shop_orders"], 25);
  EXPECT_EQ(run(Json::object(), r["state"])["alerts"], Json::array());
}

TEST_F(FormsWatch, SiteFilterNamesAndFieldLimits) {
  make("acme", {{"orders", {{"columns", {{"item", "text"}}}}}, {"shop_orders", {{"columns", {{"item", "text"}}}}}});
  make("acmeshop", {{"orders", {{"columns", {{"item", "text"}}}}}});
  Json ten = Json::object();
  for (int i = 1; i <= 10; ++i) ten["field_" + std::to_string(i)] = "text";
  make("club", {{"guest_books", {{"columns", ten}}}});
  // A table the site database did not make, without a site marker: its site is its name up to the last underscore.
  add("create table qov_sites.acme_contact_messages (id bigserial primary key, created_at timestamptz default now(), "
      "body text, ok boolean)");

  // first is already set, so this run alerts instead of only taking counts.
  Json state = {{"first", true}};
  add("insert into qov_sites.acme_orders (item) values ('anvil')");
  add("insert into qov_sites.acme_shop_orders (item) values ('rocket')");
  add("insert into qov_sites.acmeshop_orders (item) values ('nope')");
  add("insert into qov_sites.acme_contact_messages (body, ok) values ('call me', true)");
  // The sites filter keeps only acme's tables; acmeshop_orders shares the prefix but belongs to
  // another site and is not read.
  Json r = run({{"sites", {"acme"}}}, state);
  EXPECT_EQ(r["summary"], "1 new in acme_contact_messages, 1 new in acme_orders, 1 new in acme_shop_orders");
  // The hand-made table's site is acme_contact, shown as Acme Contact; its kind comes from
  // messages, and its boolean value is shown as True.
  EXPECT_EQ(r["alerts"][0], (Json{{"title", "New message on Acme Contact"}, {"body", "body: call me\nok: True"}}));
  // acme_shop_orders was made by ddl for site acme, so its site comes from the table's marker
  // rather than its name.
  EXPECT_EQ(r["alerts"][2]["title"], "New shop order on Acme");
  EXPECT_FALSE(r["state"].contains("acmeshop_orders"));

  std::string values;
  for (int i = 1; i <= 10; ++i) values += std::string(i > 1 ? ", " : "") + "'v" + std::to_string(i) + "'";
  std::string columns;
  for (int i = 1; i <= 10; ++i) columns += std::string(i > 1 ? ", " : "") + "field_" + std::to_string(i);
  add("insert into qov_sites.club_guest_books (" + columns + ") values (" + values + ")");
  r = run({{"sites", {"club"}}}, r["state"]);
  ASSERT_EQ(r["alerts"].size(), 1u);
  EXPECT_EQ(r["alerts"][0]["title"], "New guest book on Club");
  // Of the ten fields only the first eight appear in the body.
  EXPECT_EQ(r["alerts"][0]["body"], "field 1: v1\nfield 2: v2\nfield 3: v3\nfield 4: v4\nfield 5: v5\nfield 6: v6\n"
                                    "field 7: v7\nfield 8: v8");
}

// While refs returns nothing, a run finds no tables and keeps only first, so once a project is
// connected its rows still count as new.
TEST_F(FormsWatch, NoProjectThenAProjectConnectedLater) {
  make("cafe2go", {{"signups", {{"columns", {{"email", "text"}}}}}});
  add("insert into qov_sites.cafe2go_signups (email) values ('a@example.org')");
  connected = false;
  Json r = run(Json::object(), Json::object());
  // Only first is stored, with no table ids, because no tables were found.
  EXPECT_EQ(r, (Json{{"alerts", Json::array()}, {"summary", "Nothing new."}, {"state", {{"first", true}}}}));
  connected = true;
  r = run(Json::object(), r["state"]);
  // The table was missing from the earlier state, so its row alerts now, even though first is
  // already set.
  EXPECT_EQ(r["alerts"], Json::array({{{"title", "New sign-up on Cafe2Go"}, {"body", "email: a@example.org"}}}));
}

TEST_F(FormsWatch, AQueryThatFailsEndsTheRun) {
  make("cafe", {{"orders", {{"columns", {{"item", "text"}}}}}});
  // Nothing listens on port 1, so the watcher's first query fails.
  site.point_at("http://127.0.0.1:1");
  // The failure propagates out of run instead of giving a partial result.
  EXPECT_ANY_THROW(run(Json::object(), Json::object()));
  // A config that is an array rather than an object raises TypeError.
  EXPECT_THROW(w::watch_forms(ctx, Json::array(), Json::object()), py::TypeError);
}

TEST(FormsWords, EntryKinds) {
  // Each pair maps a table name, without its site prefix, to the entry word used in alert titles.
  for (const auto& [own, kind] : std::vector<std::pair<std::string, std::string>>{
           {"reservations", "booking"}, {"contact_messages", "message"}, {"subscribers", "sign-up"},
           {"guest_books", "guest book"}, {"addresses", "addresse"}, {"glass", "gla"}, {"rsvp", "rsvp"}}) {
    EXPECT_EQ(w::entry_kind(own), kind) << own;
  }
}

}  // namespace
