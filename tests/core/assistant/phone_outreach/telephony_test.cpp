// The telephony account's client, number prices, numbers on the voice service, search and purchase, and the line
// type, against the fake services. python3's urllib.parse is the oracle for the bytes of forms and queries.
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/url.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/lib/py/oracle.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::kElKey;
using qov::testing::kOwned;
using qov::testing::kSid;
using qov::testing::kToken;
using qov::testing::Recorded;
using qov::testing::reply;
using SalesTelephony = qov::testing::VoiceFixture;

const std::string kAccountPath = std::string("/2010-04-01/Accounts/") + kSid;

Json urllib_oracle(const std::string& script, const Json& input) {
  const auto out = py_test::run_python(script, input.dump());
  EXPECT_TRUE(out.has_value()) << "python3 failed";
  return out ? py::json::loads(*out) : Json();
}

std::string runtime_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const py::RuntimeError& e) {
    return e.what();
  }
  return "no RuntimeError";
}

// The requests whose path starts with `prefix`, in order.
std::vector<Recorded> sent_to(const qov::testing::FakeVoice& v, const std::string& prefix) {
  std::vector<Recorded> out;
  for (const Recorded& r : const_cast<qov::testing::FakeVoice&>(v).server().journal()) {
    if (r.path.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

Json prices_answer() {
  return Json{{"country", "United States"},
              {"iso_country", "US"},
              {"phone_number_prices",
               Json::array({{{"number_type", "toll free"}, {"base_price", "2.15"}, {"current_price", "2.15"}},
                            {{"number_type", "local"}, {"base_price", "1.15"}, {"current_price", "1.15"}}})},
              {"price_unit", "USD"}};
}

Json for_sale(const std::string& number, const std::string& locality, const std::string& region) {
  return Json{{"phone_number", number},
              {"friendly_name", "(" + number.substr(2, 3) + ") " + number.substr(5, 3) + "-" + number.substr(8)},
              {"locality", locality},
              {"region", region}};
}

TEST_F(SalesTelephony, RequestsAreSignedAndFormsEncodedAsUrllibDoes) {
  voice.server().on("POST", "/form", reply(200, R"({"ok": true})"));
  voice.server().on("GET", "/empty", reply(204, ""));
  const Json form = {{"FriendlyName", "Qov: Çiçek & Sons"},
                     {"PhoneNumber", "+15551230000"},
                     {"Note", "a/b?c=d e+f%~*'()"}};
  EXPECT_EQ(_tw(ctx, "POST", "/form", form, voice.base_url()), Json({{"ok", true}}));
  const Json want = urllib_oracle(R"(
import json, sys, urllib.parse, base64
d = json.load(sys.stdin)
print(json.dumps([urllib.parse.urlencode(list(d["form"].items())),
                  "Basic " + base64.b64encode((d["sid"] + ":" + d["token"]).encode()).decode()]))
)",
                                  Json{{"form", form}, {"sid", kSid}, {"token", kToken}});
  auto sent = voice.server().requests("POST", "/form");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, want[0].get<std::string>());
  EXPECT_EQ(sent[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].headers["authorization"], want[1].get<std::string>());

  // An empty form and no form: no body and no form type, whatever the method; an empty answer is {}.
  EXPECT_EQ(_tw(ctx, "POST", "/form", Json::object(), voice.base_url()), Json({{"ok", true}}));
  EXPECT_EQ(_tw(ctx, "GET", "/empty", nullptr, voice.base_url()), Json::object());
  sent = voice.server().requests("POST", "/form");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, "");
  EXPECT_EQ(sent[1].headers.count("content-type"), 0u);
  EXPECT_EQ(sent[1].headers["authorization"], want[1].get<std::string>());

  // Without a base: the account's own address, the SID in it.
  EXPECT_EQ(_tw(ctx, "GET", ".json", nullptr, "")["friendly_name"], "My first Twilio account");
  EXPECT_EQ(voice.server().journal().back().path, kAccountPath + ".json");

  EXPECT_THROW(_tw(ctx, "POST", "/form", Json{{"n", 1}}, voice.base_url()), py::TypeError);
  EXPECT_THROW(_tw(ctx, "POST", "/form", Json::array(), voice.base_url()), py::TypeError);
}

