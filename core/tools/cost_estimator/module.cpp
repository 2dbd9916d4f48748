#include "core/tools/cost_estimator/cost_estimator.h"

#include <array>
#include <cctype>
#include <string_view>

#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::tools::cost_estimator {

namespace {

// The fixed part of every agent's prompt (role text, standards, markers), in tokens.
constexpr int64_t kPromptTokens = 3000;

struct Family {
  std::string_view prefix;
  Price price;
};
constexpr std::array<Family, 12> kFamilies = {{
    {"claude-opus", {15.0, 75.0}},   {"claude-sonnet", {3.0, 15.0}}, {"claude-haiku", {1.0, 5.0}},
    {"gpt-6", {2.5, 10.0}},          {"gpt-5", {1.25, 10.0}},        {"gpt-4o-mini", {0.15, 0.6}},
    {"gpt-4", {2.5, 10.0}},          {"o3", {2.0, 8.0}},             {"o4", {1.1, 4.4}},
    {"gemini", {1.25, 10.0}},        {"grok", {3.0, 15.0}},          {"deepseek", {0.27, 1.1}},
}};
constexpr std::array<std::string_view, 8> kLocal = {"llama", "qwen", "mistral", "phi", "gemma", "smol", "ollama/",
                                                    "local/"};

}  // namespace

Price price_of(const std::string& model) {
  std::string m;
  for (char c : model) m.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (auto p : kLocal) {
    if (m.rfind(p, 0) == 0) return {0, 0};
  }
  if (auto slash = m.rfind('/'); slash != std::string::npos) m = m.substr(slash + 1);  // "anthropic/claude-..."
  for (const auto& f : kFamilies) {
    if (m.rfind(f.prefix, 0) == 0) return f.price;
  }
  return {3.0, 15.0};  // an unknown hosted model: priced as a mid-range one rather than free
}

qov::Json estimate_cost(const std::string& task_description, const std::string& model) {
  const Price p = price_of(model);
  const int64_t chars = py::len(task_description);
  const int64_t input = kPromptTokens + (chars + 3) / 4;
  const int64_t output = input * 2;
  const double cost = (static_cast<double>(input) * p.input + static_cast<double>(output) * p.output) / 1e6;
  return qov::Json{{"model", model},
                   {"is_free", p.input == 0 && p.output == 0},
                   {"estimated_input_tokens", input},
                   {"estimated_output_tokens", output},
                   {"total_cost", cost}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.cost_estimator",
          {def("estimate_cost", &estimate_cost, arg("task_description"), sdk::kw_only(), arg("model"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::cost_estimator
