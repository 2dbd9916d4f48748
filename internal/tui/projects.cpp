/*
 * Implements the project and agent commands: listing, selecting, creating and deleting projects,
 * and listing, showing, adding, deleting and editing agents. The model caches projects and agents,
 * and selectedProj is an index into the projects cache, so each refresh of that list has to set it
 * again. Deletions, template picks and agent edits do not act at once. They set pendingCmd, and a
 * later answer reaches handleDeleteProject, handleDeleteAgent, handleAddTemplate or
 * handleEditStep, which finishes the work. Agent statuses are kept in agentStatuses by agent id
 * and follow the agents cache as agents are added or removed.
 */
#include <algorithm>
#include <set>

#include "internal/api/agents.h"
#include "internal/api/projects.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::tui {

namespace {

// A sixty-character horizontal rule, indented to match the table rows.
std::string rule60() {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "─";
  return "  " + S().rule.Render(r);
}

// True when s ends with suffix; a suffix longer than s never matches.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---- projects ---------------------------------------------------------------------------------------------------

Lines formatProjectList(const std::vector<models::Project>& projects) {
  // An empty list gets a hint line instead of an empty table.
  if (projects.empty()) return {S().dim.Render("  No projects yet. Use /new <name> [type] [framework] [path]")};
  Lines o{"", S().tableHeader.Render(go::Sprintf("  %-6s %-20s %-12s %s", "#", "Name", "Type", "Location")), rule60()};
  for (const auto& p : projects) {
    // Type column: "-" when there is no type, otherwise the type with "/framework" appended when
    // there is one, e.g. web/react.
    std::string type = p.project_type.empty() ? "-" : (p.framework.empty() ? p.project_type : p.project_type + "/" + p.framework);
    // Locations over 25 characters keep only their last 22 behind "...", so the shown text is
    // exactly 25 characters.
    std::string loc = p.location.empty() ? "-" : (p.location.size() > 25 ? "..." + p.location.substr(p.location.size() - 22) : p.location);
    o.push_back("  " + Cell(S().dim.Render(std::to_string(p.id)), 6) + " " + Cell(S().text.Render(Cut(p.name, 18, 15)), 20) +
                " " + Cell(Colored("#7C3AED", type), 12) + " " + S().dim.Render(loc));
  }
  o.push_back(rule60());
  o.push_back("");
  return o;
}

// Replaces the cached project list on success; on failure the cache and selection are left as they
// were.
Lines Model::cmdProjects() {
  auto r = api::ListProjects(client);
  if (!r) return {ErrorLine("Error: ", r.error())};
  projects = std::move(*r);
  return formatProjectList(projects);
}

// Looks the id up in the cache and refetches the list once, only if the id is missing, so a
// project created elsewhere can still be selected. On success the agent cache, statuses and
// current feed are dropped. The result carries two commands in one batch: loading the new
// project's agents and opening its websocket.
Output Model::cmdSelect(const std::vector<std::string>& args) {
  if (args.empty()) return Lines{S().error.Render("Usage: /select <project-id>")};
  auto id = ParseID(args[0]);
  if (!id) return Lines{S().error.Render("Invalid project ID")};
  // Returns the cache index, or -1 when the id is absent. It is called again after a refresh
  // because the list may have changed.
  auto find = [&]() -> int {
    for (size_t i = 0; i < projects.size(); ++i) {
      if (projects[i].id == *id) return static_cast<int>(i);
    }
    return -1;
  };
  int idx = find();
  if (idx < 0) {
    auto r = api::ListProjects(client);
    if (!r) return Lines{ErrorLine("Error: ", r.error())};
    projects = std::move(*r);
    idx = find();
    if (idx < 0) return Lines{S().error.Render(go::Sprintf("Project #%d not found", *id))};
  }
  // The selection is stored as an index into projects, not as an id.
  selectedProj = idx;
  agents.clear();
  agentStatuses.clear();
  closeFeed();
  const auto& p = projects[static_cast<size_t>(idx)];
  return Output(Lines{S().success.Render("Switched to " + p.name)},
                toolkit::Batch({loadAgents(client, p.id), connectWS(dial, cfg.WSURL(), p.id)}));
}

// Parses the optional words after the name by their shape. A word starting with / or ~ is the
// location, and the last such word wins. The first word in the types set becomes the type, and
// non-type words before it are dropped. The first later non-location word becomes the framework,
// and any words after that are ignored.
Lines Model::cmdNewProject(const std::vector<std::string>& args) {
  if (args.empty()) {
    return {S().error.Render("Usage: /new <name> [type] [framework] [location]"), S().dim.Render("  /new WeatherApp ios"),
            S().dim.Render("  /new Dashboard web react ~/Projects"), S().dim.Render("  /new APIServer backend fastapi"),
            S().dim.Render("  Types: ios, macos, web, backend, android, ml, document")};
  }
  static const std::set<std::string> types = {"ios", "macos", "web", "backend", "android", "ml", "document"};
  const std::string& name = args[0];
  std::string type, framework, location;
  bool frameworkTaken = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a[0] == '/' || a[0] == '~') {
      location = a;
    } else if (type.empty()) {
      if (types.count(a)) type = a;
    } else if (!frameworkTaken) {
      framework = a;
      frameworkTaken = true;
    }
  }
  // Appends the project name to the location unless it already ends with it, trimming trailing
  // slashes first; e.g. ~/Projects/ becomes ~/Projects/Dashboard, while ~/Projects/Dashboard stays
  // as it is.
  if (!location.empty() && !endsWith(location, "/" + name)) {
    while (!location.empty() && location.back() == '/') location.pop_back();
    location += "/" + name;
  }
  // The description is sent empty.
  auto r = api::CreateProject(client, name, "", location, type, framework);
  if (!r) return {ErrorLine("Error: ", r.error())};
  const auto& p = *r;
  // The new project joins the cache but is not selected.
  projects.push_back(p);
  Lines o{S().success.Render("Created project \"" + p.name + "\"" + go::Sprintf(" (ID: %d)", p.id))};
  if (!p.project_type.empty()) {
    o.push_back(S().dim.Render("  Type: " + (p.framework.empty() ? p.project_type : p.project_type + " / " + p.framework)));
  }
  if (!p.location.empty()) o.push_back(S().dim.Render("  Location: " + p.location));
  o.push_back(S().dim.Render(go::Sprintf("  Use /select %d to switch to it.", p.id)));
  return o;
}

