/*
 * Serves a fake voice-agent service and a fake telephony service from one scripted HTTP server.
 * Every handler is registered in the constructor and shares one State through a shared_ptr. Every
 * handler and every test-side setter takes State::mu, so tests can seed numbers, prices, scenarios
 * and faults while requests arrive. Most routes pass through agent_request, voice or twilio, which
 * check credentials, take the first matching fault, and only then run the route's own answer;
 * outbound calls and conversation polls do the same steps inline. Gates and call holds park
 * request threads on State::cv until the test releases them or the destructor sets stopping.
 */
#include "tests/support/fake_voice.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "lib/json.h"
#include "lib/py/url.h"

namespace qov::testing {

// Everything the handlers and the test-side methods share; each field is read and written only
// while holding `mu`.
struct FakeVoice::State {
  std::string key, sid, token;
  std::vector<std::string> numbers;
  // Mutable so that const accessors such as owned() and calls() can lock it.
  mutable std::mutex mu;
  // One condition variable serves both directions: request threads wait on it for the gate or the
  // hold to open, and test threads wait on it for the waiting counters to rise.
  std::condition_variable cv;
  // Agent id to the last JSON body it was created or patched with; DELETE removes the entry.
  qov::Json held = qov::Json::object();
  // Every agent request is recorded here before the gate and before the key check, so rejected and
  // held requests appear too.
  std::vector<qov::Json> requests;
  // Shared by agent ids and imported phone-number ids. For example, creating an agent gives
  // "agent_1", and a later number import gives "phnum_2".
  int next_id = 1;
  // A fault answers `times` matching requests with `status` and `body`. The count is decremented
  // per use, and the fault is erased once it reaches zero or below, so times = 0 still answers
  // once.
  struct Fault {
    std::string method;
    int status;
    std::string body;
    int times;
    std::string path;  // "": the agent paths; else a path, or a prefix ending in "*"
  };
  qov::Json account = qov::Json{{"type", "Full"}, {"friendly_name", "My first Twilio account"}};
  qov::Json owned = qov::Json::array();
  qov::Json available = qov::Json::array();
  qov::Json prices = qov::Json::object();
  qov::Json profiles = qov::Json::array();
  qov::Json line_types = qov::Json::object();
  qov::Json voice_numbers = qov::Json::array();
  // When numbers_without_member is set, it wins over numbers_as_object and the list answers {}.
  bool numbers_as_object = false, numbers_without_member = false;
  qov::Json tier = "creator";
  // Sequence for owned records' "PN<n>" sids, counting the constructor's numbers first.
  int next_number = 1;
  std::vector<Fault> faults;
  std::string gated;  // a method whose requests wait; empty: none
  // Calls
  std::deque<qov::Json> call_queue;
  // The scenario used when call_queue is empty; an empty object means the default start answer and
  // a single "done" step.
  qov::Json default_call = qov::Json::object();
  // A started call's scripted steps and how many polls it has answered; the step shown is
  // min(polls, last index).
  struct Conversation {
    qov::Json steps;
    size_t polls = 0;
  };
  std::map<std::string, Conversation> conversations;
  std::vector<qov::Json> call_bodies;
  std::vector<std::string> conversation_paths;
  bool calls_held = false;
  // Outbound-call requests currently parked by calls_held; wait_held_calls waits for this count.
  size_t calls_waiting = 0;
  int next_call = 1;
  // Agent requests currently parked at the gate; wait_at_gate waits for this count.
  size_t waiting = 0;
  // Set once by the destructor so parked threads return instead of waiting forever.
  bool stopping = false;

  // Compares the "xi-api-key" header exactly against the key given to the constructor; a missing
  // header fails.
  bool key_ok(const Recorded& r) const {
    auto it = r.headers.find("xi-api-key");
    return it != r.headers.end() && it->second == key;
  }

