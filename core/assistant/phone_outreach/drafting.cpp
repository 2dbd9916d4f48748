// Drafting an agent from a few words: one question to the watchers' small model, its JSON answer kept to agent
// fields and made safe to say.
#include <algorithm>

#include "core/assistant/phone_outreach/drafts.h"
#include "core/assistant/phone_outreach/internal.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

constexpr int64_t kDraftTokens = 900;
constexpr int64_t kDraftWords = 4000;

// A greeting with the caller's self-introduction at the start of an opening line: the agent's disclosure sentence
// already says both.
const py::re::Pattern& greeting() {
  static const py::re::Pattern p = py::re::compile(
      "^(hi|hello|hey)\\b[^.?!\u2014\u2013-]*?(this is|it's|i'm)\\s[^.?!\u2014\u2013-]*[.!,\u2014\u2013-]\\s*",
      py::re::IGNORECASE);
  return p;
}

// The JSON object of a model's answer: from its first "{" to its last "}", parsed; {} when there is none or it does
// not parse.
Json answer_object(const std::string& answer) {
  const size_t open = answer.find('{');
  const size_t close = answer.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return Json::object();
  try {
    Json parsed = py::json::loads(std::string_view(answer).substr(open, close - open + 1));
    return parsed.is_object() ? parsed : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

std::string opening_of(const Json& draft) {
  auto it = draft.find("opening_line");
  if (it == draft.end() || !sdk::py_truth(*it)) return "";
  if (!it->is_string()) {
    throw py::TypeError("expected string or bytes-like object, got '" + sdk::py_type_name(*it) + "'");
  }
  std::string line = greeting().sub("", it->get<std::string>(), 1);
  if (line.empty()) return line;
  line = py::upper(py::slice(line, 0, 1)) + py::slice(line, 1);
  line = py::replace(line, "\u2014", ", ");
  return py::replace(line, "\u2013", ", ");
}

// What iterating the answer's next steps gives, as Python would iterate the value.
std::vector<Json> step_items(const Json& steps) {
  std::vector<Json> out;
  if (!sdk::py_truth(steps)) return out;
  if (steps.is_array()) return std::vector<Json>(steps.begin(), steps.end());
  if (steps.is_object()) {
    for (const auto& [key, _] : steps.items()) out.emplace_back(key);
    return out;
  }
  if (steps.is_string()) {
    const std::string text = steps.get<std::string>();
    const int64_t n = static_cast<int64_t>(py::len(text));
    for (int64_t i = 0; i < n; ++i) out.emplace_back(py::at(text, i));
    return out;
  }
  throw py::TypeError("'" + sdk::py_type_name(steps) + "' object is not iterable");
}

Json next_steps_of(const Json& draft) {
  static const std::array<const char*, 4> kept = {"send_info", "send_proposal", "callback", "demo"};
  auto it = draft.find("next_steps");
  Json out = Json::array();
  for (const Json& step : step_items(it == draft.end() ? Json(nullptr) : *it)) {
    if (!step.is_string()) continue;
    const std::string s = step.get<std::string>();
    if (std::any_of(kept.begin(), kept.end(), [&](const char* k) { return s == k; })) out.push_back(s);
  }
  out.push_back("no_action");
  return out;
}

Json facts_text(const Json& draft) {
  auto it = draft.find("facts");
  if (it == draft.end()) return "";
  if (!it->is_array()) return *it;
  std::string joined;
  size_t i = 0;
  for (const Json& item : *it) {
    if (!item.is_string()) {
      throw py::TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                          sdk::py_type_name(item) + " found");
    }
    if (i++ > 0) joined += '\n';
    joined += item.get<std::string>();
  }
  return joined;
}

}  // namespace

Json draft(const sdk::ModuleContext&, const std::string& about) {
  const std::string prompt = _recipe("sales_draft_prompt") + py::slice(about, 0, kDraftWords);
  const Json parsed = answer_object(internal::ask_model(prompt, kDraftTokens));
  const std::vector<std::string>& fields = AGENT_FIELDS();
  Json d = Json::object();
  for (const auto& [key, value] : parsed.items()) {
    if (std::find(fields.begin(), fields.end(), key) != fields.end()) d[key] = value;
  }
  d["opening_line"] = opening_of(d);
  d["next_steps"] = next_steps_of(d);
  d["persona"] = "Orrin";
  d["facts"] = _clean_facts(facts_text(d));
  return d;
}

}  // namespace core::assistant::phone_outreach