// Only asks for confirmation. The id is encoded into pendingCmd, e.g. delete_project_7, and the
// deletion happens when the y/n answer arrives. An agent id must be in the agent cache before the
// prompt is shown; a project id is not checked here.
Lines Model::cmdDelete(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "project") {
    if (args.size() < 2) return {S().error.Render("Usage: /delete project <id>")};
    auto id = ParseID(args[1]);
    if (!id) return {S().error.Render("Invalid project ID")};
    pendingCmd = "delete_project_" + std::to_string(*id);
    return {S().error.Render(go::Sprintf("Delete project #%d? (y/n)", *id))};
  }
  if (args.empty()) return {S().error.Render("Usage: /delete <agent-id> or /delete project <id>")};
  auto id = ParseID(args[0]);
  if (!id) return {S().error.Render("Invalid agent ID")};
  auto it = std::find_if(agents.begin(), agents.end(), [&](const models::Agent& a) { return a.id == *id; });
  if (it == agents.end()) return {S().error.Render(go::Sprintf("Agent #%d not found", *id))};
  pendingCmd = "delete_agent_" + std::to_string(*id);
  return {S().error.Render("Delete agent \"" + it->name + "\"" + go::Sprintf(" (#%d)? (y/n)", *id))};
}

// Anything but y, in any case and with spaces trimmed, cancels. The id is read back from the part
// of the marker after its prefix.
Lines Model::handleDeleteProject(const std::string& marker, const std::string& line) {
  if (Lower(go::TrimSpace(line)) != "y") return {S().dim.Render("Cancelled.")};
  auto id = ParseID(marker.substr(std::string("delete_project_").size()));
  if (!id) return {S().dim.Render("Cancelled.")};
  if (Status s = api::DeleteProject(client, *id); !s.ok()) return {ErrorLine("Error: ", s.error())};
  // The deleted project's feed is closed, so that no later task goes to it.
  const auto* sel = selected();
  if (sel && sel->id == *id) closeFeed();
  auto r = api::ListProjects(client);
  // A failed refresh leaves an empty cache rather than the stale list.
  projects = r ? std::move(*r) : std::vector<models::Project>{};
  // The selection is cleared whichever project was deleted, since the old index could point at a
  // different project after the refresh.
  selectedProj = -1;
  return {S().success.Render("Project deleted.")};
}

