#include "host/startup.h"

namespace host {

void on_serve_start(const StartContext& context) { (void)context; }

}  // namespace host