TEST_F(SalesTelephony, RefusalsAndFailures) {
  // Credentials missing: nothing is sent.
  keys.set("TWILIO_AUTH_TOKEN", "");
  voice.server().clear_journal();
  EXPECT_EQ(runtime_error_of([&] { _tw(ctx, "GET", ".json", nullptr, ""); }),
            "Connect Twilio first (account SID and auth token).");
  EXPECT_FALSE(monthly_price(ctx, "US").has_value());
  EXPECT_TRUE(voice.server().journal().empty());

  // A wrong token: the provider's 401, told in the provider's words; the token is in no message.
  keys.set("TWILIO_AUTH_TOKEN", "wrong-token");
  const std::string refused = runtime_error_of([&] { _tw(ctx, "GET", ".json", nullptr, ""); });
  EXPECT_TRUE(refused.starts_with("Twilio said 401: {")) << refused;
  EXPECT_NE(refused.find("Authenticate"), std::string::npos);
  EXPECT_EQ(refused.find("wrong-token"), std::string::npos);
  keys.set("TWILIO_AUTH_TOKEN", kToken);

  // An error answer of 1,000 bytes is cut at byte 300; a character cut there becomes U+FFFD.
  std::string body(299, 'x');
  body += "\xc3\xa7";  // ç across bytes 300 and 301
  body += std::string(1000 - body.size(), 'y');
  voice.server().on("GET", "/long", reply(500, body));
  EXPECT_EQ(runtime_error_of([&] { _tw(ctx, "GET", "/long", nullptr, voice.base_url()); }),
            "Twilio said 500: " + std::string(299, 'x') + "\xef\xbf\xbd");

  voice.server().on("GET", "/text", reply(200, "not json"));
  voice.server().on("GET", "/list", reply(200, "[1]"));
  EXPECT_THROW(_tw(ctx, "GET", "/text", nullptr, voice.base_url()), py::ValueError);
  EXPECT_THROW(_tw(ctx, "GET", "/list", nullptr, voice.base_url()), py::TypeError);

  // No one listening: a network error, not the service's.
  std::string gone;
  {
    qov::testing::ScriptedServer closed;
    gone = closed.base_url();
  }
  EXPECT_THROW(_tw(ctx, "GET", "/x", nullptr, gone), py::OSError);
  {
    qov::testing::ScopedEnv away{"TWILIO_PRICING_BASE_URL", gone.c_str()};
    EXPECT_THROW(monthly_price(ctx, "US"), py::OSError);
  }

  // The keys never go to a plain-HTTP address off the loopback.
  EXPECT_THROW(_tw(ctx, "GET", "/x", nullptr, "http://numbers.example.com"), py::ValueError);
}

