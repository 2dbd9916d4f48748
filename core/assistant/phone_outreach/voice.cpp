// The voice-service client and the key test. Keys travel only to https addresses or to the loopback, and never
// reach a log line or an answer.
#include <cmath>
#include <cstdlib>

#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "core/llm_client/llm_client.h"
#include "lib/http.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "lib/py/url.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

using internal::Outcome;
using internal::send;

// Any status from 200 to 299 counts as success. Redirects and every other status count as
// failures, both for the ElevenLabs calls and for the key test.
bool success(const qov::http::Response& r) { return r.status >= 200 && r.status <= 299; }

// What a failed key check shows in place of X in "... (X).": the status, else the failure's words.
std::string failure_words(const Outcome& o) {
  // When the server answered, only its status is shown, so a rejected key reads "ElevenLabs did
  // not accept the key (401).". When nothing came back, the transport text is shown instead.
  return o.answer ? std::to_string(o.answer->status) : o.failure;
}

}  // namespace

namespace internal {

// Nothing is sent when check_key_transport rejects the address. Its ValueError text becomes the
// failure, so callers see it the same way as a network error.
Outcome send(qov::http::Request req, std::chrono::seconds wait, const char* service) {
  Outcome out;
  try {
    core::llm_client::check_key_transport(req.url, service);
  } catch (const py::ValueError& e) {
    out.failure = e.what();
    return out;
  }
  // The total timeout field is zeroed, and `wait` is given only as the idle timeout.
  req.timeout = std::chrono::milliseconds(0);
  req.idle_timeout = wait;
  auto r = qov::http::send_direct(req);
  if (!r.ok()) {
    // For a TransportFailure the failure reads "kind: reason", for example a timeout kind and its
    // reason. Any other error falls back to the error's generic message.
    const auto* f = r.error().find<qov::http::TransportFailure>();
    out.failure = f != nullptr ? std::string(qov::http::to_string(f->kind)) + ": " + f->reason : r.error().message();
    // Only the timeout kind sets timed_out, which answer_of later turns into a TimeoutError rather
    // than an OSError.
    out.timed_out = f != nullptr && f->kind == qov::http::FailureKind::timeout;
    return out;
  }
  // Any HTTP status, including 4xx and 5xx, is stored as an answer. Judging the status is left to
  // the caller.
  out.answer = std::move(r.value());
  return out;
}

std::string setting_url(const char* env, const char* fallback) {
  const char* v = std::getenv(env);
  std::string s = v != nullptr ? py::strip(v) : std::string();
  if (s.empty()) s = fallback;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// With no answer, this throws TimeoutError when the wait ran out and OSError otherwise, both
// carrying the failure text.
qov::http::Response answer_of(Outcome o) {
  if (!o.answer) {
    if (o.timed_out) throw py::TimeoutError(o.failure);
    throw py::OSError(o.failure);
  }
  return std::move(*o.answer);
}

// At most `bytes` bytes of the body are shown. Decoding with replacement keeps a multibyte
// character cut at that limit from throwing.
std::string said(const std::string& service, const qov::http::Response& r, size_t bytes) {
  return service + " said " + std::to_string(r.status) + ": " +
         py::decode_utf8(std::string_view(r.body).substr(0, bytes), py::Errors::Replace);
}

}  // namespace internal

std::string API() { return internal::setting_url("ELEVENLABS_BASE_URL", "https://api.elevenlabs.io"); }

std::string TWILIO_API() { return internal::setting_url("TWILIO_BASE_URL", "https://api.twilio.com"); }

Json _el(const sdk::ModuleContext& ctx, const std::string& method, const std::string& path, const Json& body,
         const Json& timeout) {
  // Booleans are rejected even though JSON may treat them as numbers.
  if (!timeout.is_number() || timeout.is_boolean()) sdk::raise_argument_type("timeout", "int", timeout);
  // Fractions are dropped: 2.9 gives 2 seconds, and 0.5 gives 0, which fails the check below. NaN
  // also fails it, because the comparison is written negated.
  const double seconds = std::trunc(timeout.get<double>());
  if (!(seconds >= 1)) throw py::ValueError("the time-out must be at least one second");
  const Json key = keys(ctx)["elevenlabs"];
  if (!key.is_string() || key.get<std::string>().empty()) {
    throw py::RuntimeError("Add your ElevenLabs API key in Settings first.");
  }
  qov::http::Request req;
  req.method = method;
  req.url = API() + path;
  req.headers = {{"xi-api-key", key.get<std::string>()}, {"Content-Type", "application/json"}};
  // A null body sends no body at all, while the JSON content type is still set.
  if (!body.is_null()) req.body = py::json::dumps(body);
  // Checking here, before send, lets a bad address escape as a ValueError instead of being folded
  // into an OSError by send and answer_of.
  core::llm_client::check_key_transport(req.url, "ElevenLabs");
  // The wait is capped at 86400 seconds before conversion, so huge time-outs cannot overflow the
  // integer cast.
  Outcome o = send(std::move(req), std::chrono::seconds(static_cast<int64_t>(std::min(seconds, 86400.0))), "ElevenLabs");
  const qov::http::Response r = internal::answer_of(std::move(o));
  if (!success(r)) throw py::RuntimeError(internal::said("ElevenLabs", r, 300));
  // An empty successful body gives an empty object instead of a JSON parse error.
  if (r.body.empty()) return Json::object();
  return py::json::loads(py::decode_utf8(r.body));
}

// Both services are always contacted, so one call can report every problem at once. Errors are
// keyed "elevenlabs", "twilio" and "number".
Json test_keys(const sdk::ModuleContext&, const std::string& el, const std::string& sid, const std::string& token,
               const std::string& number) {
  Json errors = Json::object();
  qov::http::Request user;
  user.url = API() + "/v1/user";
  user.headers = {{"xi-api-key", el}};
  const Outcome voice = send(std::move(user), std::chrono::seconds(20), "ElevenLabs");
  if (!voice.answer || !success(*voice.answer)) {
    errors["elevenlabs"] = "ElevenLabs did not accept the key (" + failure_words(voice) + ").";
  }

  const std::string basic = "Basic " + py::b64encode(sid + ":" + token);
  const std::optional<std::string> n = e164(number);
  if (!n) errors["number"] = "The phone number does not look right. Write it like +1 555 123 4567.";
  qov::http::Request owned;
  // With an unusable number the query still goes out with an empty PhoneNumber, so the SID and
  // token are tested anyway.
  owned.url = TWILIO_API() + "/2010-04-01/Accounts/" + py::quote(sid) +
              "/IncomingPhoneNumbers.json?PhoneNumber=" + py::quote(n.value_or(""));
  owned.headers = {{"Authorization", basic}};
  const Outcome twilio = send(std::move(owned), std::chrono::seconds(20), "Twilio");
  if (!twilio.answer || !success(*twilio.answer)) {
    errors["twilio"] = "Twilio did not accept the SID and auth token (" + failure_words(twilio) + ").";
  } else if (n) {
    const Json list = py::json::loads(py::decode_utf8(twilio.answer->body));
    // A non-object reply throws TypeError rather than becoming an entry in `errors`.
    if (!list.is_object()) throw py::TypeError("Twilio's number list is a " + sdk::py_type_name(list) + ", not a dict");
    // A missing, null or empty "incoming_phone_numbers" means the account does not own the number.
    if (!sdk::py_truth(list.value("incoming_phone_numbers", Json(nullptr)))) {
      errors["number"] = "This number is not in that Twilio account.";
    }
  }
  return Json{{"ok", errors.empty()}, {"errors", std::move(errors)}};
}

}  // namespace core::assistant::phone_outreach
