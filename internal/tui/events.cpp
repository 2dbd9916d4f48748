/*
 * Turns activity events pushed over the websocket into output lines, spinner changes and per-agent
 * status words, and lists agents in role order.
 */
#include <algorithm>

#include "internal/tui/app.h"
#include "internal/tui/styles.h"

namespace qov::tui {

// Dispatches on the event type. Each printed line starts with a dim clock stamp, and event types
// not listed here are ignored with no output. Status changes need an agent id and are skipped when
// it is absent.
void Model::handleWSEvent(const api::ActivityEvent& e) {
  const std::string stamp = S().dim.Render("  [" + clock() + "]") + " ";
  const std::string& t = e.Type;
  if (t == "agent_idle") {
    if (e.AgentID) agentStatuses[*e.AgentID] = "idle";
  } else if (t == "agent_tool") {
    updateSpinnerMsg(e.AgentName + " using tool...");
    appendOutput({stamp + S().dim.Render("~~ " + e.AgentName + " " + e.Message)});
  } else if (t == "agent_activity") {
    appendOutput({stamp + S().text.Render(e.Message)});
  } else if (t == "agent_speaking") {
    if (e.AgentID) agentStatuses[*e.AgentID] = "speaking";
    // Events with no agent id share buffer key 0.
    int64_t key = e.AgentID.value_or(0);
    // A partial event only adds to the buffer and shows nothing yet; the text is printed once the
    // closing event arrives.
    if (e.Partial) {
      streamingBuf[key] += e.Message;
      return;
    }
    std::string speech = e.Message;
    // A closing event's own text wins; an empty one prints what the partial events built up, e.g.
    // partials "Hel" and "lo" followed by an empty final print "Hello". The buffer is dropped
    // either way.
    if (speech.empty()) {
      auto it = streamingBuf.find(key);
      if (it != streamingBuf.end()) speech = it->second;
    }
    streamingBuf.erase(key);
    appendOutput({stamp + S().success.Render(e.AgentName + " >>") + " " + S().text.Render(speech)});
  } else if (t == "agent_thinking") {
    if (e.AgentID) agentStatuses[*e.AgentID] = "thinking";
    updateSpinnerMsg(e.AgentName + " thinking...");
    appendOutput({stamp + Colored("#FFB800", ">> " + e.AgentName + " thinking...")});
  } else if (t == "task_complete") {
    // Task completion resets every known agent to idle, whatever its last event said.
    for (auto& [id, st] : agentStatuses) st = "idle";
    stopSpinner();
    appendOutput({"", stamp + S().success.Render("OK Task complete: " + e.Message), ""});
  } else if (t == "design_approval_pending") {
    designApprovalPending = true;
    stopSpinner();
    appendOutput({"", Colored("#7C3AED", "  ** DESIGN REVIEW -- Mockups ready for review.", true),
                  Colored("#7C3AED", "     Type /approve to approve or /reject <feedback> to request changes."), ""});
  } else if (t == "error") {
    // The server could not run the task: say so, and stop waiting for it.
    stopSpinner();
    appendOutput({stamp + S().error.Render("!! Error: " + e.Message)});
  }
}

// Returns a sorted copy and leaves the cached list in fetch order; stable_sort keeps agents of
// equal role priority in that order.
std::vector<models::Agent> Model::sortedAgents() const {
  std::vector<models::Agent> out = agents;
  std::stable_sort(out.begin(), out.end(),
                   [](const models::Agent& a, const models::Agent& b) { return a.RolePriority() < b.RolePriority(); });
  return out;
}

}  // namespace qov::tui
