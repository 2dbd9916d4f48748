/*
 * Builds the dashboard screen as one string. Before the terminal is ready, it shows the banner
 * with a connecting spinner or a waiting note. After that, it shows a status bar, the viewport, an
 * optional spinner line with the elapsed time, and the input box indented by two spaces.
 */
#include <chrono>

#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/text.h"
#include "lib/go/fmt.h"
#include "lib/go/time.h"

namespace qov::tui {

std::string Model::viewStatusBar() const {
  std::string left = connected ? S().success.Render(">> Connected") : S().offline.Render("-- Offline");
  if (const auto* p = selected()) left += S().dim.Render(" | ") + S().text.Render(p->name);
  if (!agents.empty()) {
    int active = 0;
    for (const auto& [id, st] : agentStatuses) {
      // Any status other than "idle" counts as active; the count comes from agentStatuses, not
      // from agents.
      if (st != "idle") ++active;
    }
    if (active == 0) {
      left += S().dim.Render(" | ") + S().dim.Render(go::Sprintf("Agents: %d", static_cast<int>(agents.size())));
    } else {
      left += S().dim.Render(" | ") + Colored("#00FF88", go::Sprintf("Agents: %d active", active));
    }
  }
  std::string right = S().dim.Render("/help | /quit");
  // The gap pushes the help hint to the right edge; a narrow window still gets one blank between
  // the two parts.
  int gap = width - toolkit::Width(left) - toolkit::Width(right) - 2;
  if (gap < 1) gap = 1;
  return Style(S().statusBar).Width(width).Render(left + std::string(static_cast<size_t>(gap), ' ') + right);
}

std::string Model::View() const {
  if (!ready) {
    std::string out = "\n" + SplashBanner() + "\n\n  ";
    if (loading) {
      out += spinner.View() + " " + S().dim.Render("Connecting to backend...");
    } else {
      out += S().error.Render("Waiting for terminal...");
    }
    return out;
  }
  std::string out = viewStatusBar() + "\n" + viewport.View() + "\n";
  if (spinning) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - spinStart);
    // A clock that went back before spinStart shows zero rather than a negative time.
    if (elapsed.count() < 0) elapsed = std::chrono::seconds(0);
    out += "  " + spinner.View() + " " + Colored("#00FF88", spinMsg) + S().dim.Render(" (" + go::FormatDuration(elapsed) + ")") + "\n";
  }
  std::string box = Style(S().inputBox).Width(width - 4).Render(S().prompt.Render("> ") + input.View());
  std::vector<std::string> rows = toolkit::Lines(box);
  for (auto& r : rows) r = "  " + r;
  out += toolkit::JoinLines(rows);
  return out;
}

}  // namespace qov::tui
