/*
 * Fakes ntfy's publishing endpoints. Both routes turn a request into a Message and hand it to one
 * shared `take` closure. Under the state's mutex, `take` refuses, rejects the topic, or stores the
 * message and answers with an id and time drawn from the stored count. The closures hold copies of
 * the shared state pointer, so messages() and refuse_with() see what the handlers wrote.
 */
#include "tests/support/fake_ntfy.h"

#include <algorithm>

namespace qov::testing {

namespace {

// `status` is both the HTTP status of the reply and the "http" field of ntfy's error object.
Reply ntfy_error(int status, int code, const std::string& error) {
  return json_reply({{"code", code}, {"http", status}, {"error", error}, {"link", "https://ntfy.sh/docs/publish/"}},
                    status);
}

// A topic is 1 to 64 ASCII letters, digits, '_' or '-'. "alerts-1" passes, while "" or the "a/b"
// that a POST to /a/b yields fails.
bool valid_topic(const std::string& t) {
  return !t.empty() && t.size() <= 64 && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

FakeNtfy::FakeNtfy() {
  auto state = state_;
  auto take = [state](const FakeNtfy::Message& m) {
    std::lock_guard lock(state->mu);
    // A refusal is checked before the topic, so even an invalid topic gets the refusal status. Any
    // status other than 429 gets code status*100+1, so 503 gives 50301.
    if (state->refuse == 429) return ntfy_error(429, 42901, "limit reached: too many requests");
    if (state->refuse != 0) return ntfy_error(state->refuse, state->refuse * 100 + 1, "internal server error");
    if (!valid_topic(m.topic)) return ntfy_error(400, 40009, "invalid request: topic invalid");
    state->messages.push_back(m);
    // The count is taken after the push, so the first message gets id "fk1" and time 1700000001.
    const std::string id = "fk" + std::to_string(state->messages.size());
    return json_reply({{"id", id},
                       {"time", 1700000000 + static_cast<int64_t>(state->messages.size())},
                       {"expires", 1700043200},
                       {"event", "message"},
                       {"topic", m.topic},
                       {"title", m.title},
                       {"message", m.message}});
  };
  // JSON publishing at the root.
  server_.on("POST", "/", [take](const Recorded& r) {
    qov::Json b;
    try {
      b = qov::Json::parse(r.body);
    } catch (const std::exception&) {
      return ntfy_error(400, 40017, "invalid request: unable to parse JSON");
    }
    // Malformed bodies are answered before `take`, so they never reach messages().
    if (!b.is_object() || !b.contains("topic") || !b["topic"].is_string()) {
      return ntfy_error(400, 40009, "invalid request: topic invalid");
    }
    // An absent or non-string title or message becomes an empty text.
    auto text = [&](const char* k) { return b.contains(k) && b[k].is_string() ? b[k].get<std::string>() : ""; };
    return take({text("topic"), text("title"), text("message")});
  });
  // Publishing to /<topic>: the body is the message.
  auto by_path = [take](const Recorded& r) {
    // The Title header is tried first and X-Title only as a fallback, and substr(1) drops the
    // path's leading slash to leave the topic.
    auto title = r.headers.find("title");
    if (title == r.headers.end()) title = r.headers.find("x-title");
    return take({r.path.substr(1), title == r.headers.end() ? "" : title->second, r.body});
  };
  server_.on("POST", "/*", by_path);
  server_.on("PUT", "/*", by_path);
}

std::vector<FakeNtfy::Message> FakeNtfy::messages() const {
  std::lock_guard lock(state_->mu);
  return state_->messages;
}

void FakeNtfy::refuse_with(int status) {
  std::lock_guard lock(state_->mu);
  state_->refuse = status;
}

}  // namespace qov::testing
