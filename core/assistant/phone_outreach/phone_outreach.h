// core.assistant.phone_outreach — the user's phone sales agents: AI voice agents that phone the people a business
// sells to, through the user's own voice-agent service (ElevenLabs) and telephony (Twilio) accounts.
//
// This header holds the store (four JSON documents under <runtime home>/data/sales/, each read whole and rewritten
// whole through a .tmp sibling and a rename, one lock around every read-modify-write), the settings with their
// defaults, the user's four account keys, the voice-service client and the key test, the number, state and time-zone
// helpers, the agent record with its disclosure sentence, call prompt and voice-service definition, and saving,
// syncing and deleting agents. It also keeps what the website card and brief use: whether a sentence asks for a
// sales agent, the consent words of the call-me form and that form's columns.
//
// Readers take no lock. `_LOCK` guards one read-modify-write and never a request to an outside service. Keys never
// reach an answer of a route or a log line. Log channel: "qov.sales".
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace qov::log {
class Logger;
}

namespace core::assistant::phone_outreach {

using qov::Json;

// ---- What the website card and brief use ------------------------------------------------------------------------

// Column name to column type of a site's call-request table, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> CALLME_COLUMNS = {{{"name", "text"},
                                                                                                 {"phone", "phone"},
                                                                                                 {"topic", "text"},
                                                                                                 {"best_time", "text"},
                                                                                                 {"consent", "bool"},
                                                                                                 {"consent_text", "text"},
                                                                                                 {"page", "text"}}};

// The sentence (as it came, not folded) asks for a sales agent or caller, in English or Turkish.
bool asks_for_sales_agent(const std::string& prompt);
// The consent words shown beside the call-me form's phone field.
std::string consent_text(const std::string& business);

// ---- Store, keys and settings -----------------------------------------------------------------------------------

// The "qov.sales" log channel.
const qov::log::Logger& logger();

// The store folder: <runtime home>/data/sales.
std::filesystem::path DIR(const sdk::ModuleContext& ctx);

// The store's one lock: a plain mutex that is not re-entrant. Taking it again on the thread that holds it raises
// RuntimeError instead of dead-locking.
class StoreLock {
 public:
  void lock();
  void unlock();
  bool held_here() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};
StoreLock& _LOCK();

// The parsed document `name` ("agents.json", "leads.json", "calls.json" or "settings.json"; ValueError for any
// other name), or `default_` when the file is absent, unreadable, not UTF-8 or not JSON. Takes no lock.
Json _read(const sdk::ModuleContext& ctx, const std::string& name, const Json& default_);
// Replaces the document `name` with `data`: the folder made 0700, the text (one blank of indentation, letters
// outside ASCII as they are, no final newline) written to <stem>.tmp (0600, flushed to disk) and renamed over the
// file. A file there that does not parse is first set aside as <name>.bad-<UTC stamp>, with a warning. The caller
// holds `_LOCK`. OSError when the file system refuses.
void _write(const sdk::ModuleContext& ctx, const std::string& name, const Json& data);
// The stored settings with the missing defaults added (cold_enabled false, daily_cap 5, test_numbers [], rules {},
// requested_daily_cap 20); a stored document that is no object is a TypeError.
Json settings(const sdk::ModuleContext& ctx);
// Merges the accepted members of `patch` (cold_enabled, daily_cap, test_numbers, rules, phone_number_id,
// requested_daily_cap), normalises the caps and test numbers, writes settings.json and returns what was written.
// TypeError when patch is no object; ValueError when rules is not a map of maps or test_numbers not a list of texts.
Json save_settings(const sdk::ModuleContext& ctx, const Json& patch);
// One key as the watchers' `_get` gives it (text, "" or null).
Json _key(const sdk::ModuleContext& ctx, const std::string& env, const std::string& cfg);
// {"elevenlabs", "sid", "token", "number"}: the four account values as stored (not masked).
Json keys(const sdk::ModuleContext& ctx);
// The labels of the keys that are empty or not set, in the order of `keys`.
std::vector<std::string> missing(const sdk::ModuleContext& ctx);

// ---- Numbers, places and time zones -----------------------------------------------------------------------------

// The built-in calling rules by state code (nine rows).
const Json& STATE_RULES();
// State code (50 states and DC) to one IANA zone.
const Json& STATE_TZ();
// English state name to state code (51 rows).
const Json& _STATE_NAMES();

