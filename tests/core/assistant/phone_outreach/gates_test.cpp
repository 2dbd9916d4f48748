// The calling window, the dial log, the dialable-number test and the gates of a call, each at a fixed moment.
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesGates = qov::testing::SalesFixture;

// Parses ISO text with its offset. The tables write moments both in UTC and in local offsets, and
// the gates must compare them as instants.
py::DateTime at(const std::string& iso) { return py::fromisoformat(iso); }

// callable_number gives no value for a dialable number and a refusal sentence otherwise.
// Parentheses, dashes, spaces and a leading 1 or +1 are all accepted. Refused are numbers under +1
// outside the US and Canada, a 900 area code, a 976 exchange, and an area code or exchange
// beginning with 0 or 1.
TEST(SalesGatesPure, DialableNumbers) {
  const std::string not_a_number = "That is not a phone number.";
  const std::string abroad = "Qov calls numbers in the US and Canada only.";
  const std::string premium = "That number cannot be called (premium or not a real number).";
  const std::vector<std::pair<Json, Json>> cases = {
      {nullptr, not_a_number},       {"", not_a_number},
      {"12", not_a_number},          {"+1 242 555 0100", abroad},
      {"+44 20 7946 0958", abroad},  {"(787) 555-0100", abroad},
      {"900-555-0100", premium},     {"512-976-0100", premium},
      {"+1 156 555 0100", premium},  {"512-055-0100", premium},
      {"512 155 0100", premium},     {"(512) 555-0123", nullptr},
      {"+1 416 555 0100", nullptr},  {"1-512-555-0123", nullptr},
  };
  for (const auto& [n, want] : cases) {
    const auto got = callable_number(n);
    EXPECT_EQ(got ? Json(*got) : Json(nullptr), want) << n.dump();
  }
  // The count pins the list of +1 area codes outside the US and Canada; editing that list means
  // updating 27.
  EXPECT_EQ(_NANP_NOT_US_CA().size(), 27u);
}

// in_window takes start and end as hours with fractions, with start inclusive and end exclusive,
// and allows weekdays only unless weekends is set. With no zone or an empty one, the moment must
// fit both New York and Los Angeles, and a weekend in either zone counts, so even a 0 to 24 window
// fails the Friday case.
TEST(SalesGatesPure, WindowsInThePersonsZone) {
  struct Case {
    std::optional<std::string> tz;
    double start, end;
    std::string at;
    bool weekends, want;
  };
  const std::vector<Case> cases = {
      // No zone: both coasts. 12:00 in New York is 09:00 in Los Angeles; 11:30 is 08:30 there.
      {std::nullopt, 9, 19, "2026-12-15T17:00:00+00:00", false, true},
      {std::nullopt, 9, 19, "2026-12-15T16:30:00+00:00", false, false},
      {"", 9, 19, "2026-12-15T17:00:00+00:00", false, true},
      // Friday 22:00 in Los Angeles is Saturday in New York.
      {std::nullopt, 0, 24, "2026-12-18T22:00:00-08:00", false, false},
      {std::nullopt, 0, 24, "2026-12-18T22:00:00-08:00", true, true},
      // Chicago: 18:59 in, 19:00 out; Saturday only with weekends.
      {"America/Chicago", 9, 19, "2026-12-15T18:59:00-06:00", false, true},
      {"America/Chicago", 9, 19, "2026-12-15T19:00:00-06:00", false, false},
      {"America/Chicago", 9, 19, "2026-12-15T09:00:00-06:00", false, true},
      {"America/Chicago", 9, 19, "2026-12-19T12:00:00-06:00", false, false},
      {"America/Chicago", 9, 19, "2026-12-19T12:00:00-06:00", true, true},
      // 13:00 UTC is 08:00 in New York on the Friday before the spring change and 09:00 on the Monday after it.
      {"America/New_York", 9, 19, "2026-03-06T13:00:00+00:00", false, false},
      {"America/New_York", 9, 19, "2026-03-09T13:00:00+00:00", false, true},
      // Half hours count: 16:30 is inside 9 to 16.5, 16:31 is not; the seconds are ignored.
      {"America/New_York", 9, 16.5, "2026-12-15T16:29:59-05:00", false, true},
      {"America/New_York", 9, 16.5, "2026-12-15T16:30:00-05:00", false, false},
      {"Pacific/Honolulu", 9, 17, "2026-12-15T19:00:00+00:00", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_window(c.tz, c.start, c.end, at(c.at), c.weekends), c.want) << c.tz.value_or("-") << " " << c.at;
  }
  // _local gives the weekday abbreviation and the hour as a fraction with seconds dropped:
  // 18:59:30 gives 18 + 59/60, about 18.983.
  EXPECT_EQ(_local("America/Chicago", at("2026-12-15T18:59:30-06:00")), (std::pair<std::string, double>{"Tue", 18 + 59 / 60.0}));
  // An unknown zone name raises py::KeyError; it is not treated as a closed window.
  EXPECT_THROW(in_window("America/Nowhere", 9, 19, at("2026-12-15T12:00:00+00:00"), false), py::KeyError);
}

