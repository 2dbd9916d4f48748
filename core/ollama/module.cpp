/*
 * Registers the Ollama functions, _base_url included, under core.ollama, with the routes from
 * routes.cpp; pull_model and delete_model take a model argument.
 */
#include "core/ollama/ollama.h"
#include "sdk/module.h"

namespace core::ollama {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.ollama",
          {
              def("_base_url", &_base_url),
              def("status", &status),
              def("start", &start),
              def("list_models", &list_models),
              def("pull_model", &pull_model, arg("model")),
              def("delete_model", &delete_model, arg("model")),
          },
          routes,
          nullptr};
}

}  // namespace core::ollama