// ---- agents -----------------------------------------------------------------------------------------------------

namespace {

// Icon and color for each status word; idle and any unlisted word share the last pair.
std::pair<std::string, std::string> statusLook(const std::string& word) {
  if (word == "busy") return {"◉", "#3B82F6"};
  if (word == "speaking") return {"●", "#00FF88"};
  if (word == "thinking") return {"◔", "#FFB800"};
  return {"○", "#888888"};
}

}  // namespace

// Rows are numbered by position, 1, 2, 3 and so on, and this number is not the agent id that
// /agent, /edit and /delete take. An agent with no status, or an empty one, shows as idle.
Lines formatAgentList(const std::vector<models::Agent>& agents, const std::map<int64_t, std::string>& statuses) {
  if (agents.empty()) return {S().dim.Render("  No agents. Use /add to add one.")};
  Lines o{"", S().tableHeader.Render(go::Sprintf("  %-4s %-3s %-18s %-22s %s", "#", "", "Name", "Model", "Status")), rule60()};
  int n = 0;
  for (const auto& a : agents) {
    auto it = statuses.find(a.id);
    std::string word = it == statuses.end() || it->second.empty() ? "idle" : it->second;
    auto [icon, color] = statusLook(word);
    // Model column: "-" when there is no provider, otherwise the provider with "/model" appended
    // when a model is set.
    std::string model = a.llm_provider.empty() ? "-" : (a.llm_model.empty() ? a.llm_provider : a.llm_provider + "/" + a.llm_model);
    o.push_back("  " + Cell(S().dim.Render(std::to_string(++n)), 4) + " " + a.RoleEmoji() + " " +
                Cell(S().text.Render(Cut(a.name, 16, 13)), 18) + " " + Cell(S().dim.Render(Cut(model, 20, 17)), 22) + " " +
                Colored(color, icon) + " " + Colored(color, word));
  }
  o.push_back(rule60());
  o.push_back("");
  return o;
}

// Fetches agents only when the cache is empty. try_emplace gives idle to new ids without
// overwriting statuses that events have already set.
Lines Model::cmdAgents() {
  const auto* p = selected();
  if (!p) return {S().error.Render(kNoProject)};
  if (agents.empty()) {
    auto r = api::ListAgents(client, p->id);
    if (!r) return {ErrorLine("Error: ", r.error())};
    agents = std::move(*r);
    for (const auto& a : agents) agentStatuses.try_emplace(a.id, "idle");
  }
  return formatAgentList(sortedAgents(), agentStatuses);
}

