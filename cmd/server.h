// The `server` commands and the server manager every command shares.
#pragma once

#include <memory>

#include "internal/config/config.h"
#include "internal/server/manager.h"

namespace qov::cmd {

class Command;

// The manager for an assembled configuration: its host and effective port, the automatic-port rule, its
// server_dir, this build's version, installing allowed, progress to standard error.
std::shared_ptr<server::Manager> managerFor(const config::Config& cfg);
// The same for the configuration the command line assembles (a configuration that cannot be read gives the
// defaults it was read over).
std::shared_ptr<server::Manager> getServerManager();

// `qov server ...` (start, stop, restart, status, logs, install, uninstall, watch, setup).
void addServerCommands(Command& root);

}  // namespace qov::cmd