// `p` in E.164 form, or nothing; TypeError for a value that is neither text nor null.
std::optional<std::string> e164(const Json& p);
// (state code or "", zone or nothing) of a number by its area code; never fails.
std::pair<std::string, std::optional<std::string>> place_of(const Json& phone);
// The lead's zone: the STATE_TZ zone of its `state`, else the zone of its `phone`; nothing when neither gives one.
std::optional<std::string> tz_of(const Json& lead);
// A fresh map of state rules: the built-in rows with the settings' overrides merged in; TypeError when the stored
// overrides are not a map of maps.
Json rules(const sdk::ModuleContext& ctx);
// The current time (the module clock) in UTC, ISO 8601 with "+00:00" (microseconds only when not zero).
std::string now(const sdk::ModuleContext& ctx);
// "…" and the last four characters of the number's E.164 form, or "".
std::string masked(const Json& p);

// ---- Voice-service client and key test --------------------------------------------------------------------------

// The voice service's API origin: ELEVENLABS_BASE_URL when set, else https://api.elevenlabs.io.
std::string API();
// The telephony provider's REST base: TWILIO_BASE_URL when set, else https://api.twilio.com.
std::string TWILIO_API();
// One request to the voice service (API() + path) with the user's key; the decoded JSON answer ({} for an empty
// body). RuntimeError "Add your ElevenLabs API key in Settings first." without a key (nothing sent) and "ElevenLabs
// said <status>: <first 300 bytes>" for a status outside 2xx; ValueError for an address a key may not travel to or an
// answer that is not JSON; OSError (TimeoutError for a time-out) when no answer came.
Json _el(const sdk::ModuleContext& ctx, const std::string& method, const std::string& path, const Json& body,
         const Json& timeout);
// Tries keys as typed: {"ok", "errors": {elevenlabs?, number?, twilio?}}. Saves nothing.
Json test_keys(const sdk::ModuleContext& ctx, const std::string& el, const std::string& sid, const std::string& token,
               const std::string& number);

// ---- Agent record and call prompt -------------------------------------------------------------------------------

// The 29 fields saving copies from a caller, in order.
const std::vector<std::string>& AGENT_FIELDS();
// The pattern of sales claims an agent must not repeat (case-insensitive, matched in linear time).
const std::string& UNSAFE_LINE();
// Every stored agent, in file order; TypeError when agents.json holds JSON that is not a list.
Json agents(const sdk::ModuleContext& ctx);
// The first agent whose id equals `aid`, or null.
Json get_agent(const sdk::ModuleContext& ctx, const std::string& aid);
// The lines of `text` an agent may repeat, unsafe claims dropped, at most 2,500 characters; TypeError for non-text.
std::string _clean_facts(const Json& text);
// "Hi, this is <persona> with <company>. I'm an AI assistant, and this call is recorded."
std::string disclosure(const Json& a);
// The agent's system prompt from the prompt templates: the outbound one, or the one for calls that come in.
std::string build_prompt(const Json& a, bool inbound);
// The prompt-template store's get and render.
std::string _recipe(const std::string& name);
std::string _render(const std::string& name, const Json& values);

// ---- Voice-service agent definition -----------------------------------------------------------------------------

inline constexpr const char* LLM = "claude-sonnet-4-5";
inline constexpr const char* TTS_MODEL = "eleven_v4_turbo";
inline constexpr const char* DEFAULT_VOICE = "cjVigY5qzO86Huf0OWal";
// The built-in data items the voice service extracts from every call.
const Json& DATA_COLLECTION();
// The call's dynamic variables with their defaults.
const Json& SAFE_VARS();
// Words left out when a question becomes a data-item name.
const std::vector<std::string>& _SMALL_WORDS();
// The agent definition the voice service runs.
Json agent_body(const Json& a);

// ---- Saving, syncing and deleting agents ------------------------------------------------------------------------

// Creates or changes the agent `data` describes (persona and company required: ValueError "The agent needs a
// persona."), then syncs it when `sync`. The agent as stored afterwards, or null when it vanished meanwhile.
Json save_agent(const sdk::ModuleContext& ctx, const Json& data, bool sync);
// Creates (POST) or updates (PATCH) the agent on the voice service, then sets el_agent_id (on create) and synced on
// the record as re-read under the lock. KeyError carrying `aid` when there is no such agent.
Json sync_agent(const sdk::ModuleContext& ctx, const std::string& aid);
// Puts `a` in the place of the stored agent with the same id; adds nothing.
void _put_agent(const sdk::ModuleContext& ctx, const Json& a);
// Removes the agent from the voice service (a refusal there is logged) and from the store; false when there is none.
bool delete_agent(const sdk::ModuleContext& ctx, const std::string& aid);
// Starts the agent's cold calls again: clears cold_stopped under the lock. KeyError when there is no such agent.
Json resume_cold(const sdk::ModuleContext& ctx, const std::string& aid);

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);
sdk::Module module();

}  // namespace core::assistant::phone_outreach
