/*
 * Shows API-key status and overall system status. kProviders fixes the order of four providers,
 * and both the has[] array and the loops here index it by position, so they must stay in step. A
 * /keys set command posts a key for a known provider, while bare /keys queries each provider's
 * config endpoint. /status combines the current selection, the connected flag, an Ollama probe and
 * counts of agent statuses.
 */
#include "internal/api/settings.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "lib/go/fmt.h"

namespace qov::tui {

namespace {

// Each label is a printf format with one %s where the coloured state goes.
struct Provider {
  const char* name;
  const char* label;
};
constexpr Provider kProviders[] = {{"openai", "  OpenAI   %s"},
                                   {"claude", "  Claude   %s"},
                                   {"figma", "  Figma    %s"},
                                   {"meshy", "  Meshy    %s"}};

// has must hold four flags in kProviders order.
Lines formatApiKeyStatus(const bool has[4]) {
  Lines o{"", S().section.Render("API KEYS"), ""};
  for (int i = 0; i < 4; ++i) {
    std::string state = has[i] ? Colored("#00FF88", "configured") : Colored("#FF4444", "not set");
    o.push_back(go::Sprintf(kProviders[i].label, state));
  }
  o.push_back("");
  o.push_back(S().dim.Render("  Use /keys set <openai|claude|figma|meshy> <key>"));
  return o;
}

// "host:port" of the configuration as its file says now.
std::string serverAddress() {
  config::Config c;
  (void)config::Load(c);
  return c.server.host + ":" + std::to_string(c.EffectivePort());
}

}  // namespace

Lines Model::cmdKeys(const std::vector<std::string>& args) {
  // Needs at least three words, and extra words are ignored. The provider is lowercased but the
  // key is sent as typed. Shorter input such as "set openai" falls through to the status listing.
  if (args.size() >= 3 && args[0] == "set") {
    const std::string provider = Lower(args[1]);
    bool known = false;
    for (const auto& p : kProviders) known = known || provider == p.name;
    if (!known) return {S().error.Render("Unknown provider. Use: openai, claude, figma, or meshy")};
    Json body = {{"api_key", args[2]}};
    if (Status s = client.Post("/config/" + provider, body, nullptr); !s.ok()) return {ErrorLine("Error: ", s.error())};
    return {S().success.Render(provider + " key saved.")};
  }
  bool has[4] = {};
  for (int i = 0; i < 4; ++i) {
    api::keyStatusResponse k;
    // A failed request leaves that provider marked "not set", so an unreachable server looks the
    // same as a missing key.
    if (client.Get(std::string("/config/") + kProviders[i].name, k, api::kKeyStatusResponse).ok()) has[i] = k.has_key;
  }
  return formatApiKeyStatus(has);
}

Lines Model::cmdStatus() {
  std::string label;
  if (const auto* p = selected()) {
    label = p->name;
    if (!p->project_type.empty()) {
      // Gives "shop (web/react)", or "shop (web)" when the framework is empty. A project without a
      // type shows only its name.
      label += " (" + p->project_type + (p->framework.empty() ? "" : "/" + p->framework) + ")";
    }
  }
  auto ollama = api::OllamaStatus(client);
  // A failed probe counts as offline with zero models.
  bool running = ollama && ollama->is_running;
  size_t nModels = ollama ? ollama->models.size() : 0;
  Lines o{"", S().section.Render("System Status"), ""};
  if (connected) {
    o.push_back("  Server   " + S().success.Render("Running") + S().dim.Render(" (" + serverAddress() + ")"));
  } else {
    o.push_back("  Server   " + S().offline.Render("Offline"));
  }
  if (running) {
    o.push_back("  Ollama   " + S().success.Render("Available") + S().dim.Render(go::Sprintf(" (%d models)", static_cast<int>(nModels))));
  } else {
    o.push_back("  Ollama   " + S().offline.Render("Offline"));
  }
  o.push_back("  Project  " + (label.empty() ? S().dim.Render("none") : S().text.Render(label)));
  // This count is the size of the agent list. The line below instead counts agentStatuses, where
  // any status other than "idle" counts as active, and appears only when agents exist.
  o.push_back("  Agents   " + S().text.Render(go::Sprintf("%d active", static_cast<int>(agents.size()))));
  o.push_back("");
  if (!agents.empty()) {
    int active = 0, idle = 0;
    for (const auto& [id, st] : agentStatuses) (st == "idle" ? idle : active)++;
    o.push_back(go::Sprintf("  Agents   %s active, %s idle", Colored("#00FF88", std::to_string(active)),
                            S().dim.Render(std::to_string(idle))));
  }
  o.push_back("");
  return o;
}

}  // namespace qov::tui