  // The answer of one agent request: a fault, or what `answer` gives; a request at the gate waits first.
  Reply agent_request(const Recorded& r, const std::function<Reply()>& answer) {
    // A unique_lock, because the gate wait must release the lock while parked.
    std::unique_lock lock(mu);
    requests.push_back(qov::Json{{"method", r.method}, {"path", r.path}, {"body", r.body}});
    if (gated == r.method) {
      ++waiting;
      // Wakes a test blocked in wait_at_gate so it can see the new count.
      cv.notify_all();
      cv.wait(lock, [&] { return gated != r.method || stopping; });
      --waiting;
    }
    // The key is checked only after the gate, so an unauthenticated request still waits when its
    // method is gated.
    if (!key_ok(r)) return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}}}}, 401);
    // Only path-less faults apply here, and the first one in insertion order whose method matches
    // wins; erasing it before returning keeps the iterator use valid.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->method != r.method || !it->path.empty()) continue;
      Reply out{it->status, it->body, {}};
      if (--it->times <= 0) faults.erase(it);
      return out;
    }
    return answer();
  }

  // A fault set for this request's method and path, taken (under `mu`).
  std::optional<Reply> path_fault(const Recorded& r) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->method != r.method || it->path.empty()) continue;
      const bool prefix = it->path.back() == '*';
      if (prefix ? !r.path.starts_with(it->path.substr(0, it->path.size() - 1)) : r.path != it->path) continue;
      Reply out{it->status, it->body, {}};
      if (--it->times <= 0) faults.erase(it);
      return out;
    }
    return std::nullopt;
  }

  bool basic_ok(const Recorded& r) const {
    auto auth = r.headers.find("authorization");
    // Expects the header value "Basic " followed by base64 of "sid:token", built from the
    // constructor's credentials.
    return auth != r.headers.end() && auth->second == "Basic " + py::b64encode(sid + ":" + token);
  }

  // A telephony request: 401 without the account's Basic credentials, a fault, or what `answer` gives.
  Reply twilio(const Recorded& r, const std::function<Reply()>& answer) {
    // The whole answer runs under the lock, so route bodies may touch State freely but must not
    // lock again.
    std::lock_guard lock(mu);
    // Credentials come before faults, so a fault never fires for a request without valid Basic
    // credentials.
    if (!basic_ok(r)) return twilio_error(401, 20003, "Authenticate");
    if (auto f = path_fault(r)) return *f;
    return answer();
  }

  // A voice-service request about numbers or the plan: 401 without the key, a fault, or what `answer` gives.
  Reply voice(const Recorded& r, const std::function<Reply()>& answer) {
    std::lock_guard lock(mu);
    if (!key_ok(r)) return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}}}}, 401);
    if (auto f = path_fault(r)) return *f;
    return answer();
  }

  // Builds the telephony service's error shape, with the HTTP status repeated inside the body and
  // the code appended to "more_info".
  static Reply twilio_error(int status, int code, const std::string& message) {
    return json_reply(qov::Json{{"code", code},
                                {"message", message},
                                {"more_info", "https://www.twilio.com/docs/errors/" + std::to_string(code)},
                                {"status", status}},
                      status);
  }
};

