// Phone numbers in one form, the US state and time zone of a number, the calling rules and the clock.
#include <ctime>

#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/phone.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace qov::data {
// Yields the embedded text of the prefix-to-zones table, which zone_table parses.
std::string_view phone_zones_json();  // data/phone_zones.json, embedded at build time
}

namespace core::assistant::phone_outreach {

namespace {

// The prefix-to-zones table of the phone-number data: {"longest_prefix", "zones": {prefix: [zone, ...]}}.
const Json& zone_table() {
  // The function-local static is parsed once, on the first call, and every later call returns the
  // same object. If the parse throws, the static stays unset and the next call tries again.
  static const Json t = py::json::loads(qov::data::phone_zones_json());
  return t;
}

// The zones of a number as the phone-number data gives them, "Etc/Unknown" when it knows none.
std::vector<std::string> zones_of(const qov::phone::Reading& r) {
  const Json& zones = zone_table()["zones"];
  // longest_prefix bounds the search below: prefixes are tried from that many digits down to one.
  const int longest = zone_table()["longest_prefix"].get<int>();
  // Longest-match search: the first key found while the length shrinks wins, so the most specific
  // prefix decides. With digits "14155550100" and longest 8, it tries "14155550", then "1415555",
  // and so on down to "1".
  auto look = [&](const std::string& digits, bool country_level) -> std::optional<std::vector<std::string>> {
    for (int len = longest; len > 0; --len) {
      // The country-level look-up tries the code cut to len + 1 digits, as the data's own reader does.
      const std::string prefix = digits.substr(0, static_cast<size_t>(country_level ? len + 1 : len));
      // Only the geographical search skips lengths longer than the digits. The country-level
      // search takes the cut as it comes, so for country code 44 and longest 8 every pass cuts to
      // 9 digits and looks up "44".
      if (!country_level && static_cast<size_t>(len) > digits.size()) continue;
      if (auto it = zones.find(prefix); it != zones.end()) return it->get<std::vector<std::string>>();
    }
    return std::nullopt;
  };
  std::optional<std::vector<std::string>> found;
  // A reading without a known type gets no look-up and falls to "Etc/Unknown". Geographical
  // numbers are matched on their full digits without the '+', other numbers only on their country
  // code.
  if (r.known_type) {
    found = r.geographical ? look(r.e164.substr(1), false) : look(std::to_string(r.country_code), true);
  }
  return found ? *found : std::vector<std::string>{"Etc/Unknown"};
}

// Cold-calling states carry local start and end hours and an intro template whose {company},
// {address_part}, {callback} and {subject} slots are filled elsewhere. Closed states carry only
// cold false and a note. States with no row here have no rule at all. The table is rebuilt on each
// call; STATE_RULES keeps one copy.
Json state_rules() {
  auto closed = [](const char* note) { return Json{{"cold", false}, {"note", note}}; };
  Json t = Json::object();
  t["FL"] = Json{{"cold", true},
                 {"start", 9},
                 {"end", 17},
                 {"intro", ""},
                 {"note", "FTSA targets consumer sales; B2B likely outside (medium confidence). At most 3 calls in 24 h."}};
  t["NV"] = Json{{"cold", true},
                 {"start", 9},
                 {"end", 17},
                 {"note", "NRS 597.814: say the subject, that a device is calling, company name, address and phone."},
                 {"intro", "This is an automated call from {company}{address_part}, phone {callback}, about {subject}. "
                           "Is it okay if I continue? "}};
  t["GA"] = closed("Held: PSC ADAD permit may be needed.");
  t["TN"] = closed("Held: TPUC ADAD permit and bond may be needed.");
  t["AZ"] = closed("Held: registration and bond.");
  t["CA"] = closed("Closed: PUC 2874 and AB 2905 need a live voice first.");
  t["WA"] = closed("Closed: RCW 80.36.400, no B2B exemption.");
  t["UT"] = closed("Closed: 13-25a-103 needs prior consent.");
  t["VA"] = closed("Closed: 59.1-518.2 synthesized voice.");
  return t;
}

// One zone per state plus DC, 51 rows; the array's size must equal the number of rows written.
Json state_tz() {
  static const std::array<std::pair<const char*, const char*>, 51> rows = {{
      {"AL", "America/Chicago"},    {"AK", "America/Anchorage"},   {"AZ", "America/Phoenix"},
      {"AR", "America/Chicago"},    {"CA", "America/Los_Angeles"}, {"CO", "America/Denver"},
      {"CT", "America/New_York"},   {"DE", "America/New_York"},    {"DC", "America/New_York"},
      {"FL", "America/New_York"},   {"GA", "America/New_York"},    {"HI", "Pacific/Honolulu"},
      {"ID", "America/Boise"},      {"IL", "America/Chicago"},     {"IN", "America/Indiana/Indianapolis"},
      {"IA", "America/Chicago"},    {"KS", "America/Chicago"},     {"KY", "America/New_York"},
      {"LA", "America/Chicago"},    {"ME", "America/New_York"},    {"MD", "America/New_York"},
      {"MA", "America/New_York"},   {"MI", "America/Detroit"},     {"MN", "America/Chicago"},
      {"MS", "America/Chicago"},    {"MO", "America/Chicago"},     {"MT", "America/Denver"},
      {"NE", "America/Chicago"},    {"NV", "America/Los_Angeles"}, {"NH", "America/New_York"},
      {"NJ", "America/New_York"},   {"NM", "America/Denver"},      {"NY", "America/New_York"},
      {"NC", "America/New_York"},   {"ND", "America/Chicago"},     {"OH", "America/New_York"},
      {"OK", "America/Chicago"},    {"OR", "America/Los_Angeles"}, {"PA", "America/New_York"},
      {"RI", "America/New_York"},   {"SC", "America/New_York"},    {"SD", "America/Chicago"},
      {"TN", "America/Chicago"},    {"TX", "America/Chicago"},     {"UT", "America/Denver"},
      {"VT", "America/New_York"},   {"VA", "America/New_York"},    {"WA", "America/Los_Angeles"},
      {"WV", "America/New_York"},   {"WI", "America/Chicago"},     {"WY", "America/Denver"},
  }};
  Json t = Json::object();
  for (const auto& [code, zone] : rows) t[code] = zone;
  return t;
}

// Keys are full names as place_of finds them after the last comma of a number's description;
// "Washington D.C." and "Washington" are separate keys.
Json state_names() {
  static const std::array<std::pair<const char*, const char*>, 51> rows = {{
      {"Alabama", "AL"},        {"Alaska", "AK"},        {"Arizona", "AZ"},        {"Arkansas", "AR"},
      {"California", "CA"},     {"Colorado", "CO"},      {"Connecticut", "CT"},    {"Delaware", "DE"},
      {"Washington D.C.", "DC"}, {"Florida", "FL"},      {"Georgia", "GA"},        {"Hawaii", "HI"},
      {"Idaho", "ID"},          {"Illinois", "IL"},      {"Indiana", "IN"},        {"Iowa", "IA"},
      {"Kansas", "KS"},         {"Kentucky", "KY"},      {"Louisiana", "LA"},      {"Maine", "ME"},
      {"Maryland", "MD"},       {"Massachusetts", "MA"}, {"Michigan", "MI"},       {"Minnesota", "MN"},
      {"Mississippi", "MS"},    {"Missouri", "MO"},      {"Montana", "MT"},        {"Nebraska", "NE"},
      {"Nevada", "NV"},         {"New Hampshire", "NH"}, {"New Jersey", "NJ"},     {"New Mexico", "NM"},
      {"New York", "NY"},       {"North Carolina", "NC"}, {"North Dakota", "ND"},  {"Ohio", "OH"},
      {"Oklahoma", "OK"},       {"Oregon", "OR"},        {"Pennsylvania", "PA"},   {"Rhode Island", "RI"},
      {"South Carolina", "SC"}, {"South Dakota", "SD"},  {"Tennessee", "TN"},      {"Texas", "TX"},
      {"Utah", "UT"},           {"Vermont", "VT"},       {"Virginia", "VA"},       {"Washington", "WA"},
      {"West Virginia", "WV"},  {"Wisconsin", "WI"},     {"Wyoming", "WY"},
  }};
  Json t = Json::object();
  for (const auto& [name, code] : rows) t[name] = code;
  return t;
}

}  // namespace

// Each of these three tables is built on first use and shared read-only afterwards; rules() copies
// STATE_RULES before changing anything.
const Json& STATE_RULES() {
  static const Json t = state_rules();
  return t;
}

const Json& STATE_TZ() {
  static const Json t = state_tz();
  return t;
}

const Json& _STATE_NAMES() {
  static const Json t = state_names();
  return t;
}

// Null gives nothing and any other non-text raises an argument error. Only ASCII digits are kept,
// and the first matching rule wins. "(415) 555-0100" has 10 digits and becomes "+14155550100".
// "+4155550100" keeps its own '+' form without a 1. "+1 415" has 4 digits and gives nothing.
std::optional<std::string> e164(const Json& p) {
  if (!p.is_null() && !p.is_string()) sdk::raise_argument_type("p", "str", p);
  const std::string s = p.is_string() ? py::strip(p.get<std::string>()) : std::string();
  std::string d;
  for (const char c : s) {
    if (c >= '0' && c <= '9') d += c;
  }
  if (!s.empty() && s[0] == '+' && d.size() >= 8 && d.size() <= 15) return "+" + d;
  if (d.size() == 10) return "+1" + d;
  if (d.size() == 11 && d[0] == '1') return "+" + d;
  return std::nullopt;
}

std::pair<std::string, std::optional<std::string>> place_of(const Json& phone) {
  try {
    // Any other JSON type skips e164, so no argument error is raised here and an empty text is
    // read instead.
    const std::optional<std::string> n = phone.is_string() || phone.is_null() ? e164(phone) : std::nullopt;
    const auto reading = qov::phone::read_international(n.value_or(""));
    if (!reading) return {"", std::nullopt};
    std::vector<std::string> zones;
    for (const std::string& z : zones_of(*reading)) {
      // Drops "Etc/..." entries, the "Etc/Unknown" fallback among them, and anything without a
      // '/'.
      if (z.find('/') != std::string::npos && !z.starts_with("Etc/")) zones.push_back(z);
    }
    const std::string& where = reading->description;
    const size_t comma = where.rfind(',');
    // "San Francisco, California" gives "California" and so "CA"; a description without a comma is
    // matched whole.
    const std::string part = py::strip(comma == std::string::npos ? where : where.substr(comma + 1));
    std::string state;
    if (auto it = _STATE_NAMES().find(part); it != _STATE_NAMES().end()) state = it->get<std::string>();
    std::optional<std::string> zone;
    // A zone is given only when exactly one usable zone remains; the state is found independently
    // of it.
    if (zones.size() == 1) zone = zones[0];
    return {state, zone};
  } catch (const std::exception&) {
    return {"", std::nullopt};
  }
}

// An exact, case-sensitive state code on the lead wins: "TX" matches but "tx" or a non-text state
// does not. Otherwise the phone's single zone is used, and a missing phone reads as null.
std::optional<std::string> tz_of(const Json& lead) {
  if (!lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
  if (auto st = lead.find("state"); st != lead.end() && st->is_string()) {
    if (auto it = STATE_TZ().find(st->get<std::string>()); it != STATE_TZ().end()) return it->get<std::string>();
  }
  auto phone = lead.find("phone");
  return place_of(phone == lead.end() ? Json(nullptr) : *phone).second;
}

Json rules(const sdk::ModuleContext& ctx) {
  Json out = STATE_RULES();
  const Json overrides = settings(ctx)["rules"];
  // Null, an empty object and other falsy settings leave the built-in table as it is.
  if (!sdk::py_truth(overrides)) return out;
  if (!overrides.is_object()) throw py::TypeError("the stored rules are a " + sdk::py_type_name(overrides) + ", not a dict");
  for (const auto& [state, row] : overrides.items()) {
    if (!row.is_object()) throw py::TypeError("the stored rule of " + state + " is not a dict");
    // State keys are upper-cased, so "fl" and "FL" both change the FL row. A state without a row
    // gets a new one.
    Json& target = out[py::upper(state)];
    if (target.is_null()) target = Json::object();
    // Fields merge one by one: {"fl": {"start": 10}} keeps FL's cold, end, intro and note and sets
    // start to 10.
    for (const auto& [field, value] : row.items()) target[field] = value;
  }
  return out;
}

// Formats the module clock as UTC ISO 8601 with "+00:00", adding microseconds only when they are
// not zero.
std::string now(const sdk::ModuleContext& ctx) {
  const auto t = ctx.now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  int64_t secs = micros / 1000000;
  int64_t frac = micros % 1000000;
  // C++ division truncates toward zero, so negative moments are floored here. At -1500000 µs the
  // division gives secs -1 and frac -500000. After the adjustment it is secs -2 and frac 500000,
  // printed "1969-12-31T23:59:58.500000+00:00".
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    // Zero-padded to six digits: frac 5000 prints ".005000".
    std::snprintf(f, sizeof f, ".%06lld", static_cast<long long>(frac));
    out += f;
  }
  return out + "+00:00";
}

std::string masked(const Json& p) {
  const std::string n = e164(p).value_or("");
  // Any normalised number has at least nine characters, so taking the last four is in range:
  // "(415) 555-0100" gives "…0100".
  if (n.empty()) return "";
  return "\u2026" + n.substr(n.size() - 4);
}

}  // namespace core::assistant::phone_outreach
