/*
 * Prices a task before it runs from a per-family price table. price_of maps a model name to
 * dollars per million input and output tokens. estimate_cost turns a text's length into input and
 * output token guesses and a cost. estimate_task_cost prices one agent of a task kind by passing
 * estimate_cost a text of that kind's brief length, then multiplies by the kind's agent count. A
 * POST route exposes estimate_task_cost, with defaults for missing fields.
 */
#include "core/tools/cost_estimator/cost_estimator.h"

#include <array>
#include <cctype>
#include <string_view>

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"

namespace core::tools::cost_estimator {

namespace {

// The fixed part of every agent's prompt (role text, standards, markers), in tokens.
constexpr int64_t kPromptTokens = 3000;

struct Family {
  std::string_view prefix;
  Price price;
};
// Matched by prefix in array order, and the first match wins. So "gpt-4o-mini" must stay before
// "gpt-4", or mini models would take the gpt-4 price.
constexpr std::array<Family, 12> kFamilies = {{
    {"claude-opus", {15.0, 75.0}},   {"claude-sonnet", {3.0, 15.0}}, {"claude-haiku", {1.0, 5.0}},
    {"gpt-6", {2.5, 10.0}},          {"gpt-5", {1.25, 10.0}},        {"gpt-4o-mini", {0.15, 0.6}},
    {"gpt-4", {2.5, 10.0}},          {"o3", {2.0, 8.0}},             {"o4", {1.1, 4.4}},
    {"gemini", {1.25, 10.0}},        {"grok", {3.0, 15.0}},          {"deepseek", {0.27, 1.1}},
}};
// Checked against the whole lowercased name before any provider part is cut off, so names starting
// "ollama/" or "local/" are free.
constexpr std::array<std::string_view, 8> kLocal = {"llama", "qwen", "mistral", "phi", "gemma", "smol", "ollama/",
                                                    "local/"};

struct TaskKind {
  std::string_view name;
  int64_t agents;
  int64_t brief_chars;  // what each agent reads of the task and the code around it, besides its fixed prompt
};
// brief_chars counts characters; estimate_cost turns them into tokens at about four characters per
// token.
constexpr std::array<TaskKind, 4> kTaskKinds = {{
    {"simple_fix", 1, 2000},
    {"feature", 3, 8000},
    {"full_page", 4, 16000},
    {"full_app", 7, 40000},
}};

}  // namespace

Price price_of(const std::string& model) {
  std::string m;
  for (char c : model) m.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (auto p : kLocal) {
    if (m.rfind(p, 0) == 0) return {0, 0};
  }
  // Only the part after the last slash is matched against families: "Anthropic/Claude-Opus-4"
  // becomes "claude-opus-4", priced 15 and 75.
  if (auto slash = m.rfind('/'); slash != std::string::npos) m = m.substr(slash + 1);  // "anthropic/claude-..."
  for (const auto& f : kFamilies) {
    if (m.rfind(f.prefix, 0) == 0) return f.price;
  }
  return {3.0, 15.0};  // an unknown hosted model: priced as a mid-range one rather than free
}

qov::Json estimate_cost(const std::string& task_description, const std::string& model) {
  const Price p = price_of(model);
  const int64_t chars = py::len(task_description);
  // Rounds up: a 10-character task gives 3 tokens, so input is 3003 and output 6006. With
  // claude-sonnet that costs (3003*3 + 6006*15) / 1e6 = 0.099099 dollars.
  const int64_t input = kPromptTokens + (chars + 3) / 4;
  const int64_t output = input * 2;
  const double cost = (static_cast<double>(input) * p.input + static_cast<double>(output) * p.output) / 1e6;
  return qov::Json{{"model", model},
                   {"is_free", p.input == 0 && p.output == 0},
                   {"estimated_input_tokens", input},
                   {"estimated_output_tokens", output},
                   {"total_cost", cost}};
}

qov::Json estimate_task_cost(const std::string& task_type, const std::string& model) {
  const TaskKind* kind = nullptr;
  for (const auto& k : kTaskKinds) {
    if (k.name == task_type) kind = &k;
  }
  if (kind == nullptr) {
    throw py::ValueError("unknown task type " + py::repr_str(task_type) +
                         ": use simple_fix, feature, full_page or full_app");
  }
  // Checked after the task type, so an unknown type is reported first even when the model is
  // blank.
  if (py::strip(model).empty()) throw py::ValueError("the model is missing");
  // A text of brief_chars characters is priced as one agent. For "feature": 2000 + 3000 = 5000
  // input and 10000 output tokens, which is 0.165 dollars on claude-sonnet, or 0.495 for its 3
  // agents.
  const qov::Json one = estimate_cost(std::string(static_cast<size_t>(kind->brief_chars), 'x'), model);
  const double per_agent = one["total_cost"].get<double>();
  return qov::Json{{"model", model},
                   {"task_type", task_type},
                   {"estimated_agents", kind->agents},
                   {"cost_per_agent", per_agent},
                   {"total_cost", per_agent * static_cast<double>(kind->agents)},
                   {"is_free", one["is_free"]}};
}

namespace {

std::vector<sdk::Route> routes(const sdk::ModuleContext&) {
  return {sdk::Route("POST", "/tools/estimate-cost", "estimate_task_cost", "tools", "read",
                     "What a task of one kind costs with a model",
                     [](sdk::RequestContext& c) {
                       const qov::Json& b = c.body;
                       // A missing key, a null value or a non-object body takes the default; any
                       // other non-text value answers 422.
                       auto text = [&](const char* k, const char* dflt) {
                         if (!b.is_object() || !b.contains(k) || b[k].is_null()) return std::string(dflt);
                         if (!b[k].is_string()) throw sdk::HTTPException(422, std::string("`") + k + "` must be text.");
                         return b[k].get<std::string>();
                       };
                       try {
                         return sdk::Answer(200, estimate_task_cost(text("task_type", "feature"),
                                                                    text("model", "claude-sonnet-4-6")));
                       } catch (const py::ValueError& e) {
                         throw sdk::HTTPException(422, std::string(e.what()));
                       }
                     })
              .with_body(qov::Json{{"type", "object"},
                                   {"properties",
                                    {{"task_type", {{"type", "string"}}}, {"model", {{"type", "string"}}}}}})};
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.cost_estimator",
          {def("estimate_cost", &estimate_cost, arg("task_description"), sdk::kw_only(), arg("model")),
           def("estimate_task_cost", &estimate_task_cost, arg("task_type"), arg("model"))},
          routes,
          nullptr};
}

}  // namespace core::tools::cost_estimator