TEST_F(SalesTelephony, MonthlyPriceOfALocalNumber) {
  voice.set_prices("US", prices_answer());
  EXPECT_EQ(monthly_price(ctx, "US"), std::optional<double>(1.15));
  EXPECT_EQ(voice.server().journal().back().path, "/v1/PhoneNumbers/Countries/US");
  EXPECT_EQ(voice.server().journal().back().headers["authorization"],
            "Basic " + py::b64encode(std::string(kSid) + ":" + kToken));

  // "us" goes into the path as it is: the service does not know it, so there is no price.
  EXPECT_FALSE(monthly_price(ctx, "us").has_value());
  EXPECT_EQ(voice.server().journal().back().path, "/v1/PhoneNumbers/Countries/us");
  // A code with a slash stays one path segment.
  EXPECT_FALSE(monthly_price(ctx, "US/../x").has_value());
  EXPECT_EQ(voice.server().journal().back().path, "/v1/PhoneNumbers/Countries/US%2F..%2Fx");

  const std::vector<std::pair<Json, std::optional<double>>> cases = {
      {Json::array({{{"number_type", "local"}, {"current_price", 2}}}), 2.0},
      {Json::array({{{"number_type", "mobile"}, {"current_price", "3"}}}), std::nullopt},
      {Json::array({{{"number_type", "local"}}}), std::nullopt},
      {Json::array({{{"number_type", "local"}, {"current_price", "n/a"}}}), std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& [list, want] : cases) {
    voice.set_prices("CA", Json{{"phone_number_prices", list}});
    EXPECT_EQ(monthly_price(ctx, "CA"), want) << list.dump();
  }
  voice.set_prices("CA", Json::object());
  EXPECT_FALSE(monthly_price(ctx, "CA").has_value());
}

TEST_F(SalesTelephony, PhoneNumberIdFindsImportsAndRemembers) {
  qov::log::Capture log;
  // The main number typed with punctuation; the voice service lists it with blanks and dashes, twice.
  keys.set("TWILIO_PHONE_NUMBER", " (555) 123-4567 ");
  voice.set_voice_numbers(Json::array({{{"phone_number", "+1 555 999 0000"}, {"phone_number_id", "pn_other"}},
                                       {{"phone_number", "1-555-123-4567"}, {"phone_number_id", "pn_first"}},
                                       {{"phone_number", "+15551234567"}, {"phone_number_id", "pn_second"}}}));
  EXPECT_EQ(phone_number_id(ctx, "12345", "Qov sales"), "pn_first");  // not a number: the main one
  EXPECT_EQ(settings(ctx)["phone_ids"], Json({{"+15551234567", "pn_first"}}));
  EXPECT_TRUE(voice.server().requests("POST", "/v1/convai/phone-numbers").empty());

  // Cached: no request, even with the voice-service key gone.
  keys.set("ELEVENLABS_API_KEY", "");
  voice.server().clear_journal();
  EXPECT_EQ(phone_number_id(ctx, nullptr, "Qov sales"), "pn_first");
  EXPECT_TRUE(voice.server().journal().empty());
  EXPECT_EQ(runtime_error_of([&] { phone_number_id(ctx, "+15550001111", "Qov sales"); }),
            "Add your ElevenLabs API key in Settings first.");
  keys.set("ELEVENLABS_API_KEY", kElKey);

  // Not there: imported with the default label and the account's credentials.
  for (bool as_object : {false, true}) {
    voice.voice_numbers_as_object(as_object);
    const std::string number = as_object ? "+15550002222" : "+15550001111";
    const Json pid = phone_number_id(ctx, number, "Qov sales");
    EXPECT_TRUE(pid.get<std::string>().starts_with("phnum_"));
    const auto imports = voice.server().requests("POST", "/v1/convai/phone-numbers");
    ASSERT_FALSE(imports.empty());
    EXPECT_EQ(py::json::loads(imports.back().body),
              Json({{"phone_number", number}, {"label", "Qov sales"}, {"provider", "twilio"}, {"sid", kSid},
                    {"token", kToken}}));
    EXPECT_EQ(settings(ctx)["phone_ids"][number], pid);
  }
  // An object without "phone_numbers" is an empty list: the number is imported.
  voice.voice_numbers_as_object(true, true);
  EXPECT_TRUE(phone_number_id(ctx, "+15550003333", "Qov: Lumen").get<std::string>().starts_with("phnum_"));
  EXPECT_EQ(py::json::loads(voice.server().requests("POST", "/v1/convai/phone-numbers").back().body)["label"],
            "Qov: Lumen");
  voice.voice_numbers_as_object(false);

  // Found there while the telephony credentials are missing: the id is returned all the same.
  keys.set("TWILIO_ACCOUNT_SID", "");
  voice.set_voice_numbers(Json::array({{{"phone_number", "+15550004444"}, {"phone_number_id", "pn_4"}}}));
  EXPECT_EQ(phone_number_id(ctx, "+15550004444", "Qov sales"), "pn_4");
  EXPECT_EQ(runtime_error_of([&] { phone_number_id(ctx, "+15550005555", "Qov sales"); }),
            "Add your Twilio account SID and auth token in Settings first.");
  keys.set("TWILIO_ACCOUNT_SID", kSid);

  // A record without its id is a not-found error; a refusal of the import keeps the cache as it was.
  voice.set_voice_numbers(Json::array({{{"phone_number", "+15550006666"}}}));
  EXPECT_THROW(phone_number_id(ctx, "+15550006666", "Qov sales"), py::KeyError);
  voice.fail_path("POST", "/v1/convai/phone-numbers", 409, R"({"detail": "exists"})");
  EXPECT_EQ(runtime_error_of([&] { phone_number_id(ctx, "+15550007777", "Qov sales"); }),
            R"(ElevenLabs said 409: {"detail": "exists"})");
  EXPECT_FALSE(settings(ctx)["phone_ids"].contains("+15550007777"));

  keys.set("TWILIO_PHONE_NUMBER", "");
  EXPECT_EQ(runtime_error_of([&] { phone_number_id(ctx, nullptr, "Qov sales"); }),
            "Add your Twilio phone number in Settings first.");

  // The token and the import body never reach the log.
  EXPECT_FALSE(log.contains(kToken));
}

TEST_F(SalesTelephony, SearchQueriesAndTheStateWideRetry) {
  voice.set_prices("US", prices_answer());
  voice.set_available(Json::array({for_sale("+17375550101", "Austin", "TX"), for_sale("+14155550102", "", "CA"),
                                   for_sale("+12145550103", "Dallas", "TX")}));
  struct Case {
    std::string area_code, contains, state;
    int64_t limit;
  };
  const std::vector<Case> cases = {{"(415)", "", "", 12},
                                   {"4155550000", "", "", 5},
                                   {"abc", "", "", 12},
                                   {"", "555-CALL*", "", 12},
                                   {"", "", " Texas ", 12},
                                   {"  ", " ", "", 12},
                                   {"", "ÇAĞ-1234567890123", "ça", 3}};
  Json input = Json::array();
  for (const Case& c : cases) {
    Json q = Json::array({Json::array({"VoiceEnabled", "true"}), Json::array({"PageSize", std::to_string(c.limit)})});
    input.push_back(Json{{"area_code", c.area_code}, {"contains", c.contains}, {"state", c.state}, {"base", q}});
  }
  // The query as the search builds it, written by urllib.
  const Json want = urllib_oracle(R"(
import json, re, sys, urllib.parse
out = []
for c in json.load(sys.stdin):
    q = list(map(tuple, c["base"]))
    if c["area_code"].strip(): q.append(("AreaCode", re.sub(r"[^0-9]", "", c["area_code"])[:3]))
    if c["contains"].strip(): q.append(("Contains", re.sub(r"[^A-Za-z0-9*]", "", c["contains"])[:10]))
    if c["state"].strip(): q.append(("InRegion", c["state"].strip().upper()[:2]))
    out.append(urllib.parse.urlencode(q))
print(json.dumps(out))
)",
                                  input);
  for (size_t i = 0; i < cases.size(); ++i) {
    voice.server().clear_journal();
    search_numbers(ctx, cases[i].area_code, cases[i].contains, cases[i].state, cases[i].limit);
    const auto searches = sent_to(voice, kAccountPath + "/AvailablePhoneNumbers/US/Local.json");
    ASSERT_FALSE(searches.empty()) << i;
    EXPECT_EQ(searches[0].query, want[i].get<std::string>()) << i;
  }

  // A hit: rows in the provider's order, the price asked after the search.
  voice.server().clear_journal();
  Json found = search_numbers(ctx, "737", "", "", 12);
  EXPECT_EQ(found, Json({{"price", 1.15},
                         {"note", ""},
                         {"numbers", Json::array({{{"number", "+17375550101"},
                                                   {"pretty", "(737) 555-0101"},
                                                   {"place", "Austin, TX"}}})}}));
  EXPECT_EQ(voice.server().journal().back().path, "/v1/PhoneNumbers/Countries/US");

  // No number in the area code: the whole state, with a note naming the area code as typed.
  voice.server().clear_journal();
  found = search_numbers(ctx, " (512) ", "", "", 12);
  EXPECT_EQ(found["note"], "No free numbers in  (512)  right now; these are elsewhere in TX.");
  EXPECT_EQ(found["numbers"].size(), 2u);
  auto searches = sent_to(voice, kAccountPath + "/AvailablePhoneNumbers");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[1].query, "VoiceEnabled=true&PageSize=12&InRegion=TX");
  // A retry that finds nothing still has its note; with a state given, or an area code of no state, no retry.
  found = search_numbers(ctx, "808", "", "", 12);
  EXPECT_EQ(found["note"], "No free numbers in 808 right now; these are elsewhere in HI.");
  EXPECT_TRUE(found["numbers"].empty());
  voice.server().clear_journal();
  EXPECT_EQ(search_numbers(ctx, "512", "", "CA", 12)["note"], "");
  EXPECT_EQ(search_numbers(ctx, "800", "", "", 12)["note"], "");
  EXPECT_EQ(sent_to(voice, kAccountPath + "/AvailablePhoneNumbers").size(), 2u);

  // An entry without its number is a not-found error; no price is null.
  voice.set_available(Json::array({{{"friendly_name", "x"}}}));
  EXPECT_THROW(search_numbers(ctx, "", "", "", 12), py::KeyError);
  voice.set_available(Json::array({for_sale("+17375550101", "Austin", "TX")}));
  voice.set_prices("US", Json{{"phone_number_prices", Json::array()}});
  EXPECT_TRUE(search_numbers(ctx, "", "", "", 12)["price"].is_null());
}

