// What happens after a call: the user's yes or no on a follow-up, callback times in the person's own time zone, the
// follow-up e-mail drafted from the call without claims the agent's material does not carry, and sending it from
// the user's own mail sender (Resend, SendGrid or an SMTP server).
//
// Nothing here reaches a person before the user has said yes (and, for an e-mail, pressed Send). The small model's
// answer and the send come before any write and outside `_LOCK`; the records are then stored through `_put_lead`
// and `_put_call`. The sender's secrets (API keys, the SMTP password, the deployment's Resend key) never reach a
// log line, an answer or an error text. SMTP always runs over STARTTLS with the server's certificate checked
// (against $SSL_CERT_FILE when set, else the system's roots).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/py/time.h"

namespace sdk {
struct FunctionDef;
}

namespace core::assistant::phone_outreach {

// ---- Mail sending -----------------------------------------------------------------------------------------------

// The Resend API's base: RESEND_BASE_URL, else https://api.resend.com.
std::string RESEND_API();
// The SendGrid API's base: SENDGRID_BASE_URL, else https://api.sendgrid.com.
std::string SENDGRID_API();
// Whether an e-mail can be sent at all, by the provider in the settings.
bool mail_ready(const sdk::ModuleContext& ctx);
// The HTML text of a plain body: paragraphs at blank lines, escaped, line breaks as <br>, in one styled div.
std::string _html_of(const std::string& body);
// Sends one e-mail from the agent `a`'s address: "smtp", the API's message id, or "sent". RuntimeError with a
// sentence for the user when no sender or key is set, the sender address does not read, or the API refuses;
// ValueError for a header that would hold a line break or a port that is not a whole number; OSError for the SMTP
// exchange and the network.
std::string send_email(const sdk::ModuleContext& ctx, const std::string& to, const std::string& subject,
                       const std::string& body, const Json& a);

// ---- Follow-up e-mail -------------------------------------------------------------------------------------------

// The claims filter's sentence test: true when every availability word in `sentence` is backed by `known` (the
// agent's facts, faq and prices, lower-cased).
bool keep(const std::string& sentence, const std::string& known);
// The draft {subject, body} for the follow-up of call record `row` by agent `a` to `lead` (a record or null).
Json write_email(const Json& a, const Json& row, const Json& lead);

// ---- Follow-up decisions and callbacks --------------------------------------------------------------------------

// The callback time the person asked for on the call, in their zone, or nothing when none can be told.
std::optional<py::DateTime> callback_at(const sdk::ModuleContext& ctx, const Json& row, const Json& lead);

// ---- Answers on a follow-up -------------------------------------------------------------------------------------

// The user's yes or no on the follow-up of call `call_id`: declined, a draft, a callback time (or "need_time").
// The call row as stored. KeyError for an unknown call or one without a follow-up; TypeError for wrong kinds.
Json decide(const sdk::ModuleContext& ctx, const std::string& call_id, const Json& approve, const Json& email);
// Moves ("now", or an ISO 8601 time with its UTC offset; ValueError otherwise) or cancels (null) the callback of
// call `call_id`. The call row as stored.
Json set_callback(const sdk::ModuleContext& ctx, const std::string& call_id, const Json& at_iso);
// Sends the follow-up e-mail of call `call_id` with what the user changed; a sender's refusal is kept in `error`.
// The call row as stored. ValueError (nothing stored) when the address is missing or does not read.
Json send_followup(const sdk::ModuleContext& ctx, const std::string& call_id, const Json& subject, const Json& body,
                   const Json& to);

// The functions above as `qov-server call` reaches them, and their routes under /assistant/sales/.
std::vector<sdk::FunctionDef> followup_functions();
std::vector<sdk::Route> followup_routes(const sdk::ModuleContext& ctx);

}  // namespace core::assistant::phone_outreach
