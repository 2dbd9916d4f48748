/*
 * Implements the ElevenLabs fake. Every route goes through State::answer, which logs the request,
 * waits while its path is held, then checks the key, applies any queued fault, and only then runs
 * the route's success callback. The State lives behind a shared_ptr that each handler captures,
 * and one mutex guards it. Setters and the destructor take that mutex, and notifying the condition
 * variable makes waiting handlers re-check held and stopping. The destructor sets stopping before
 * stopping the server, so held requests finish instead of blocking shutdown.
 */
#include "tests/support/fake_elevenlabs.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "lib/fs.h"
#include "lib/json.h"
#include "lib/process.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

namespace {

// An MP3 of a tone made by ffmpeg.
std::string tone_mp3(double seconds, int channels) {
  // Each call uses a fresh temporary folder. Any failure throws, so the constructor throws when
  // ffmpeg is missing or fails.
  TempDir dir{"qov-fake-el"};
  const std::string out = dir.file("tone.mp3");
  qov::proc::Options o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
            "sine=frequency=523:sample_rate=44100:duration=" + std::to_string(seconds), "-ac",
            std::to_string(channels), "-ar", "44100", "-b:a", "128k", out};
  o.timeout = std::chrono::seconds(120);
  auto ran = qov::proc::run(o);
  if (!ran.ok() || !ran.value().success()) throw std::runtime_error("ffmpeg could not make the fake's audio");
  auto bytes = qov::fs::read_file(out);
  if (!bytes) throw std::runtime_error("the fake's audio cannot be read");
  return *bytes;
}

}  // namespace

struct FakeElevenLabs::State {
  std::string key;
  std::string sfx, music;
  mutable std::mutex mu;
  std::condition_variable cv;
  struct Fault {
    std::string path;
    int status;
    std::string body;
    int times;
  };
  std::vector<Fault> faults;
  std::vector<std::string> held;
  bool stopping = false;
  // count starts at 1000 and is kept as Json so that used() can set null or a non-integer.
  // Generations add to it only while it is an integer.
  qov::Json count = 1000;
  std::vector<qov::Json> requests;

  // Holds mu throughout, except while waiting on cv, including while ok() builds the reply.
  // Logging comes before the key check, so refused requests also show in requests().
  Reply answer(const Recorded& r, const std::function<Reply()>& ok) {
    std::unique_lock lock(mu);
    // An empty body is logged as null, and a discarded (unparsable) parse result becomes null too.
    qov::Json body = r.body.empty() ? qov::Json(nullptr) : qov::parse_json(r.body);
    if (body.is_discarded()) body = nullptr;
    requests.push_back(qov::Json{{"path", r.path}, {"query", r.query}, {"body", body}});
    // A path stays blocked while any entry of held equals it. release() clears every hold, and
    // stopping frees all waiting requests.
    cv.wait(lock, [&] {
      return stopping || std::find(held.begin(), held.end(), r.path) == held.end();
    });
    auto k = r.headers.find("xi-api-key");
    if (k == r.headers.end() || k->second != key) {
      return json_reply(qov::Json{{"detail", {{"status", "invalid_api_key"}, {"message", "Invalid API key"}}}}, 401);
    }
    // Only the first queued fault for the path applies. Its times counts down and the entry is
    // removed at zero, so fail(p, 500, "{}", 2) answers 500 twice and then normally. A times of 0
    // or less still fires once.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->path != r.path) continue;
      Reply out{it->status, it->body, {}};
      if (--it->times <= 0) faults.erase(it);
      return out;
    }
    return ok();
  }
};

FakeElevenLabs::FakeElevenLabs(std::string key) : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  state_->sfx = tone_mp3(0.4, 1);
  state_->music = tone_mp3(3.0, 2);
  auto st = state_;
  server_.on("POST", "/v1/sound-generation", [st](const Recorded& r) {
    return st->answer(r, [&] {
      // Only successful answers add: each effect adds 100 and each music request 1000, so from
      // 1000 an effect and then a music request reports 2100.
      if (st->count.is_number_integer()) st->count = st->count.get<int64_t>() + 100;
      return Reply{200, st->sfx, {{"Content-Type", "audio/mpeg"}}};
    });
  });
  server_.on("POST", "/v1/music", [st](const Recorded& r) {
    return st->answer(r, [&] {
      if (st->count.is_number_integer()) st->count = st->count.get<int64_t>() + 1000;
      return Reply{200, st->music, {{"Content-Type", "audio/mpeg"}}};
    });
  });
  server_.on("GET", "/v1/user/subscription", [st](const Recorded& r) {
    return st->answer(r, [&] {
      qov::Json sub = {{"tier", "creator"}};
      // A null count leaves character_count out; the limit and reset time are fixed values.
      if (!st->count.is_null()) sub["character_count"] = st->count;
      sub["character_limit"] = 100000;
      sub["next_character_count_reset_unix"] = 1767225600;
      return json_reply(sub);
    });
  });
}

FakeElevenLabs::~FakeElevenLabs() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  server_.stop();
}

void FakeElevenLabs::fail(const std::string& path, int status, const std::string& body, int times) {
  std::lock_guard lock(state_->mu);
  state_->faults.push_back({path, status, body, times});
}

void FakeElevenLabs::hold(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->held.push_back(path);
}

void FakeElevenLabs::release() {
  {
    std::lock_guard lock(state_->mu);
    state_->held.clear();
  }
  state_->cv.notify_all();
}

void FakeElevenLabs::sfx_audio(std::string bytes) {
  std::lock_guard lock(state_->mu);
  state_->sfx = std::move(bytes);
}

void FakeElevenLabs::music_audio(std::string bytes) {
  std::lock_guard lock(state_->mu);
  state_->music = std::move(bytes);
}

void FakeElevenLabs::used(const qov::Json& count) {
  std::lock_guard lock(state_->mu);
  state_->count = count;
}

// Matches the exact path only, ignoring the query, and returns copies in arrival order.
std::vector<qov::Json> FakeElevenLabs::requests(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  std::vector<qov::Json> out;
  for (const auto& r : state_->requests) {
    if (r["path"] == path) out.push_back(r);
  }
  return out;
}

}  // namespace qov::testing
