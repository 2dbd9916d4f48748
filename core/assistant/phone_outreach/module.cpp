/*
 * Builds the function table that the SDK exposes as core.assistant.phone_outreach, together with
 * its routes. Each def pairs a name with a callable and its named arguments and defaults.
 * Constants and lists are exposed as functions without arguments that return JSON, and optional
 * texts come back as null through maybe. After the inline list, the draft, outreach, call, call-me
 * and follow-up functions are appended in that order.
 */
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/drafts.h"
#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "sdk/module.h"

namespace core::assistant::phone_outreach {

namespace {

// An absent optional text becomes JSON null.
Json maybe(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Returns the module by value; the five appended groups are moved into its function list.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using Ctx = const sdk::ModuleContext&;
  sdk::Module m{"core.assistant.phone_outreach",
          {
              def("asks_for_sales_agent", [](const std::string& prompt) { return asks_for_sales_agent(prompt); },
                  arg("prompt")),
              def("consent_text", [](const std::string& business) { return consent_text(business); },
                  arg("business")),
              def("CALLME_COLUMNS",
                  [] {
                    Json out = Json::object();
                    // Each column becomes a member named by the column and holding its type; a
                    // repeated name keeps the last type.
                    for (const auto& [name, type] : CALLME_COLUMNS) out[std::string(name)] = type;
                    return out;
                  }),
              // Store, keys and settings
              def("DIR", [](Ctx ctx) { return DIR(ctx).string(); }),
              def("_read", &_read, arg("name"), arg("default") = nullptr),
              def("_write",
                  [](Ctx ctx, const std::string& name, const Json& data) {
                    // The lock is taken so that a write through this entry cannot interleave with
                    // add_leads or _put_lead, which hold the same lock.
                    std::lock_guard<StoreLock> hold(_LOCK());
                    _write(ctx, name, data);
                  },
                  arg("name"), arg("data")),
              def("settings", &settings),
              def("save_settings", &save_settings, arg("patch")),
              def("_key", &_key, arg("env"), arg("cfg")),
              def("keys", &keys),
              def("missing", &missing),
              // Numbers, places and time zones
              def("STATE_RULES", [] { return STATE_RULES(); }),
              def("STATE_TZ", [] { return STATE_TZ(); }),
              def("_STATE_NAMES", [] { return _STATE_NAMES(); }),
              def("e164", [](const Json& p) { return maybe(e164(p)); }, arg("p")),
              def("place_of",
                  [](const Json& phone) {
                    auto [state, zone] = place_of(phone);
                    // The pair becomes a two-element array of the state and the zone, with null
                    // for a missing zone.
                    return Json::array({state, maybe(zone)});
                  },
                  arg("phone")),
              def("tz_of", [](const Json& lead) { return maybe(tz_of(lead)); }, arg("lead")),
              def("rules", &rules),
              def("now", &now),
              def("masked", [](const Json& p) { return masked(p); }, arg("p")),
              // Voice-service client and key test
              def("API", [] { return API(); }),
              def("_el", &_el, arg("method"), arg("path"), arg("body") = nullptr, arg("timeout") = 60),
              def("test_keys", &test_keys, arg("el"), arg("sid"), arg("token"), arg("number")),
              // Agent record and call prompt
              def("AGENT_FIELDS", [] { return Json(AGENT_FIELDS()); }),
              def("UNSAFE_LINE", [] { return UNSAFE_LINE(); }),
              def("agents", &agents),
              def("get_agent", &get_agent, arg("aid")),
              def("_clean_facts", [](const Json& text) { return _clean_facts(text); }, arg("text")),
              def("disclosure", [](const Json& a) { return disclosure(a); }, arg("a")),
              def("build_prompt", [](const Json& a, bool inbound) { return build_prompt(a, inbound); }, arg("a"),
                  arg("inbound") = false),
              def("_recipe", [](const std::string& name) { return _recipe(name); }, arg("name")),
              def("_render", [](const std::string& name, const Json& values) { return _render(name, values); },
                  arg("name"), arg("values")),
              // Voice-service agent definition
              def("LLM", [] { return std::string(LLM); }),
              def("TTS_MODEL", [] { return std::string(TTS_MODEL); }),
              def("DEFAULT_VOICE", [] { return std::string(DEFAULT_VOICE); }),
              def("DATA_COLLECTION", [] { return DATA_COLLECTION(); }),
              def("SAFE_VARS", [] { return SAFE_VARS(); }),
              def("_SMALL_WORDS", [] { return Json(_SMALL_WORDS()); }),
              def("agent_body", [](const Json& a) { return agent_body(a); }, arg("a")),
              // Saving, syncing and deleting agents
              def("save_agent", &save_agent, arg("data"), arg("sync") = true),
              def("sync_agent", &sync_agent, arg("aid")),
              def("_put_agent", &_put_agent, arg("a")),
              def("delete_agent", &delete_agent, arg("aid")),
              def("resume_cold", &resume_cold, arg("aid")),
          },
          &routes,
          nullptr};
  // The appended groups follow the inline definitions, so they come after them in the module's
  // function list.
  for (sdk::FunctionDef& f : draft_functions()) m.functions.push_back(std::move(f));
  for (sdk::FunctionDef& f : outreach_functions()) m.functions.push_back(std::move(f));
  for (sdk::FunctionDef& f : call_functions()) m.functions.push_back(std::move(f));
  for (sdk::FunctionDef& f : callme_functions()) m.functions.push_back(std::move(f));
  for (sdk::FunctionDef& f : followup_functions()) m.functions.push_back(std::move(f));
  return m;
}

}  // namespace core::assistant::phone_outreach
