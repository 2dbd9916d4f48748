// The agent definition the voice service runs: name, language, prompt, model, voice, the end-call tool, the call's
// variables, the longest call, the values to extract and the criteria each call is judged by.
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// Gives the shape of one data-collection entry: a JSON type name and the instruction the voice
// service extracts the value by.
Json item(const char* type, const std::string& description) {
  return Json{{"type", type}, {"description", description}};
}

// The pattern is compiled once, on first use. It runs over lower-cased text, so a word is a run of
// ASCII letters and digits, and any other character splits words.
const py::re::Pattern& word() {
  static const py::re::Pattern p = py::re::compile("[a-z0-9]+");
  return p;
}

// The data-item name of a question: its first four words that are not small words, joined with "_".
std::string item_name(const std::string& question) {
  // For "What's your monthly budget?" the words are what, s, your, monthly and budget. What, s and
  // your are small words, so the name is monthly_budget.
  std::vector<std::string> kept;
  for (const std::string& w : word().findall(py::lower(question))) {
    const auto& small = _SMALL_WORDS();
    if (std::find(small.begin(), small.end(), w) != small.end()) continue;
    kept.push_back(w);
    // Collection stops at four kept words, so even a long question gives a name of at most four
    // parts.
    if (kept.size() == 4) break;
  }
  std::string out;
  for (const std::string& w : kept) out += (out.empty() ? "" : "_") + w;
  return out;
}

}  // namespace

const Json& DATA_COLLECTION() {
  // The table is built once on first call and then shared; agent_body copies it before adding the
  // agent's own questions to it.
  static const Json t = [] {
    Json d = Json::object();
    d["interest_level"] = item("string",
                               "One of: hot (wants an offer or price now), warm (open, wants info or a callback), cold "
                               "(hesitant, no clear next step), none (not interested).");
    d["next_step"] = item("string", "One of: send_info, send_proposal, callback, demo, no_action, do_not_contact.");
    d["callback_time"] = item("string", "When the person asked to be called back, in their own words. Empty if none.");
    d["objections"] =
        item("string", "Main objections or concerns, short phrases separated by semicolons. Empty if none.");
    d["is_decision_maker"] = item("boolean", "True if the person can decide on the purchase.");
    d["email_for_followup"] = item("string",
                                   "Email the person confirmed for the follow up. If they agreed to the email on file, "
                                   "return it exactly. Empty if none.");
    d["do_not_contact"] = item("boolean", "True if the person asked not to be called or contacted again in any way.");
    return d;
  }();
  return t;
}

const Json& SAFE_VARS() {
  // Holds the placeholder value of each call variable; call_vars returns these same keys, and
  // agent_body registers them as the agent's dynamic-variable placeholders.
  static const Json t = [] {
    Json v = Json::object();
    v["lead_id"] = "none";
    v["business_name"] = "your business";
    v["city"] = "";
    v["email_on_file"] = "";
    // The placeholder findings text tells the model to state no facts, for a call with no lead
    // details on file.
    v["findings"] = "(no details on file: do not state any facts)";
    v["opening_line"] = "How can I help you today?";
    v["call_context"] = "We do not know who this person is yet.";
    v["legal_intro"] = "";
    return v;
  }();
  return t;
}

const std::vector<std::string>& _SMALL_WORDS() {
  static const std::vector<std::string> w = {"a",   "an",   "the", "are",       "is", "do",  "does", "you",
                                             "your", "what", "s",   "how",       "much", "currently", "of", "to",
                                             "for", "in",   "on",  "or",        "and", "any", "there", "it",
                                             "they", "their", "we", "our"};
  return w;
}

Json agent_body(const Json& a) {
  // A missing name or persona raises KeyError. Questions, language and voice_id are optional and
  // fall back to an empty list, "en" and DEFAULT_VOICE.
  if (!a.is_object()) sdk::raise_argument_type("a", "dict", a);
  for (const char* key : {"name", "persona"}) {
    if (!a.contains(key)) throw py::KeyError("'" + std::string(key) + "'");
  }
  Json data = DATA_COLLECTION();
  const Json questions = internal::or_default(a, "questions", Json::array());
  if (!questions.is_array()) throw py::TypeError("questions must be a list of texts");
  for (const Json& q : questions) {
    if (!q.is_string()) throw py::TypeError("a question is not a text");
    const std::string key = item_name(q.get<std::string>());
    // A question made only of small words gives an empty name and is left out. A name equal to a
    // built-in key, such as next_step, replaces that entry. Of two questions with the same name,
    // only the later one stays.
    if (!key.empty()) data[key] = item("string", q.get<std::string>() + " Empty if it did not come up.");
  }
  // The criteria each call is judged by come from the sales_evaluation recipe, parsed as JSON.
  Json criteria = py::json::loads(_recipe("sales_evaluation"));

  Json prompt = Json::object();
  prompt["prompt"] = build_prompt(a, false);
  prompt["llm"] = LLM;
  prompt["temperature"] = 0.4;
  Json end_call = Json::object();
  end_call["type"] = "system";
  end_call["name"] = "end_call";
  end_call["description"] = "";
  end_call["params"] = Json{{"system_tool_type", "end_call"}};
  prompt["built_in_tools"] = Json{{"end_call", std::move(end_call)}};

  Json agent = Json::object();
  agent["first_message"] = "";
  agent["disable_first_message_interruptions"] = true;
  agent["language"] = internal::or_default(a, "language", "en");
  agent["prompt"] = std::move(prompt);
  agent["dynamic_variables"] = Json{{"dynamic_variable_placeholders", SAFE_VARS()}};

  Json conversation = Json::object();
  conversation["agent"] = std::move(agent);
  conversation["tts"] = Json{{"model_id", TTS_MODEL}, {"voice_id", internal::or_default(a, "voice_id", DEFAULT_VOICE)}};
  // No call lasts longer than 300 seconds, which is five minutes.
  conversation["conversation"] = Json{{"max_duration_seconds", 300}};

  Json body = Json::object();
  // For name Mia and persona florist, the agent is stored as "Qov · Mia (florist)".
  body["name"] = "Qov \u00b7 " + py::str(a["name"]) + " (" + py::str(a["persona"]) + ")";
  body["conversation_config"] = std::move(conversation);
  body["platform_settings"] = Json{{"data_collection", std::move(data)}, {"evaluation", {{"criteria", std::move(criteria)}}}};
  return body;
}

}  // namespace core::assistant::phone_outreach
