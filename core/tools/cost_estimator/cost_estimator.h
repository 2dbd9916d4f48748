// core.tools.cost_estimator — a rough price of a task before it runs: tokens guessed from the task's words, priced
// by the model's family. Local models are free.
#pragma once

#include <string>

#include "lib/json.h"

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

sdk::Module module();

}  // namespace core::tools::cost_estimator
