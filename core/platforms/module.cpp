/*
 * Registers core.platforms with three status calls: aws_status with no arguments, gcp_status by
 * service and azure_status by app. Its HTTP routes come from routes.
 */
#include "core/platforms/platforms.h"
#include "sdk/module.h"

namespace core::platforms {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.platforms",
          {
              def("aws_status", &aws_status),
              def("gcp_status", &gcp_status, arg("service")),
              def("azure_status", &azure_status, arg("app")),
          },
          routes,
          nullptr};
}

}  // namespace core::platforms
