// The telephony account's REST client, number prices, numbers on the voice service, number search and purchase,
// and the line-type lookup.
#include <cctype>
#include <cmath>

#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "core/llm_client/llm_client.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/url.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// Anything that is not text counts as empty, so null and numbers fail the credential checks.
bool empty_text(const Json& v) { return !v.is_string() || v.get<std::string>().empty(); }

// Builds HTTP basic auth from "sid:token". Callers check first that both are non-empty text,
// because reading a non-string would throw.
std::string basic(const Json& k) {
  return "Basic " + py::b64encode(k["sid"].get<std::string>() + ":" + k["token"].get<std::string>());
}

// The list the voice service gives for its phone numbers: the answer itself, or its "phone_numbers".
Json phone_records(const Json& answer) {
  // The voice service answers either with a bare list or with an object holding "phone_numbers". A
  // missing or null list becomes empty, and any other value raises TypeError.
  Json list = answer.is_array() ? answer : internal::member(answer, "phone_numbers", Json::array());
  if (list.is_null()) list = Json::array();
  if (!list.is_array()) throw py::TypeError("the voice service's phone numbers are not a list");
  return list;
}

// A non-object answer raises TypeError, and a missing key raises KeyError. The returned reference
// points into `v`, so `v` must outlive it.
const Json& required_member(const Json& v, const char* key) {
  if (!v.is_object()) throw py::TypeError("the answer is a " + sdk::py_type_name(v) + ", not a dict");
  auto it = v.find(key);
  if (it == v.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

// Keeps only the ASCII digits 0-9, so "+1 (555) 123-4567" becomes "15551234567".
std::string ascii_digits(const std::string& s) {
  std::string d;
  for (const char c : s) {
    if (c >= '0' && c <= '9') d += c;
  }
  return d;
}

// A value made only of whitespace counts as not set.
bool is_set(const std::string& s) { return !py::strip(s).empty(); }

}  // namespace

// Each telephony base URL can be overridden by a setting. The public host is the default.
std::string TWILIO_PRICING_API() { return internal::setting_url("TWILIO_PRICING_BASE_URL", "https://pricing.twilio.com"); }
std::string TWILIO_TRUSTHUB_API() {
  return internal::setting_url("TWILIO_TRUSTHUB_BASE_URL", "https://trusthub.twilio.com");
}
std::string TWILIO_LOOKUP_API() { return internal::setting_url("TWILIO_LOOKUP_BASE_URL", "https://lookups.twilio.com"); }

// Sends an authenticated request and returns the answer as an object. `data` must be null or an
// object of text values, which is sent form-encoded. With an empty `base`, `path` follows the
// account URL, so ".json" reads the account record. Otherwise `path` is appended directly to
// `base`.
Json _tw(const sdk::ModuleContext& ctx, const std::string& method, const std::string& path, const Json& data,
         const std::string& base) {
  if (!data.is_null() && !data.is_object()) sdk::raise_argument_type("data", "dict", data);
  std::vector<std::pair<std::string, std::string>> form;
  if (data.is_object()) {
    for (const auto& [name, value] : data.items()) {
      if (!value.is_string()) sdk::raise_argument_type("data", "dict of str", data);
      form.emplace_back(name, value.get<std::string>());
    }
  }
  // Arguments are checked first, then the credentials, and both before any request is sent. The
  // RuntimeError raised here is what `setup_status` and `monthly_price` treat as a failed check.
  const Json k = keys(ctx);
  if (empty_text(k["sid"]) || empty_text(k["token"])) {
    throw py::RuntimeError("Connect Twilio first (account SID and auth token).");
  }
  qov::http::Request req;
  req.method = method;
  // The SID is one path segment whatever it holds.
  req.url = (base.empty() ? TWILIO_API() + "/2010-04-01/Accounts/" + py::quote(k["sid"].get<std::string>(), "")
                          : base) +
            path;
  req.headers = {{"Authorization", basic(k)}};
  if (!form.empty()) {
    req.body = py::urlencode(form);
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  core::llm_client::check_key_transport(req.url, "Twilio");
  const qov::http::Response r = internal::answer_of(internal::send(std::move(req), std::chrono::seconds(30), "Twilio"));
  // A non-2xx status becomes a RuntimeError carrying up to 300 characters of what the service
  // said.
  if (r.status < 200 || r.status > 299) throw py::RuntimeError(internal::said("Twilio", r, 300));
  // An empty body, such as a 204 reply, gives an empty object instead of a parse error.
  if (r.body.empty()) return Json::object();
  Json out = py::json::loads(py::decode_utf8(r.body));
  // Valid JSON that is not an object raises TypeError.
  if (!out.is_object()) throw py::TypeError("Twilio's answer is a " + sdk::py_type_name(out) + ", not a dict");
  return out;
}

// Returns the current price of the first "local" entry in the country's price list, as a number or
// numeric text. For example, a list with a toll-free entry followed by
// {"number_type":"local","current_price":"1.15"} gives 1.15. Request failures, unparsable text and
// a missing current_price give nothing. A TypeError is not caught.
std::optional<double> monthly_price(const sdk::ModuleContext& ctx, const std::string& country) {
  try {
    const Json answer =
        _tw(ctx, "GET", "/v1/PhoneNumbers/Countries/" + py::quote(country, ""), nullptr, TWILIO_PRICING_API());
    Json prices = internal::member(answer, "phone_number_prices", Json::array());
    if (!prices.is_array()) return std::nullopt;
    for (const Json& p : prices) {
      if (internal::member(p, "number_type") != Json("local")) continue;
      const Json price = required_member(p, "current_price");
      if (price.is_number() && !price.is_boolean()) return price.get<double>();
      if (price.is_string()) return py::float_(price.get<std::string>());
      return std::nullopt;
    }
    return std::nullopt;
  } catch (const py::RuntimeError&) {
    return std::nullopt;
  } catch (const py::ValueError&) {
    return std::nullopt;
  } catch (const py::KeyError&) {
    return std::nullopt;
  }
}

// Resolves the number (the argument, else the account's main number) to the voice service's id.
// The order is: the id saved in settings, then the voice service's list, then importing the number
// there with the telephony credentials. A found or created id is saved for next time.
Json phone_number_id(const sdk::ModuleContext& ctx, const Json& number, const std::string& label) {
  if (!number.is_null() && !number.is_string()) sdk::raise_argument_type("number", "str", number);
  const Json k = keys(ctx);
  std::optional<std::string> wanted = e164(number);
  if (!wanted) wanted = e164(k["number"]);
  if (!wanted) throw py::RuntimeError("Add your Twilio phone number in Settings first.");

  const Json ids = settings(ctx).value("phone_ids", Json(nullptr));
  if (ids.is_object()) {
    // Only a truthy saved id is used. An empty one falls through to the live lookup.
    if (auto it = ids.find(*wanted); it != ids.end() && sdk::py_truth(*it)) return *it;
  }

  const Json records = phone_records(_el(ctx, "GET", "/v1/convai/phone-numbers", nullptr, 60));
  Json pid = nullptr;
  // The first record that matches wins. A record that is not an object raises TypeError.
  for (const Json& rec : records) {
    if (!rec.is_object()) throw py::TypeError("a phone number of the voice service is not a dict");
    if (e164(internal::member(rec, "phone_number")) != wanted) continue;
    pid = required_member(rec, "phone_number_id");
    break;
  }
  if (pid.is_null()) {
    // The credentials are checked here because the import sends them to the voice service in the
    // body.
    if (empty_text(k["sid"]) || empty_text(k["token"])) {
      throw py::RuntimeError("Add your Twilio account SID and auth token in Settings first.");
    }
    Json body = Json::object();
    body["phone_number"] = *wanted;
    body["label"] = label;
    body["provider"] = "twilio";
    body["sid"] = k["sid"];
    body["token"] = k["token"];
    pid = required_member(_el(ctx, "POST", "/v1/convai/phone-numbers", body, 60), "phone_number_id");
  }
  _save_phone_id(ctx, *wanted, pid);
  return pid;
}

// Reads, changes and writes the settings under the store lock. A phone_ids value that is not an
// object is replaced with a fresh object, so whatever it held is dropped.
void _save_phone_id(const sdk::ModuleContext& ctx, const std::string& number, const Json& pid) {
  std::lock_guard<StoreLock> hold(_LOCK());
  Json s = settings(ctx);
  if (!s.contains("phone_ids") || !s["phone_ids"].is_object()) s["phone_ids"] = Json::object();
  s["phone_ids"][number] = pid;
  _write(ctx, "settings.json", s);
}

// A number with 11 digits that starts with 1 is shown as three-three-four digits. For example,
// "+15551234567" gives "555-123-4567". Any other number is returned unchanged.
std::string _pretty(const std::string& n) {
  const std::string d = ascii_digits(n);
  if (d.size() == 11 && d[0] == '1') return d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
  return n;
}

Json search_numbers(const sdk::ModuleContext& ctx, const std::string& area_code, const std::string& contains,
                    const std::string& state, int64_t limit) {
  // `limit` is sent unchecked as the page size.
  std::vector<std::pair<std::string, std::string>> query = {{"VoiceEnabled", "true"},
                                                            {"PageSize", std::to_string(limit)}};
  std::string ac;
  if (is_set(area_code)) {
    // Keeps the first three digits, so "(415)" gives "415". A value with no digits still sends an
    // empty AreaCode, and `ac` stays empty, so the fallback below does not run.
    ac = ascii_digits(area_code).substr(0, std::min<size_t>(3, ascii_digits(area_code).size()));
    query.emplace_back("AreaCode", ac);
  }
  if (is_set(contains)) {
    // Keeps letters, digits and "*", up to ten characters.
    std::string kept;
    for (const char c : contains) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '*') kept += c;
    }
    query.emplace_back("Contains", kept.substr(0, std::min<size_t>(10, kept.size())));
  }
  std::string region;
  if (is_set(state)) {
    // Trimmed, upper-cased and cut to two characters, so " ca " gives "CA".
    region = py::cut(py::upper(py::strip(state)), 2);
    query.emplace_back("InRegion", region);
  }
  auto search = [&] {
    const Json answer = _tw(ctx, "GET", "/AvailablePhoneNumbers/US/Local.json?" + py::urlencode(query), nullptr, "");
    Json found = internal::member(answer, "available_phone_numbers", Json::array());
    return found.is_null() ? Json::array() : found;
  };
  Json found = search();
  std::string note;
  // When the area code alone finds nothing and no state was given, a made-up number in that area
  // code is placed with `place_of`. The search is then repeated across that whole region, without
  // AreaCode, and a note tells the user.
  if (found.is_array() && found.empty() && !ac.empty() && region.empty()) {
    const std::string where = place_of("+1" + ac + "5550100").first;
    if (!where.empty()) {
      std::erase_if(query, [](const auto& kv) { return kv.first == "AreaCode"; });
      query.emplace_back("InRegion", where);
      found = search();
      note = "No free numbers in " + area_code + " right now; these are elsewhere in " + where + ".";
    }
  }
  // This type check runs after the optional second search, so it covers whichever answer is used.
  if (!found.is_array()) throw py::TypeError("Twilio's available numbers are not a list");
  // The price is read once for the US. Any failure gives a null price and does not fail the
  // search.
  const std::optional<double> price = monthly_price(ctx, "US");
  Json rows = Json::array();
  for (const Json& entry : found) {
    std::vector<std::string> place;
    for (const char* part : {"locality", "region"}) {
      const Json v = internal::member(entry, part);
      if (sdk::py_truth(v)) place.push_back(py::str(v));
    }
    Json row = Json::object();
    // An entry without phone_number raises KeyError, which fails the whole search.
    row["number"] = required_member(entry, "phone_number");
    row["pretty"] = internal::member(entry, "friendly_name");
    row["place"] = py::join(", ", place);
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["price"] = price ? Json(*price) : Json(nullptr);
  out["note"] = note;
  out["numbers"] = std::move(rows);
  return out;
}

// Raises before any request unless the number has an E.164 form and `confirm` is true. Then it
// buys the number, registers it on the voice service and, if the agent exists, sets its number and
// callback and syncs it.
Json buy_number(const sdk::ModuleContext& ctx, const std::string& number, const Json& aid, bool confirm) {
  if (!aid.is_null() && !aid.is_string()) sdk::raise_argument_type("aid", "str", aid);
  const std::optional<std::string> n = e164(number);
  if (!n) throw py::ValueError("That is not a phone number.");
  if (!confirm) throw py::ValueError("Buying a number costs money every month: confirm it first.");
  const std::string agent_id = aid.is_string() ? aid.get<std::string>() : "";
  Json agent = agent_id.empty() ? Json(nullptr) : get_agent(ctx, agent_id);
  // Without a known agent the label is "Qov sales". With one it is "Qov: " followed by the
  // company, or "Qov: " alone when the company is empty.
  std::string label = "Qov sales";
  if (agent.is_object()) {
    const Json company = internal::member(agent, "company");
    label = "Qov: " + (sdk::py_truth(company) ? py::str(company) : std::string());
  }
  Json form = Json::object();
  form["PhoneNumber"] = *n;
  form["FriendlyName"] = label;
  const Json bought = _tw(ctx, "POST", "/IncomingPhoneNumbers.json", form, "");
  // Runs after the purchase, so an error here reaches the caller with the number already bought.
  const Json pid = phone_number_id(ctx, *n, label);
  if (agent.is_object()) {
    const Json written = internal::update_agent(ctx, agent_id, [&](Json& a) {
      a["number"] = *n;
      a["callback"] = _pretty(*n);
    });
    // The sync runs only when `update_agent` returned a record. A sync RuntimeError is only
    // logged, so the purchase still returns its result.
    if (!written.is_null()) {
      try {
        sync_agent(ctx, agent_id);
      } catch (const py::RuntimeError& e) {
        logger().warning(std::string("sync after buying: ") + e.what());
      }
    }
  }
  Json out = Json::object();
  out["number"] = *n;
  out["sid"] = internal::member(bought, "sid");
  out["phone_number_id"] = pid;
  // Echoes `aid` exactly as given, including null.
  out["agent"] = aid;
  return out;
}

// Returns the line type from the lookup service, or null when credentials are missing or the
// lookup fails. Callers get null instead of an exception.
Json line_type(const sdk::ModuleContext& ctx, const std::string& number) {
  const Json k = keys(ctx);
  if (empty_text(k["sid"]) || empty_text(k["token"])) return nullptr;
  qov::http::Request req;
  // The number is one path segment: its "+" and any "/" are encoded.
  req.url = TWILIO_LOOKUP_API() + "/v2/PhoneNumbers/" + py::quote(number, "") + "?Fields=line_type_intelligence";
  req.headers = {{"Authorization", basic(k)}};
  Json answer;
  try {
    const qov::http::Response r =
        internal::answer_of(internal::send(std::move(req), std::chrono::seconds(20), "Twilio"));
    if (r.status < 200 || r.status > 299) {
      // A non-2xx status is turned into an OSError, so it is handled and logged the same way as a
      // transport failure.
      throw py::OSError("HTTP Error " + std::to_string(r.status) + ": " + r.reason);
    }
    answer = py::json::loads(py::decode_utf8(r.body));
  } catch (const py::OSError& e) {
    logger().warning(std::string("lookup failed: ") + e.what());
    return nullptr;
  } catch (const py::ValueError& e) {
    logger().warning(std::string("lookup failed: ") + e.what());
    return nullptr;
  }
  Json lti = internal::member(answer, "line_type_intelligence");
  // A falsy line_type_intelligence is replaced with an empty object, so the "type" read below does
  // not raise.
  if (!sdk::py_truth(lti)) lti = Json::object();
  return internal::member(lti, "type");
}

namespace internal {

// Returns the fallback for a non-object or a missing key. A key present with null is returned as
// null, not as the fallback.
Json member(const Json& v, const char* key, const Json& fallback) {
  if (!v.is_object()) return fallback;
  auto it = v.find(key);
  return it == v.end() ? fallback : *it;
}

}  // namespace internal

}  // namespace core::assistant::phone_outreach
