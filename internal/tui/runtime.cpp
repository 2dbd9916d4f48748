/*
 * Implements the runtime inspection commands and /gate for the selected project. Each command
 * checks for a selection, builds a fresh API client from the configured base URL and fetches one
 * resource. A formatter in the anonymous namespace then turns that resource into styled Lines. A
 * failed fetch becomes one error line, while an empty result prints a dim placeholder. The
 * dashboard combines several fetches and omits any section whose request fails or returns nothing.
 * Gate commands resolve or configure approval gates through the API and report the outcome.
 */
#include "internal/api/runtime.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/text.h"
#include "lib/go/fmt.h"

namespace qov::tui {

namespace {

const char* kSelectFirst = "Select a project first (/select <id>)";

std::string upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which is undefined behaviour.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives "agent#7" for id 7, or the fallback text when there is no id, such as "system" for a
// sender or "all" for a recipient.
std::string who(const std::optional<int64_t>& id, const char* none) {
  return id ? go::Sprintf("agent#%d", *id) : std::string(none);
}

// One row per entry: time, actor padded to 12 columns, action padded to 22, and a status coloured
// one way for "error", another for "ok", and dim otherwise.
Lines formatAuditEntries(const std::vector<models::AuditEntry>& entries) {
  if (entries.empty()) return {S().dim.Render("  No audit entries yet.")};
  Lines o{"", S().section.Render("AUDIT TRAIL"), ""};
  for (const auto& e : entries) {
    std::string status = e.status == "error" ? Colored("#FF4444", e.status)
                         : e.status == "ok"  ? Colored("#00FF88", e.status)
                                             : S().dim.Render(e.status);
    o.push_back("  " + S().dim.Render(formatUnixTime(e.timestamp)) + "  " + Cell(S().text.Render(who(e.agent_id, "system")), 12) +
                "  " + Cell(S().accent.Render(e.action), 22) + "  " + status);
  }
  return o;
}

// Keys are grouped under their namespace, shown uppercased in brackets, and each key name is
// padded to 18 columns.
Lines formatMemorySnapshot(const models::MemorySnapshot& snap) {
  if (snap.empty()) return {S().dim.Render("  Shared memory is empty.")};
  Lines o{"", S().section.Render("SHARED MEMORY")};
  for (const auto& [ns, keys] : snap) {
    o.push_back("");
    o.push_back("  " + S().accent.Render("[" + upper(ns) + "]"));
    for (const auto& [k, v] : keys) {
      // String values are taken directly, while other JSON values are formatted with %v. Both are
      // shortened with Cut before display.
      std::string form = v.is_string() ? v.get<std::string>() : go::Sprintf("%v", v);
      o.push_back("    " + Cell(S().text.Render(k), 18) + " " + S().dim.Render(Cut(form, 50, 47)));
    }
  }
  return o;
}

Lines formatLessons(const std::vector<models::Lesson>& lessons) {
  if (lessons.empty()) return {S().dim.Render("  No lessons learned yet.")};
  Lines o{"", S().section.Render("LESSONS LEARNED")};
  for (const auto& l : lessons) {
    o.push_back("");
    std::string sev = "[" + upper(l.severity) + "]";
    // Only medium, high and critical get a colour. Any other severity, including an empty one, is
    // dimmed. Inactive lessons are still listed, with an " [inactive]" tag.
    std::string sevStyled = l.severity == "medium"     ? Colored("#FFB800", sev)
                            : l.severity == "high"     ? Colored("#F59E0B", sev)
                            : l.severity == "critical" ? Colored("#FF4444", sev, true)
                                                       : S().dim.Render(sev);
    o.push_back("  " + sevStyled + " " + S().text.Render(l.summary) + (l.is_active ? "" : S().dim.Render(" [inactive]")));
    if (!l.detail.empty()) o.push_back("    " + S().dim.Render(Cut(l.detail, 70, 67)));
    // Confidence is a fraction, so 0.85 prints "confidence=85%". Occurrences are cast to double to
    // fit the %.0f format.
    o.push_back(S().dim.Render(go::Sprintf("    confidence=%.0f%% occurrences=%.0f source=%s", l.confidence * 100,
                                           static_cast<double>(l.occurrences), l.source)));
  }
  return o;
}

Lines formatMessages(const std::vector<models::RuntimeMessage>& msgs) {
  if (msgs.empty()) return {S().dim.Render("  No agent messages yet.")};
  Lines o{"", S().section.Render("AGENT MESSAGES")};
  for (const auto& m : msgs) {
    std::string kind = "[" + m.kind + "]";
    // Broadcast and request kinds are coloured. Other kinds are dimmed.
    std::string kindStyled = m.kind == "broadcast" ? Colored("#22D3EE", kind)
                             : m.kind == "request" ? Colored("#F59E0B", kind)
                                                   : S().dim.Render(kind);
    o.push_back("  " + S().dim.Render(formatUnixTime(m.timestamp)) + "  " + kindStyled + "  " +
                S().text.Render(who(m.from_agent_id, "system")) + " -> " + S().text.Render(who(m.to_agent_id, "all")));
    // The subject and body lines appear only when non-empty, and the body is shortened with Cut.
    if (!m.subject.empty()) o.push_back("    " + S().accent.Render(m.subject));
    if (!m.body.empty()) o.push_back("    " + S().dim.Render(Cut(m.body, 80, 77)));
  }
  return o;
}

Lines formatGateStatus(const models::GateStatus& g) {
  std::string rule;
  // The rule character is multibyte in UTF-8, so it is appended as a string 40 times rather than
  // built with the repeated-char constructor.
  for (int i = 0; i < 40; ++i) rule += "─";
  Lines o{"", S().section.Render("APPROVAL GATES"), "", S().tableHeader.Render(go::Sprintf("  %-24s %s", "Gate Type", "Status")),
          "  " + S().rule.Render(rule)};
  // Every configured gate type is listed as ON or off, padded to 24 columns.
  for (const auto& [type, on] : g.configs) {
    o.push_back("  " + Cell(S().text.Render(type), 24) + " " + (on ? S().success.Render("ON") : S().dim.Render("off")));
  }
  o.push_back("");
  // The approve and reject hints appear only when something is pending. The enable and disable
  // help and the type list are always shown.
  if (!g.pending.empty()) {
    o.push_back(S().error.Render(go::Sprintf("  !! %d PENDING APPROVAL(S)", static_cast<int>(g.pending.size()))));
    for (const auto& p : g.pending) {
      o.push_back("    " + S().dim.Render(formatUnixTime(p.timestamp)) + "  " + Cell(S().accent.Render(p.gate_type), 16) +
                  "  " + S().text.Render("id=" + p.request_id));
    }
    o.push_back("");
    o.push_back(S().dim.Render("  /gate approve <id>"));
    o.push_back(S().dim.Render("  /gate reject <id> <feedback>"));
  } else {
    o.push_back(S().dim.Render("  No pending approvals."));
  }
  o.push_back("");
  o.push_back(S().dim.Render("  /gate enable <type>    Enable a gate"));
  o.push_back(S().dim.Render("  /gate disable <type>   Disable a gate"));
  o.push_back(S().dim.Render("  Types: design_review, code_review, deploy_approval, qa_approval"));
  return o;
}

}  // namespace

// Dispatches on the first word only, with "msgs" as an alias for messages. Each subcommand also
// repeats the selection check.
Lines Model::cmdRuntime(const std::vector<std::string>& args) {
  if (!selected()) return {S().error.Render(kSelectFirst)};
  if (args.empty()) return cmdRuntimeDashboard();
  const std::string& w = args[0];
  if (w == "audit") return cmdAudit();
  if (w == "memory") return cmdMemory();
  if (w == "lessons") return cmdLessons();
  if (w == "gates") return cmdGateStatus();
  if (w == "messages" || w == "msgs") return cmdMessages();
  return {S().error.Render("Unknown runtime command: " + w), S().dim.Render("  /runtime [audit|memory|lessons|gates|messages]")};
}

// Each section is independent: a failed or empty fetch skips that section without an error, so the
// header and command hint are always shown.
Lines Model::cmdRuntimeDashboard() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  api::Client c = api::Client::New(cfg.BaseURL());
  Lines o{S().section.Render("RUNTIME DASHBOARD")};
  if (auto sum = api::GetAuditSummary(c, p->id)) {
    o.push_back("");
    o.push_back(go::Sprintf("  Total Credits: %.1f", sum->total_credits));
    if (!sum->agents.empty()) {
      o.push_back("");
      for (const auto& [name, a] : sum->agents) {
        o.push_back(go::Sprintf("    %-16s %d actions, %.1f credits", name, a.actions, a.credits));
      }
    }
  }
  if (auto g = api::GetGateStatus(c, p->id); g && !g->pending.empty()) {
    o.push_back("");
    o.push_back(S().error.Render(go::Sprintf("  ⏸ %d PENDING APPROVAL(S)", static_cast<int>(g->pending.size()))));
    for (const auto& r : g->pending) o.push_back(go::Sprintf("    %s  id=%s", r.gate_type, r.request_id));
    o.push_back(S().dim.Render("    /gate approve <id>  or  /gate reject <id> <feedback>"));
  }
  if (auto l = api::GetLessons(c, p->id); l && !l->empty()) {
    int active = 0;
    // Only active lessons are counted, so a list holding only inactive lessons still prints "0
    // active".
    for (const auto& x : *l) active += x.is_active ? 1 : 0;
    o.push_back("");
    o.push_back(go::Sprintf("  Lessons: %d active (/lessons to view)", active));
  }
  if (auto m = api::GetMemorySnapshot(c, p->id); m && !m->empty()) {
    int keys = 0;
    // Keys are summed over namespaces, so {a:{x,y}, b:{z}} prints "3 keys across 2 namespaces".
    for (const auto& [ns, k] : *m) keys += static_cast<int>(k.size());
    o.push_back(go::Sprintf("  Memory: %d keys across %d namespaces (/memory to view)", keys, static_cast<int>(m->size())));
  }
  o.push_back("");
  o.push_back(S().dim.Render("  Commands: /audit /memory /lessons /messages /gate"));
  return o;
}