TEST_F(SalesTelephony, BuyingNeedsConfirmThenBuysImportsAndGivesTheNumber) {
  voice.set_available(Json::array({for_sale("+17375550101", "Austin", "TX"), for_sale("+17375550199", "", "TX"),
                                   for_sale("+17375550155", "", "TX")}));
  put_file("agents.json", R"([{"id": "a1", "name": "Orrin", "persona": "Orrin", "company": "Lumen"},
                             {"id": "a2", "name": "Ada", "persona": "Ada", "company": ""}])");
  voice.server().clear_journal();
  try {
    buy_number(ctx, "12", nullptr, false);
    ADD_FAILURE() << "no error";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "That is not a phone number.");
  }
  try {
    buy_number(ctx, "737 555 0101", "a1", false);
    ADD_FAILURE() << "no error";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "Buying a number costs money every month: confirm it first.");
  }
  EXPECT_TRUE(voice.server().journal().empty());

  const Json bought = buy_number(ctx, "(737) 555-0101", "a1", true);
  EXPECT_EQ(bought["number"], "+17375550101");
  EXPECT_TRUE(bought["sid"].get<std::string>().starts_with("PN"));
  EXPECT_TRUE(bought["phone_number_id"].get<std::string>().starts_with("phnum_"));
  EXPECT_EQ(bought["agent"], "a1");
  const auto purchase = voice.server().requests("POST", kAccountPath + "/IncomingPhoneNumbers.json");
  ASSERT_EQ(purchase.size(), 1u);
  EXPECT_EQ(purchase[0].body, "PhoneNumber=%2B17375550101&FriendlyName=Qov%3A+Lumen");
  EXPECT_EQ(voice.owned().back()["friendly_name"], "Qov: Lumen");
  EXPECT_EQ(voice.voice_numbers().back()["label"], "Qov: Lumen");
  const Json a = get_agent(ctx, "a1");
  EXPECT_EQ(a["number"], "+17375550101");
  EXPECT_EQ(a["callback"], "737-555-0101");
  EXPECT_TRUE(a["el_agent_id"].get<std::string>().starts_with("agent_"));  // synced to the voice service
  EXPECT_EQ(settings(ctx)["phone_ids"]["+17375550101"], bought["phone_number_id"]);

  // An agent with no company: "Qov: "; a sync refused by the voice service is only a warning.
  voice.fail("POST", 500, "down");
  qov::log::Capture log;
  const Json second = buy_number(ctx, "+17375550199", "a2", true);
  EXPECT_TRUE(log.contains("WARNING qov.sales: sync after buying: ElevenLabs said 500: down"));
  EXPECT_EQ(voice.owned().back()["friendly_name"], "Qov: ");
  EXPECT_EQ(get_agent(ctx, "a2")["number"], "+17375550199");
  EXPECT_EQ(second["agent"], "a2");

  // An empty agent id buys under "Qov sales" and gives the id back as it came.
  const Json third = buy_number(ctx, "+17375550155", "", true);
  EXPECT_EQ(third["agent"], "");
  EXPECT_EQ(voice.owned().back()["friendly_name"], "Qov sales");

  // The provider refuses a number that is not for sale: nothing is imported.
  const size_t imports = voice.voice_numbers().size();
  EXPECT_TRUE(runtime_error_of([&] { buy_number(ctx, "+17375550000", nullptr, true); }).starts_with("Twilio said 400: "));
  EXPECT_EQ(voice.voice_numbers().size(), imports);
}