namespace {

// Skill ids not found in the given skills list print as unknown. Callers pass an empty list when
// the skills fetch fails, so every skill then shows as unknown.
Lines formatAgentDetail(const std::vector<models::Skill>& skills, const models::Agent& a) {
  Lines o{"", S().section.Render(go::Sprintf("AGENT #%d", a.id)), ""};
  auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  o.push_back(formatField("Name", a.name));
  o.push_back(formatField("Role", a.role));
  o.push_back(formatField("Provider", orDash(a.llm_provider)));
  o.push_back(formatField("Model", orDash(a.llm_model)));
  o.push_back(formatField("Color", orDash(a.color)));
  if (!a.skill_ids.empty()) {
    o.push_back("");
    o.push_back(S().section.Render("Skills"));
    for (int64_t id : a.skill_ids) {
      auto it = std::find_if(skills.begin(), skills.end(), [&](const models::Skill& s) { return s.id == id; });
      if (it != skills.end()) {
        o.push_back(go::Sprintf("  [%d] ", id) + S().text.Render(it->name) + "  " + S().dim.Render(Cut(it->description, 50, 47)));
      } else {
        o.push_back(go::Sprintf("  [%d] unknown", id));
      }
    }
  }
  if (!a.system_prompt.empty()) {
    o.push_back("");
    o.push_back(S().section.Render("System Prompt"));
    o.push_back("  " + S().dim.Render(Cut(a.system_prompt, 120, 117)));
  }
  return o;
}

Lines formatTemplateList(const std::vector<models::AgentTemplate>& templates) {
  if (templates.empty()) return {S().dim.Render("  No templates available.")};
  Lines o{"", S().section.Render("TEMPLATES") + S().dim.Render("  (enter number to add)"), ""};
  int n = 0;
  for (const auto& t : templates) {
    std::string role = t.role + (t.llm_provider.empty() ? "" : "  " + t.llm_provider);
    o.push_back(go::Sprintf("  %-4d ", ++n) + Cell(S().text.Render(t.name), 20) + " " + S().dim.Render(role));
  }
  return o;
}

// Current skills are listed in the order of the skills list, so an assigned id that the list lacks
// is not shown; every skill not assigned appears under Available.
Lines formatSkillPicker(const std::vector<int64_t>& current, const std::vector<models::Skill>& skills) {
  Lines o{"", S().section.Render("SKILLS")};
  auto has = [&](int64_t id) { return std::find(current.begin(), current.end(), id) != current.end(); };
  if (!current.empty()) {
    o.push_back(S().dim.Render("  Current:"));
    for (const auto& s : skills) {
      if (has(s.id)) o.push_back(go::Sprintf("    + [%d] ", s.id) + S().text.Render(s.name));
    }
  } else {
    o.push_back(S().dim.Render("  No skills assigned."));
  }
  std::vector<const models::Skill*> avail;
  for (const auto& s : skills) {
    if (!has(s.id)) avail.push_back(&s);
  }
  if (!avail.empty()) {
    o.push_back("");
    o.push_back(S().dim.Render("  Available:"));
    for (const auto* s : avail) {
      o.push_back(go::Sprintf("    [%d] ", s->id) + Cell(S().text.Render(s->name), 20) + " " +
                  S().dim.Render(Cut(s->description, 40, 37)));
    }
  }
  o.push_back("");
  return o;
}

}  // namespace

namespace {

// The agent of the id argument, or the line that says why there is none.
const models::Agent* agentArg(const std::vector<models::Agent>& agents, const std::vector<std::string>& args,
                              const std::string& usage, std::string& why) {
  if (args.empty()) {
    why = S().error.Render(usage);
    return nullptr;
  }
  auto id = ParseID(args[0]);
  if (!id) {
    why = S().error.Render("Invalid agent ID");
    return nullptr;
  }
  // Only the cached agents are searched, so an agent not yet loaded reports not found; why is
  // written only when the result is null.
  for (const auto& a : agents) {
    if (a.id == *id) return &a;
  }
  why = S().error.Render(go::Sprintf("Agent #%d not found", *id));
  return nullptr;
}

}  // namespace

Lines Model::cmdAgentDetail(const std::vector<std::string>& args) {
  std::string why;
  const auto* a = agentArg(agents, args, "Usage: /agent <agent-id>", why);
  if (!a) return {why};
  // A failed skills fetch still shows the detail, with an empty skills list.
  auto skills = api::ListSkills(client, "");
  return formatAgentDetail(skills ? *skills : std::vector<models::Skill>{}, *a);
}