Lines Model::cmdAudit() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  // Asks for at most 15 entries. The messages command asks for 20.
  auto r = api::GetAuditEntries(api::Client::New(cfg.BaseURL()), p->id, 15);
  if (!r) return {ErrorLine("Audit error: ", r.error())};
  return formatAuditEntries(*r);
}

Lines Model::cmdMemory() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  auto r = api::GetMemorySnapshot(api::Client::New(cfg.BaseURL()), p->id);
  if (!r) return {ErrorLine("Memory error: ", r.error())};
  return formatMemorySnapshot(*r);
}

Lines Model::cmdProjectNotes() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  auto r = api::GetProjectNotes(api::Client::New(cfg.BaseURL()), p->id);
  if (!r) return {ErrorLine("Project memory error: ", r.error())};
  // A missing memory gives a hint distinct from a fetch error. Otherwise the text is split into
  // lines, each indented by two spaces.
  if (!r->has_memory) return {S().dim.Render("  No project memory yet. Run a task first.")};
  Lines o{"", S().section.Render("PROJECT MEMORY")};
  for (const auto& l : toolkit::Lines(r->memory)) o.push_back("  " + l);
  return o;
}

Lines Model::cmdLessons() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  auto r = api::GetLessons(api::Client::New(cfg.BaseURL()), p->id);
  if (!r) return {ErrorLine("Lessons error: ", r.error())};
  return formatLessons(*r);
}

