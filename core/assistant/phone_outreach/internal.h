// What the phone sales agents' files share inside the module.
#pragma once

#include <functional>
#include <string>

#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/py/errors.h"
#include "sdk/request_body.h"

namespace core::assistant::phone_outreach::internal {

// The member `key` of `record` when it is truthy, else `fallback`.
Json or_default(const Json& record, const char* key, const Json& fallback);
// The text member `key` of `record`, "" when absent, null or empty; TypeError naming `key` for another kind.
std::string text_member(const Json& record, const char* key);
// A document of the store that must hold `kind` ("list" or "dict"); TypeError when it holds JSON of another kind.
Json read_kind(const sdk::ModuleContext& ctx, const std::string& name, bool list);
// Under `_LOCK`: re-reads the agents, lets `change` edit the one whose id is `aid` and writes them back. The record
// as written, or null when no agent has that id (nothing is written then).
Json update_agent(const sdk::ModuleContext& ctx, const std::string& aid, const std::function<void(Json&)>& change);
// An agent id of the voice service as it may enter a request path ([A-Za-z0-9_-]+); ValueError otherwise.
const std::string& path_id(const Json& id);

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