namespace {

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, which
// callers use to leave a malformed escape as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A form or query text decoded ("+" is a blank, %XX a byte); names in order, a later name replaces an earlier one.
std::map<std::string, std::string> form_of(const std::string& text) {
  // Decodes one name or value: "+" becomes a blank, and "%XX" becomes a byte only when both
  // following characters are hex digits. For example, "a%2Bb+c" becomes "a+b c", while "%zz" is
  // kept as is.
  auto unquote = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  size_t start = 0;
  // Splits on "&"; empty parts such as the one in "a=1&&b=2" are skipped, and a part without "="
  // maps its name to "".
  while (start <= text.size() && !text.empty()) {
    size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    const std::string_view part(text.data() + start, amp - start);
    const size_t eq = part.find('=');
    if (!part.empty()) {
      out[unquote(part.substr(0, eq))] = eq == std::string_view::npos ? "" : unquote(part.substr(eq + 1));
    }
    start = amp + 1;
  }
  return out;
}

// A path segment percent-decoded ("+" stays).
std::string path_decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Unlike form_of, "+" is left as is here, so a conversation id containing "+" is kept
    // literally.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps only ASCII digits; for example, "+1 (555) 123-4567" gives "15551234567".
std::string digits_of(const std::string& s) {
  std::string d;
  for (char c : s) {
    if (c >= '0' && c <= '9') d += c;
  }
  return d;
}

// A Contains pattern as keypad digits, "*" matching any digit, found anywhere in the number's ten digits.
bool contains_pattern(const std::string& number, const std::string& pattern) {
  // Letters map to telephone keypad digits, so "CAT" becomes "228" and is compared with "*" as a
  // one-digit wildcard. The search runs over every digit, including the leading country code.
  static const std::string keypad = "22233344455566677778889999";
  std::string want;
  for (char c : pattern) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    want += c >= 'A' && c <= 'Z' ? keypad[static_cast<size_t>(c - 'A')] : c;
  }
  const std::string d = digits_of(number);
  for (size_t i = 0; i + want.size() <= d.size(); ++i) {
    bool ok = true;
    for (size_t j = 0; j < want.size() && ok; ++j) ok = want[j] == '*' || want[j] == d[i + j];
    if (ok) return true;
  }
  return false;
}

// Formats an 11-digit number without its first digit: "+15551234567" gives "(555) 123-4567". Any
// other length is returned unchanged.
std::string friendly(const std::string& e164) {
  const std::string d = digits_of(e164);
  if (d.size() != 11) return e164;
  return "(" + d.substr(1, 3) + ") " + d.substr(4, 3) + "-" + d.substr(7);
}

// Builds an owned-number record with sid "PN<n>". A missing friendly name is derived by
// friendly(), and missing capabilities default to voice, sms and mms on and fax off.
qov::Json owned_record(const qov::Json& record, int n) {
  qov::Json r = qov::Json::object();
  const std::string number = record.value("phone_number", "");
  r["sid"] = "PN" + std::to_string(n);
  r["phone_number"] = number;
  r["friendly_name"] = record.contains("friendly_name") ? record["friendly_name"] : qov::Json(friendly(number));
  r["capabilities"] = record.contains("capabilities")
                          ? record["capabilities"]
                          : qov::Json{{"voice", true}, {"sms", true}, {"mms", true}, {"fax", false}};
  return r;
}

}  // namespace

