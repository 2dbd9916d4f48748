#include "core/assistant/site_database/site_database.h"
#include "sdk/module.h"

namespace core::assistant::site_database {

sdk::Module module() {
  return {"core.assistant.site_database", {sdk::def("site_of", &site_of, sdk::arg("project"))}, nullptr, nullptr};
}

}  // namespace core::assistant::site_database
