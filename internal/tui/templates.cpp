/*
 * Implements the /templates and /template commands of the dashboard model. Each command fetches
 * team templates through the api layer with the model's client and turns the result, or its error,
 * into Lines for the view. The list groups templates under category headings in kCategories order,
 * and the detail view shows the fields and the members' workflow. "use" applies a template to the
 * selected project and adds the created agents to the model's agents and agentStatuses.
 */
#include "internal/api/agents.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "lib/go/fmt.h"

namespace qov::tui {

namespace {

// This order sets the order of the groups in the list, and a template whose category is not one of
// these six keys is not listed.
const std::pair<const char*, const char*> kCategories[] = {{"mobile", "MOBILE"}, {"web", "WEB"},
                                                           {"ml", "ML / AI"},    {"cloud", "CLOUD"},
                                                           {"marketing", "MARKETING"}, {"general", "GENERAL"}};

std::string categoryColor(const std::string& category) {
  auto it = CategoryColors().find(category);
  // Unknown categories fall back to the same value as the "general" entry.
  return it == CategoryColors().end() ? "#888888" : it->second;
}

Lines formatTeamTemplateList(const std::vector<models::TeamTemplate>& list) {
  if (list.empty()) return {S().dim.Render("  No team templates available.")};
  Lines o{"", S().section.Render("TEAM TEMPLATES")};
  // The templates are scanned once per category, so the output follows kCategories rather than the
  // order of list. A heading is written only before a category's first match, so an empty category
  // leaves no heading.
  for (const auto& [cat, heading] : kCategories) {
    bool any = false;
    for (const auto& t : list) {
      if (t.category != cat) continue;
      if (!any) {
        o.push_back("");
        o.push_back("  " + Colored(categoryColor(cat), heading, true));
        any = true;
      }
      // The id is left-aligned in four columns and the name is padded to 24 visible columns, so
      // the rows line up under one another.
      o.push_back(go::Sprintf("    %-4d ", t.id) + Cell(S().text.Render(t.name), 24) + " " +
                  Colored("#888888", "[" + t.size + "]") + "  " +
                  S().dim.Render(go::Sprintf("%d agents", static_cast<int>(t.members.size()))));
    }
  }
  o.push_back("");
  o.push_back(S().dim.Render("  Use /template <id> for details, /template use <id> to apply."));
  return o;
}

Lines formatTeamTemplateDetail(const models::TeamTemplate& t) {
  Lines o{"", S().section.Render(go::Sprintf("TEMPLATE #%d", t.id)), ""};
  o.push_back(formatField("Name", t.name));
  // This uses formatField's label layout but puts the value in the category's colour instead of
  // the text style, so it is built by hand.
  o.push_back("  " + Cell(Colored("#7C3AED", "Category:", true), 12) + " " + Colored(categoryColor(t.category), t.category));
  o.push_back(formatField("Size", t.size));
  o.push_back("");
  o.push_back("  " + S().dim.Render(t.description));
  o.push_back("");
  o.push_back(S().section.Render("WORKFLOW"));
  for (const auto& m : t.members) {
    // Members with dependencies get a branch mark, and members without any stand flush in the
    // workflow.
    std::string line = m.depends_on.empty() ? "  " : "  +- ";
    line += models::RoleEmoji(m.role) + " " + S().text.Render(m.role);
    if (!m.provides.empty()) line += S().dim.Render(" -> " + m.provides);
    o.push_back(line);
  }
  o.push_back("");
  o.push_back(S().dim.Render(go::Sprintf("  Use /template use %d to apply to current project.", t.id)));
  return o;
}

}  // namespace

Lines Model::cmdTemplates() {
  auto r = api::ListTeamTemplates(client);
  if (!r) return {ErrorLine("Error: ", r.error())};
  return formatTeamTemplateList(*r);
}

Lines Model::cmdTemplate(const std::vector<std::string>& args) {
  if (args.empty()) return {S().error.Render("Usage: /template <id> or /template use <id>")};
  // Any first argument other than "use" is taken as an id to show, so "/template 5" shows template
  // 5 and "/template use 5" applies it.
  if (args[0] != "use") {
    auto id = ParseID(args[0]);
    if (!id) return {S().error.Render("Invalid template ID")};
    auto r = api::GetTeamTemplate(client, *id);
    if (!r) return {ErrorLine("Error: ", r.error())};
    return formatTeamTemplateDetail(*r);
  }
  if (args.size() < 2) return {S().error.Render("Usage: /template use <id>")};
  auto id = ParseID(args[1]);
  if (!id) return {S().error.Render("Invalid template ID")};
  // The project check comes after the id check, so a bad id is reported even when no project is
  // selected.
  const auto* p = selected();
  if (!p) return {S().error.Render(kNoProject)};
  auto r = api::ApplyTeamTemplate(client, *id, p->id);
  if (!r) return {ErrorLine("Error: ", r.error())};
  Lines o{S().success.Render(go::Sprintf("Applied template → %d agents created (team #%d)",
                                         static_cast<int>(r->agents.size()), r->team_id))};
  // Besides its line in the reply, each created agent is appended to the model's agents and starts
  // as "idle" in agentStatuses.
  for (const auto& a : r->agents) {
    agents.push_back(a);
    agentStatuses[a.id] = "idle";
    o.push_back("  " + a.RoleEmoji() + " " + S().text.Render(a.name) + " " + S().dim.Render("(" + a.role + ")"));
  }
  return o;
}

}  // namespace qov::tui