FakeVoice::FakeVoice(std::string key, std::string sid, std::string token, std::vector<std::string> numbers)
    : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  state_->sid = std::move(sid);
  state_->token = std::move(token);
  state_->numbers = std::move(numbers);
  for (const std::string& n : state_->numbers) {
    // Each constructor number gets the next sid, so the first is "PN1".
    state_->owned.push_back(owned_record(qov::Json{{"phone_number", n}}, state_->next_number++));
  }
  // Each handler captures this shared_ptr copy, so State lives as long as any handler holding it.
  auto st = state_;
  // The user route only checks the key; it bypasses faults and the gate.
  server_.on("GET", "/v1/user", [st](const Recorded& r) {
    if (!st->key_ok(r)) return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}}}}, 401);
    return json_reply(qov::Json{{"user_id", "user-1"}, {"subscription", {{"tier", "starter"}}}});
  });
  server_.on("POST", "/v1/convai/agents/create", [st](const Recorded& r) {
    return st->agent_request(r, [&] {
      // Runs under `mu` inside agent_request, so next_id and held change atomically with the fault
      // and gate checks.
      const std::string id = "agent_" + std::to_string(st->next_id++);
      st->held[id] = qov::parse_json(r.body);
      return json_reply(qov::Json{{"agent_id", id}});
    });
  });
  const std::string agent_prefix = "/v1/convai/agents/";
  for (const char* method : {"PATCH", "DELETE"}) {
    // One pattern serves both PATCH and DELETE. The id is the raw path after the prefix, not
    // percent-decoded.
    server_.on(method, agent_prefix + "*", [st, agent_prefix](const Recorded& r) {
      return st->agent_request(r, [&] {
        const std::string id = r.path.substr(agent_prefix.size());
        // An unknown id answers 404 for both methods; PATCH never creates an agent.
        if (!st->held.contains(id)) return json_reply(qov::Json{{"detail", {{"status", "agent_not_found"}}}}, 404);
        if (r.method == "DELETE") {
          st->held.erase(id);
          return Reply{204, "", {}};
        }
        st->held[id] = qov::parse_json(r.body);
        return json_reply(qov::Json{{"agent_id", id}});
      });
    });
  }
  server_.on("GET", "/v1/user/subscription", [st](const Recorded& r) {
    return st->voice(r, [&] {
      qov::Json out{{"status", "active"}, {"character_count", 0}, {"character_limit", 100000}};
      if (!st->tier.is_null()) out["tier"] = st->tier;
      return json_reply(out);
    });
  });
  server_.on("GET", "/v1/convai/phone-numbers", [st](const Recorded& r) {
    return st->voice(r, [&] {
      // The flags are tested in this order, so "without member" overrides "as object".
      if (st->numbers_without_member) return json_reply(qov::Json::object());
      if (st->numbers_as_object) return json_reply(qov::Json{{"phone_numbers", st->voice_numbers}});
      return json_reply(st->voice_numbers);
    });
  });
  server_.on("POST", "/v1/convai/phone-numbers", [st](const Recorded& r) {
    return st->voice(r, [&] {
      qov::Json body;
      try {
        body = qov::parse_json(r.body);
      } catch (const std::exception&) {
        return json_reply(qov::Json{{"detail", {{"status", "invalid_json"}}}}, 422);
      }
      // Validation runs in a fixed order: unparsable JSON gives 422 invalid_json; a non-object, a
      // provider other than "twilio" or a missing phone_number gives 422 invalid_request; only
      // then are the credentials compared.
      if (!body.is_object() || body.value("provider", "") != "twilio" || !body.contains("phone_number")) {
        return json_reply(qov::Json{{"detail", {{"status", "invalid_request"}}}}, 422);
      }
      if (body.value("sid", "") != st->sid || body.value("token", "") != st->token) {
        return json_reply(qov::Json{{"detail", {{"status", "invalid_twilio_credentials"},
                                                {"message", "Twilio did not accept the account SID and token."}}}},
                          400);
      }
      const std::string id = "phnum_" + std::to_string(st->next_id++);
      // The imported record starts with no assigned agent and an empty label unless one was sent.
      st->voice_numbers.push_back(qov::Json{{"phone_number", body["phone_number"]},
                                            {"label", body.value("label", "")},
                                            {"phone_number_id", id},
                                            {"provider", "twilio"},
                                            {"assigned_agent", nullptr}});
      return json_reply(qov::Json{{"phone_number_id", id}});
    });
  });

  server_.on("POST", "/v1/convai/twilio/outbound-call", [st](const Recorded& r) {
    // Locked by hand instead of through voice(), because the hold must release the lock while
    // parked.
    std::unique_lock lock(st->mu);
    qov::Json body;
    try {
      body = qov::parse_json(r.body);
    } catch (const std::exception&) {
      // A body that is not JSON is still recorded, as a JSON string of the raw text.
      body = r.body;
    }
    // The body is recorded before the hold and before the key check, so calls() includes held and
    // rejected requests.
    st->call_bodies.push_back(body);
    if (st->calls_held) {
      ++st->calls_waiting;
      st->cv.notify_all();
      st->cv.wait(lock, [&] { return !st->calls_held || st->stopping; });
      --st->calls_waiting;
    }
    // A rejected key or a fault leaves the queue and next_call untouched, so the next successful
    // call still takes the front scenario.
    if (!st->key_ok(r)) return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}}}}, 401);
    if (auto f = st->path_fault(r)) return *f;
    qov::Json scenario = st->default_call;
    if (!st->call_queue.empty()) {
      scenario = st->call_queue.front();
      st->call_queue.pop_front();
    }
    // Numbers the default ids: the third call that gets this far gets "conv_3" and "CA3", unless
    // its scenario supplies "start".
    const int n = st->next_call++;
    qov::Json start = scenario.value("start", qov::Json(nullptr));
    if (start.is_null()) {
      start = qov::Json{{"success", true},
                        {"message", "Success"},
                        {"conversation_id", "conv_" + std::to_string(n)},
                        {"callSid", "CA" + std::to_string(n)}};
    }
    const int status = scenario.value("start_status", 200);
    qov::Json steps = scenario.value("steps", qov::Json::array({qov::Json{{"status", "done"}}}));
    // A missing, non-array or empty steps value falls back to a single "done" step, which keeps
    // steps.size() - 1 valid when the conversation is polled.
    if (!steps.is_array() || steps.empty()) steps = qov::Json::array({qov::Json{{"status", "done"}}});
    // A conversation is registered only for a 200 answer whose conversation_id is a string;
    // otherwise its polls answer 404.
    if (status == 200 && start.is_object() && start.contains("conversation_id") && start["conversation_id"].is_string()) {
      st->conversations[start["conversation_id"].get<std::string>()] = State::Conversation{steps, 0};
    }
    return json_reply(start, status);
  });
  server_.on("GET", "/v1/convai/conversations/*", [st](const Recorded& r) {
    std::lock_guard lock(st->mu);
    // The raw path is recorded before the key check, so conversation_paths() also lists rejected
    // polls.
    st->conversation_paths.push_back(r.path);
    if (!st->key_ok(r)) return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}}}}, 401);
    if (auto f = st->path_fault(r)) return *f;
    const std::string id = path_decoded(r.path.substr(std::string("/v1/convai/conversations/").size()));
    const qov::Json not_found{{"detail", {{"status", "conversation_not_found"}, {"message", "Conversation not found"}}}};
    auto it = st->conversations.find(id);
    if (it == st->conversations.end()) return json_reply(not_found, 404);
    const qov::Json& steps = it->second.steps;
    // The last step repeats. For example, with 3 steps the fifth poll (polls = 4) answers
    // steps[2].
    qov::Json step = steps[std::min(it->second.polls, steps.size() - 1)];
    ++it->second.polls;
    if (step.is_object() && step.contains("http_status")) {
      const int code = step["http_status"].get<int>();
      // A string body is sent verbatim and any other body as serialized JSON. Without a body, the
      // not-found detail is sent with the step's status.
      return step.contains("body") ? Reply{code, step["body"].is_string() ? step["body"].get<std::string>()
                                                                            : step["body"].dump(), {}}
                                   : json_reply(not_found, code);
    }
    if (step.is_object()) {
      qov::Json out{{"agent_id", "agent_1"}, {"conversation_id", id}};
      // Step members override the defaults, so a step may replace agent_id or conversation_id.
      for (const auto& [k, v] : step.items()) out[k] = v;
      return json_reply(out);
    }
    return json_reply(step);
  });

  // The sid is quoted with no safe characters, and request paths are compared exactly against this
  // prefix.
  const std::string account = "/2010-04-01/Accounts/" + py::quote(st->sid, "");
  server_.on("GET", "/2010-04-01/Accounts/*", [st, account](const Recorded& r) {
    return st->twilio(r, [&]() -> Reply {
      // Query values go through form_of, so a literal "+" in PhoneNumber must arrive as "%2B"; a
      // raw "+" decodes to a blank and matches nothing.
      const auto q = form_of(r.query);
      if (r.path == account + ".json") {
        qov::Json a = st->account;
        a["sid"] = st->sid;
        a["status"] = "active";
        return json_reply(a);
      }
      if (r.path == account + "/IncomingPhoneNumbers.json") {
        size_t page = 50;
        // PageSize only caps how many matches are listed; the filter still walks every record, and
        // the default is 50.
        if (auto it = q.find("PageSize"); it != q.end()) page = std::stoul(it->second);
        qov::Json list = qov::Json::array();
        for (const qov::Json& n : st->owned) {
          if (auto it = q.find("PhoneNumber"); it != q.end() && n["phone_number"] != it->second) continue;
          if (list.size() < page) list.push_back(n);
        }
        return json_reply(qov::Json{{"incoming_phone_numbers", list}, {"page_size", page}});
      }
      if (r.path == account + "/AvailablePhoneNumbers/US/Local.json") {
        size_t page = 50;
        if (auto it = q.find("PageSize"); it != q.end()) page = std::stoul(it->second);
        qov::Json list = qov::Json::array();
        for (const qov::Json& n : st->available) {
          const std::string number = n.value("phone_number", "");
          // AreaCode is tested as the prefix "+1" plus the code, so "415" matches "+1415…". The
          // three filters combine, and each applies only when given.
          if (auto it = q.find("AreaCode"); it != q.end() && !number.starts_with("+1" + it->second)) continue;
          if (auto it = q.find("InRegion"); it != q.end() && n.value("region", "") != it->second) continue;
          if (auto it = q.find("Contains"); it != q.end() && !contains_pattern(number, it->second)) continue;
          if (list.size() < page) list.push_back(n);
        }
        return json_reply(qov::Json{{"available_phone_numbers", list}, {"uri", r.path}});
      }
      return State::twilio_error(404, 20404, "The requested resource " + r.path + " was not found");
    });
  });
  server_.on("POST", "/2010-04-01/Accounts/*", [st, account](const Recorded& r) {
    return st->twilio(r, [&]() -> Reply {
      // Only the owned-numbers collection accepts POST; any other account path answers the 404
      // error.
      if (r.path != account + "/IncomingPhoneNumbers.json") {
        return State::twilio_error(404, 20404, "The requested resource " + r.path + " was not found");
      }
      const auto form = form_of(r.body);
      auto want = form.find("PhoneNumber");
      if (want == form.end()) return State::twilio_error(400, 21450, "Phone number or area code is required.");
      for (auto it = st->available.begin(); it != st->available.end(); ++it) {
        // The form value must equal an available record's phone_number exactly, after form
        // decoding.
        if ((*it)["phone_number"] != want->second) continue;
        qov::Json rec{{"phone_number", want->second}};
        if (auto name = form.find("FriendlyName"); name != form.end()) rec["friendly_name"] = name->second;
        qov::Json bought = owned_record(rec, st->next_number++);
        st->owned.push_back(bought);
        // A bought number moves from available to owned, so buying it a second time answers 21422.
        st->available.erase(it);
        return json_reply(bought, 201);
      }
      return State::twilio_error(400, 21422, "Phone number " + want->second + " is not available.");
    });
  });
  server_.on("GET", "/v1/PhoneNumbers/Countries/*", [st](const Recorded& r) {
    return st->twilio(r, [&]() -> Reply {
      // The country code is taken raw from the path, so set_prices keys must match it as sent.
      const std::string code = r.path.substr(std::string("/v1/PhoneNumbers/Countries/").size());
      if (!st->prices.contains(code)) return State::twilio_error(404, 20404, "The requested resource was not found");
      return json_reply(st->prices[code]);
    });
  });
  server_.on("GET", "/v1/CustomerProfiles", [st](const Recorded& r) {
    return st->twilio(r, [&] {
      return json_reply(qov::Json{{"results", st->profiles}, {"meta", {{"page", 0}, {"page_size", 50}}}});
    });
  });
  server_.on("GET", "/v2/PhoneNumbers/*", [st](const Recorded& r) {
    return st->twilio(r, [&]() -> Reply {
      std::string number;
      // The path tail is decoded as a form value, so "%2B15551234567" becomes "+15551234567". The
      // loop just takes the single value form_of returns.
      for (const auto& [k, v] : form_of("n=" + r.path.substr(std::string("/v2/PhoneNumbers/").size()))) number = v;
      // Only numbers set through set_line_type answer; a null intelligence still answers 200 with
      // null.
      if (!st->line_types.contains(number)) return State::twilio_error(404, 20404, "The requested resource was not found");
      return json_reply(qov::Json{{"calling_country_code", "1"},
                                  {"country_code", "US"},
                                  {"phone_number", number},
                                  {"valid", true},
                                  {"line_type_intelligence", st->line_types[number]}});
    });
  });
}

