// The approved team's brief for its lead, and the Team screen's ready teams and role catalogue.
#include "core/assistant/agent_tools/agent_tools.h"
#include "core/assistant/codex_session/codex_session.h"
#include "core/assistant/crew_plan/crew_plan.h"
#include "core/assistant/request_lang/request_lang.h"
#include "core/assistant/run_words/run_words.h"
#include "core/openai_compat/openai_compat.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::crew_plan {

namespace {

// Gives the plan's "roles" array, or null when the plan is not an object or has no such array, so
// callers skip a null or malformed plan without throwing.
const Json* roles_of(const Json& plan) {
  if (!plan.is_object()) return nullptr;
  auto it = plan.find("roles");
  return it != plan.end() && it->is_array() ? &*it : nullptr;
}

// Reads one string field; a non-object record, a missing key or a non-string value all give the
// empty string, which matches no role key.
std::string text_of(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// Lists the module ids a run needs: main first, then each module named by a role of the run, in
// order of appearance, each id once. Roles whose key is in CARD_ROLES() run on their own cards, so
// their modules are left out, and ids in NOT_STAFFABLE() are dropped, though main itself is kept
// unchecked. A null plan gives just {main}; any other non-object raises an argument error.
std::vector<std::string> tool_modules(const Json& plan, const std::string& main) {
  if (!plan.is_null() && !plan.is_object()) sdk::raise_argument_type("plan", "dict", plan);
  std::vector<std::string> out = {main};
  if (const Json* roles = roles_of(plan)) {
    for (const auto& r : *roles) {
      // Non-object roles and card roles add nothing.
      if (!r.is_object() || in(CARD_ROLES(), text_of(r, "key"))) continue;
      auto mods = r.find("modules");
      if (mods == r.end() || !mods->is_array()) continue;
      for (const auto& m : *mods) {
        if (!m.is_string()) continue;
        const std::string id = m.get<std::string>();
        // Example: main "m" with roles listing ["x", "m"] and ["x", "y"] gives {"m", "x", "y"}.
        if (!in(out, id) && !in(NOT_STAFFABLE(), id)) out.push_back(id);
      }
    }
  }
  return out;
}

// Extends the lead's built-in tool list. No base list gives no list at all; otherwise the result
// is the base plus Agent, and also Bash when some run role's provider is one that _how turns into
// a shell command. A name already in the base is not added twice.
std::optional<std::vector<std::string>> lead_builtins(const Json& plan,
                                                      const std::optional<std::vector<std::string>>& base) {
  if (!plan.is_null() && !plan.is_object()) sdk::raise_argument_type("plan", "dict", plan);
  if (!base) return std::nullopt;
  std::vector<std::string> out = *base;
  bool commands = false;
  if (const Json* roles = roles_of(plan)) {
    for (const auto& r : *roles) {
      if (!r.is_object() || in(CARD_ROLES(), text_of(r, "key"))) continue;
      auto p = r.find("provider");
      if (p == r.end() || !p->is_string()) continue;  // no provider: none of the commands
      const std::string provider = p->get<std::string>();
      // These are the providers whose _how brief is a `codex exec`, qov_image or qov_ask command
      // line, which the lead can only run through Bash.
      if (provider == "codex" || provider == "openai-image" ||
          core::openai_compat::is_preset(std::string_view(provider))) {
        commands = true;
      }
    }
  }
  // Agent is added whatever the roles are, since claude roles are briefed to run through the Agent
  // tool.
  if (!in(out, "Agent")) out.push_back("Agent");
  if (commands && !in(out, "Bash")) out.push_back("Bash");
  return out;
}

// Quotes one argument for a POSIX shell. Empty becomes '', text made only of the listed ASCII
// characters stays bare, and anything else is wrapped in single quotes with each inner ' written
// as '"'"' (close, a double-quoted quote, reopen). Example: "it's" becomes 'it'"'"'s' and "a b"
// becomes 'a b'.
std::string shell_quote(const std::string& arg) {
  if (arg.empty()) return "''";
  if (py::re::fullmatch(R"([A-Za-z0-9_@%+=:,./-]+)", arg, py::re::ASCII)) return arg;
  return "'" + py::replace(arg, "'", "'\"'\"'") + "'";
}

// Tells the lead how to call one non-lead role, chosen by provider: claude through the Agent tool,
// codex as a `codex exec` line, openai-image through qov_image, an openai_compat preset through
// qov_ask, and anything else as "its own tool". Model ids are shell-quoted because they land
// inside command lines the lead runs as written.
std::string _how(const PlanRole& r) {
  if (r.provider == "claude") {
    return "the Agent tool with model \"" + r.model_id + "\" and a complete brief (files, what to check, what to report)";
  }
  if (r.provider == "codex") {
    std::vector<std::string> quoted;
    // Each isolation argument is quoted on its own: "shell_environment_policy.inherit=core" stays
    // bare, while the exclude argument holds brackets, double quotes, stars and spaces and comes
    // out single-quoted, so the shell hands Codex the exact texts.
    for (const auto& a : core::assistant::codex_session::isolation_args()) quoted.push_back(shell_quote(a));
    return "`codex exec " + py::join(" ", quoted) + " --skip-git-repo-check --sandbox workspace-write -m " +
           shell_quote(r.model_id) +
           " \"<the task>\" < /dev/null` in the project folder (stdin closed, or it waits forever), with a Bash "
           "timeout of 20 minutes";
  }
  if (r.provider == "openai-image") {
    return "`" + core::assistant::agent_tools::command("qov_image") +
           " \"<prompt>\" <out.png> --width W --height H --gpt " + shell_quote(r.model_id) +
           "` for every picture of the work (none from the local model), each as a command of its own";
  }
  // Reached only by providers that none of the named branches matched; one that is not a preset
  // either gets no command at all.
  if (!core::openai_compat::is_preset(std::string_view(r.provider))) return "its own tool";
  // The model goes as provider/model_id in one quoted argument: provider "p" with model_id "m 1"
  // gives --model 'p/m 1'.
  return "`" + core::assistant::agent_tools::command("qov_ask") + " --model " + shell_quote(r.provider + "/" + r.model_id) +
         " \"<the task>\" [--file <path> ...]` as a command of its own (it answers in text only: give it the files it "
         "should read with --file, and write its answer into the project yourself)";
}

// Turns the plan's links into one sentence each for the lead's brief. The links first go through
// clean_links against the plan's role keys in non-strict mode, so links to unknown roles,
// self-links and repeats are dropped rather than raised.
std::vector<std::string> links_text(const CrewPlan& plan) {
  std::vector<std::string> keys;
  for (const auto& r : plan.roles) keys.push_back(r.key);
  // The label of a key, as a map from key to label keeps it: the last role of that key.
  auto label_last = [&](const std::string& key) {
    std::string out = key;
    for (const auto& r : plan.roles) {
      if (r.key == key) out = r.label;
    }
    return out;
  };
  const PlanRole* lead = plan.lead();
  // With no lead the key stays empty, but both "(you)" marks also test lead, so no role is marked.
  const std::string lead_key = lead ? lead->key : "";
  std::vector<std::string> lines;
  for (const auto& link : clean_links(plan.links, keys, false)) {
    const std::string from = link["from"].get<std::string>();
    const std::string to = link["to"].get<std::string>();
    const std::string from_text = label_last(from) + (lead && from == lead_key ? " (you)" : "");
    const std::string to_text = label_last(to) + (lead && to == lead_key ? " (you)" : "");
    // Any kind other than "hands" is written as "reports to".
    const bool hands = link["kind"] == "hands";
    lines.push_back("- " + from_text + (hands ? " hands its work to " : " reports to ") + to_text + ".");
  }
  return lines;
}

// Writes the lead's brief: a header, one line per role, then a links section and a tools note only
// when they apply, then the fixed team rules, all joined with newlines. Card roles get a line
// saying they are outside this run; the lead's own line says "you" where the others get _how's
// calling instructions.
std::string roster(const CrewPlan& plan) {
  std::vector<std::string> lines = {
      "Approved team (the user approved this card). You are its lead: split the work, give each part to its role, "
      "check what comes back, and finish the delivery yourself.",
      ""};
  const PlanRole* lead = plan.lead();
  bool any_tools = false;
  for (const auto& r : plan.roles) {
    if (in(CARD_ROLES(), r.key)) {
      // The card role keyed "sales" gets the chat-card text; every other card role reads as a
      // scheduled run, with DEFAULT_SCHEDULE when its schedule is empty.
      std::string what = r.key == "sales"
                             ? "a sales agent the user sets up on its own card in the chat (Qov shows it after this "
                               "approval)"
                             : "a scheduled run (" + (r.schedule.empty() ? std::string(DEFAULT_SCHEDULE) : r.schedule) +
                                   ") the user sets up on its own card in the chat";
      lines.push_back("- " + r.label + " (" + r.key + "): not part of this run; " + what + ". Do not do its part.");
      continue;
    }
    // The lead is matched by key, so any other role sharing the lead's key also reads as "you".
    const bool is_lead = lead != nullptr && r.key == lead->key;
    std::vector<std::string> skills;
    // Each skill shows its name (non-string names through py::str), else its id, else the literal
    // None; an empty skill list then reads "none".
    for (const auto& s : r.skills) {
      if (s.is_object() && s.contains("name")) {
        skills.push_back(s["name"].is_string() ? s["name"].get<std::string>() : py::str(s["name"]));
      } else {
        skills.push_back(s.is_object() && s.contains("id") ? py::str(s["id"]) : "None");
      }
    }
    std::string skill_text = py::join(", ", skills);
    if (skill_text.empty()) skill_text = "none";
    std::string line = "- " + r.label + " (" + r.key + "), " + r.model_label + ": " + (is_lead ? "you" : _how(r)) +
                       ". Skills: " + skill_text;
    // An empty module list counts as none: no tools text on the line and no effect on the tools
    // note.
    if (r.modules && !r.modules->empty()) {
      any_tools = true;
      line += ". Qov tools: the " + _labels(*r.modules) + " module (" + py::join(", ", *r.modules) + "); " +
              (is_lead ? "use them yourself" : "in its brief, tell it to work through those tools") +
              " (their names start with mcp__qov__, ToolSearch finds them)";
    }
    lines.push_back(line);
  }
  const auto link_lines = links_text(plan);
  if (!link_lines.empty()) {
    lines.push_back("");
    lines.push_back("How work moves on this team (the user drew it on the team builder):");
    lines.insert(lines.end(), link_lines.begin(), link_lines.end());
    lines.push_back(
        "Follow these links: when a role finishes, give its result to the role it hands to (in that role's brief), "
        "and let each role's report reach the one it reports to before you go on.");
  }
  // The approval note appears once, and only when at least one run role has modules.
  if (any_tools) {
    lines.push_back("");
    lines.push_back(
        "Qov's module tools: a role's subagent has the same Qov tools you have. A tool marked spend, outward or "
        "destructive does not run on the first call: it returns an approval_id. The role then stops and reports what "
        "it wanted to do; the user approves it in the chat. Never retry it without that approval and never look for "
        "another way around it.");
  }
  lines.push_back("");
  lines.push_back("Rules for the team:");
  lines.push_back("- Every role does its own part; do not do a role's part yourself.");
  lines.push_back(
      "- A role works in the foreground: never run it in the background, and wait for its report before you go on. "
      "Do not end your turn while a role is still working.");
  lines.push_back(
      "- Never stop processes by name (pkill, killall): other work on this computer uses the same tools. If a role "
      "takes too long, give its call a timeout instead.");
  lines.push_back("- Fix what a role reports (or send it back to that role), then check again.");
  lines.push_back("- End with one line per role: what it did and what it found.");
  return py::join("\n", lines);
}

// ---- Ready teams and role options -------------------------------------------------------------------------------

Json _local(const Json& out, const std::vector<std::string>& keys) {
  // Puts the given text fields of out into the language of the current request, as
  // request_lang::get() reports it.
  const std::string lang = core::assistant::request_lang::get();
  return core::assistant::run_words::words_in(out, lang, keys);
}

// Lists the ready teams from TEMPLATES(), each a copy with its links set: the template's own
// non-empty links as they stand, else default_links over its role keys in order. Name, summary and
// task are then put into the reader's language, and anything but a list back raises a TypeError.
Json templates() {
  Json out = Json::array();
  for (const auto& row : TEMPLATES()) {
    Json copy = row;
    auto own = row.find("links");
    if (own != row.end() && own->is_array() && !own->empty()) {
      copy["links"] = *own;
    } else {
      std::vector<std::string> keys;
      for (const auto& r : row["roles"]) keys.push_back(r["key"].get<std::string>());
      copy["links"] = default_links(keys);
    }
    out.push_back(std::move(copy));
  }
  Json local = _local(out, {"name", "summary", "task"});
  if (!local.is_array()) throw py::TypeError("the ready teams in the reader's language are not a list");
  return local;
}

// Lists every catalogue role for the Team screen in ROLES() order, preferring label_en over label
// when it is non-empty, with its default model, its modules and a card flag for keys in
// CARD_ROLES(); only the label is put into the reader's language.
Json role_options() {
  Json out = Json::array();
  for (const auto& role : ROLES()) {
    out.push_back(Json{{"key", role.key},
                       {"label", role.label_en.empty() ? role.label : role.label_en},
                       {"model", role.default_model},
                       {"modules", role.modules},
                       {"card", in(CARD_ROLES(), role.key)}});
  }
  Json local = _local(out, {"label"});
  if (!local.is_array()) throw py::TypeError("the role options in the reader's language are not a list");
  return local;
}

}  // namespace core::assistant::crew_plan
