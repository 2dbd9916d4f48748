// The leads list: adding rows (duplicates, states, consent words), reading, writing back and do-not-contact.
#include <thread>

#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesLeads = qov::testing::SalesFixture;

TEST_F(SalesLeads, RowsBecomeLeadsOnceForEachAgent) {
  const Json rows = Json::parse(R"([
    {" Phone Number ": "(512) 555-0123", "Name": " Lumen Dental ", "Email": "hi@lumen.example", "Notes": "x",
     "contact": "", "facts": null, "city": "Austin"},
    {"TEL": "512 555 0123", "name": "Same person"},
    {"phone": "123-4567"},
    {"phone": "", "phone number": "", "tel": "", "name": "Nobody"},
    {"phone": "+1 415 555 0100", "name": "Bay", "consent": "Y", "consent_text": "I asked"}
  ])");
  // Of the five rows, the first and last are added. The second normalises to the same number for
  // the same agent, so it is dropped without being listed in "skipped". The seven-digit number and
  // the row with only empty phone columns are skipped and reported by name, with "?" for the row
  // that has none. Header matching ignores case and surrounding spaces.
  EXPECT_EQ(add_leads(ctx, rows, "a1"), Json({{"added", 2}, {"skipped", {"?", "Nobody"}}}));
  const Json stored = leads(ctx, nullptr);
  ASSERT_EQ(stored.size(), 2u);
  const Json& first = stored[0];
  // "(512) 555-0123" is reduced to its ten digits and given the +1 country code, the same form
  // that "512 555 0123" and "5125550123" reach later.
  EXPECT_EQ(first["phone"], "+15125550123");
  EXPECT_EQ(first["agent"], "a1");
  // Stored text values are trimmed.
  EXPECT_EQ(first["name"], "Lumen Dental");
  EXPECT_EQ(first["email"], "hi@lumen.example");
  EXPECT_EQ(first["city"], "Austin");
  EXPECT_EQ(first["state"], "TX");  // from the area code
  EXPECT_EQ(first["status"], "new");
  EXPECT_EQ(first["consent"], false);
  // The timestamp comes from the fixture's clock, in ISO form with an explicit UTC offset.
  EXPECT_EQ(first["added"], "2026-12-17T05:00:00+00:00");
  // Empty strings and nulls are not stored. The "Notes" column is not copied even though it holds
  // "x".
  EXPECT_FALSE(first.contains("contact"));
  EXPECT_FALSE(first.contains("facts"));
  EXPECT_FALSE(first.contains("notes"));
  // Ids are ten lowercase hex characters.
  const std::string id = first["id"];
  EXPECT_EQ(id.size(), 10u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  // Fields in the order the lead is built.
  std::vector<std::string> keys_in_order;
  for (const auto& [k, v] : first.items()) keys_in_order.push_back(k);
  // Consent appears even when the row has no consent column, and it comes after the fixed fields.
  EXPECT_EQ(keys_in_order, (std::vector<std::string>{"id", "agent", "phone", "state", "added", "status", "name",
                                                      "email", "city", "consent"}));
  EXPECT_EQ(stored[1]["consent"], true);
  EXPECT_EQ(stored[1]["consent_text"], "I asked");
  EXPECT_EQ(stored[1]["state"], "");  // the data names the place "San Francisco, CA": no state name in it

  // Another agent may list the same number; the first agent's list keeps it once.
  EXPECT_EQ(add_leads(ctx, Json::parse(R"([{"phone": "5125550123"}])"), "a2")["added"], 1);
  // Duplicates are checked per agent against normalised numbers. This row matches a1's first lead,
  // while the same number for a2 was accepted just above.
  EXPECT_EQ(add_leads(ctx, Json::parse(R"([{"phone": "+15125550123"}])"), "a1")["added"], 0);
  EXPECT_EQ(leads(ctx, "a1").size(), 2u);
  EXPECT_EQ(leads(ctx, "a2").size(), 1u);
  // An empty agent and a null agent both return every agent's leads. An unknown agent returns an
  // empty list.
  EXPECT_EQ(leads(ctx, "").size(), 3u);
  EXPECT_EQ(leads(ctx, nullptr).size(), 3u);
  EXPECT_EQ(leads(ctx, "a9").size(), 0u);

  // An empty list rewrites the file unchanged.
  const std::string before = file("leads.json");
  EXPECT_EQ(add_leads(ctx, Json::array(), nullptr), Json({{"added", 0}, {"skipped", Json::array()}}));
  EXPECT_EQ(file("leads.json"), before);
}