Lines Model::cmdMessages() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  auto r = api::GetMessages(api::Client::New(cfg.BaseURL()), p->id, 20);
  if (!r) return {ErrorLine("Messages error: ", r.error())};
  return formatMessages(*r);
}

Lines Model::cmdGateStatus() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  auto r = api::GetGateStatus(api::Client::New(cfg.BaseURL()), p->id);
  if (!r) return {ErrorLine("Gates error: ", r.error())};
  return formatGateStatus(*r);
}

// With no arguments this shows gate status. The request id and gate type are passed to the API as
// typed and are not checked against the listed pending requests or types.
Lines Model::cmdGate(const std::vector<std::string>& args) {
  const auto* p = selected();
  if (!p) return {S().error.Render(kSelectFirst)};
  if (args.empty()) return cmdGateStatus();
  const std::string& w = args[0];
  api::Client c = api::Client::New(cfg.BaseURL());
  if (w == "approve") {
    if (args.size() < 2) return {S().error.Render("Usage: /gate approve <request-id>")};
    if (Status s = api::ResolveGate(c, args[1], true, ""); !s.ok()) return {ErrorLine("Error: ", s.error())};
    return {S().success.Render("✅ Gate " + args[1] + " approved")};
  }
  if (w == "reject") {
    if (args.size() < 2) return {S().error.Render("Usage: /gate reject <request-id> [feedback]")};
    // Feedback is the words after the request id and may be empty, in which case the reply ends
    // with "rejected: ".
    std::string feedback = JoinWords(args, 2);
    if (Status s = api::ResolveGate(c, args[1], false, feedback); !s.ok()) return {ErrorLine("Error: ", s.error())};
    return {S().error.Render("❌ Gate " + args[1] + " rejected: " + feedback)};
  }
  if (w == "enable" || w == "disable") {
    bool on = w == "enable";
    if (args.size() < 2) return {S().error.Render(on ? "Usage: /gate enable <gate-type>" : "Usage: /gate disable <gate-type>")};
    // Enable and disable are scoped to the selected project, unlike approve and reject, which send
    // only the request id.
    if (Status s = api::ConfigureGate(c, p->id, args[1], on, std::nullopt); !s.ok()) return {ErrorLine("Error: ", s.error())};
    return {on ? S().success.Render("✓ Gate '" + args[1] + "' enabled") : S().dim.Render("✓ Gate '" + args[1] + "' disabled")};
  }
  return {S().error.Render("Unknown gate command: " + w), S().dim.Render("  /gate [approve|reject|enable|disable] ...")};
}

}  // namespace qov::tui
