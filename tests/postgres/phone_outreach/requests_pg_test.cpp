// Site call requests on a real PostgreSQL: the call-request table made through the fake Management API, rows put
// there as the page's public key puts them, and the scheduled pass's intake reading them back as leads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assistant/deliver/test_values.h"
#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "core/assistant/site_database/site_database.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/core/assistant/site_database/site_database_fixture.h"
#include "tests/support/fake_supabase.h"
#include "tests/support/postgres.h"
#include "tests/support/scoped_env.h"

namespace core::assistant::phone_outreach {
namespace {

namespace sdb = core::assistant::site_database;
namespace deliver = core::assistant::deliver;
using qov::testing::FakeSupabase;
using qov::testing::PgDatabase;
using qov::testing::ScopedEnv;

// Seconds in an hour, used to move the fixture's `now` forward.
constexpr long long kHour = 3600;
// Rows carry these exact words by default, matching what an agent of company Acme states.
const std::string kConsent = consent_text("Acme");

// `db` is declared before `fake` because the fake is given its address. `QOV_SUPABASE_API` points
// at the fake, and the other three variables are given `nullopt` for the fixture's lifetime.
struct Requests : qov::testing::SalesFixture {
  PgDatabase db;
  FakeSupabase fake{sdb::kRef, "tok", &db};
  ScopedEnv api{"QOV_SUPABASE_API", fake.base_url()};
  ScopedEnv dev{"QOV_DEV_TOOLS", std::nullopt};
  ScopedEnv owner{"SUPABASE_CLI_TOKEN", std::nullopt};
  ScopedEnv domain{"QOV_SUPABASE_DOMAIN", std::nullopt};

  Requests() {
    home.write("keys/.keep", "");
    // Records the site database connection with the fake's token and ref, so later calls reach the
    // fake.
    sdb::_write(ctx, "tok", sdb::kRef);
  }

