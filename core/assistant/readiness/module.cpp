#include "core/assistant/readiness/readiness.h"
#include "sdk/module.h"

namespace core::assistant::readiness {

sdk::Module module() {
  using sdk::def;
  return {"core.assistant.readiness",
          {def("undeclared_modules", &undeclared_modules), def("declared_modules", &declared_modules)},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::readiness
