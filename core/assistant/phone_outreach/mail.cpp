// Mail sending: whether a sender is set up at all, and one e-mail from the agent's address through Resend, SendGrid
// or the user's SMTP server. Keys and the SMTP password go only into the request that needs them.
#include <chrono>

#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "core/llm_client/llm_client.h"
#include "lib/mime_writer.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/smtp.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// The wait used for both the HTTP senders and SMTP.
constexpr std::chrono::seconds kSendWait{30};
// The address part of a sender text. From a name followed by an address in angle brackets, only
// the address is matched.
constexpr const char* kAddress = R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})";

// Any non-text member, a number included, reads as "".
std::string str_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Python's html.escape(s, quote=True).
std::string escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A display name as an address field of an HTTP mail API reads it: as it is, or quoted when it holds a character
// that would end the name early (a comma would make two addresses of one).
std::string display_name(const std::string& name) {
  // A name without any of these characters goes out as it is. Otherwise it is wrapped in double
  // quotes, with backslashes and quotes escaped.
  if (name.find_first_of("()<>@,;:\\\".[]") == std::string::npos) return name;
  std::string q = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') q.push_back('\\');
    q.push_back(c);
  }
  return q + "\"";
}

// A header value made by the MIME writer; its refusal (a line break, an address that cannot stand in a header) is
// a ValueError the user corrects.
std::string header(const qov::Result<std::string>& v) {
  if (!v) throw py::ValueError("The e-mail cannot be sent: " + v.error().message() + ".");
  return *v;
}

std::string send_smtp(const Json& s, const std::string& to, const std::string& subject, const std::string& body,
                      const std::string& html, const std::string& name, const std::string& bare,
                      const std::string& reply_to, int64_t unix_now) {
  // A port stored as a number reads as "" through str_of and so becomes 587.
  const std::string port_text = str_of(s["port"]);
  const int64_t port = port_text.empty() ? 587 : py::int_(port_text);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"From", header(qov::mime::mailbox(name, bare))},
      {"To", header(qov::mime::mailbox("", to))},
      {"Subject", header(qov::mime::header_value(subject))},
      {"Date", qov::mime::date(unix_now)},
  };
  if (!reply_to.empty()) headers.emplace_back("Reply-To", header(qov::mime::header_value(reply_to)));
  const std::string message = qov::mime::alternative(headers, body, html);
  // The range is checked after the headers are built, so a header refusal is reported before a
  // port of 0 or 70000.
  if (port < 1 || port > 65535) throw py::ValueError("The SMTP port " + port_text + " is not a port.");
  // The envelope sender is the bare address with one recipient. The password travels only in the
  // SMTP credentials.
  const qov::Status sent = qov::smtp::send({str_of(s["host"]), static_cast<int>(port)},
                                           {str_of(s["user"]), str_of(s["password"])}, {bare, {to}}, message,
                                           kSendWait);
  if (!sent) throw py::OSError(sent.error().message());
  return "smtp";
}

}  // namespace

std::string RESEND_API() { return internal::setting_url("RESEND_BASE_URL", "https://api.resend.com"); }

std::string SENDGRID_API() { return internal::setting_url("SENDGRID_BASE_URL", "https://api.sendgrid.com"); }

// True when the sender settings are complete enough for send_email to choose a way to send.
bool mail_ready(const sdk::ModuleContext& ctx) {
  const Json s = _sender(ctx);
  const std::string provider = str_of(s["provider"]);
  const bool key = !str_of(s["key"]).empty();
  const bool dev_key = !str_of(s["resend_dev"]).empty();
  const bool dev_from = !str_of(s["from_dev"]).empty();
  if (provider == "smtp") {
    // SMTP needs a host, a user and a password, all non-empty.
    return !str_of(s["host"]).empty() && !str_of(s["user"]).empty() && !str_of(s["password"]).empty();
  }
  // A SendGrid send uses the user's SendGrid key only: the deployment's Resend key cannot send through it.
  if (provider == "sendgrid") return key;
  // Resend needs either the user's key or the deployment's key, plus the deployment's from
  // address. Any other provider, none included, needs both deployment values.
  if (provider == "resend") return (key || dev_key) && dev_from;
  return dev_key && dev_from;
}