FakeVoice::~FakeVoice() {
  {
    // The flags are set under the lock before notify_all, so every parked predicate sees them.
    // Handlers then return before the server is stopped.
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->gated.clear();
    state_->calls_held = false;
  }
  state_->cv.notify_all();
  server_.stop();
}

void FakeVoice::fail(const std::string& method, int status, const std::string& body, int times) {
  std::lock_guard lock(state_->mu);
  // An empty path makes the fault apply only to the agent routes, through agent_request.
  state_->faults.push_back({method, status, body, times});
}

void FakeVoice::fail_path(const std::string& method, const std::string& path, int status, const std::string& body,
                          int times) {
  std::lock_guard lock(state_->mu);
  // A non-empty path makes the fault apply only to routes that call path_fault: telephony, voice
  // numbers and plan, outbound calls and conversation polls.
  state_->faults.push_back({method, status, body, times, path});
}

void FakeVoice::set_account(const std::string& type, const std::string& friendly_name) {
  std::lock_guard lock(state_->mu);
  state_->account = qov::Json{{"type", type}, {"friendly_name", friendly_name}};
}

void FakeVoice::add_owned(const qov::Json& record) {
  std::lock_guard lock(state_->mu);
  // Takes the next sid after the constructor's numbers and after earlier purchases.
  state_->owned.push_back(owned_record(record, state_->next_number++));
}

