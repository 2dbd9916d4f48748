// `qov agents`: the agents of a project (list, show, add, edit, delete), the agent templates, and the models a
// provider offers. `add` and `edit` end with the model-role check.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/thin.h"
#include "internal/api/agents.h"
#include "internal/api/operation.h"
#include "internal/config/config.h"
#include "internal/models/models.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/strconv.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::cmd {

namespace {

// Long help of the parent command; the long help texts below are attached to their subcommands in
// addAgentsCommands.
constexpr const char* kAgentsLong =
    "Agents are the specialised members of a project's team (a developer, a designer, a QA tester) that work\n"
    "together on tasks. Each has a role, a model provider and model, and optional skills. Agents are created from\n"
    "templates and can be changed afterwards.\n"
    "\n"
    "Subcommands:\n"
    "  list       List the agents of a project\n"
    "  show       Show an agent's details\n"
    "  add        Add an agent from a template\n"
    "  edit       Change an agent's name, model or skills\n"
    "  delete     Delete an agent\n"
    "  templates  List the agent templates\n"
    "\n"
    "Examples:\n"
    "  qov agents list --project 1\n"
    "  qov agents show 4 --project 1\n"
    "  qov agents add --project 1 --template \"QA Tester\"\n"
    "  qov agents edit 4 --model gpt-4o --provider openai\n"
    "  qov agents delete 4";

constexpr const char* kListLong =
    "List the agents of a project with each one's ID, name, role, execution order and model.\n"
    "The --project flag is required.\n"
    "\n"
    "Examples:\n"
    "  qov agents list --project 1\n"
    "  qov agents list --project 2";

constexpr const char* kShowLong =
    "Show an agent's name, role, provider and model, skills and system prompt.\n"
    "\n"
    "Example:\n"
    "  qov agents show 4 --project 1";

constexpr const char* kAddLong =
    "Add an agent to a project from a template. Pick the template with --template, or choose it from a list when\n"
    "the flag is left out. The model and provider may be set at once. See the templates with: qov agents templates\n"
    "\n"
    "Examples:\n"
    "  qov agents add --project 1 --template \"QA Tester\"\n"
    "  qov agents add --project 1 --template Designer --name \"Ada\"\n"
    "  qov agents add --project 1 --template \"Backend Developer\" --provider openai --model gpt-4o";

constexpr const char* kTemplatesLong =
    "Templates define an agent's role, default provider, system prompt and skills. Use a template's name with\n"
    "qov agents add --template.\n"
    "\n"
    "Example:\n"
    "  qov agents templates";

constexpr const char* kEditLong =
    "Change an agent's name, model and provider, and skills, together or one at a time. --project is needed to\n"
    "change skills.\n"
    "\n"
    "Examples:\n"
    "  qov agents edit 4 --name \"Ada\"\n"
    "  qov agents edit 4 --model gpt-4o --provider openai\n"
    "  qov agents edit 4 --model llama3 --provider ollama\n"
    "  qov agents edit 4 --project 1 --add-skill 3\n"
    "  qov agents edit 4 --project 1 --remove-skill 3";

constexpr const char* kModelsLong =
    "Ask the provider's model listing through the Qov server and print the chat-capable models, for --model of\n"
    "qov agents add and qov agents edit.\n"
    "\n"
    "Examples:\n"
    "  qov agents models openai\n"
    "  qov agents models claude\n"
    "  qov agents models ollama";

// ANSI escapes for yellow text and reset; only printTierHint uses them.
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kReset = "\x1b[0m";

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

// A missing --project and --project 0 both read as 0, so both are refused.
Result<int64_t> requireProject(thin::Input& in) {
  const int64_t project = in.number64("project");
  if (project == 0) return in.refuse("--project is required");
  return project;
}

// The model-role check: a hint in yellow when the server says the model's tier is below the role's. Any failure
// is silent.
void printTierHint(const api::Client& c, const std::string& model, const std::string& role) {
  // With no model or no role there is nothing to check, so no request is sent; an agent still on
  // its provider's default model gets no hint.
  if (model.empty() || role.empty()) return;
  auto check = api::Send(c,
                         api::Request::Get("/hardware/model-role-check?model=" + api::QueryEscape(model) +
                                           "&role=" + api::QueryEscape(role)),
                         api::AnyValue());
  // A failed request or a non-object answer ends the check without output.
  if (!check || !check->is_object()) return;
  const Json& ok = (*check)["tier_ok"];
  // Only an explicit false prints the hint; a missing or non-boolean tier_ok counts as fine.
  if (!ok.is_boolean() || ok.get<bool>()) return;
  // Reads a string field of the answer, giving an empty string when the key is missing or not a
  // string.
  auto text = [&](const char* key) {
    auto it = check->find(key);
    return it != check->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  go::Printf("  %s\u26a0 %s%s\n", std::string(kYellow), text("tier_message"), std::string(kReset));
  // The suggestion line appears only when the server names a model to move up to.
  if (!text("tier_upgrade_to").empty()) {
    go::Printf("  %s  \u2192 suggested: %s (pipeline will auto-upgrade at dispatch)%s\n", std::string(kYellow),
               text("tier_upgrade_to"), std::string(kReset));
  }
}

// The stable sort orders by RolePriority and keeps the server's order among agents of equal
// priority. ORDER is the 1-based position after sorting, not a stored field. MODEL falls back to
// the provider when no model is set.
void printAgents(thin::Input&, const std::vector<models::Agent>& list) {
  if (list.empty()) {
    go::Printf("No agents found in this project.\n");
    return;
  }
  std::vector<models::Agent> agents = list;
  std::stable_sort(agents.begin(), agents.end(), [](const models::Agent& a, const models::Agent& b) {
    return a.RolePriority() < b.RolePriority();
  });
  go::Printf("%-6s  %-20s  %-14s  %-6s  %s\n", "ID", "NAME", "ROLE", "ORDER", "MODEL");
  go::Printf("------  --------------------  --------------  ------  -----\n");
  int64_t order = 0;
  for (const auto& a : agents) {
    go::Printf("%-6d  %-20s  %-14s  %-6s  %s\n", a.id, a.name, a.role, go::Sprintf("#%d", ++order),
               a.llm_model.empty() ? a.llm_provider : a.llm_model);
  }
}

// Checks the ID argument before --project, then fetches the project's full agent list and scans
// it. With duplicate IDs the last match wins.
Status showAgent(thin::Input& in) {
  auto id = in.whole_id(0, "invalid agent ID: %s");
  if (!id) return id.error();
  auto project = requireProject(in);
  if (!project) return project.error();
  auto c = in.client();
  if (!c) return c.error();
  auto agents = api::ListAgents(*c, *project);
  if (!agents) return in.failed(agents.error());
  const models::Agent* agent = nullptr;
  for (const auto& a : *agents) {
    if (a.id == *id) agent = &a;
  }
  if (agent == nullptr) return Error(go::Sprintf("agent %d not found in project %d", *id, *project));
  go::Printf("ID:          %d\n", agent->id);
  go::Printf("Name:        %s\n", agent->name);
  go::Printf("Role:        %s\n", agent->role);
  go::Printf("Provider:    %s\n", orDash(agent->llm_provider));
  go::Printf("Model:       %s\n", orDash(agent->llm_model));
  go::Printf("Color:       %s\n", orDash(agent->color));
  if (!agent->skill_ids.empty()) {
    // A failed skill listing doesn't fail the command; every skill is then shown as "unknown".
    auto skills = api::ListSkills(*c, "");
    go::Printf("Skills:\n");
    for (int64_t sid : agent->skill_ids) {
      std::string name = "unknown";
      if (skills) {
        for (const auto& s : *skills) {
          if (s.id == sid) name = s.name;
        }
      }
      go::Printf("  - [%d] %s\n", sid, name);
    }
  }
  if (!agent->system_prompt.empty()) go::Printf("System Prompt:\n  %s\n", agent->system_prompt);
  return {};
}

// One number from standard input by the leading-number scan, blanks and line ends before it skipped.
Result<int64_t> readNumber() {
  // Reads up to the first blank, which is consumed, so later input stays on stdin. End of input
  // before any token gives the error "EOF".
  int ch = std::getchar();
  while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = std::getchar();
  if (ch == EOF) return Error("EOF");
  std::string token;
  while (ch != EOF && ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
    token += static_cast<char>(ch);
    ch = std::getchar();
  }
  // A token with no leading number fails as "expected integer".
  auto n = go::LeadingInt(token);
  if (!n) return Error("expected integer");
  return *n;
}

// With --template, the first template whose name matches exactly, case included, is taken; 0
// stands for "not found". Without it, the templates are listed and an ID is read from stdin. The
// typed number is not checked against the list here.
Status addAgent(thin::Input& in) {
  auto project = requireProject(in);
  if (!project) return project.error();
  auto c = in.client();
  if (!c) return c.error();
  auto templates = api::ListTemplates(*c);
  if (!templates) return Error::wrap("failed to load templates: %w", templates.error());
  int64_t template_id = 0;
  const std::string wanted = in.text("template");
  if (!wanted.empty()) {
    for (const auto& t : *templates) {
      if (t.name == wanted) {
        template_id = t.id;
        break;
      }
    }
    if (template_id == 0) return Error(go::Sprintf("template %q not found", wanted));
  } else {
    go::Printf("Available templates:\n");
    for (const auto& t : *templates) go::Printf("  %-4d  %-20s  %s\n", t.id, t.name, t.role);
    go::Printf("\nTemplate ID: ");
    // Flushes so the prompt shows before the read blocks.
    std::fflush(stdout);
    auto n = readNumber();
    if (!n) return n.error();
    template_id = *n;
  }
  auto agent = api::CreateAgent(*c, *project, template_id, in.text("name"));
  if (!agent) return Error::wrap("failed to create agent: %w", agent.error());
  go::Printf("Agent created: [%d] %s (%s)\n", agent->id, agent->name, agent->role);
  // When neither --model nor --provider is given, the template's model (or else its provider) is
  // printed with a tip, and no tier check runs.
  if (in.text("model").empty() && in.text("provider").empty()) {
    const std::string model = agent->llm_model.empty() ? agent->llm_provider : agent->llm_model;
    if (!model.empty()) go::Printf("  Model: %s\n", model);
    go::Printf("  Tip: use 'qov agents edit %d --model <model> --provider <provider>' to change the model\n", agent->id);
    return {};
  }
  // Builds the update body from the provider and model flags, under the server's field names.
  Json fields = in.nonempty_fields({{"provider", "llm_provider"}, {"model", "llm_model"}});
  auto updated = api::UpdateAgent(*c, agent->id, fields);
  // The agent already exists when this update fails, and the error says so.
  if (!updated) return Error::wrap("agent created but failed to set model: %w", updated.error());
  go::Printf("  Model set: %s/%s\n", orDash(updated->llm_provider), orDash(updated->llm_model));
  // The check uses the role and model from the update's answer.
  printTierHint(*c, updated->llm_model, updated->role);
  return {};
}

// --project is needed only when a skill changes; name, model and provider updates go straight to
// the agent's ID.
Status editAgent(thin::Input& in) {
  auto id = in.whole_id(0, "invalid agent ID: %s");
  if (!id) return id.error();
  auto c = in.client();
  if (!c) return c.error();
  Json body = in.nonempty_fields({{"name", "name"}, {"provider", "llm_provider"}, {"model", "llm_model"}});
  // Only values above zero act, so 0 (not given) and negative IDs both mean no skill change.
  const int64_t add = in.number64("add-skill"), remove = in.number64("remove-skill");
  if (add > 0 || remove > 0) {
    const int64_t project = in.number64("project");
    if (project == 0) return in.refuse("--project is required when modifying skills");
    // The raw list: an agent whose answer has no skill list keeps none unless one is added.
    auto agents = api::Send(*c, api::Request::Get(api::PathOf("/projects/{}/agents", project)), api::AnyValue());
    if (!agents) return Error::wrap("failed to list agents: %w", agents.error());
    // Matches the JSON id against the parsed ID; an answer that isn't an array leaves agent null
    // and gives "not found".
    const Json* agent = nullptr;
    if (agents->is_array()) {
      for (const auto& a : *agents) {
        if (a.is_object() && a.contains("id") && a["id"] == *id) agent = &a;
      }
    }
    if (agent == nullptr) return Error(go::Sprintf("agent %d not found in project %d", *id, project));
    // The agent's current skill list, or null when the answer has no skill_ids.
    const Json current = agent->contains("skill_ids") ? (*agent)["skill_ids"] : Json();
    Json skills = current.is_array() ? current : Json::array();
    // The add doesn't check for duplicates, and the remove drops every copy. With [3, 5] and
    // --add-skill 5 --remove-skill 3 the list becomes [3, 5, 5] and then [5, 5].
    if (add > 0) skills.push_back(add);
    if (remove > 0) {
      Json kept = Json::array();
      for (const auto& s : skills) {
        if (s != remove) kept.push_back(s);
      }
      skills = kept;
    }
    // A remove on an agent with no skill list, and no add, sends skill_ids as null rather than an
    // empty list.
    body["skill_ids"] = (!current.is_array() && add <= 0) ? Json() : skills;
  }
  // Any skill flag has already set skill_ids, so the refusal only comes when no field at all was
  // given.
  if (body.empty()) {
    return in.refuse("no changes specified (use --model, --provider, --name, --add-skill, --remove-skill)");
  }
  auto agent = api::UpdateAgent(*c, *id, body);
  if (!agent) return Error::wrap("failed to update agent: %w", agent.error());
  go::Printf("Agent updated: [%d] %s \u2014 %s/%s\n", agent->id, agent->name, orDash(agent->llm_provider),
             orDash(agent->llm_model));
  printTierHint(*c, agent->llm_model, agent->role);
  return {};
}

// The models answer: the model names, plus an error text that the server may fill in alongside
// them.
struct ProviderModels {
  std::vector<std::string> models;
  std::string error;
};
const go::json::Record<ProviderModels> kProviderModels("cmd.providerModels",
                                                       {go::json::Field("models", &ProviderModels::models),
                                                        go::json::Field("error", &ProviderModels::error)});

// Trims and lowercases the provider, so " Claude " works, and maps claude and anthropic to the
// same path. It builds its own client from the loaded config's base URL.
Status providerModels(thin::Input& in) {
  const std::string provider = py::lower(go::TrimSpace(in.arg(0)));
  auto cfg = config::Load();
  if (!cfg) return Error::wrap("failed to load config: %w", cfg.error());
  std::string path;
  if (provider == "claude" || provider == "anthropic") {
    path = "/config/claude/models";
  } else if (provider == "openai") {
    path = "/config/openai/models";
  } else if (provider == "ollama") {
    path = "/ollama/models";
  } else {
    return Error(go::Sprintf("unknown provider %q (use openai, claude, or ollama)", provider));
  }
  auto answer = api::Send(api::Client::New(cfg->BaseURL()), api::Request::Get(path), api::Into(kProviderModels));
  if (!answer) return Error::wrap("failed to fetch models: %w", answer.error());
  // A server-side error is only a warning; any models in the same answer are still printed.
  if (!answer->error.empty()) go::Fprintf(stderr, "Warning: %s\n", answer->error);
  // An empty list is not an error; the command prints advice and succeeds.
  if (answer->models.empty()) {
    go::Printf("No models returned. Check that the provider key is set in Qov config.\n");
    return {};
  }
  go::Printf("Available %s models (%d):\n", provider, static_cast<int64_t>(answer->models.size()));
  for (const auto& m : answer->models) go::Printf("  %s\n", m);
  return {};
}

}  // namespace

// --project is a persistent flag, so each subcommand accepts it. In each row, an error returned by
// call is wrapped with fails, and print runs only after call succeeds.
void addAgentsCommands(Command& root) {
  Command& agents = root.add({.use = "agents", .short_help = "Manage agents within a project", .long_help = kAgentsLong});
  agents.add_persistent_flag(flags::Int64("project", "Project ID"));
  thin::add(agents,
            {
                thin::Row<std::vector<models::Agent>>{
                    .use = "list",
                    .short_help = "List agents in a project",
                    .long_help = kListLong,
                    .call = [](thin::Input& in) -> Result<std::vector<models::Agent>> {
                      auto project = requireProject(in);
                      if (!project) return project.error();
                      return in.call(api::ListAgents, *project);
                    },
                    .fails = "failed to list agents: %w",
                    .print = printAgents,
                },
                thin::Row<void>{
                    .use = "show <id>",
                    .short_help = "Show full details of an agent",
                    .long_help = kShowLong,
                    .args = ExactArgs(1),
                    .call = showAgent,
                    .fails = "failed to list agents: %w",
                },
                thin::Row<void>{
                    .use = "add",
                    .short_help = "Add an agent to a project from a template",
                    .long_help = kAddLong,
                    .flags = {flags::String("template", "Template name"), flags::String("name", "Custom agent name"),
                              flags::String("model", "LLM model name (e.g. gpt-4o, llama3, claude-sonnet-4-20250514)"),
                              flags::String("provider", "LLM provider (ollama, openai, claude)")},
                    .call = addAgent,
                },
                thin::Row<void>{
                    .use = "delete <id>",
                    .short_help = "Delete an agent",
                    .long_help = "Permanently delete an agent from the project.\n\nExample:\n  qov agents delete 4",
                    .args = ExactArgs(1),
                    .call = [](thin::Input& in) -> Status {
                      // Checks the ID before the delete request.
                      auto id = in.whole_id(0, "invalid agent ID: %s");
                      if (!id) return id.error();
                      return in.call(api::DeleteAgent, *id);
                    },
                    .fails = "failed to delete agent: %w",
                    .print = [](thin::Input& in) { go::Printf("Agent %d deleted.\n", in.id()); },
                },
                thin::Row<std::vector<models::AgentTemplate>>{
                    .use = "templates",
                    .short_help = "List available agent templates",
                    .long_help = kTemplatesLong,
                    .call = [](thin::Input& in) { return in.call(api::ListTemplates); },
                    .fails = "failed to list templates: %w",
                    .print =
                        [](thin::Input&, const std::vector<models::AgentTemplate>& list) {
                          // Templates appear in the server's order, with a dash for a template
                          // without a provider.
                          go::Printf("%-6s  %-20s  %-14s  %s\n", "ID", "NAME", "ROLE", "PROVIDER");
                          go::Printf("------  --------------------  --------------  --------\n");
                          for (const auto& t : list) {
                            go::Printf("%-6d  %-20s  %-14s  %s\n", t.id, t.name, t.role, orDash(t.llm_provider));
                          }
                        },
                },
                thin::Row<void>{
                    .use = "edit <id>",
                    .short_help = "Edit an agent's configuration",
                    .long_help = kEditLong,
                    .args = ExactArgs(1),
                    .flags = {flags::String("model", "LLM model name"),
                              flags::String("provider", "LLM provider (ollama, openai, claude)"),
                              flags::String("name", "New agent name"), flags::Int64("add-skill", "Skill ID to add"),
                              flags::Int64("remove-skill", "Skill ID to remove")},
                    .call = editAgent,
                },
                thin::Row<void>{
                    .use = "models <provider>",
                    .short_help = "List available LLM models for a provider (live from provider API)",
                    .long_help = kModelsLong,
                    .args = ExactArgs(1),
                    .call = providerModels,
                },
            });
}

}  // namespace qov::cmd