TEST_F(SalesLeads, StatesAndConsentWords) {
  struct Case {
    Json row;
    Json state, consent;
  };
  // A written two-letter state is upper-cased. A longer name is cut to its first two letters
  // ("Texas" gives "TE") rather than looked up. An empty state falls back to a "City, XX" form in
  // city or location, then to the area code. Consent is true for "Y", "yes" after trimming, "1",
  // "TRUE", boolean true and the number 1, and false otherwise.
  const std::vector<Case> cases = {
      {{{"state", "tx"}}, "TX", false},
      {{{"state", "Texas"}}, "TE", false},
      {{{"state", ""}, {"city", "Austin, tx"}}, "TX", false},
      {{{"city", "Austin, Texas"}}, "TX", false},  // no state in the city: the area code (512) decides
      {{{"location", "Reno,NV"}}, "NV", false},
      {{{"consent", "Y"}}, "TX", true},
      {{{"consent", " yes "}}, "TX", true},
      {{{"consent", "1"}}, "TX", true},
      {{{"consent", "TRUE"}}, "TX", true},
      {{{"consent", true}}, "TX", true},
      {{{"consent", 1}}, "TX", true},
      {{{"consent", "no"}}, "TX", false},
      {{{"consent", ""}}, "TX", false},
      {{{"consent", false}}, "TX", false},
      {{{"consent", nullptr}}, "TX", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    Json row = c.row;
    // Numbers run 5125551000, 5125551001, and so on. No case is dropped as a duplicate, and 512
    // stays the area-code fallback.
    row["phone"] = "512555" + std::to_string(1000 + n++);
    ASSERT_EQ(add_leads(ctx, Json::array({row}), "a1")["added"], 1) << row.dump();
    // New leads are appended, so back() is the row just added.
    const Json lead = leads(ctx, "a1").back();
    EXPECT_EQ(lead["state"], c.state) << row.dump();
    EXPECT_EQ(lead["consent"], c.consent) << row.dump();
  }
  // A number whose area code names no state, and no state written: "".
  add_leads(ctx, Json::parse(R"([{"phone": "+1 800 555 0100"}])"), "a1");
  EXPECT_EQ(leads(ctx, "a1").back()["state"], "");

  // _state_of takes two letters after a comma, ignoring case, extra spaces and a trailing ZIP.
  // Without a comma, or with a full name, it gives "".
  EXPECT_EQ(_state_of("Austin, tx"), "TX");
  EXPECT_EQ(_state_of("Austin, Texas"), "");
  EXPECT_EQ(_state_of("Austin,  NV 89501"), "NV");
  EXPECT_EQ(_state_of("Austin TX"), "");
}

TEST_F(SalesLeads, BadRowsWriteNothing) {
  add_leads(ctx, Json::parse(R"([{"phone": "5125550100"}])"), nullptr);
  const std::string before = file("leads.json");
  // One bad item makes the whole call throw, and the valid row before it is not written either.
  EXPECT_THROW(add_leads(ctx, Json::parse(R"([{"phone": "5125550101"}, "not a row"])"), nullptr), py::Exception);
  // A single object instead of an array raises TypeError.
  EXPECT_THROW(add_leads(ctx, Json{{"phone", "5125550101"}}, nullptr), py::TypeError);
  EXPECT_EQ(file("leads.json"), before);
}

TEST_F(SalesLeads, ReadWriteBackAndStop) {
  add_leads(ctx, Json::parse(R"([{"phone": "5125550100", "name": "A"}, {"phone": "5125550101", "name": "B"}])"),
            "a1");
  const Json all = leads(ctx, nullptr);
  const std::string lid = all[1]["id"];
  // get_lead returns exactly the object the listing holds.
  Json lead = get_lead(ctx, lid);
  EXPECT_EQ(lead, all[1]);
  EXPECT_TRUE(get_lead(ctx, "nothere").is_null());

  lead["last_summary"] = "Talked.";
  // _put_lead replaces the stored lead that has the same id.
  _put_lead(ctx, lead);
  EXPECT_EQ(get_lead(ctx, lid)["last_summary"], "Talked.");
  Json stranger = lead;
  stranger["id"] = "0000000000";
  // A lead whose id is not stored is not appended.
  _put_lead(ctx, stranger);
  EXPECT_EQ(leads(ctx, nullptr).size(), 2u);

  // The clock moves one hour, so the stop stamp is distinguishable from the added stamp.
  now += 3600;
  stop_contact(ctx, lid, "asked not to be contacted");
  const Json stopped = get_lead(ctx, lid);
  EXPECT_EQ(stopped["status"], "do_not_contact");
  EXPECT_EQ(stopped["do_not_contact"], "2026-12-17T06:00:00+00:00");
  EXPECT_EQ(stopped["dnc_reason"], "asked not to be contacted");
  // stop_contact keeps every other field and only sets the status, the stamp and the reason.
  EXPECT_EQ(stopped["last_summary"], "Talked.");
  EXPECT_EQ(stopped["name"], "B");
  EXPECT_EQ(get_lead(ctx, all[0]["id"].get<std::string>()), all[0]);
  const std::string before = file("leads.json");
  // An unknown id leaves the file byte-for-byte the same.
  stop_contact(ctx, "nothere", "x");
  EXPECT_EQ(file("leads.json"), before);
}

TEST_F(SalesLeads, WritersOnManyThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        // Each thread adds five distinct numbers: thread 2, item 3 gives "5125550203", so no row
        // is a duplicate.
        add_leads(ctx, Json::array({{{"phone", "51255" + std::to_string(50000 + t * 100 + i)}}}), "a1");
      }
    });
  }
  for (auto& th : threads) th.join();
  // Six threads times five rows gives 30, which is reached only if no concurrent read-modify-write
  // of the file drops another thread's row.
  EXPECT_EQ(leads(ctx, "a1").size(), 30u);
}

}  // namespace
