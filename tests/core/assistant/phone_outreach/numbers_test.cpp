// Numbers in E.164 form, the state and zone of a number (python3-phonenumbers, the same data release, as the oracle),
// a lead's zone, the calling rules with the user's overrides, the clock and the masked form.
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesNumbers = qov::testing::SalesFixture;

// Runs `script` under Debian's python3 with `input` on standard input; its standard output as JSON.
Json python(const std::string& script, const Json& input) {
  auto r = qov::proc::run({.argv = {"/usr/bin/python3", "-c", script},
                           .input = input.dump(),
                           .timeout = std::chrono::seconds(120)});
  EXPECT_TRUE(r.ok() && r.value().success()) << (r.ok() ? r.value().err : r.error().message());
  return r.ok() ? py::json::loads(r.value().out) : Json();
}

Json json_of(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

TEST(SalesNumbersPure, E164ByTable) {
  const std::vector<std::pair<Json, Json>> cases = {
      {"(555) 123-4567", "+15551234567"},
      {"555.123.4567", "+15551234567"},
      {"555 123 4567", "+15551234567"},
      {"1-555-123-4567", "+15551234567"},
      {"+1 555 123 4567", "+15551234567"},
      {"tel:5551234567", "+15551234567"},
      {"  +44 20 7946 0958 ", "+442079460958"},
      {"0044 20 7946 0958", nullptr},  // 00 is no "+": twelve digits
      {"+5551234567", "+5551234567"},  // ten digits after "+" keep no leading 1
      {"+1234567", nullptr},
      {"+1234567890123456", nullptr},
      {"+123456789012345", "+123456789012345"},
      {"+12345678", "+12345678"},
      {"", nullptr},
      {"   ", nullptr},
      {nullptr, nullptr},
      {"123-4567", nullptr},
      {"25551234567", nullptr},
      {"555-123-4567 x9", nullptr},
      {"\u0665\u0665\u0665 123 4567", nullptr},  // digits of another script are not phone digits here
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json_of(e164(in)), want) << in.dump();
  EXPECT_THROW(e164(5551234567), py::TypeError);
}

TEST(SalesNumbersPure, MaskedShowsTheLastFourDigits) {
  EXPECT_EQ(masked("+1 555 123 4567"), "\u20264567");
  EXPECT_EQ(masked("(555) 123-0042"), "\u20260042");
  for (const Json& p : {Json("word"), Json(""), Json(nullptr)}) EXPECT_EQ(masked(p), "") << p.dump();
}

// place_of as the phone-number data defines it, written with python3-phonenumbers.
constexpr const char* kPlaceOracle = R"(
import json, sys
import phonenumbers
from phonenumbers import geocoder, timezone
out = []
for n in json.load(sys.stdin)["numbers"]:
    try:
        num = phonenumbers.parse(n, None)
        where = geocoder.description_for_number(num, "en")
        zones = [z for z in timezone.time_zones_for_number(num) if "/" in z and not z.startswith("Etc/")]
        out.append([where.rsplit(",", 1)[-1].strip(), zones[0] if len(zones) == 1 else None])
    except Exception:
        out.append(["", None])
print(json.dumps(out))
)";

TEST(SalesNumbersPure, PlaceOfMatchesThePhoneNumberData) {
  Json numbers = Json::array();
  // Every North American area code of the zone table, with a subscriber number that is valid in most of them.
  const Json area = python(R"(
import json
from phonenumbers.tzdata import TIMEZONE_DATA
print(json.dumps(sorted(p for p in TIMEZONE_DATA if len(p) == 4 and p.startswith("1"))))
)",
                           nullptr);
  ASSERT_TRUE(area.is_array());
  ASSERT_GT(area.size(), 300u);
  for (const Json& p : area) numbers.push_back("+" + p.get<std::string>() + "2345678");
  for (const char* n : {"+442079460958", "+33142685300", "+493012345678", "+81312345678", "+61212345678",
                        "+97613623456", "+79161234567", "+5511987654321", "+18005551234", "+12015550123",
                        "+16092581234", "+12125551234", "+19075551234", "+18085551234", "+14165551234", "+1",
                        "+999123456789", ""}) {
    numbers.push_back(n);
  }
  const Json oracle = python(kPlaceOracle, Json{{"numbers", numbers}});
  ASSERT_EQ(oracle.size(), numbers.size());
  size_t with_state = 0, with_zone = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const auto [state, zone] = place_of(numbers[i]);
    const std::string part = oracle[i][0].get<std::string>();
    const Json want_state = _STATE_NAMES().contains(part) ? _STATE_NAMES()[part] : Json("");
    EXPECT_EQ(Json(state), want_state) << numbers[i] << " described as " << part;
    EXPECT_EQ(json_of(zone), oracle[i][1]) << numbers[i];
    with_state += !state.empty();
    with_zone += zone.has_value();
  }
  // The table is not vacuous: most area codes name their state and their one zone.
  EXPECT_GT(with_state, 150u);
  EXPECT_GT(with_zone, 250u);
}