// One proposed call and the sentence the gates give for it.
struct GateCase {
  std::string name;
  std::string route;
  Json lead;  // merged over the base lead; null: no lead
  std::string when;
  std::vector<std::pair<std::string, std::string>> calls;  // (lead id, route) at fixed offsets: see below
  Json want;
  // Written as settings.json for the case; it holds switches such as test_numbers, cold_enabled,
  // daily caps and per-state rules.
  Json settings_patch = Json::object();
  // The agent record; a cold_stopped time on it halts cold calls.
  Json agent = Json::object();
  // The number to dial when it is not the lead's, as for test calls.
  std::optional<std::string> to = std::nullopt;
  Json dial_times = nullptr;  // the `at` of each call; default: 2026-12-15T01:00:00+00:00
};

// This moment is inside the weekday 9 to 19 window for the Texas base lead and is 10:00 in
// Florida, so most cases fail only on the gate they test.
constexpr const char* kTuesday = "2026-12-15T15:00:00+00:00";  // 09:00 in Chicago, 10:00 in New York

// Each case expects only the first refusal, so where several gates would refuse, the table pins
// which one wins. A test call to a saved number skips the window and the caps. For a lead without
// consent called an hour ago, the 20-hour rule is reported before consent. The base lead is a
// consenting Texas landline whose callback time, 08:00 in Chicago, is an hour before kTuesday.
TEST_F(SalesGates, GatesInTheirOrder) {
  const Json base = {{"id", "L1"},       {"phone", "+15125550123"}, {"state", "TX"},
                     {"consent", true},  {"line_type", "landline"}, {"callback_at", "2026-12-15T08:00:00-06:00"}};
  // Florida with a Florida number, because cold calls to the Texas base lead stay closed unless
  // the rules open them.
  const Json florida = {{"state", "FL"}, {"phone", "+13055550123"}};
  // Cold calls need this switch. The cold cases then show the other gates: an agent's cold_stopped
  // time, an unknown or closed state (TX opens only through rules.tx.cold), a window ending at
  // 17:00 on weekdays, five cold calls per UTC day, two earlier tries of any route, and a line
  // type of landline or fixedVoip.
  const Json cold_on = {{"cold_enabled", true}};
  // Twenty dials at the default time, 01:00 UTC, on the same UTC day as kTuesday.
  auto twenty = [](const std::string& lead, const std::string& route) {
    return std::vector<std::pair<std::string, std::string>>(20, {lead, route});
  };
  // Against kTuesday at 15:00 UTC, a dial at 19:01 the day before is 19 h 59 min ago and is
  // refused, while one at 19:00 is exactly 20 h ago and passes; a callback passes an hour after a
  // call. Requested calls and callbacks share a daily cap of 20, and cold calls do not count
  // toward it. A cap of 0 refuses at once, and a cap written as "1" still applies. In the 23:59
  // case only 19 of the 20 dials fall on the same UTC day, so that call passes.
  const std::vector<GateCase> cases = {
      {"unknown route", "Cold", base, kTuesday, {}, "Unknown kind of call."},
      {"test to a saved number typed as ten digits", "test", nullptr, kTuesday, {}, nullptr, {{"test_numbers", {"+15550001111"}}}, {}, "555-000-1111"},
      {"test at night on a Sunday, after many calls", "test", nullptr, "2026-12-20T08:00:00+00:00", twenty("L1", "test"), nullptr, {{"test_numbers", {"+15550001111"}}}, {}, "+15550001111"},
      {"test without a number", "test", base, kTuesday, {}, "A test call only rings a number saved as your own test number.", {{"test_numbers", {"+15550001111"}}}},
      {"test to another number", "test", base, kTuesday, {}, "A test call only rings a number saved as your own test number.", {{"test_numbers", {"+15550001111"}}}, {}, "+15125550123"},
      {"no lead", "requested", nullptr, kTuesday, {}, "No such person on the list."},
      {"do not contact", "callback", {{"do_not_contact", "2026-12-01T00:00:00+00:00"}}, kTuesday, {}, "This person asked not to be contacted."},
      {"abroad", "requested", {{"phone", "+12425550123"}}, kTuesday, {}, "Qov calls numbers in the US and Canada only."},
      {"requested passes", "requested", base, kTuesday, {}, nullptr},
      {"19 h 59 min after a dial", "requested", base, kTuesday, {{"L1", "cold"}}, "Called less than 20 hours ago.", {}, {}, std::nullopt, {"2026-12-14T19:01:00+00:00"}},
      {"exactly 20 h after a dial", "requested", base, kTuesday, {{"L1", "cold"}}, nullptr, {}, {}, std::nullopt, {"2026-12-14T19:00:00+00:00"}},
      {"callback one hour after the call", "callback", base, kTuesday, {{"L1", "requested"}}, nullptr, {}, {}, std::nullopt, {"2026-12-15T14:00:00+00:00"}},
      {"20 asked-for calls today", "requested", base, kTuesday, twenty("other", "requested"), "Today's limit of calls people asked for is reached."},
      {"20 callbacks today stop a callback", "callback", base, kTuesday, twenty("other", "callback"), "Today's limit of calls people asked for is reached."},
      {"yesterday's 23:59 dial is not today's", "requested", base, kTuesday, twenty("other", "requested"), nullptr, {}, {}, std::nullopt,
       Json::array({"2026-12-14T23:59:00+00:00", "2026-12-15T00:00:00+00:00", "2026-12-15T00:01:00+00:00", "2026-12-15T00:02:00+00:00",
                    "2026-12-15T00:03:00+00:00", "2026-12-15T00:04:00+00:00", "2026-12-15T00:05:00+00:00", "2026-12-15T00:06:00+00:00",
                    "2026-12-15T00:07:00+00:00", "2026-12-15T00:08:00+00:00", "2026-12-15T00:09:00+00:00", "2026-12-15T00:10:00+00:00",
                    "2026-12-15T00:11:00+00:00", "2026-12-15T00:12:00+00:00", "2026-12-15T00:13:00+00:00", "2026-12-15T00:14:00+00:00",
                    "2026-12-15T00:15:00+00:00", "2026-12-15T00:16:00+00:00", "2026-12-15T00:17:00+00:00", "2026-12-15T00:18:00+00:00"})},
      {"cold calls do not use the asked-for cap", "requested", base, kTuesday, twenty("other", "cold"), nullptr},
      {"a cap of 0", "requested", base, kTuesday, {}, "Today's limit of calls people asked for is reached.", {{"requested_daily_cap", 0}}},
      {"a cap written as text", "requested", base, kTuesday, {{"other", "requested"}}, "Today's limit of calls people asked for is reached.", {{"requested_daily_cap", "1"}}},
      {"callback a minute early", "callback", {{"callback_at", "2026-12-15T09:01:00-06:00"}}, kTuesday, {}, "Not time for the callback yet."},
      {"callback without a time", "callback", {{"callback_at", ""}}, kTuesday, {}, "Not time for the callback yet."},
      {"callback on Saturday 10:00", "callback", base, "2026-12-19T10:00:00-06:00", {}, nullptr},
      {"callback at 21:00", "callback", base, "2026-12-15T21:00:00-06:00", {}, "Outside 8 to 21 their time."},
      {"callback exempt from consent", "callback", {{"consent", false}}, kTuesday, {}, nullptr},
      {"no consent", "requested", {{"consent", false}}, kTuesday, {}, "This person has not asked to be called."},
      {"no consent, called an hour ago", "requested", {{"consent", false}}, kTuesday, {{"L1", "requested"}}, "Called less than 20 hours ago.", {}, {}, std::nullopt, {"2026-12-15T14:00:00+00:00"}},
      {"requested on Saturday", "requested", base, "2026-12-19T12:00:00-06:00", {}, "Outside calling hours (weekdays 9 to 19 their time)."},
      {"requested at 19:00", "requested", base, "2026-12-15T19:00:00-06:00", {}, "Outside calling hours (weekdays 9 to 19 their time)."},
      {"requested, no zone, 12:00 in New York", "requested", {{"state", ""}, {"phone", "+18885550100"}}, "2026-12-15T17:00:00+00:00", {}, nullptr},
      {"requested, no zone, 11:30 in New York", "requested", {{"state", ""}, {"phone", "+18885550100"}}, "2026-12-15T16:30:00+00:00", {}, "Outside calling hours (weekdays 9 to 19 their time)."},
      {"requested in New York before the spring change", "requested", {{"state", "NY"}}, "2026-03-06T13:00:00+00:00", {}, "Outside calling hours (weekdays 9 to 19 their time)."},
      {"requested in New York after the spring change", "requested", {{"state", "NY"}}, "2026-03-09T13:00:00+00:00", {}, nullptr},
      {"the west coast by the area code", "requested", {{"state", ""}, {"phone", "+14155550100"}}, "2026-12-15T16:59:00+00:00", {}, "Outside calling hours (weekdays 9 to 19 their time)."},
      {"cold off", "cold", florida, kTuesday, {}, "Cold calls are switched off."},
      {"cold stopped", "cold", florida, kTuesday, {}, "Cold calls for this agent stopped after a call without the AI and recording sentence. Check it, then start them again.", cold_on, {{"cold_stopped", "2026-12-10T00:00:00+00:00"}}},
      {"cold, no state", "cold", {{"state", ""}}, kTuesday, {}, "Cold calls are closed in an unknown state.", cold_on},
      {"cold, closed state", "cold", base, kTuesday, {}, "Cold calls are closed in TX.", cold_on},
      {"cold, state opened by the user", "cold", base, kTuesday, {}, nullptr, {{"cold_enabled", true}, {"rules", {{"tx", {{"cold", true}, {"start", 9}, {"end", 17}}}}}}},
      {"cold passes", "cold", florida, kTuesday, {}, nullptr, cold_on},
      {"cold, tried twice", "cold", florida, kTuesday, {{"L1", "requested"}, {"L1", "callback"}}, "Already tried twice.", cold_on, {}, std::nullopt,
       Json::array({"2026-12-10T15:00:00+00:00", "2026-12-12T15:00:00+00:00"})},
      {"cold, twice, the last 5 h ago", "cold", florida, kTuesday, {{"L1", "requested"}, {"L1", "callback"}}, "Called less than 20 hours ago.", cold_on, {}, std::nullopt,
       Json::array({"2026-12-10T15:00:00+00:00", "2026-12-15T10:00:00+00:00"})},
      {"cold at 16:59", "cold", florida, "2026-12-15T16:59:00-05:00", {}, nullptr, cold_on},
      {"cold at 17:00", "cold", florida, "2026-12-15T17:00:00-05:00", {}, "Outside this state's calling hours.", cold_on},
      {"cold on Sunday", "cold", florida, "2026-12-20T11:00:00-05:00", {}, "Outside this state's calling hours.", cold_on},
      {"5 cold calls today", "cold", florida, kTuesday, std::vector<std::pair<std::string, std::string>>(5, {"other", "cold"}), "Today's limit of cold calls is reached.", cold_on},
      {"cold, line never looked up", "cold", {{"state", "FL"}, {"phone", "+13055550123"}, {"line_type", ""}}, kTuesday, {}, "Only landlines and office lines get cold calls (this one is not checked yet).", cold_on},
      {"cold, a mobile", "cold", {{"state", "FL"}, {"phone", "+13055550123"}, {"line_type", "mobile"}}, kTuesday, {}, "Only landlines and office lines get cold calls (this one is mobile).", cold_on},
      {"cold, an office line", "cold", {{"state", "FL"}, {"phone", "+13055550123"}, {"line_type", "fixedVoip"}}, kTuesday, {}, nullptr, cold_on},
      // "Today" is the UTC day of the moment, whatever offset the moment was written with.
      {"today in UTC", "requested", base, "2026-12-15T15:30:00-06:00", twenty("other", "requested"), "Today's limit of calls people asked for is reached.", {}, {}, std::nullopt,
       Json(std::vector<std::string>(20, "2026-12-15T21:00:00+00:00"))},
      {"yesterday in UTC", "requested", base, "2026-12-15T18:30:00-06:00", twenty("other", "requested"), nullptr, {}, {}, std::nullopt,
       Json(std::vector<std::string>(20, "2026-12-15T21:00:00+00:00"))},
  };
  for (const GateCase& c : cases) {
    Json lead = nullptr;
    // A null lead passes no lead at all; otherwise the case's fields overwrite those of base, so a
    // case lists only what differs.
    if (!c.lead.is_null()) {
      lead = base;
      for (const auto& [k, v] : c.lead.items()) lead[k] = v;
    }
    Json calls = Json::array();
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const Json when = c.dial_times.is_array() ? c.dial_times[i] : Json("2026-12-15T01:00:00+00:00");
      // Agents cycle from a0 to a2, so the caps reached above are reached across dials by
      // different agents.
      calls.push_back(Json{{"id", "c" + std::to_string(i)},
                           {"lead", c.calls[i].first},
                           {"agent", "a" + std::to_string(i % 3)},
                           {"route", c.calls[i].second},
                           {"at", when}});
    }
    // Both files are rewritten for every case, so no dial or setting leaks into the next case.
    put_file("calls.json", calls.dump());
    put_file("settings.json", c.settings_patch.is_null() ? "{}" : c.settings_patch.dump());
    const Json agent = c.agent.is_null() ? Json::object() : c.agent;  // `{}` in the table is null
    // check gives no value when the call may go ahead, and the refusal sentence otherwise.
    const auto got = check(ctx, agent, lead, c.route, c.to, at(c.when));
    // In the UTC-day cases, 15:30 at -06:00 is 21:30 UTC on the 15th, the same day as the twenty
    // 21:00 UTC dials, so the cap is reached. 18:30 at -06:00 is 00:30 UTC on the 16th, so those
    // dials count as yesterday's.
    EXPECT_EQ(got ? Json(*got) : Json(nullptr), c.want) << c.name;
  }
}

