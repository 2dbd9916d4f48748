/*
 * Adds the `tui` command, which builds the configuration and passes it to tui::Run, returning any
 * configuration error before the dashboard starts.
 */
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/root.h"
#include "internal/tui/app.h"

namespace qov::cmd {
void addTuiCommand(Command& root) {
  root.add({
      .use = "tui",
      .short_help = "The older dashboard (projects, agents, live activity)",
      .args = ArbitraryArgs,
      .run = [](Command&, const Args&) -> qov::Status {
        auto cfg = buildConfig();
        if (!cfg) return cfg.error();
        return tui::Run(*cfg);
      },
  });
}

}  // namespace qov::cmd