TEST(SalesNumbersPure, PlaceOfByCase) {
  struct Case {
    Json phone;
    std::string state;
    Json zone;
  };
  const std::vector<Case> cases = {
      {"(201) 234-5678", "NJ", "America/New_York"},  // described as "New Jersey"
      {"+1 907 234 5678", "AK", nullptr},            // Alaska spans two zones
      {"+1 212 234 5678", "", "America/New_York"},  // "New York, NY": a code is no state name
      {"+97613623456", "", nullptr},                 // a number the data cannot place
      {"+18005551234", "", nullptr},                 // toll free: the country's many zones
      {"+442079460958", "", "Europe/London"},
      {nullptr, "", nullptr},
      {"", "", nullptr},
      {"12", "", nullptr},
      {"+999123456789", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto [state, zone] = place_of(c.phone);
    EXPECT_EQ(state, c.state) << c.phone.dump();
    EXPECT_EQ(json_of(zone), c.zone) << c.phone.dump();
  }
}

TEST(SalesNumbersPure, TzOfPrefersTheLeadsState) {
  EXPECT_EQ(json_of(tz_of({{"state", "TX"}, {"phone", "+1 212 234 5678"}})), "America/Chicago");
  EXPECT_EQ(json_of(tz_of({{"state", "tx"}, {"phone", "+1 212 234 5678"}})), "America/New_York");
  EXPECT_EQ(json_of(tz_of({{"phone", "+1 212 234 5678"}})), "America/New_York");
  EXPECT_EQ(json_of(tz_of({{"state", ""}, {"phone", "+1 907 234 5678"}})), nullptr);
  EXPECT_EQ(json_of(tz_of(Json::object())), nullptr);
  EXPECT_EQ(json_of(tz_of({{"state", "IN"}})), "America/Indiana/Indianapolis");
}

TEST(SalesNumbersPure, TheFixedTables) {
  EXPECT_EQ(STATE_TZ().size(), 51u);
  EXPECT_EQ(_STATE_NAMES().size(), 51u);
  for (const auto& [name, code] : _STATE_NAMES().items()) EXPECT_TRUE(STATE_TZ().contains(code)) << name;
  EXPECT_EQ(STATE_TZ().begin().key(), "AL");
  EXPECT_EQ(STATE_RULES()["FL"].dump(),
            R"({"cold":true,"start":9,"end":17,"intro":"","note":"FTSA targets consumer sales; B2B likely outside (medium confidence). At most 3 calls in 24 h."})");
  EXPECT_EQ(STATE_RULES()["NV"]["intro"],
            "This is an automated call from {company}{address_part}, phone {callback}, about {subject}. Is it okay if "
            "I continue? ");
  std::vector<std::string> order;
  for (const auto& [code, row] : STATE_RULES().items()) order.push_back(code);
  EXPECT_EQ(order, (std::vector<std::string>{"FL", "NV", "GA", "TN", "AZ", "CA", "WA", "UT", "VA"}));
}

TEST(SalesNumbersPure, TheZoneTableIsThePhoneNumberDatasOwn) {
  const Json table = python(R"(
import json
import phonenumbers
from phonenumbers.tzdata import TIMEZONE_DATA, TIMEZONE_LONGEST_PREFIX
print(json.dumps({"version": phonenumbers.__version__, "longest_prefix": TIMEZONE_LONGEST_PREFIX,
                  "zones": {p: list(z) for p, z in TIMEZONE_DATA.items()}}))
)",
                            nullptr);
  const Json ours = py::json::loads(qov::fs::read_file(std::string(QOV_SOURCE_DIR) + "/data/phone_zones.json").value());
  EXPECT_EQ(ours["version"], table["version"]);
  EXPECT_EQ(ours["longest_prefix"], table["longest_prefix"]);
  EXPECT_TRUE(ours["zones"] == table["zones"]);  // same members and lists (order of members aside)
  EXPECT_NE(ours["notice"].get<std::string>().find("Apache License, Version 2.0"), std::string::npos);
}

TEST_F(SalesNumbers, RulesMergeTheUsersOverrides) {
  EXPECT_EQ(rules(ctx), STATE_RULES());
  save_settings(ctx, {{"rules", {{"ca", {{"cold", true}}}, {"TX", {{"cold", true}, {"start", 10}, {"end", 16}}}}}});
  Json r = rules(ctx);
  EXPECT_EQ(r["CA"].dump(), R"({"cold":true,"note":"Closed: PUC 2874 and AB 2905 need a live voice first."})");
  EXPECT_EQ(r["TX"].dump(), R"({"cold":true,"start":10,"end":16})");
  EXPECT_EQ(std::prev(r.end()).key(), "TX");
  EXPECT_EQ(r.size(), 10u);
  r["FL"]["cold"] = false;
  EXPECT_EQ(rules(ctx)["FL"]["cold"], true);
  EXPECT_EQ(STATE_RULES()["CA"]["cold"], false);
  // A hand-edited file whose overrides are not a map of maps fails the reader.
  put_file("settings.json", R"({"rules": {"CA": "open"}})");
  EXPECT_THROW(rules(ctx), py::TypeError);
}

TEST_F(SalesNumbers, NowIsUtcWithItsOffset) {
  EXPECT_EQ(core::assistant::phone_outreach::now(ctx), "2026-12-17T05:00:00+00:00");
  ctx.clock = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(qov::testing::kMorning) + std::chrono::microseconds(2500));
  };
  EXPECT_EQ(core::assistant::phone_outreach::now(ctx), "2026-12-17T05:00:00.002500+00:00");
}

}  // namespace