void FakeVoice::set_available(const qov::Json& list) {
  std::lock_guard lock(state_->mu);
  state_->available = list;
}

void FakeVoice::set_prices(const std::string& country, const qov::Json& answer) {
  std::lock_guard lock(state_->mu);
  state_->prices[country] = answer;
}

void FakeVoice::set_profiles(const qov::Json& results) {
  std::lock_guard lock(state_->mu);
  state_->profiles = results;
}

void FakeVoice::set_line_type(const std::string& number, const qov::Json& intelligence) {
  std::lock_guard lock(state_->mu);
  state_->line_types[number] = intelligence;
}

qov::Json FakeVoice::owned() const {
  std::lock_guard lock(state_->mu);
  return state_->owned;
}

void FakeVoice::set_voice_numbers(const qov::Json& records) {
  std::lock_guard lock(state_->mu);
  state_->voice_numbers = records;
}

qov::Json FakeVoice::voice_numbers() const {
  std::lock_guard lock(state_->mu);
  return state_->voice_numbers;
}

void FakeVoice::voice_numbers_as_object(bool object, bool without_member) {
  std::lock_guard lock(state_->mu);
  state_->numbers_as_object = object;
  state_->numbers_without_member = without_member;
}

void FakeVoice::set_tier(const qov::Json& tier) {
  std::lock_guard lock(state_->mu);
  state_->tier = tier;
}

