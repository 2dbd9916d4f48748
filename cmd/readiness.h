// `qov readiness`: what a module, one of its tools or a panel still needs, as the running server judges it.
#pragma once

#include <ostream>
#include <string>

#include "internal/api/client.h"
#include "lib/error.h"

namespace qov::cmd {

class Command;

struct ReadinessQuery {
  std::string module;
  std::string tool;
  std::string lang;
  std::string panel;
  std::string screen;
  bool requirements = false;
};

// Asks the server and prints its answer unchanged, as indented JSON.
Status readinessRun(const api::Client& c, std::ostream& out, const ReadinessQuery& q);

void addReadinessCommand(Command& root);

}  // namespace qov::cmd
