// The user's numbers, the setup checklist checked against the real accounts, and the mail sender's settings.
#include <algorithm>
#include <set>

#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// A list member of an answer: empty when absent or null.
Json list_member(const Json& v, const char* key, const char* what) {
  // The fallback covers only an absent key or a non-object answer. A key present with null comes
  // back null and becomes an empty list on the next line. Any other non-list value is a TypeError
  // that names `what`.
  Json list = internal::member(v, key, Json::array());
  if (list.is_null()) return Json::array();
  if (!list.is_array()) throw py::TypeError(std::string(what) + " are not a list");
  return list;
}

// Builds one checklist card with id, title, steps and link. `setup_status` later adds "state" and
// "detail" to each card, and "numbers" to the number card.
Json card(const char* id, const char* title, std::vector<std::string> steps, std::string link) {
  Json c = Json::object();
  c["id"] = id;
  c["title"] = title;
  c["steps"] = std::move(steps);
  c["link"] = std::move(link);
  return c;
}

// The key value as text ("" when not set).
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// Builds five cards in a fixed order. `setup_status` reads them by position: 0 is the voice
// service, 1 telephony, 2 number, 3 trust and 4 rules. Inserting or reordering a card here shifts
// which step each check writes to.
Json GUIDES() {
  // Each base URL comes from a setting, with the public site as its default, so the card links
  // follow an overridden host.
  const std::string app = internal::setting_url("ELEVENLABS_APP_URL", "https://elevenlabs.io");
  const std::string console = internal::setting_url("TWILIO_CONSOLE_URL", "https://console.twilio.com");
  const std::string fcc = internal::setting_url("FCC_URL", "https://www.fcc.gov");
  Json g = Json::array();
  g.push_back(card("elevenlabs", "ElevenLabs: the voice and the brain",
                   {"Sign up at elevenlabs.io.", "Pick a paid plan: phone calls use Conversational AI minutes.",
                    "Settings, API keys: create a key that can use Agents (Conversational AI), and paste it here."},
                   app + "/app/settings/api-keys"));
  g.push_back(card("twilio", "Twilio: the phone line",
                   {"Sign up at twilio.com.",
                    "Upgrade the account: a trial can only call numbers you verify first and plays a trial message.",
                    "On the Console home page copy the Account SID and the Auth Token (ElevenLabs needs the Auth "
                    "Token to use your number)."},
                   console));
  g.push_back(card("number", "A number for each business",
                   {"Pick a local area code near the people you call: people answer local numbers more.",
                    "Search and buy it here (it costs a little every month), or in Twilio under Phone Numbers, Buy a "
                    "number.",
                    "Give each business its own number, so call backs reach the right agent."},
                   console + "/us1/develop/phone-numbers/manage/search"));
  g.push_back(card("trust", "So calls are not marked Spam Likely",
                   {"Twilio Trust Hub, Customer Profile: the business name, tax number (EIN) and address exactly as "
                    "on your tax papers.",
                    "A website and an email on the same domain as the business name.",
                    "After it is approved: SHAKEN/STIR, Voice Integrity and CNAM (the name people see). Then put your "
                    "numbers on the profile."},
                   console + "/us1/account/trust-hub/customer-profiles"));
  g.push_back(card("rules", "The rules on calls",
                   {"Every call opens with: an AI assistant, and the call is recorded. Qov keeps this sentence; it "
                    "cannot be removed.",
                    "Call people who asked (a Call me form, a call back they agreed to). Cold calls stay off unless "
                    "you switch them on.",
                    "Cold calls only where the state rules here allow it, only landlines, inside calling hours. This "
                    "is not legal advice: ask a lawyer for your case."},
                   fcc + "/consumers/guides/stop-unwanted-robocalls-and-texts"));
  return g;
}

