#include "tests/support/fake_voice.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "lib/py/url.h"

namespace qov::testing {

struct FakeVoice::State {
  std::string key, sid, token;
  std::vector<std::string> numbers;
  mutable std::mutex mu;
  std::condition_variable cv;
  qov::Json held = qov::Json::object();
  std::vector<qov::Json> requests;
  int next_id = 1;
  struct Fault {
    std::string method;
    int status;
    std::string body;
    int times;
  };
  std::vector<Fault> faults;
  std::string gated;  // a method whose requests wait; empty: none
  size_t waiting = 0;
  bool stopping = false;

  bool key_ok(const Recorded& r) const {
    auto it = r.headers.find("xi-api-key");
    return it != r.headers.end() && it->second == key;
  }

  // The answer of one agent request: a fault, or what `answer` gives; a request at the gate waits first.
  Reply agent_request(const Recorded& r, const std::function<Reply()>& answer) {
    std::unique_lock lock(mu);
    requests.push_back(qov::Json{{"method", r.method}, {"path", r.path}, {"body", r.body}});
    if (gated == r.method) {
      ++waiting;
      cv.notify_all();
      cv.wait(lock, [&] { return gated != r.method || stopping; });
      --waiting;
    }
    if (!key_ok(r)) return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}}}}, 401);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->method != r.method) continue;
      Reply out{it->status, it->body, {}};
      if (--it->times <= 0) faults.erase(it);
      return out;
    }
    return answer();
  }
};

FakeVoice::FakeVoice(std::string key, std::string sid, std::string token, std::vector<std::string> numbers)
    : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  state_->sid = std::move(sid);
  state_->token = std::move(token);
  state_->numbers = std::move(numbers);
  auto st = state_;
  server_.on("GET", "/v1/user", [st](const Recorded& r) {
    if (!st->key_ok(r)) return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}}}}, 401);
    return json_reply(qov::Json{{"user_id", "user-1"}, {"subscription", {{"tier", "starter"}}}});
  });
  server_.on("POST", "/v1/convai/agents/create", [st](const Recorded& r) {
    return st->agent_request(r, [&] {
      const std::string id = "agent_" + std::to_string(st->next_id++);
      st->held[id] = qov::parse_json(r.body);
      return json_reply(qov::Json{{"agent_id", id}});
    });
  });
  const std::string agent_prefix = "/v1/convai/agents/";
  for (const char* method : {"PATCH", "DELETE"}) {
    server_.on(method, agent_prefix + "*", [st, agent_prefix](const Recorded& r) {
      return st->agent_request(r, [&] {
        const std::string id = r.path.substr(agent_prefix.size());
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
  server_.on("GET", "/2010-04-01/Accounts/*", [st](const Recorded& r) {
    auto auth = r.headers.find("authorization");
    const std::string path = "/2010-04-01/Accounts/" + py::quote(st->sid) + "/IncomingPhoneNumbers.json";
    if (auth == r.headers.end() || auth->second != "Basic " + py::b64encode(st->sid + ":" + st->token) ||
        r.path != path) {
      return json_reply(qov::Json{{"code", 20003}, {"message", "Authenticate"}, {"status", 401}}, 401);
    }
    std::string wanted;
    const std::string key = "PhoneNumber=";
    if (r.query.starts_with(key)) wanted = r.query.substr(key.size());
    qov::Json list = qov::Json::array();
    for (const std::string& n : st->numbers) {
      if (py::quote(n) == wanted) list.push_back(qov::Json{{"phone_number", n}, {"sid", "PN1"}});
    }
    return json_reply(qov::Json{{"incoming_phone_numbers", list}});
  });
}

FakeVoice::~FakeVoice() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->gated.clear();
  }
  state_->cv.notify_all();
  server_.stop();
}

void FakeVoice::fail(const std::string& method, int status, const std::string& body, int times) {
  std::lock_guard lock(state_->mu);
  state_->faults.push_back({method, status, body, times});
}

void FakeVoice::close_gate(const std::string& method) {
  std::lock_guard lock(state_->mu);
  state_->gated = method;
}

void FakeVoice::open_gate() {
  {
    std::lock_guard lock(state_->mu);
    state_->gated.clear();
  }
  state_->cv.notify_all();
}

bool FakeVoice::wait_at_gate(size_t n, std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, bound, [&] { return state_->waiting >= n; });
}

qov::Json FakeVoice::agents() const {
  std::lock_guard lock(state_->mu);
  return state_->held;
}

std::vector<qov::Json> FakeVoice::agent_requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace qov::testing