std::string _html_of(const std::string& body) {
  std::string html;
  // Blank lines separate paragraphs and single line breaks become <br>. Escaping comes first so
  // the inserted tags stay markup: "a\n\nb\nc" gives <p>a</p><p>b<br>c</p>.
  for (const std::string& p : py::split(body, "\n\n")) html += "<p>" + py::replace(escaped(p), "\n", "<br>") + "</p>";
  return "<div style='font-family:-apple-system,Segoe UI,sans-serif;font-size:15px;line-height:1.5'>" + html +
         "</div>";
}

std::string send_email(const sdk::ModuleContext& ctx, const std::string& to, const std::string& subject,
                       const std::string& body, const Json& a) {
  if (!a.is_object()) sdk::raise_argument_type("a", "dict", a);
  const Json s = _sender(ctx);
  const std::string provider = str_of(s["provider"]);
  std::string sender = internal::text_member(a, "email_from");
  // The agent's own address comes first. Failing that, SMTP uses its login user and the other
  // providers use the deployment's from address.
  if (sender.empty()) sender = provider == "smtp" ? str_of(s["user"]) : str_of(s["from_dev"]);
  if (sender.empty()) throw py::RuntimeError("Write the address emails go out from (Setup, After the call).");
  // Outer spaces and then quotes are stripped before the address is searched for.
  const auto found = py::re::search(kAddress, py::strip(py::strip(sender), "'\""));
  if (!found) throw py::RuntimeError("The address emails go out from does not look right: " + sender);
  const std::string bare = found->group(0);
  std::string name = internal::text_member(a, "company");
  if (name.empty()) name = "Sales";
  const std::string html = _html_of(body);
  const std::string reply_to = internal::text_member(a, "reply_to");

  // SMTP is used only when a host is set. With provider smtp and no host, the code falls through
  // to the Resend path with the deployment key.
  if (provider == "smtp" && !str_of(s["host"]).empty()) {
    const int64_t unix_now = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
    return send_smtp(s, to, subject, body, html, name, bare, reply_to, unix_now);
  }

  const bool sendgrid = provider == "sendgrid";
  std::string key;
  if (sendgrid) {
    key = str_of(s["key"]);
  } else {
    // Resend uses the user's key only when the provider is resend and the key is set, else the
    // deployment key.
    key = provider == "resend" && !str_of(s["key"]).empty() ? str_of(s["key"]) : str_of(s["resend_dev"]);
  }
  if (key.empty()) throw py::RuntimeError("Connect a mail sender in Settings (Resend, SendGrid or SMTP).");

  Json payload = Json::object();
  std::string url;
  if (sendgrid) {
    payload["personalizations"] = Json::array({Json{{"to", Json::array({Json{{"email", to}}})}}});
    // The SendGrid from carries only the bare address, so the company name is not sent there.
    payload["from"] = Json{{"email", bare}};
    payload["subject"] = subject;
    payload["content"] = Json::array({Json{{"type", "text/plain"}, {"value", body}},
                                      Json{{"type", "text/html"}, {"value", html}}});
    if (!reply_to.empty()) payload["reply_to"] = Json{{"email", reply_to}};
    url = SENDGRID_API() + "/v3/mail/send";
  } else {
    // Resend reads the name and address from one text, which is why display_name quotes the name.
    payload["from"] = display_name(name) + " <" + bare + ">";
    payload["to"] = Json::array({to});
    payload["subject"] = subject;
    payload["html"] = html;
    payload["text"] = body;
    if (!reply_to.empty()) payload["reply_to"] = reply_to;
    url = RESEND_API() + "/emails";
  }
  qov::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + key},
                 {"Content-Type", "application/json"},
                 {"User-Agent", "qov-sales/1.0"}};
  req.body = py::json::dumps(payload);
  // The key leaves only for an https address or the loopback, checked before the request is sent.
  core::llm_client::check_key_transport(req.url, sendgrid ? "SendGrid" : "Resend");
  const qov::http::Response r = internal::answer_of(internal::send(std::move(req), kSendWait, "The mail sender"));
  // Any status outside 200 to 299 becomes a RuntimeError carrying at most 200 bytes of the answer.
  if (r.status < 200 || r.status > 299) throw py::RuntimeError(internal::said("The mail sender", r, 200));
  if (r.body.empty()) return "sent";
  const Json answer = py::json::loads(py::decode_utf8(r.body));
  const Json id = internal::member(answer, "id");
  if (!sdk::py_truth(id)) return "sent";
  // The service's message id when it gave one, as text. A non-text id comes back as its JSON text,
  // and no id gives "sent".
  return id.is_string() ? id.get<std::string>() : py::json::dumps(id);
}

}  // namespace core::assistant::phone_outreach
