// What `qov-server serve` does once at start, before it accepts connections.
#pragma once

#include <filesystem>

namespace host {

struct StartContext {
  std::filesystem::path runtime_home;  // QOV_HOME or ~/.qov
};

// Wires the agent runtime and records the tool-file baseline; a failure is logged, never fatal.
void on_serve_start(const StartContext& context);

}  // namespace host