  // The agent `id` with `extra` fields (a null removes one), stored in agents.json, as the store holds it.
  Json put_agent(const std::string& id, const Json& extra) {
    // A null in `extra` removes a default field; for example, `{"company": null}` gives an agent
    // with no company.
    Json a = {{"id", id}, {"name", "Sam"}, {"persona", "Sam"}, {"company", "Acme"}};
    for (const auto& [k, v] : extra.items()) {
      if (v.is_null()) a.erase(k);
      else a[k] = v;
    }
    Json list = _read(ctx, "agents.json", Json::array());
    list.push_back(a);
    std::lock_guard<StoreLock> hold(_LOCK());
    _write(ctx, "agents.json", list);
    return a;
  }
  // The site's call-request table, made by the site database's own SQL.
  void make_table(const std::string& site) {
    Json columns = Json::object();
    // The columns are the call-request columns plus an `email` column, and `anon` is granted
    // insert only.
    for (const auto& [name, type] : CALLME_COLUMNS) columns[std::string(name)] = std::string(type);
    columns["email"] = "email";
    const auto r =
        db.run(sdb::ddl(site, Json{{"tables", {{"call_requests", {{"columns", columns}, {"anon", {"insert"}}}}}}}));
    ASSERT_TRUE(r.ok) << r.error;
  }
  // One row inserted with the public key, as the snippet does; `consent_words` empty gives the agent's sentence.
  void visitor(const std::string& name, const std::string& phone, const Json& extra = Json::object(),
               const std::string& table = "acme_call_requests") {
    Json row = {{"name", name},          {"phone", phone},       {"email", nullptr}, {"topic", ""},
                {"best_time", ""},       {"consent", true},      {"consent_text", kConsent},
                {"page", "https://acme.example/contact"}};
    // `extra` overrides any default field, and that includes setting a field to null.
    for (const auto& [k, v] : extra.items()) row[k] = v;
    std::string cols;
    std::string vals;
    for (const auto& [k, v] : row.items()) {
      // Columns and literals are built in the same item order, so each value lines up with its
      // column.
      cols += (cols.empty() ? "" : ", ") + k;
      vals += (vals.empty() ? "" : ", ") + sdb::_lit(v);
    }
    // The insert runs as the `anon` role, so the grants are exercised the way the page's public
    // key exercises them.
    const auto r = db.run_as("anon", "", "insert into qov_sites." + table + " (" + cols + ") values (" + vals + ")");
    ASSERT_TRUE(r.ok) << r.error;
  }
  Json agent(const std::string& id) { return get_agent(ctx, id); }
  // The phone is matched exactly, in normalised form such as `+14155550101`. The result is null
  // when no lead matches.
  Json lead_of(const std::string& phone) {
    for (const Json& l : leads(ctx, nullptr)) {
      if (l["phone"] == phone) return l;
    }
    return nullptr;
  }
};

// Without a site there is nothing to read: the result has only `new`, with no `skipped`, no query
// is sent, and the agent is not rewritten. An array in place of an agent raises TypeError.
TEST_F(Requests, NoSiteMeansNoQueryAndNoChange) {
  const Json a = put_agent("a1", Json::object());
  const std::string before = file("agents.json");
  EXPECT_EQ(take_requests(ctx, a), (Json{{"new", 0}}));
  // A project folder without a site configuration names no table either.
  qov::testing::TempDir project("qov-proj");
  EXPECT_EQ(take_requests(ctx, put_agent("a2", Json{{"project", {{"path", project.path().string()}}}})),
            (Json{{"new", 0}}));
  EXPECT_TRUE(fake.queries().empty());
  EXPECT_EQ(_read(ctx, "agents.json", nullptr)[0], a);
  EXPECT_THROW(take_requests(ctx, Json::array({"a1"})), py::TypeError);
}

TEST_F(Requests, AFailedQueryIsLoggedAndTheSameRowsComeNextPass) {
  qov::log::Capture log;
  // The site's name is spliced only as a quoted identifier, and the mark only as a bound value.
  Json odd = put_agent("a0", Json{{"site", "x\"; drop table y; --"}});
  EXPECT_EQ(take_requests(ctx, odd), (Json{{"new", 0}}));
  ASSERT_EQ(fake.queries().size(), 1u);
  EXPECT_EQ(fake.queries()[0],
            "select * from qov_sites.\"x\"\"; drop table y; --_call_requests\" where id > 0 order by id limit 50");

  // The mark is stored as the string `"0"`. A failed pass leaves it exactly as it was, while a
  // successful pass stores an integer.
  Json a = put_agent("a1", Json{{"site", "acme"}, {"requests_seen", "0"}});
  EXPECT_EQ(take_requests(ctx, a), (Json{{"new", 0}}));
  // The table does not exist yet, so the query fails with 400. That is logged at INFO level and
  // nothing is taken.
  EXPECT_TRUE(log.contains("INFO qov.sales: call requests acme_call_requests: Supabase said 400"));
  EXPECT_EQ(agent("a1")["requests_seen"], "0");

  make_table("acme");
  visitor("Ann", "(415) 555-0101");
  // Once the query succeeds, the result also carries the `skipped` list, and the mark becomes the
  // highest id read, here 1.
  EXPECT_EQ(take_requests(ctx, agent("a1")), (Json{{"new", 1}, {"skipped", Json::array()}}));
  EXPECT_EQ(agent("a1")["requests_seen"], 1);
  EXPECT_EQ(fake.queries().back(),
            "select * from qov_sites.\"acme_call_requests\" where id > 0 order by id limit 50");
  // A pass with nothing new still records the mark it read from.
  EXPECT_EQ(take_requests(ctx, agent("a1")), (Json{{"new", 0}, {"skipped", Json::array()}}));
  EXPECT_EQ(fake.queries().back(),
            "select * from qov_sites.\"acme_call_requests\" where id > 1 order by id limit 50");
}

// The delivery-check rows (1 to 3) make no lead and are not reported. Box (unticked box), Words
// (other consent words), the nameless seven-digit row (shown as `?`) and Null (no words) are
// reported as skipped. The mark ends at 11, the last id read.
TEST_F(Requests, RowsBecomeRequestedLeads) {
  make_table("acme");
  put_agent("a1", Json{{"site", "acme"}});
  // Already on the list from a CSV, and one who asked never to be called again.
  add_leads(ctx,
            Json::array({{{"name", "Cara"}, {"phone", "415-555-0103"}, {"facts", "Bought in 2024"}},
                         {{"name", "Dan"}, {"phone", "415-555-0104"}}}),
            "a1");
  const std::string dan = lead_of("+14155550104")["id"];
  stop_contact(ctx, dan, "asked");
  const Json dan_before = get_lead(ctx, dan);

  visitor(deliver::TEST_NAME, "415-555-0199");                                        // 1 the delivery check
  visitor("Check", std::string("  ") + deliver::TEST_PHONE + " ");                    // 2 its number
  visitor("Check", "415-555-0198", {{"page", std::string("x?e=") + deliver::TEST_EMAIL}});  // 3 its address
  visitor("Ann", "(415) 555-0101", {{"email", "ann@example.org"}, {"topic", "a quote"}, {"best_time", "mornings"}});
  visitor("Box", "415-555-0105", {{"consent", false}});                                // 5 box unticked
  visitor("Words", "415-555-0106", {{"consent_text", "I ask Acme to call me. It is recorded."}});
  visitor("", "555-0107");                                                             // 7 seven digits
  visitor("Ann again", "+1 415 555 0101");                                             // 8 same number
  visitor("Cara", "4155550103", {{"topic", "new roof"}});                              // 9 on the list
  visitor("Dan", "415.555.0104");                                                      // 10 do-not-contact
  visitor("Null", "415-555-0108", {{"consent_text", nullptr}});                        // 11 no words

  const Json r = take_requests(ctx, agent("a1"));
  EXPECT_EQ(r, (Json{{"new", 3}, {"skipped", {"Box", "Words", "?", "Null"}}}));
  EXPECT_EQ(agent("a1")["requests_seen"], 11);

  const std::string at = phone_outreach::now(ctx);
  const Json ann = lead_of("+14155550101");
  ASSERT_TRUE(ann.is_object());
  EXPECT_EQ(ann["name"], "Ann");
  EXPECT_EQ(ann["email"], "ann@example.org");
  // Facts are built from the topic and the best time. Rows where both are absent read "not said",
  // as the fifty-a-pass test shows.
  EXPECT_EQ(ann["facts"], "They asked about: a quote. Best time: mornings.");
  EXPECT_EQ(ann["consent"], true);
  EXPECT_EQ(ann["consent_text"], kConsent);
  EXPECT_EQ(ann["requested_at"], at);
  EXPECT_EQ(ann["source"], "site form (acme_call_requests #4)");
  EXPECT_EQ(ann["status"], "requested");
  const Json created = db.rows("select created_at::text as c from qov_sites.acme_call_requests where id = 4");
  // `consent_at` comes from the row's own `created_at`, as PostgreSQL text, while `requested_at`
  // is the time of the pass.
  EXPECT_EQ(ann["consent_at"], created[0]["c"]);

  const Json cara = lead_of("+14155550103");
  // Cara's existing facts are kept; only her status, source (row 9) and consent change.
  EXPECT_EQ(cara["facts"], "Bought in 2024");
  EXPECT_EQ(cara["status"], "requested");
  EXPECT_EQ(cara["source"], "site form (acme_call_requests #9)");
  EXPECT_EQ(cara["consent_text"], kConsent);
  EXPECT_EQ(get_lead(ctx, dan), dan_before);

  EXPECT_EQ(leads(ctx, "a1").size(), 3u);  // Ann, Cara, Dan: nobody else became a lead
}

// A second request 23 h after the first is consumed, moving the mark to 2, but leaves the lead as
// it is. At 25 h the same lead becomes requested again, with row 3 as its source.
TEST_F(Requests, OneRequestPerNumberADay) {
  make_table("acme");
  put_agent("a1", Json{{"site", "acme"}});
  visitor("Ann", "415-555-0101");
  ASSERT_EQ(take_requests(ctx, agent("a1"))["new"], 1);
  const Json first = lead_of("+14155550101");
  // Called since: the lead is "called" when the next request comes.
  Json called = first;
  called["status"] = "called";
  // Written straight to the store so the lead is already "called" before the next request is read.
  _put_lead(ctx, called);

  now += 23 * kHour;
  visitor("Ann", "415-555-0101", {{"topic", "still waiting"}});
  EXPECT_EQ(take_requests(ctx, agent("a1")), (Json{{"new", 0}, {"skipped", Json::array()}}));
  EXPECT_EQ(lead_of("+14155550101"), called);
  EXPECT_EQ(agent("a1")["requests_seen"], 2);

  now += 2 * kHour;
  visitor("Ann", "415-555-0101");
  EXPECT_EQ(take_requests(ctx, agent("a1"))["new"], 1);
  const Json again = lead_of("+14155550101");
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["status"], "requested");
  EXPECT_EQ(again["requested_at"], phone_outreach::now(ctx));
  EXPECT_EQ(again["source"], "site form (acme_call_requests #3)");
  EXPECT_EQ(leads(ctx, "a1").size(), 1u);
}

TEST_F(Requests, FiftyAPassInIdOrder) {
  make_table("acme");
  put_agent("a1", Json{{"site", "acme"}});
  // 120 rows whose phones are `+1415555` followed by the zero-padded series number; for example,
  // `g = 1` gives `+14155550001`.
  ASSERT_TRUE(db.run("insert into qov_sites.acme_call_requests (name, phone, consent, consent_text) select 'P' || g, "
                     "'+1415555' || lpad(g::text, 4, '0'), true, " + sdb::_lit(kConsent) +
                     " from generate_series(1, 120) g")
                  .ok);
  std::vector<int64_t> marks;
  std::vector<int64_t> taken;
  for (int pass = 0; pass < 4; ++pass) {
    taken.push_back(take_requests(ctx, agent("a1"))["new"].get<int64_t>());
    marks.push_back(agent("a1")["requests_seen"].get<int64_t>());
  }
  // Each pass reads at most 50 rows above the mark: 50, 50, 20, then 0, with marks of 50, 100, 120
  // and 120.
  EXPECT_EQ(taken, (std::vector<int64_t>{50, 50, 20, 0}));
  EXPECT_EQ(marks, (std::vector<int64_t>{50, 100, 120, 120}));
  const Json all = leads(ctx, "a1");
  ASSERT_EQ(all.size(), 120u);
  EXPECT_EQ(all[0]["phone"], "+14155550001");
  EXPECT_EQ(all[119]["phone"], "+14155550120");
  // This insert leaves out `topic` and `best_time`, so both read as "not said".
  EXPECT_EQ(all[0]["facts"], "They asked about: not said. Best time: not said.");
}

// The pass gets a stale copy of the agent. Only `requests_seen` is written back onto the stored
// record, so `cold_stopped` survives, and the stored mark of 7 is kept over the 1 this pass
// reached. The next pass reads ids 8 and 9 above 7 and moves the mark to 9.
TEST_F(Requests, OnlyTheMarkChangesOnTheAgentAndItNeverMovesBack) {
  make_table("acme");
  const Json stale = put_agent("a1", Json{{"site", "acme"}});
  // Meanwhile cold calls were stopped and another pass went further.
  Json now_stored = stale;
  now_stored["cold_stopped"] = "2026-12-17T04:00:00+00:00";
  now_stored["requests_seen"] = 7;
  _put_agent(ctx, now_stored);
  visitor("Ann", "415-555-0101");
  EXPECT_EQ(take_requests(ctx, stale)["new"], 1);
  Json want = now_stored;
  EXPECT_EQ(agent("a1"), want);
  for (int i = 0; i < 8; ++i) visitor("P", "415-555-01" + std::to_string(10 + i));
  take_requests(ctx, agent("a1"));
  want["requests_seen"] = 9;
  EXPECT_EQ(agent("a1"), want);

  // An agent deleted during the pass is not brought back by its mark.
  const std::string agents_before = file("agents.json");
  // `gone` is not in the store, so no mark is written and no agent is added.
  take_requests(ctx, Json{{"id", "gone"}, {"site", "acme"}});
  EXPECT_EQ(file("agents.json"), agents_before);
}

TEST_F(Requests, AFailedWriteLeavesTheMark) {
  make_table("acme");
  put_agent("a1", Json{{"site", "acme"}});
  visitor("Ann", "415-555-0101");
  put_file("leads.json", "{\"not\": \"a list\"}");
  // `leads.json` holds an object, not a list, so the pass raises and no mark is stored. After the
  // file is reset to a list, the same row is taken.
  EXPECT_THROW(take_requests(ctx, agent("a1")), py::TypeError);
  EXPECT_FALSE(agent("a1").contains("requests_seen"));
  put_file("leads.json", "[]");
  EXPECT_EQ(take_requests(ctx, agent("a1"))["new"], 1);
}

// The site comes from the company; for example, `Acme Plumbing & Heating` becomes
// `acme_plumbing_heating`. The site is stored on the agent and the table is made with its columns
// in this order.
TEST_F(Requests, CallMeEmbedMakesTheTableTheSnippetFeeds) {
  put_agent("a1", Json{{"company", "Acme Plumbing & Heating"}});
  const Json e = callme_embed(ctx, "a1");
  EXPECT_EQ(e["site"], "acme_plumbing_heating");
  EXPECT_EQ(e["table"], "acme_plumbing_heating_call_requests");
  EXPECT_EQ(agent("a1")["site"], "acme_plumbing_heating");
  EXPECT_EQ(db.rows("select string_agg(column_name, ' ' order by ordinal_position) as c from "
                    "information_schema.columns where table_schema = 'qov_sites' and table_name = "
                    "'acme_plumbing_heating_call_requests'")[0]["c"],
            "id created_at name phone topic best_time consent consent_text page email");
  const std::string snippet = e["snippet"];
  EXPECT_TRUE(py::startswith(snippet, "<!-- Call me form by Qov: an AI assistant from Acme Plumbing &amp; Heating "
                                      "calls the visitor back -->\n"));
  EXPECT_NE(snippet.find("supabase.createClient(\"https://" + std::string(sdb::kRef) +
                         ".supabase.co\", \"sb_publishable_test\", {db: {schema: \"qov_sites\"}});"),
            std::string::npos);
  EXPECT_NE(snippet.find("db.from(\"acme_plumbing_heating_call_requests\").insert({"), std::string::npos);
  EXPECT_NE(snippet.find("<span>I ask Acme Plumbing &amp; Heating to call me"), std::string::npos);

  // What the page may do with its public key: add a row, and nothing else.
  visitor("Ann", "415-555-0101", Json::object(), "acme_plumbing_heating_call_requests");
  // Through the public role the page may insert, but it cannot select or delete.
  EXPECT_FALSE(db.run_as("anon", "", "select * from qov_sites.acme_plumbing_heating_call_requests").ok);
  EXPECT_FALSE(db.run_as("anon", "", "delete from qov_sites.acme_plumbing_heating_call_requests").ok);
  const Json taken = take_requests(ctx, agent("a1"));
  EXPECT_EQ(taken["new"], 1);
  EXPECT_EQ(lead_of("+14155550101")["source"], "site form (acme_plumbing_heating_call_requests #1)");

  // Again, after the company changed: the same site and table, the row kept, the snippet naming the new company.
  Json changed = agent("a1");
  changed["company"] = "Other Co";
  _put_agent(ctx, changed);
  const Json again = callme_embed(ctx, "a1");
  EXPECT_EQ(again["site"], e["site"]);
  EXPECT_EQ(again["table"], e["table"]);
  EXPECT_EQ(db.rows("select count(*) as n from qov_sites.acme_plumbing_heating_call_requests")[0]["n"], 1);
  EXPECT_NE(again["snippet"].get<std::string>().find("an AI assistant from Other Co calls"), std::string::npos);
  EXPECT_EQ(agent("a1")["requests_seen"], 1);
}

TEST_F(Requests, CallMeEmbedSiteNamesAndRefusals) {
  struct Case {
    Json fields;
    std::string site;
  };
  // An explicit site wins over the company. `24/7 Locksmiths` loses its leading part. When both
  // company and name are empty, the site is `site`. An apostrophe becomes `_`. A long company name
  // is cut to 24 characters.
  const std::vector<Case> cases = {
      {{{"site", "acme"}, {"company", "Something Else"}}, "acme"},
      {{{"company", "24/7 Locksmiths"}}, "locksmiths"},
      {{{"company", ""}, {"name", ""}}, "site"},
      {{{"company", ""}, {"name", "Bo's Bakery"}}, "bo_s_bakery"},
      {{{"company", "The Very Long Company Name Of Springfield"}}, "the_very_long_company_na"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    put_agent(id, c.fields);
    EXPECT_EQ(callme_embed(ctx, id)["table"], c.site + "_call_requests") << c.fields.dump();
    EXPECT_EQ(agent(id)["site"], c.site);
  }

  const size_t queries = fake.queries().size();
  // An unknown agent is refused before any query reaches the fake.
  EXPECT_THROW(callme_embed(ctx, "nobody"), py::KeyError);
  EXPECT_EQ(fake.queries().size(), queries);

  // A record without a company: the table is made and the site stored before the consent words need it.
  put_agent("nc", Json{{"company", nullptr}, {"name", "Bo"}});
  EXPECT_THROW(callme_embed(ctx, "nc"), py::KeyError);
  // The site is stored even though the call raised.
  EXPECT_EQ(agent("nc")["site"], "bo");

  // No database project: the site database's refusal, and the agent as it was.
  std::filesystem::remove(home.path() / "keys" / "site_supabase.json");
  const Json before = put_agent("off", Json{{"company", "Offline Co"}});
  EXPECT_THROW(callme_embed(ctx, "off"), sdb::NotConnected);
  EXPECT_EQ(agent("off"), before);
}

}  // namespace
}  // namespace core::assistant::phone_outreach