// Bad stored data raises instead of refusing the call. A stored time that is not ISO gives
// ValueError, and a stored dial without at gives KeyError. A lead without id also gives KeyError,
// even when the log is empty.
TEST_F(SalesGates, MalformedStoredTimesAndArguments) {
  const Json lead = {{"id", "L1"}, {"phone", "+15125550123"}, {"state", "TX"}, {"consent", true}};
  put_file("calls.json", R"([{"lead": "L1", "route": "requested", "at": "yesterday"}])");
  EXPECT_THROW(check(ctx, Json::object(), lead, "requested", std::nullopt, at(kTuesday)), py::ValueError);
  put_file("calls.json", R"([{"lead": "L1", "route": "requested"}])");
  EXPECT_THROW(check(ctx, Json::object(), lead, "requested", std::nullopt, at(kTuesday)), py::KeyError);
  put_file("calls.json", "[]");
  Json no_id = lead;
  no_id.erase("id");
  EXPECT_THROW(check(ctx, Json::object(), no_id, "requested", std::nullopt, at(kTuesday)), py::KeyError);

  // Through the module's functions: the moment as ISO text; now (the module clock) when none.
  qov::testing::ModuleCalls call(core::assistant::phone_outreach::module(), home.path());
  // No value back means the call may go; the Saturday moment below gets the sentence for the
  // requested window.
  EXPECT_EQ(call("check", Json{{"agent", Json::object()}, {"lead", lead}, {"route", "requested"}, {"at", kTuesday}}),
            nullptr);
  EXPECT_EQ(call("check", Json{{"agent", Json::object()}, {"lead", lead}, {"route", "requested"},
                               {"at", "2026-12-19T12:00:00-06:00"}}),
            "Outside calling hours (weekdays 9 to 19 their time).");
  // type_error returns the text "no TypeError" when the call does not fail that way, so each line
  // asserts a failure: an agent given as text, a lead as a number, a route as a number.
  EXPECT_NE(call.type_error("check", Json{{"agent", "a1"}, {"lead", lead}, {"route", "requested"}}), "no TypeError");
  EXPECT_NE(call.type_error("check", Json{{"agent", Json::object()}, {"lead", 3}, {"route", "requested"}}),
            "no TypeError");
  EXPECT_NE(call.type_error("check", Json{{"agent", Json::object()}, {"lead", lead}, {"route", 1}}), "no TypeError");
  // A moment without an offset is refused with ValueError instead of being read as local or UTC
  // time.
  EXPECT_THROW(call("check", Json{{"agent", Json::object()}, {"lead", lead}, {"route", "requested"},
                                  {"at", "2026-12-15T09:00:00"}}),
               py::ValueError);
  // Through the module, the (weekday, hour) pair comes back as a two-element array.
  EXPECT_EQ(call("_local", Json{{"tz", "America/Chicago"}, {"at", "2026-12-15T18:59:00-06:00"}}),
            Json::array({"Tue", 18 + 59 / 60.0}));
  // Only zone and moment are given, and the answer matches the no-zone 17:00 case above.
  EXPECT_EQ(call("in_window", Json{{"tz", nullptr}, {"at", "2026-12-15T17:00:00+00:00"}}), true);
  EXPECT_NE(call.type_error("in_window", Json{{"tz", 3}, {"at", kTuesday}}), "no TypeError");
  // Arguments may also be passed by position; the dialable number gives null.
  EXPECT_EQ(call("callable_number", Json::array({"(512) 555-0123"})), nullptr);
}

// dials gives an empty list before any log is written or when the log is not JSON. No lead or an
// empty one returns every entry, and a lead id keeps only that lead's entries in file order.
TEST_F(SalesGates, DialLog) {
  EXPECT_EQ(dials(ctx, std::nullopt), Json::array());
  put_file("calls.json", "{not json");
  EXPECT_EQ(dials(ctx, std::nullopt), Json::array());
  put_file("calls.json", R"([{"lead": "L1", "at": "1"}, {"lead": "L2", "at": "2"}, {"lead": "L1", "at": "3"}])");
  EXPECT_EQ(dials(ctx, std::nullopt).size(), 3u);
  EXPECT_EQ(dials(ctx, "").size(), 3u);
  EXPECT_EQ(dials(ctx, "L1"), Json::parse(R"([{"lead": "L1", "at": "1"}, {"lead": "L1", "at": "3"}])"));
  EXPECT_EQ(dials(ctx, "L9"), Json::array());
}

}  // namespace