// The fetched templates are kept so that the number entered next indexes into this same list.
Lines Model::cmdAdd() {
  if (!selected()) return {S().error.Render(kNoProject)};
  auto r = api::ListTemplates(client);
  if (!r) return {ErrorLine("Error: ", r.error())};
  templates = std::move(*r);
  pendingCmd = "add_select_template";
  Lines o = formatTemplateList(templates);
  o.push_back("");
  o.push_back(S().prompt.Render("Enter template number: "));
  return o;
}

Lines Model::handleAddTemplate(const std::string& line) {
  auto n = ParseID(go::TrimSpace(line));
  // The number is 1-based against the cached templates; with 3 templates, 0 and 4 are refused and
  // 3 picks the last.
  if (!n || *n < 1 || *n > static_cast<int64_t>(templates.size())) return {S().error.Render("Invalid template number.")};
  const auto* p = selected();
  if (!p) return {S().error.Render(kNoProject)};
  auto r = api::CreateAgent(client, p->id, templates[static_cast<size_t>(*n - 1)].id, "");
  if (!r) return {ErrorLine("Error: ", r.error())};
  // The new agent is added to the cache and marked idle, so it shows in /agents without a refetch.
  agents.push_back(*r);
  agentStatuses[r->id] = "idle";
  return {S().success.Render("Added agent \"" + r->name + "\"" + go::Sprintf(" (#%d)", r->id))};
}

Lines Model::handleDeleteAgent(const std::string& marker, const std::string& line) {
  if (Lower(go::TrimSpace(line)) != "y") return {S().dim.Render("Cancelled.")};
  auto id = ParseID(marker.substr(std::string("delete_agent_").size()));
  if (!id) return {S().dim.Render("Cancelled.")};
  // The cache and status entries are removed only after the server confirms the deletion.
  if (Status s = api::DeleteAgent(client, *id); !s.ok()) return {ErrorLine("Error: ", s.error())};
  auto it = std::find_if(agents.begin(), agents.end(), [&](const models::Agent& a) { return a.id == *id; });
  if (it != agents.end()) agents.erase(it);
  agentStatuses.erase(*id);
  return {S().success.Render("Agent deleted.")};
}

// Starts the edit dialog. editAgent holds a snapshot of the agent and editValues starts from its
// current fields, so any step answered with enter keeps the old value. The steps run name,
// description, system prompt, provider, model, then skills, and handleEditStep advances each one.
Lines Model::cmdEdit(const std::vector<std::string>& args) {
  std::string why;
  const auto* a = agentArg(agents, args, "Usage: /edit <agent-id>", why);
  if (!a) return {why};
  auto skills = api::ListSkills(client, "");
  editAgent = *a;
  editStep = "name";
  editValues = {{"name", a->name},
                {"description", a->description},
                {"system_prompt", a->system_prompt},
                {"provider", a->llm_provider},
                {"model", a->llm_model}};
  pendingCmd = "edit_name";
  Lines o = formatAgentDetail(skills ? *skills : std::vector<models::Skill>{}, *a);
  o.push_back("");
  o.push_back(S().rule.Render("── Edit ──────────────────────────────"));
  o.push_back(S().dim.Render("  Press enter to keep current value."));
  o.push_back("");
  o.push_back(S().dim.Render("  Current name: " + a->name));
  o.push_back(S().prompt.Render("New name: "));
  return o;
}