void FakeVoice::close_gate(const std::string& method) {
  std::lock_guard lock(state_->mu);
  // One method at a time; closing for another method replaces the gated method, though requests
  // already parked keep waiting until the gate changes from their own method.
  state_->gated = method;
}

void FakeVoice::open_gate() {
  {
    std::lock_guard lock(state_->mu);
    state_->gated.clear();
  }
  // Notifies after releasing the lock so that woken threads can take it at once.
  state_->cv.notify_all();
}

bool FakeVoice::wait_at_gate(size_t n, std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mu);
  // Woken by each request that parks at the gate. Returns the predicate's value, so it is true at
  // once when `n` are already waiting, and false after `bound`.
  return state_->cv.wait_for(lock, bound, [&] { return state_->waiting >= n; });
}

void FakeVoice::queue_call(const qov::Json& scenario) {
  std::lock_guard lock(state_->mu);
  state_->call_queue.push_back(scenario);
}

void FakeVoice::set_default_call(const qov::Json& scenario) {
  std::lock_guard lock(state_->mu);
  state_->default_call = scenario;
}

void FakeVoice::hold_calls() {
  std::lock_guard lock(state_->mu);
  // Only requests arriving after this call are parked; earlier ones have already been answered.
  state_->calls_held = true;
}

void FakeVoice::release_calls() {
  {
    std::lock_guard lock(state_->mu);
    state_->calls_held = false;
  }
  state_->cv.notify_all();
}

