// core.tools.cost_estimator — a rough price of a task before it runs: tokens guessed from the task's words, priced
// by the model's family. Local models are free.
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::tools::cost_estimator {

// Dollars per million input and output tokens of a model, by its family; {0, 0} for a local model.
struct Price {
  double input = 0;
  double output = 0;
};
Price price_of(const std::string& model);

// {"model", "is_free", "estimated_input_tokens", "estimated_output_tokens", "total_cost"}: the input is the
// agent's fixed prompt plus the task (about four characters a token), the output twice the input.
qov::Json estimate_cost(const std::string& task_description, const std::string& model);

// The price of a task of one kind before it runs: {"model", "task_type", "estimated_agents", "cost_per_agent",
// "total_cost", "is_free"} (US dollars). Kinds, by how many agents take part and how much each reads and writes:
// simple_fix, feature, full_page, full_app. py::ValueError for another kind.
qov::Json estimate_task_cost(const std::string& task_type, const std::string& model);

sdk::Module module();

}  // namespace core::tools::cost_estimator
