#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/root.h"

namespace qov::cmd {
namespace {

// Runs the dashboard on the assembled configuration until the user quits. The dashboard is not built yet.
qov::Status runDashboard(const config::Config&) {
  return qov::Error("the dashboard is not built into this qov yet; use the chat (qov) or the subcommands");
}

}  // namespace

void addTuiCommand(Command& root) {
  root.add({
      .use = "tui",
      .short_help = "The older dashboard (projects, agents, live activity)",
      .args = ArbitraryArgs,
      .run = [](Command&, const Args&) -> qov::Status {
        auto cfg = buildConfig();
        if (!cfg) return cfg.error();
        return runDashboard(*cfg);
      },
  });
}

}  // namespace qov::cmd
