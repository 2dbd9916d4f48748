/*
 * Implements the intelligence, docs and notification commands, each as a fetch or update against
 * the API followed by formatting the reply into lines. The intelligence and docs commands build
 * their own client from the configured base URL on each call, while the notification commands use
 * the model's shared client. The docs command splits its argument string into words here; the
 * notification command receives its words already split.
 */
#include "internal/api/intelligence.h"
#include "internal/api/settings.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "lib/go/fmt.h"

namespace qov::tui {

namespace {

// Splits on spaces and tabs and drops the empty pieces left by runs of separators. The space
// appended to the input flushes the last word, so "add a.txt  hi" gives add, a.txt and hi.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s + " ") {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Marker for a true or false flag in the intelligence tables.
const char* mark(bool on) { return on ? "✅" : "❌"; }

}  // namespace

// An empty argument means status, and any argument other than status, training or models gets the
// usage line. Each subcommand makes one request and reports a failure through ErrorLine with its
// own prefix.
Lines Model::cmdIntelligence(const std::string& arg) {
  api::Client c = api::Client::New(cfg.BaseURL());
  if (arg.empty() || arg == "status") {
    auto r = api::GetIntelligenceStatus(c);
    if (!r) return {ErrorLine("Intelligence error: ", r.error())};
    return {S().section.Render("🧠 INTELLIGENCE LAYER STATUS"),
            "",
            go::Sprintf("  Vector Store:   %s (pgvector=%v)", mark(r->vector_store.initialized), r->vector_store.pgvector),
            go::Sprintf("  Doc Processor:  %s", mark(r->doc_processor.initialized)),
            go::Sprintf("  Training:       %s", mark(r->training_pipeline.initialized)),
            go::Sprintf("  Model Registry: %s", mark(r->model_registry.initialized)),
            go::Sprintf("  Prompt Version: %s", mark(r->prompt_history.initialized))};
  }
  if (arg == "training") {
    auto r = api::GetTrainingStatus(c);
    if (!r) return {ErrorLine("Training error: ", r.error())};
    Lines o{S().section.Render("📊 TRAINING PIPELINE"),
            "",
            go::Sprintf("  Total Samples:     %d", r->total_samples),
            go::Sprintf("  Qualified:         %d", r->qualified_samples),
            go::Sprintf("  Avg Reward:        %.3f", r->avg_reward),
            go::Sprintf("  Quality Threshold: %.1f", r->quality_threshold),
            go::Sprintf("  Min for Training:  %d", r->min_samples_for_training)};
    // The per-role block is added only when the server lists roles; each row shows that role's
    // qualified samples against its threshold.
    if (!r->roles.empty()) {
      o.push_back("");
      o.push_back("  Per-Role Readiness:");
      for (const auto& role : r->roles) {
        o.push_back(go::Sprintf("    %s %-20s  %d/%d  (avg=%.2f)", mark(role.ready), role.role, role.qualified, role.threshold,
                                role.avg_reward));
      }
    }
    return o;
  }
  if (arg == "models") {
    auto r = api::ListFineTunedModels(c);
    if (!r) return {ErrorLine("Models error: ", r.error())};
    // An empty model list gets a single hint line rather than an empty table.
    if (r->empty()) return {S().dim.Render("No fine-tuned models yet. Data is being collected.")};
    Lines o{S().section.Render("🤖 FINE-TUNED MODELS"), ""};
    for (const auto& m : *r) {
      std::string ab;
      int64_t games = m.ab_wins + m.ab_losses;
      // The A/B column needs at least one game, which also keeps the division from being by zero;
      // e.g. 3 wins and 1 loss give "A/B: 75% (3/4)".
      if (games > 0) {
        ab = go::Sprintf("  A/B: %.0f%% (%d/%d)", 100.0 * static_cast<double>(m.ab_wins) / static_cast<double>(games), m.ab_wins,
                         games);
      }
      o.push_back(go::Sprintf("  %-25s  v%d  [%s]  %d samples  reward=%.2f%s", m.name, m.version, m.status, m.training_samples,
                              m.avg_reward, ab));
    }
    return o;
  }
  return {S().dim.Render("Usage: /intelligence [status|training|models]")};
}

// Needs a selected project. "list", or no argument, prints the documents; add needs a filename and
// at least one content word; delete needs exactly one id. Anything else, including add with no
// content or delete with extra words, gets the usage line.
Lines Model::cmdDocs(const std::string& arg) {
  const auto* p = selected();
  if (!p) return {S().error.Render(kNoProject)};
  api::Client c = api::Client::New(cfg.BaseURL());
  auto w = words(arg);
  if (arg.empty() || arg == "list") {
    auto r = api::ListDocuments(c, p->id);
    if (!r) return {ErrorLine("Docs error: ", r.error())};
    if (r->empty()) return {S().dim.Render("No documents. Use /docs add <filename> <content> to upload.")};
    Lines o{S().section.Render("📄 PROJECT DOCUMENTS"), ""};
    for (const auto& d : *r) {
      // At most the first eight characters of each document id are shown.
      o.push_back(go::Sprintf("  %-30s  [%s]  %d chunks  %d tokens  %s", d.filename, d.doc_type, d.chunk_count, d.total_tokens,
                              d.document_id.substr(0, 8)));
    }
    return o;
  }
  if (!w.empty() && w[0] == "add" && w.size() >= 3) {
    // The filename is the second word and the content is built from the words from the third on,
    // e.g. "add notes.md hello world" uploads content made from hello and world under notes.md.
    Status s = api::UploadDocumentText(c, p->id, JoinWords(w, 2), w[1]);
    if (!s.ok()) return {ErrorLine("Upload error: ", s.error())};
    return {S().success.Render("✅ Document '" + w[1] + "' uploaded and indexed.")};
  }
  if (!w.empty() && w[0] == "delete" && w.size() == 2) {
    if (Status s = api::DeleteDocument(c, p->id, w[1]); !s.ok()) return {ErrorLine("Delete error: ", s.error())};
    return {S().success.Render("Document deleted.")};
  }
  return {S().dim.Render("Usage: /docs [list|add <filename> <content>|delete <doc_id>]")};
}

// Reads the settings as loose JSON. text gives an empty string for a missing or non-string key,
// and flag is true only for a boolean true, so a missing sound_enabled shows Off.
Lines Model::cmdNotificationsShow() {
  auto r = api::GetNotificationSettings(client);
  if (!r) return {ErrorLine("Error: ", r.error())};
  const Json& j = *r;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  return {Colored("#818CF8", "🔔 Notification Settings", true),
          "",
          "  Level:   " + text("level"),
          std::string("  Sound:   ") + (flag("sound_enabled") ? "On" : "Off"),
          "  Remote:  " + (flag("remote_enabled") ? "On → " + text("ntfy_topic") : std::string("Off")),
          "",
          S().dim.Render("  Commands:"),
          S().dim.Render("    /notify level <all|important|errors|silent>"),
          S().dim.Render("    /notify sound <on|off>"),
          S().dim.Render("    /notify push <topic>    — enable remote push"),
          S().dim.Render("    /notify push off        — disable remote push"),
          S().dim.Render("    /notify test            — send test notification")};
}

// Only the first two arguments are read. The value is sent to the server as typed, so level names
// are checked there and not here.
Lines Model::cmdNotifications(const std::vector<std::string>& args) {
  if (args.empty()) return cmdNotificationsShow();
  const std::string& w = args[0];
  const bool hasValue = args.size() >= 2;
  const std::string value = hasValue ? args[1] : "";
  auto update = [&](const Json& body, Lines ok) {
    if (Status s = api::UpdateNotificationSettings(client, body); !s.ok()) return Lines{ErrorLine("Error: ", s.error())};
    return ok;
  };
  if (w == "level") {
    if (!hasValue) return {S().error.Render("Usage: /notify level <all|important|errors|silent>")};
    return update(Json{{"level", value}}, {S().strongSuccess.Render("✓ Notification level set to: " + value)});
  }
  if (w == "sound") {
    if (!hasValue) return {S().error.Render("Usage: /notify sound <on|off>")};
    // Only on or true enables sound; any other value, such as yes, disables it.
    bool on = value == "on" || value == "true";
    return update(Json{{"sound_enabled", on}}, {S().strongSuccess.Render(on ? "✓ Sound enabled" : "✓ Sound disabled")});
  }
  if (w == "push") {
    if (!hasValue) return {S().error.Render("Usage: /notify push <topic>  or  /notify push off")};
    // off or false disables push; any other value is taken as the topic and enables push with it.
    if (value == "off" || value == "false") {
      return update(Json{{"remote_enabled", false}}, {S().strongSuccess.Render("✓ Remote push disabled")});
    }
    return update(Json{{"remote_enabled", true}, {"ntfy_topic", value}},
                  {S().strongSuccess.Render("✓ Remote push enabled — topic: " + value), "",
                   S().dim.Render("  Setup on your phone:"), S().dim.Render("  1. Install ntfy app: https://ntfy.sh/app"),
                   S().dim.Render("  2. Subscribe to topic: " + value), S().dim.Render("  3. Run /notify test to verify")});
  }
  if (w == "test") {
    if (Status s = api::SendTestNotification(client); !s.ok()) return {ErrorLine("Error: ", s.error())};
    return {S().strongSuccess.Render("✓ Test notification sent — check your phone & notification center")};
  }
  return {S().error.Render("Unknown subcommand. Use: /notify level|sound|push|test")};
}

}  // namespace qov::tui