// Handles one answer of the edit dialog; without a snapshot it clears pendingCmd and shows
// nothing.
Lines Model::handleEditStep(const std::string& raw) {
  if (!editAgent) {
    pendingCmd.clear();
    return {};
  }
  // This is a copy because endDialog resets editAgent while the snapshot is still needed for the
  // update call.
  const models::Agent a = *editAgent;
  const std::string value = go::TrimSpace(raw);
  auto endDialog = [&] {
    editAgent.reset();
    editStep.clear();
    pendingCmd.clear();
  };
  auto orEmpty = [](const std::string& s) { return s.empty() ? std::string("(empty)") : s; };
  auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  const std::string step = editStep;
  // A non-empty answer overwrites the stored value for this step, and an empty one keeps it; the
  // skills answer is parsed below instead.
  if (step != "skills" && !value.empty()) editValues[step] = value;
  if (step == "name") {
    editStep = "description";
    pendingCmd = "edit_description";
    return {S().dim.Render("  Current description: " + orEmpty(a.description)), S().prompt.Render("New description: ")};
  }
  if (step == "description") {
    editStep = "system_prompt";
    pendingCmd = "edit_system_prompt";
    return {S().dim.Render("  Current system prompt: " + orEmpty(Cut(a.system_prompt, 80, 77))),
            S().prompt.Render("New system prompt: ")};
  }
  if (step == "system_prompt") {
    editStep = "provider";
    pendingCmd = "edit_provider";
    return {S().dim.Render("  Current provider: " + orDash(a.llm_provider) + "  (options: ollama, openai, claude)"),
            S().prompt.Render("New provider: ")};
  }
  if (step == "provider") {
    editStep = "model";
    pendingCmd = "edit_model";
    return {S().dim.Render("  Current model: " + orDash(a.llm_model)), S().prompt.Render("New model: ")};
  }
  if (step == "model") {
    editStep = "skills";
    pendingCmd = "edit_skills";
    auto skills = api::ListSkills(client, "");
    Lines o = formatSkillPicker(a.skill_ids, skills ? *skills : std::vector<models::Skill>{});
    o.push_back(S().prompt.Render("Skills (+ID to add, -ID to remove, enter to skip): "));
    return o;
  }
  // The skills step ends the dialog.
  std::vector<int64_t> ids = a.skill_ids;
  std::string tok;
  std::vector<std::string> toks;
  for (char c : value + " ") {
    if (c == ' ' || c == '\t') {
      if (!tok.empty()) toks.push_back(tok);
      tok.clear();
    } else {
      tok += c;
    }
  }
  // Each token is +ID or -ID; tokens without a sign, with a doubled sign or with a non-numeric id
  // are skipped. Tokens apply in order, so "+3 -3" leaves the list unchanged, and adding an id
  // already present does nothing.
  for (const auto& t : toks) {
    if (t.size() < 2 || (t[0] != '+' && t[0] != '-')) continue;
    auto n = ParseID(t.substr(1));
    if (!n || t[1] == '+' || t[1] == '-') continue;
    auto it = std::find(ids.begin(), ids.end(), *n);
    if (t[0] == '+') {
      if (it == ids.end()) ids.push_back(*n);
    } else if (it != ids.end()) {
      ids.erase(it);
    }
  }
  Json body = Json::object();
  // Only fields whose final value differs from the snapshot enter the request body.
  auto diff = [&](const char* key, const std::string& field, const std::string& current) {
    if (editValues[field] != current) body[key] = editValues[field];
  };
  diff("name", "name", a.name);
  diff("description", "description", a.description);
  diff("system_prompt", "system_prompt", a.system_prompt);
  diff("llm_provider", "provider", a.llm_provider);
  diff("llm_model", "model", a.llm_model);
  if (ids != a.skill_ids) body["skill_ids"] = ids;
  // The dialog ends before the request, so a failed update also leaves no dialog open.
  endDialog();
  // When nothing changed, no request is made.
  if (body.empty()) return {S().dim.Render("No changes.")};
  auto r = api::UpdateAgent(client, a.id, body);
  if (!r) return {ErrorLine("Error: ", r.error())};
  // The cached agent is replaced with the version the server returned.
  for (auto& ag : agents) {
    if (ag.id == r->id) {
      ag = *r;
      break;
    }
  }
  return {S().success.Render("Agent \"" + r->name + "\" updated.")};
}

}  // namespace qov::tui