// Makes one row per number the telephony account owns, from a single page of at most 50. Each row
// is joined with the voice service's record for that number and with the agents that use it.
Json my_numbers(const sdk::ModuleContext& ctx) {
  // A failure of this call is not caught, so the caller gets it. Only the voice service's lookup
  // below is optional.
  const Json owned = list_member(_tw(ctx, "GET", "/IncomingPhoneNumbers.json?PageSize=50", nullptr, ""),
                                 "incoming_phone_numbers", "Twilio's numbers");
  Json index = Json::object();  // E.164 number -> the voice service's record (the later one of a number wins)
  // The voice service lookup is best effort. On a RuntimeError the index is cleared, even if it
  // was partly filled, so every row shows on_elevenlabs false and answered_by null. A TypeError
  // from a malformed answer is not caught.
  try {
    const Json answer = _el(ctx, "GET", "/v1/convai/phone-numbers", nullptr, 60);
    const Json records = answer.is_array() ? answer : list_member(answer, "phone_numbers", "the voice service's numbers");
    for (const Json& rec : records) {
      // Records whose number has no E.164 form are left out. When two records share a number, the
      // later one overwrites the earlier.
      if (auto n = e164(internal::member(rec, "phone_number"))) index[*n] = rec;
    }
  } catch (const py::RuntimeError&) {
    index = Json::object();
  }
  const std::optional<std::string> main = e164(keys(ctx)["number"]);
  const Json team = agents(ctx);
  Json rows = Json::array();
  for (const Json& rec : owned) {
    const Json raw = internal::member(rec, "phone_number");
    // A phone_number that is not text is passed to `e164` as null.
    const std::optional<std::string> n = e164(raw.is_string() ? raw : Json(nullptr));
    Json names = Json::array();
    // A number without an E.164 form gets no agent names.
    if (n) {
      for (const Json& a : team) {
        const Json own = internal::member(a, "number");
        // An agent with a truthy number of its own claims this row only when that number
        // normalises to the same E.164 form. An agent with an empty or missing number falls back
        // to the account's main number. For example, an agent with number "" is listed on the row
        // of the main number and on no other row.
        const bool mine = sdk::py_truth(own) ? (own.is_string() && e164(own) == n) : (main && *main == *n);
        if (!mine) continue;
        const Json name = internal::member(a, "name");
        // Uses the agent's name if it is truthy, else its company.
        names.push_back(sdk::py_truth(name) ? name : internal::member(a, "company"));
      }
    }
    // `on` is the voice service's record for this number, or an empty object, so the member reads
    // below return nulls instead of throwing.
    const Json on = n && index.contains(*n) ? index[*n] : Json::object();
    Json caps = internal::member(rec, "capabilities");
    // If capabilities are absent, null or empty, the number counts as voice-capable. Otherwise its
    // "voice" member is used, and a missing "voice" also counts as true.
    const Json voice = sdk::py_truth(caps) ? internal::member(caps, "voice", true) : Json(true);
    const Json friendly = internal::member(rec, "friendly_name");
    const Json assigned = internal::member(on, "assigned_agent");
    const Json answered = sdk::py_truth(assigned) ? internal::member(assigned, "agent_name") : Json(nullptr);
    Json row = Json::object();
    row["number"] = n ? Json(*n) : Json(nullptr);
    // Shows the account's friendly_name if set, else the raw number passed through `_pretty`. A
    // non-text raw number becomes "".
    row["pretty"] = sdk::py_truth(friendly) ? friendly : Json(_pretty(raw.is_string() ? raw.get<std::string>() : ""));
    row["voice"] = sdk::py_truth(voice);
    // True only when both this number and the main number have an E.164 form and the two are
    // equal.
    row["main"] = n.has_value() && main == n;
    row["agents"] = std::move(names);
    row["on_elevenlabs"] = n.has_value() && index.contains(*n);
    row["answered_by"] = sdk::py_truth(answered) ? answered : Json(nullptr);
    rows.push_back(std::move(row));
  }
  return rows;
}

