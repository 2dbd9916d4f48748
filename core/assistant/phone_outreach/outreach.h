// The sales agents' numbers and people: the telephony account's REST client and number prices, numbers on the voice
// service, number search and purchase, the user's numbers and the setup checklist, the line-type lookup, the leads
// list, the calling window in each person's time zone, the dial log, the dialable-number test and the gates every
// call passes; and the mail sender's settings as the checklist shows them.
//
// The telephony keys travel only to https addresses or to the loopback and never reach a log line or a message.
// Nothing that costs money is bought without `confirm`. `add_leads`, `_put_lead` and `_save_phone_id` take `_LOCK`
// for their own read-modify-write only; the gates and the readers take no lock. Moments are time-zone-aware.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/py/time.h"

namespace sdk {
struct FunctionDef;
}

namespace core::assistant::phone_outreach {

// ---- The telephony REST client and number prices ----------------------------------------------------------------

// The pricing service's base: TWILIO_PRICING_BASE_URL, else https://pricing.twilio.com.
std::string TWILIO_PRICING_API();
// The trust hub's base: TWILIO_TRUSTHUB_BASE_URL, else https://trusthub.twilio.com.
std::string TWILIO_TRUSTHUB_API();
// The lookup service's base: TWILIO_LOOKUP_BASE_URL, else https://lookups.twilio.com.
std::string TWILIO_LOOKUP_API();
// One request to the user's telephony account (base empty: the account's own address) or to `base` + `path`, with
// the account's Basic credentials and `data` (texts) as a form body when it has fields. The answer object ({} for
// an empty body). RuntimeError "Connect Twilio first (account SID and auth token)." without credentials (nothing
// sent), "Twilio said <status>: <first 300 bytes>" for an error status; OSError/TimeoutError when no answer came;
// ValueError for a body that is not JSON or an address the keys may not travel to; TypeError for JSON not an object.
Json _tw(const sdk::ModuleContext& ctx, const std::string& method, const std::string& path, const Json& data,
         const std::string& base);
// The monthly price of a local number in `country`, or nothing when it cannot be had (network failures pass).
std::optional<double> monthly_price(const sdk::ModuleContext& ctx, const std::string& country);

// ---- Numbers on the voice service -------------------------------------------------------------------------------

// The voice service's id of `number` (else of the account's main number): from the cache in the settings, found in
// the voice service's list, or imported there with `label`; remembered in the settings.
Json phone_number_id(const sdk::ModuleContext& ctx, const Json& number, const std::string& label);
// Remembers `pid` as the voice service's id of `number` (E.164), under `_LOCK`.
void _save_phone_id(const sdk::ModuleContext& ctx, const std::string& number, const Json& pid);

// ---- Number search and purchase ---------------------------------------------------------------------------------

// Local US voice numbers to buy: {price, note, numbers: [{number, pretty, place}]}; near an area code (else the
// whole state of it, with a note), in a state, or matching a pattern.
Json search_numbers(const sdk::ModuleContext& ctx, const std::string& area_code, const std::string& contains,
                    const std::string& state, int64_t limit);
// Buys `number` (only with `confirm`), puts it on the voice service and, for an existing agent `aid`, makes it the
// agent's number and callback: {number, sid, phone_number_id, agent}.
Json buy_number(const sdk::ModuleContext& ctx, const std::string& number, const Json& aid, bool confirm);
// A number of country code 1 written 415-555-0100; anything else unchanged.
std::string _pretty(const std::string& n);

// ---- The user's numbers and the setup checklist -----------------------------------------------------------------

// The five guide cards of the setup checklist: {id, title, steps, link}.
Json GUIDES();
// The account's numbers (first 50): {number, pretty, voice, main, agents, on_elevenlabs, answered_by} each.
Json my_numbers(const sdk::ModuleContext& ctx);
// Each setup step checked against the real accounts: {steps, sender, missing}.
Json setup_status(const sdk::ModuleContext& ctx);

// ---- The mail sender's settings ---------------------------------------------------------------------------------

// SenderSettings: {provider, key, host, port, user, password, resend_dev, from_dev}, read afresh. Holds secrets:
// never logged, never in a route's answer.
Json _sender(const sdk::ModuleContext& ctx);
// The sender's name for the screens: the provider, else "resend (studio)" with the deployment's key, else "".
std::string _sender_name(const sdk::ModuleContext& ctx);

// ---- Line-type lookup -------------------------------------------------------------------------------------------

// The line type the telephony provider names for `number` ("landline", "mobile", ...), or nothing when the keys are
// not set, the lookup fails (logged "lookup failed: ...") or the answer names none.
Json line_type(const sdk::ModuleContext& ctx, const std::string& number);

// ---- Leads ------------------------------------------------------------------------------------------------------

// The fields add_leads copies from a row, in order.
const std::vector<std::string>& LEAD_FIELDS();
// The leads of `agent` (every lead when null or ""), in file order.
Json leads(const sdk::ModuleContext& ctx, const Json& agent);
// Adds `rows` (mappings from column name to value) as leads of `agent`: {added, skipped}.
Json add_leads(const sdk::ModuleContext& ctx, const Json& rows, const Json& agent);
// The two letters after a comma that end a word, upper-cased ("Austin, tx" -> "TX"), else "".
std::string _state_of(const std::string& loc);
// The first lead whose id is `lid`, or null.
Json get_lead(const sdk::ModuleContext& ctx, const std::string& lid);
// Puts `lead` in the place of the stored lead with the same id, under `_LOCK`; adds nothing.
void _put_lead(const sdk::ModuleContext& ctx, const Json& lead);
// Marks the lead do-not-contact with `why`; nothing when there is no such lead.
void stop_contact(const sdk::ModuleContext& ctx, const std::string& lid, const std::string& why);

// ---- Calling window, dial log and dialable numbers --------------------------------------------------------------

// Area codes with +1 that are not the US or Canada; premium codes.
const std::vector<std::string>& _NANP_NOT_US_CA();
const std::vector<std::string>& _PREMIUM();
// A moment: `at` as an ISO 8601 text with its offset, or now (the module clock) when null or "". ValueError for a
// text that is not one, or one without an offset.
py::DateTime moment(const sdk::ModuleContext& ctx, const Json& at);
// (weekday "Mon".."Sun", hour + minutes / 60) of `at` in zone `tz`; KeyError for a zone the database lacks.
std::pair<std::string, double> _local(const std::string& tz, const py::DateTime& at);
// `at` falls in [start, end) local hours, on a weekday unless `weekends`, in `tz` (both US coasts when none).
bool in_window(const std::optional<std::string>& tz, double start, double end, const py::DateTime& at,
               bool weekends);
// The dial log's rows (of the lead `lead_id` when given), in file order.
Json dials(const sdk::ModuleContext& ctx, const std::optional<std::string>& lead_id);
// Why the number is never dialled, or nothing.
std::optional<std::string> callable_number(const Json& n);

// ---- Call gates -------------------------------------------------------------------------------------------------

const std::vector<std::string>& ROUTES();
const std::vector<std::string>& CALLABLE_LINES();
// Why this call may not be placed at `at`, or nothing when it may.
std::optional<std::string> check(const sdk::ModuleContext& ctx, const Json& agent, const Json& lead,
                                 const std::string& route, const std::optional<std::string>& to,
                                 const py::DateTime& at);

// The functions above as `qov-server call` reaches them, and their routes under /assistant/sales/.
std::vector<sdk::FunctionDef> outreach_functions();
std::vector<sdk::Route> outreach_routes(const sdk::ModuleContext& ctx);

}  // namespace core::assistant::phone_outreach
