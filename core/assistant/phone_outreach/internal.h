// What the phone sales agents' files share inside the module.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/http.h"
#include "lib/py/errors.h"
#include "sdk/request_body.h"

namespace core::assistant::phone_outreach::internal {

// The member `key` of `record` when it is truthy, else `fallback`.
Json or_default(const Json& record, const char* key, const Json& fallback);
// The text member `key` of `record`, "" when absent, null or empty; TypeError naming `key` for another kind.
std::string text_member(const Json& record, const char* key);
// The member `key` of `v` when `v` is an object that holds it, else `fallback`.
Json member(const Json& v, const char* key, const Json& fallback = nullptr);
// A new record id: ten lower-case hexadecimal characters of fresh random bytes.
std::string new_id();
// What came back of one request to an outside service: the answer, or the failure's own words when none came.
struct Outcome {
  std::optional<qov::http::Response> answer;
  std::string failure;
  bool timed_out = false;
};
// Sends `req` (no single wait longer than `wait`) after checking that a key may travel to its address (https, or
// the loopback); `service` names the service in that refusal, which comes back as the failure.
Outcome send(qov::http::Request req, std::chrono::seconds wait, const char* service);
// The answer that came; TimeoutError or OSError with the failure's words when none came.
qov::http::Response answer_of(Outcome o);
// "<service> said <status>: " and the first `bytes` bytes of the answer's body, undecodable bytes as U+FFFD.
std::string said(const std::string& service, const qov::http::Response& r, size_t bytes);
// An address setting: the variable `env` trimmed, else `fallback`; trailing slashes dropped.
std::string setting_url(const char* env, const char* fallback);
// A document of the store that must hold `kind` ("list" or "dict"); TypeError when it holds JSON of another kind.
Json read_kind(const sdk::ModuleContext& ctx, const std::string& name, bool list);
// Under `_LOCK`: re-reads the agents, lets `change` edit the one whose id is `aid` and writes them back. The record
// as written, or null when no agent has that id (nothing is written then).
Json update_agent(const sdk::ModuleContext& ctx, const std::string& aid, const std::function<void(Json&)>& change);
// An agent id of the voice service as it may enter a request path ([A-Za-z0-9_-]+); ValueError otherwise.
const std::string& path_id(const Json& id);

// The watchers' small model's answer to `prompt` (found by name; it never fails on the model).
std::string ask_model(const std::string& prompt, int64_t max_tokens);

// Runs a route's call, turning the module's errors into answers: an unknown agent 404, a refusal 400 with its
// sentence, a voice service or site that could not be reached 502.
template <class F>
inline sdk::Answer answered(F&& f) {
  try {
    return sdk::Answer(200, f());
  } catch (const py::KeyError& e) {
    sdk::refuse(404, "not_found", e.what());
  } catch (const py::ValueError& e) {
    sdk::refuse(400, "invalid_input", e.what());
  } catch (const py::TypeError& e) {
    sdk::refuse(400, "invalid_input", e.what());
  } catch (const py::RuntimeError& e) {
    sdk::refuse(400, "invalid_input", e.what());
  } catch (const py::OSError& e) {
    sdk::refuse(502, "unknown", e.what());
  }
}

}  // namespace core::assistant::phone_outreach::internal