bool FakeVoice::wait_held_calls(size_t n, std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mu);
  // Notified each time an outbound call parks; false when fewer than `n` arrive within `bound`.
  return state_->cv.wait_for(lock, bound, [&] { return state_->calls_waiting >= n; });
}

std::vector<qov::Json> FakeVoice::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->call_bodies;
}

std::vector<std::string> FakeVoice::conversation_paths() const {
  std::lock_guard lock(state_->mu);
  return state_->conversation_paths;
}

qov::Json FakeVoice::ringing() { return qov::Json{{"status", "initiated"}}; }

qov::Json FakeVoice::in_progress() { return qov::Json{{"status", "in-progress"}}; }

// A failed call with zero duration and cost, a null analysis and an empty transcript.
qov::Json FakeVoice::no_answer() {
  return qov::Json{{"status", "failed"},
                   {"metadata", {{"call_duration_secs", 0}, {"cost", 0}}},
                   {"analysis", nullptr},
                   {"transcript", qov::Json::array()}};
}

qov::Json FakeVoice::voicemail() {
  return qov::Json{
      {"status", "done"},
      {"metadata", {{"call_duration_secs", 21}, {"cost", 140}}},
      {"analysis",
       {{"transcript_summary", "The call reached voicemail; the agent left no message."},
        {"data_collection_results", {{"interest_level", {{"data_collection_id", "interest_level"}, {"value", nullptr}}},
                                     {"next_step", {{"data_collection_id", "next_step"}, {"value", "no_action"}}}}},
        {"evaluation_criteria_results", {{"disclosure", {{"criteria_id", "disclosure"}, {"result", "unknown"}}}}}}},
      {"transcript", qov::Json::array({qov::Json{{"role", "user"},
                                                 {"message", "You have reached the voicemail of ... please leave a message."},
                                                 {"time_in_call_secs", 0}}})}};
}

// Builds a "done" conversation record; conversation_id and agent_id are added by the poll handler.
qov::Json FakeVoice::answered(const qov::Json& analysis, const qov::Json& transcript, double seconds, double cost) {
  return qov::Json{{"status", "done"},
                   {"metadata", {{"call_duration_secs", seconds}, {"cost", cost}}},
                   {"analysis", analysis},
                   {"transcript", transcript}};
}

// With no "body" member, a poll on this step answers 404 with the service's not-found detail.
qov::Json FakeVoice::lost() { return qov::Json{{"http_status", 404}}; }

qov::Json FakeVoice::agents() const {
  std::lock_guard lock(state_->mu);
  return state_->held;
}

std::vector<qov::Json> FakeVoice::agent_requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace qov::testing
