// A fake of the voice-agent service (ElevenLabs) and of the telephony provider's number list (Twilio) on 127.0.0.1:
// GET /v1/user, POST /v1/convai/agents/create, PATCH and DELETE /v1/convai/agents/<id>, and GET
// /2010-04-01/Accounts/<sid>/IncomingPhoneNumbers.json?PhoneNumber=<e164>. Requests without the right
// "xi-api-key" (or Basic credentials of the account) get 401. Faults answer the next requests of a method with a
// status, and a gate holds requests of a method until it is opened. Point the clients at it with
// ELEVENLABS_BASE_URL and TWILIO_BASE_URL = base_url(); stopped by its destructor.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/json.h"
#include "tests/support/scripted_server.h"

namespace qov::testing {

class FakeVoice {
 public:
  // The voice service's key, and the telephony account with its auth token and the numbers it owns (E.164).
  FakeVoice(std::string key, std::string sid, std::string token, std::vector<std::string> numbers);
  ~FakeVoice();
  FakeVoice(const FakeVoice&) = delete;
  FakeVoice& operator=(const FakeVoice&) = delete;

  std::string base_url() const { return server_.base_url(); }
  ScriptedServer& server() { return server_; }

  // The next `times` requests of `method` to the voice service's agent paths answer `status` with `body`.
  void fail(const std::string& method, int status, const std::string& body, int times = 1);
  // Requests of `method` to the agent paths wait until open_gate() (or the destructor).
  void close_gate(const std::string& method);
  void open_gate();
  // Waits (up to `bound`) until `n` requests wait at the gate; false when they did not come.
  bool wait_at_gate(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30));

  // The agents the service holds now: id to the last body it was given.
  qov::Json agents() const;
  // The agent requests in arrival order: {"method", "path", "body"}.
  std::vector<qov::Json> agent_requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  ScriptedServer server_;
};

}  // namespace qov::testing