TEST(SalesTelephonyPure, PrettyWritesUsNumbersWithDashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"+14155550100", "415-555-0100"},
                                                                  {"1 (415) 555-0100", "415-555-0100"},
                                                                  {"4155550100", "4155550100"},
                                                                  {"+442079460958", "+442079460958"},
                                                                  {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(_pretty(in), want) << in;
}

TEST_F(SalesTelephony, LineTypeLookup) {
  voice.set_line_type("+15125550123", Json{{"type", "mobile"}, {"carrier_name", "T-Mobile USA, Inc."}});
  voice.set_line_type("+15125550124", nullptr);
  voice.set_line_type("+1512/5550125", Json{{"type", "landline"}});
  EXPECT_EQ(line_type(ctx, "+15125550123"), "mobile");
  Recorded asked = voice.server().journal().back();
  EXPECT_EQ(asked.path, "/v2/PhoneNumbers/%2B15125550123");
  EXPECT_EQ(asked.query, "Fields=line_type_intelligence");
  EXPECT_EQ(asked.headers["authorization"], "Basic " + py::b64encode(std::string(kSid) + ":" + kToken));
  EXPECT_TRUE(line_type(ctx, "+15125550124").is_null());
  // A slash stays inside the one segment.
  EXPECT_EQ(line_type(ctx, "+1512/5550125"), "landline");
  EXPECT_EQ(voice.server().journal().back().path, "/v2/PhoneNumbers/%2B1512%2F5550125");

  // An unknown number (404) or an answer that is not JSON: nothing, logged once each; an empty type is no warning.
  {
    qov::log::Capture log;
    EXPECT_TRUE(line_type(ctx, "+15125550199").is_null());
    voice.fail_path("GET", "/v2/PhoneNumbers/*", 200, "<html>");
    EXPECT_TRUE(line_type(ctx, "+15125550123").is_null());
    EXPECT_TRUE(line_type(ctx, "+15125550124").is_null());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARNING qov.sales: lookup failed: HTTP Error 404: Not Found");
    EXPECT_TRUE(lines[1].starts_with("WARNING qov.sales: lookup failed: ")) << lines[1];
    EXPECT_FALSE(log.contains(kToken));
  }

  // Without credentials: nothing, and no request.
  keys.set("TWILIO_ACCOUNT_SID", "");
  voice.server().clear_journal();
  EXPECT_TRUE(line_type(ctx, "+15125550123").is_null());
  EXPECT_TRUE(voice.server().journal().empty());
}

}  // namespace
