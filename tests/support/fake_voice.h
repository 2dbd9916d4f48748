// A fake of the voice-agent service (ElevenLabs) and of the telephony provider (Twilio) on 127.0.0.1.
// Voice service: GET /v1/user and /v1/user/subscription, POST /v1/convai/agents/create, PATCH and DELETE
// /v1/convai/agents/<id>, GET /v1/convai/phone-numbers (an array, or an object holding "phone_numbers") and POST
// /v1/convai/phone-numbers (the Twilio import, checked against the account's SID and token).
// Telephony, under /2010-04-01/Accounts/<sid>: ".json" (the account), GET /IncomingPhoneNumbers.json (PhoneNumber
// and PageSize), POST /IncomingPhoneNumbers.json (a form: buys an available number), GET
// /AvailablePhoneNumbers/US/Local.json (AreaCode, InRegion, Contains, PageSize); the pricing service's GET
// /v1/PhoneNumbers/Countries/<code>, the trust hub's GET /v1/CustomerProfiles and the lookup service's GET
// /v2/PhoneNumbers/<number>?Fields=line_type_intelligence, all on the same address.
// Calls: POST /v1/convai/twilio/outbound-call starts a conversation that plays a scenario, one step per GET
// /v1/convai/conversations/<id> (the id percent-decoded), its last step repeating; a conversation it never started
// answers 404. No webhooks: results are polled.
// Requests without the right "xi-api-key" (or Basic credentials of the account) get 401 as the services answer it.
// Faults answer the next requests of a method (and path) with a status, and a gate holds requests of a method until
// it is opened. The server's journal keeps every request's method, path, query, headers and raw body. Point the
// clients at it with ELEVENLABS_BASE_URL, TWILIO_BASE_URL, TWILIO_PRICING_BASE_URL, TWILIO_TRUSTHUB_BASE_URL and
// TWILIO_LOOKUP_BASE_URL = base_url(); stopped by its destructor.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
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
  // The same for the requests of `method` whose path is `path` (a prefix when it ends in "*"), on any service.
  void fail_path(const std::string& method, const std::string& path, int status, const std::string& body,
                 int times = 1);

  // ---- Telephony -------------------------------------------------------------------------------------------------
  // The account's "type" ("Full" unless set) and "friendly_name".
  void set_account(const std::string& type, const std::string& friendly_name);
  // Adds a number the account owns: {"phone_number", "friendly_name"?, "capabilities"?}.
  void add_owned(const qov::Json& record);
  // Numbers for sale: each {"phone_number", "friendly_name", "locality", "region"}.
  void set_available(const qov::Json& list);
  // The pricing service's answer for a country code (as it appears in the path).
  void set_prices(const std::string& country, const qov::Json& answer);
  // The trust hub's customer profiles: each {"sid", "status", ...}.
  void set_profiles(const qov::Json& results);
  // The lookup service's "line_type_intelligence" for an E.164 number (null allowed); others answer 404.
  void set_line_type(const std::string& number, const qov::Json& intelligence);
  // The numbers the account owns now (Twilio's records, in order).
  qov::Json owned() const;

  // ---- Voice-service numbers and plan ----------------------------------------------------------------------------
  // The voice service's phone-number records ({"phone_number", "phone_number_id", "assigned_agent"?, ...}).
  void set_voice_numbers(const qov::Json& records);
  qov::Json voice_numbers() const;
  // The list comes as {"phone_numbers": [...]} (true), as a bare array (false, the default), or as {} ("empty").
  void voice_numbers_as_object(bool object, bool without_member = false);
  // The subscription's "tier" (null: the member is left out).
  void set_tier(const qov::Json& tier);
  // Requests of `method` to the agent paths wait until open_gate() (or the destructor).
  void close_gate(const std::string& method);
  void open_gate();
  // Waits (up to `bound`) until `n` requests wait at the gate; false when they did not come.
  bool wait_at_gate(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30));

  // ---- Calls --------------------------------------------------------------------------------------------------------
  // A scenario: {"start": the answer to the outbound-call request (default: success with a new conversation id and
  // callSid), "start_status": its HTTP status (default 200), "steps": the conversation answers, one per poll, the last
  // repeating (default: one "done" step)}. A step {"http_status": 404} answers that status (body: its "body", else the
  // service's not-found detail); any other step is the conversation record, its conversation_id filled in.
  // The next outbound call plays the first queued scenario, else the default one.
  void queue_call(const qov::Json& scenario);
  void set_default_call(const qov::Json& scenario);
  // Outbound-call requests wait until release_calls() (or the destructor); a held request is already in calls().
  void hold_calls();
  void release_calls();
  // Waits (up to `bound`) until `n` outbound-call requests are held; false when they did not come.
  bool wait_held_calls(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30));
  // The outbound-call request bodies in arrival order.
  std::vector<qov::Json> calls() const;
  // The paths of the conversation requests, as sent (not decoded), in arrival order.
  std::vector<std::string> conversation_paths() const;
  // Scenario steps: a conversation still ringing or under way; one that ended without an answer; voicemail; and an
  // answered call with its analysis (data_collection_results, evaluation_criteria_results, transcript_summary), its
  // metadata and its transcript turns ({role, message, time_in_call_secs}).
  static qov::Json ringing();
  static qov::Json in_progress();
  static qov::Json no_answer();
  static qov::Json voicemail();
  static qov::Json answered(const qov::Json& analysis, const qov::Json& transcript, double seconds = 94,
                            double cost = 612);
  static qov::Json lost();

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
