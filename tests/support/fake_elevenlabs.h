// A fake of the ElevenLabs sound service on 127.0.0.1: POST /v1/sound-generation and POST /v1/music answer MP3
// audio (made once by Debian's ffmpeg: a short mono tone for effects, a few seconds of stereo tone for music), GET
// /v1/user/subscription answers the account with its character count, which grows with every generation.
// Requests without the right "xi-api-key" get 401. Faults answer the next requests of a path with a status; a held
// path answers only when the fake is released or destroyed (late, for the client's time-out). Point the client at
// it with ELEVENLABS_BASE_URL = base_url(); stopped by its destructor.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/scripted_server.h"

namespace qov::testing {

class FakeElevenLabs {
 public:
  explicit FakeElevenLabs(std::string key);
  ~FakeElevenLabs();
  FakeElevenLabs(const FakeElevenLabs&) = delete;
  FakeElevenLabs& operator=(const FakeElevenLabs&) = delete;

  std::string base_url() const { return server_.base_url(); }

  // The next `times` requests to `path` answer `status` with `body`.
  void fail(const std::string& path, int status, const std::string& body = "{}", int times = 1);
  // Requests to `path` wait until release() or the destructor.
  void hold(const std::string& path);
  void release();
  // The answer of every effect request from now on (bytes as sent).
  void sfx_audio(std::string bytes);
  // The answer of every music request from now on.
  void music_audio(std::string bytes);
  // The account's character count; null makes it absent from the answer.
  void used(const qov::Json& count);

  // The requests in arrival order: {"path", "query", "body" (parsed JSON, or null)}.
  std::vector<qov::Json> requests(const std::string& path) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  ScriptedServer server_;
};

}  // namespace qov::testing