Json setup_status(const sdk::ModuleContext& ctx) {
  const Json k = keys(ctx);
  Json steps = GUIDES();
  for (Json& s : steps) {
    s["state"] = "todo";
    s["detail"] = "";
  }
  // These references index the copy of `GUIDES` by its fixed card order.
  Json& voice = steps[0];
  Json& twilio = steps[1];
  Json& number = steps[2];
  Json& trust = steps[3];
  Json& rules_step = steps[4];

  // Runs only when the voice key is non-empty text. The plan counts as paid when the tier is
  // truthy and not "free". For example, tier "free" gives "warn" with "Plan: free. Phone calls
  // need a paid plan.", and any other non-empty tier gives "ok".
  if (!text_of(k["elevenlabs"]).empty()) {
    try {
      const Json tier = internal::member(_el(ctx, "GET", "/v1/user/subscription", nullptr, 20), "tier");
      const bool paid = sdk::py_truth(tier) && tier != Json("free");
      voice["state"] = paid ? "ok" : "warn";
      voice["detail"] = "Plan: " + py::str(tier) + (paid ? "" : ". Phone calls need a paid plan.");
    } catch (const py::RuntimeError& e) {
      voice["state"] = "warn";
      voice["detail"] = py::cut(e.what(), 160);
    }
  }

  if (!text_of(k["sid"]).empty() && !text_of(k["token"]).empty()) {
    try {
      // The path ".json" on the account base reads the account record itself.
      const Json account = _tw(ctx, "GET", ".json", nullptr, "");
      const Json type = internal::member(account, "type");
      // The account type is compared in lower case. Any type other than "trial", including a
      // missing one, counts as "ok".
      if (py::lower(type.is_string() ? type.get<std::string>() : "") == "trial") {
        twilio["state"] = "warn";
        twilio["detail"] = "Trial account: it can only call numbers you verify.";
      } else {
        const Json name = internal::member(account, "friendly_name");
        twilio["state"] = "ok";
        twilio["detail"] = "Account: " + (name.is_null() ? std::string() : py::str(name));
      }
      // `my_numbers` runs inside the outer try. If it fails, the catch below turns the telephony
      // step to "warn" and replaces its detail, even though the account read worked.
      const Json rows = my_numbers(ctx);
      // Counts distinct agent numbers. Every truthy agent number that has no E.164 form collapses
      // into the single "" entry. For example, agents with "+15551234567", "+15551234567" and
      // "abc" give a count of 2.
      std::set<std::string> given;  // E.164 forms; "" stands for a number without one
      for (const Json& a : agents(ctx)) {
        const Json own = internal::member(a, "number");
        if (!sdk::py_truth(own)) continue;
        given.insert(own.is_string() ? e164(own).value_or("") : "");
      }
      const size_t n = rows.size();
      std::string detail = std::to_string(n) + " number" + (n == 1 ? "" : "s") + " on Twilio";
      if (!given.empty()) detail += ", " + std::to_string(given.size()) + " given to an agent";
      // The number step is "ok" with at least one owned number. The count counts all owned
      // numbers, not only those given to an agent.
      number["state"] = n >= 1 ? "ok" : "todo";
      number["detail"] = detail;
      number["numbers"] = rows;
      try {
        const Json profiles = list_member(_tw(ctx, "GET", "/v1/CustomerProfiles", nullptr, TWILIO_TRUSTHUB_API()),
                                          "results", "Twilio's customer profiles");
        std::vector<std::string> statuses;
        for (const Json& p : profiles) statuses.push_back(py::str(internal::member(p, "status")));
        // Any approved profile makes the step "ok". Otherwise each status is listed with its
        // hyphens turned to spaces, so "pending-review" shows as "pending review".
        if (std::find(statuses.begin(), statuses.end(), "twilio-approved") != statuses.end()) {
          trust["state"] = "ok";
          trust["detail"] = "Approved";
        } else if (!statuses.empty()) {
          for (std::string& s : statuses) s = py::replace(s, "-", " ");
          trust["state"] = "warn";
          trust["detail"] = "Profile: " + py::join(", ", statuses);
        } else {
          trust["state"] = "todo";
          trust["detail"] = "No profile yet";
        }
      } catch (const py::RuntimeError& e) {
        trust["detail"] = py::cut(e.what(), 120);
      }
    } catch (const py::RuntimeError& e) {
      twilio["state"] = "warn";
      twilio["detail"] = py::cut(e.what(), 160);
    }
  }

  // The rules step is always "ok", whatever the other checks found.
  rules_step["state"] = "ok";
  rules_step["detail"] = "Qov keeps the opening sentence and the calling rules on every call.";

  Json out = Json::object();
  out["steps"] = std::move(steps);
  // The sender and the missing keys come from settings and keys alone, not from the live checks.
  out["sender"] = _sender_name(ctx);
  out["missing"] = missing(ctx);
  return out;
}

// Reads each mail setting through `_key` by its environment name and config key. The two dev rows
// pass an empty config key, so they come only from whatever `_key`'s lookup finds under the
// environment name.
Json _sender(const sdk::ModuleContext& ctx) {
  struct Row {
    const char* field;
    const char* env;
    const char* cfg;
  };
  static constexpr Row kRows[] = {
      {"provider", "QOV_EMAIL_PROVIDER", "email_provider"}, {"key", "QOV_EMAIL_API_KEY", "email_api_key"},
      {"host", "QOV_EMAIL_SMTP_HOST", "email_smtp_host"},   {"port", "QOV_EMAIL_SMTP_PORT", "email_smtp_port"},
      {"user", "QOV_EMAIL_SMTP_USER", "email_smtp_user"},   {"password", "QOV_EMAIL_SMTP_PASSWORD", "email_smtp_password"},
      {"resend_dev", "RESEND_API_KEY", ""},                 {"from_dev", "RESEND_FROM", ""},
  };
  Json s = Json::object();
  for (const Row& r : kRows) s[r.field] = _key(ctx, r.env, r.cfg);
  // The provider is lower-cased, and a value that is not text becomes "".
  s["provider"] = py::lower(text_of(s["provider"]));
  // The port stays text. It defaults to "587" when it is empty or not text.
  if (text_of(s["port"]).empty()) s["port"] = "587";
  return s;
}

// Gives the configured provider if there is one. Otherwise it gives "resend (studio)" when the
// RESEND_API_KEY setting is set, else "".
std::string _sender_name(const sdk::ModuleContext& ctx) {
  const Json s = _sender(ctx);
  if (!text_of(s["provider"]).empty()) return text_of(s["provider"]);
  if (!text_of(s["resend_dev"]).empty()) return "resend (studio)";
  return "";
}

}  // namespace core::assistant::phone_outreach
