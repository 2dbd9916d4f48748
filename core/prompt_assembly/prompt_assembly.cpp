/*
 * Loads the long prompt texts once from the embedded JSON into a static table, requiring exactly
 * the keys in the constant tables (roles, texts, skill tool types, project layouts). Task text is
 * classified two ways: its project type comes from whole-word keyword regexes tried in group
 * order, and its complexity from substring signals plus a length test. build_system_prompt reads
 * an agent record with Python-like attribute and iteration rules, raising py errors, and appends
 * parts in a fixed order. Those parts draw on role texts, the skill registry, the detected layout,
 * standards chosen by role and edit signal, and a hint chosen by model name.
 */
#include "core/prompt_assembly/prompt_assembly.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/data_table.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view prompt_assembly_json();  // data/prompt_assembly.json, embedded at build time
}

namespace core::prompt_assembly {

// This order is the order load reads the roles and the order _ROLE_INSTRUCTIONS returns them; the
// data file must hold exactly these keys.
const std::array<std::string_view, 63> ROLE_IDS = {
    "product_manager",      "developer",         "mobile_designer",        "researcher",
    "qa",                   "tester",            "devops",                 "tech_lead",
    "architect",            "ml_engineer",       "ai_engineer",            "cv_engineer",
    "ios_developer",        "android_developer", "react_developer",        "fullstack_developer",
    "mlops_engineer",       "social_media_specialist", "marketing_specialist", "aws_engineer",
    "gcp_engineer",         "azure_engineer",    "security_engineer",      "network_engineer",
    "system_administrator", "database_administrator", "data_engineer",     "data_analyst",
    "data_scientist",       "game_developer",    "godot_developer",        "game_designer",
    "3d_artist",            "ui_designer",       "ux_researcher",          "motion_designer",
    "content_strategist",   "seo_specialist",    "video_producer",         "graphic_designer",
    "growth_hacker",        "pr_specialist",     "scrum_master",           "business_analyst",
    "backend_developer",    "frontend_developer", "embedded_developer",    "blockchain_developer",
    "writer",               "app_store_manager", "code_reviewer",          "database_engineer",
    "devops_engineer",      "marketing_manager", "payment_specialist",     "solution_architect",
    "sound_designer",       "technical_artist",  "ui_developer",           "unity_developer",
    "unreal_developer",     "web_game_developer", "localization_specialist"};

// Matched as plain substrings, so stems such as "monetiz" and "localiz" catch every suffix. The
// leading space in " auth" stops "oauth" from matching, but "author" still does.
const std::array<std::string_view, 46> _HEAVY_SIGNALS = {
    "login",    "sign in",   "signup",       "sign up",      " auth",    "account",   "register",  "subscription",
    "paywall",  "premium",   "purchase",     "storekit",     "in-app",   "payment",   "stripe",    "billing",
    "monetiz",  "database",  "supabase",     "firebase",     "backend",  "rest api",  "graphql",   "sync",
    "cloud",    "profile",   "feed",         "chat",         "messag",   "social",    "follow",    "comment",
    "notification", "push", "onboarding",   "tab bar",      "camera",   "map",       "location",  "photo",
    "upload",   "video",     "analytics",    "localiz",      "multi-language", "i18n"};

// Checked only when no heavy signal matched: "simple login app" is standard because "login" is
// heavy.
const std::array<std::string_view, 18> _SIMPLE_SIGNALS = {
    "simple", "basic", "minimal", "counter",     "demo",  "example", "hello world", "single screen", "one screen",
    "tip calculator", "stopwatch", "timer", "dice", "quote", "to-do", "todo", "note app", "notes app"};

namespace {

// The keys of the "texts" object of the data file.
constexpr std::array<std::string_view, 11> TEXT_KEYS = {"file_tool", "xcode_tool", "collaboration", "format_hint",
                                                        "edit_scope", "lean", "swiftui", "production",
                                                        "apple", "web", "android"};

// roles keeps ROLE_IDS order for listing, while role_index holds the same texts for lookup.
// std::less<> lets each map be searched with a string_view without building a std::string.
struct Data {
  std::vector<std::pair<std::string, ProjectStructure>> structures;
  std::vector<std::pair<std::string, std::string>> roles;
  std::map<std::string, std::string, std::less<>> role_index;
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::string, std::less<>> tools;
};

// The texts of `section` under `keys`, in that order: no other key, none missing, none empty.
template <class Keys>
std::vector<std::pair<std::string, std::string>> texts_at(const sdk::DataNode& root, const char* section,
                                                          const Keys& keys) {
  const sdk::DataNode node = root.at(section).object();
  node.only_keys(keys);
  std::vector<std::pair<std::string, std::string>> out;
  // The output follows the order of `keys`, not the order in the file.
  for (auto key : keys) out.emplace_back(std::string(key), node.at(key).text());
  return out;
}

Data load(std::string_view json) {
  const sdk::DataTable table("prompt_assembly", json);
  const sdk::DataNode root = table.root().object();
  Data d;
  // Each text is copied into the index before it is moved into the vector; reversing these two
  // lines would index moved-from strings.
  for (auto& [id, text] : texts_at(root, "roles", ROLE_IDS)) {
    d.role_index.emplace(id, text);
    d.roles.emplace_back(id, std::move(text));
  }
  for (auto& [key, text] : texts_at(root, "texts", TEXT_KEYS)) d.texts.emplace(key, std::move(text));
  for (auto& [key, text] : texts_at(root, "skill_tools", SKILL_TOOL_TYPES)) d.tools.emplace(key, std::move(text));
  const sdk::DataNode structures = root.at("structures").object();
  // Only the nine PROJECT_TYPES keys are allowed, and each layout needs both "label" and "tree".
  structures.only_keys(PROJECT_TYPES);
  for (auto key : PROJECT_TYPES) {
    const sdk::DataNode s = structures.at(key);
    d.structures.emplace_back(std::string(key), ProjectStructure{s.at("label").text(), s.at("tree").text()});
  }
  return d;
}

const Data& data() {
  // Loaded on the first call, with thread-safe static initialisation. If load throws, the static
  // is left uninitialised and the next call retries the load.
  static const Data d = load(qov::data::prompt_assembly_json());
  return d;
}

// Callers pass only TEXT_KEYS entries, which load has required to be present, so the lookup result
// is dereferenced directly.
const std::string& text(std::string_view key) { return data().texts.find(key)->second; }

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// One compiled whole-word pattern per keyword group.
const std::vector<py::re::Pattern>& keyword_patterns() {
  // Built once; patterns[i] belongs to PROJECT_KEYWORDS()[i], which detect_project_type relies on.
  static const std::vector<py::re::Pattern> patterns = [] {
    std::vector<py::re::Pattern> out;
    for (const auto& group : PROJECT_KEYWORDS()) {
      std::string alternatives;
      for (auto kw : group.keywords) {
        if (!alternatives.empty()) alternatives += "|";
        alternatives += py::re::escape(kw);
      }
      // Escaping keeps the dot in "next.js" literal. The lookarounds demand a non-word character
      // or an edge on both sides, so "ml" does not match inside "html" and "ios" does not match
      // inside "studios". The optional "s" lets "mac apps" match "mac app".
      out.push_back(py::re::compile("(?<!\\w)(?:" + alternatives + ")s?(?!\\w)"));
    }
    return out;
  }();
  return patterns;
}

// ---- Reading the agent record -----------------------------------------------------------------------------------

std::string type_name_of(const Json& value) { return value.is_object() ? "Agent" : sdk::py_type_name(value); }

// Behaves like attribute access: a non-object agent or a missing key raises AttributeError. An
// object is named 'Agent' in the message; any other value gets its type name.
const Json& field(const Json& agent, const char* name) {
  if (agent.is_object()) {
    auto it = agent.find(name);
    if (it != agent.end()) return *it;
  }
  throw py::AttributeError("'" + type_name_of(agent) + "' object has no attribute '" + name + "'");
}

// `x.lower()` of a field that is text (or None/empty, giving "").
std::string lowered(const Json& value, const char* name) {
  // A value py_truth counts false gives "", so a null or empty role becomes "". A true value that
  // is not a string raises, as calling .lower() on it would.
  if (!sdk::py_truth(value)) return "";
  if (!value.is_string()) {
    throw py::AttributeError("'" + sdk::py_type_name(value) + "' object has no attribute 'lower'");
  }
  (void)name;
  return py::lower(value.get<std::string>());
}

// The items of `for x in value`.
std::vector<Json> iterate(const Json& value) {
  std::vector<Json> out;
  if (value.is_array()) {
    for (const auto& v : value) out.push_back(v);
  } else if (value.is_object()) {
    for (const auto& [k, v] : value.items()) out.emplace_back(k);
  } else if (value.is_string()) {
    for (char32_t c : py::to_u32(value.get<std::string>())) out.emplace_back(py::chr(c));
  } else {
    throw py::TypeError("'" + sdk::py_type_name(value) + "' object is not iterable");
  }
  return out;
}

}  // namespace

// ---- Tables -----------------------------------------------------------------------------------------------------

const std::vector<std::pair<std::string, ProjectStructure>>& PROJECT_STRUCTURES() { return data().structures; }

// Linear scan over the nine layouts; nullptr for any key outside PROJECT_TYPES.
const ProjectStructure* project_structure(std::string_view project_type) {
  for (const auto& [key, s] : data().structures) {
    if (key == project_type) return &s;
  }
  return nullptr;
}

// The first matching group wins, so order decides overlaps. "swiftui mac app" is ios, because ios
// is tested before macos. "Next.js with React" is nextjs, and "full stack react app" is react,
// because react precedes fullstack.
const std::vector<KeywordGroup>& PROJECT_KEYWORDS() {
  static const std::vector<KeywordGroup> groups = {
      {"ios", {"ios", "iphone", "ipad", "swiftui", "swift app", "uikit"}},
      {"macos", {"macos", "mac app", "macos app", "cocoa"}},
      {"android", {"android", "kotlin", "jetpack compose"}},
      {"nextjs", {"next.js", "nextjs", "next js"}},
      {"react", {"react", "vite", "frontend"}},
      {"fullstack", {"full stack", "fullstack", "full-stack"}},
      {"fastapi", {"fastapi", "flask", "django", "backend api"}},
      {"python", {"python", "script", "cli tool"}},
      {"ml", {"machine learning", "ml", "training", "model training", "deep learning"}},
  };
  return groups;
}

const std::vector<std::pair<std::string, std::string>>& _ROLE_INSTRUCTIONS() { return data().roles; }

// Exact match only; build_system_prompt lower-cases the role before calling this.
const std::string* role_instruction(std::string_view role) {
  const auto& index = data().role_index;
  auto it = index.find(role);
  return it == index.end() ? nullptr : &it->second;
}

const std::string& FILE_TOOL_INSTRUCTIONS() { return text("file_tool"); }
const std::string& XCODE_TOOL_INSTRUCTIONS() { return text("xcode_tool"); }
const std::string& COLLABORATION_INSTRUCTIONS() { return text("collaboration"); }
const std::string& FORMAT_HINT() { return text("format_hint"); }

const std::string* skill_tool_text(std::string_view tool_type) {
  const auto& tools = data().tools;
  auto it = tools.find(tool_type);
  return it == tools.end() ? nullptr : &it->second;
}

// Forces the one-time load, so invalid data throws here rather than at the first prompt build.
void check_data() { (void)data(); }

// Parses the given text with the same rules without touching the cached table.
void check_data(std::string_view json) { (void)load(json); }

// ---- Detection --------------------------------------------------------------------------------------------------

std::string detect_project_type(const std::string& task) {
  // Every type this can return is in PROJECT_TYPES. A task with no keyword, or an empty one, gives
  // "ios".
  const std::string task_lower = py::lower(task);
  const auto& groups = PROJECT_KEYWORDS();
  const auto& patterns = keyword_patterns();
  for (size_t i = 0; i < groups.size(); ++i) {
    if (patterns[i].search(task_lower)) return std::string(groups[i].project_type);
  }
  return "ios";
}

// Example: "a dice roller" is trivial through "dice". A 400-character brief with no signal is
// standard, while a 100-character one is trivial.
std::string _detect_brief_complexity(const std::string& task_text) {
  const std::string t = py::lower(task_text);
  for (auto signal : _HEAVY_SIGNALS) {
    if (t.find(signal) != std::string::npos) return "standard";
  }
  for (auto signal : _SIMPLE_SIGNALS) {
    if (t.find(signal) != std::string::npos) return "trivial";
  }
  return py::len(task_text) < BRIEF_LENGTH_THRESHOLD ? "trivial" : "standard";
}

// ---- Standards --------------------------------------------------------------------------------------------------

std::string _build_edit_scope_discipline() { return text("edit_scope"); }

std::string _build_lean_standards(const std::string& project_type) {
  std::string out = text("lean");
  if (project_type == "ios" || project_type == "macos") out += text("swiftui");
  return out;
}

std::string _build_production_standards(const std::string& task_text) {
  const std::string project_type = detect_project_type(task_text);
  // A trivial brief gets the lean standards for the same detected type instead of the production
  // text.
  if (_detect_brief_complexity(task_text) == "trivial") return _build_lean_standards(project_type);
  std::string out = text("production");
  // fullstack, python, fastapi and ml get the production text with no platform section.
  if (project_type == "ios" || project_type == "macos") {
    out += text("apple");
  } else if (project_type == "nextjs" || project_type == "react") {
    out += text("web");
  } else if (project_type == "android") {
    out += text("android");
  }
  return out;
}

// ---- The system prompt ------------------------------------------------------------------------------------------

std::string build_system_prompt(const Json& agent, const std::optional<std::string>& task_text,
                                const std::string& runtime_context, const store::SkillRegistry& skills) {
  // 1-2. The role and the base text.
  const Json& stored_role = field(agent, "role");
  // The lowered role is used for every table lookup below; the stored value is used only in the
  // fallback sentence.
  const std::string role = lowered(stored_role, "role");
  std::vector<std::string> parts;
  // Fallback order: a non-empty role text, then the agent's own system_prompt when true, then a
  // sentence built from the role exactly as stored. system_prompt is read only when the role text
  // is missing or empty, so only then can its absence raise.
  if (const std::string* instruction = role_instruction(role); instruction != nullptr && !instruction->empty()) {
    parts.push_back(*instruction);
  } else if (const Json& own = field(agent, "system_prompt"); sdk::py_truth(own)) {
    parts.push_back(py::str(own));
  } else {
    parts.push_back("You are a " + py::str(stored_role) + ".");
  }

  // 3-4. Skills known to the registry, their lines, then the marker texts of the tool skills.
  std::vector<const Json*> agent_skills;
  // Non-string ids and ids unknown to the registry are skipped silently. Order follows skill_ids,
  // and a repeated id is listed twice.
  for (const Json& id : iterate(field(agent, "skill_ids"))) {
    if (!id.is_string()) continue;
    auto it = skills.find(id.get<std::string>());
    if (it != skills.end()) agent_skills.push_back(&it->second);
  }
  // The heading and the marker texts appear only when at least one skill was found.
  if (!agent_skills.empty()) {
    parts.push_back("\n## Your Skills");
    for (const Json* skill : agent_skills) {
      parts.push_back("- **" + py::str(skill->value("name", Json(nullptr))) + "**: " +
                      py::str(skill->value("description", Json(nullptr))));
    }
    for (const Json* skill : agent_skills) {
      const Json tool_type = skill->value("tool_type", Json(nullptr));
      // tool_type must be a non-empty string; a type without marker text adds nothing.
      if (!sdk::py_truth(tool_type) || !tool_type.is_string()) continue;
      if (const std::string* marker = skill_tool_text(tool_type.get<std::string>())) parts.push_back(*marker);
    }
  }

  // 5-6. Collaboration markers and the runtime context.
  parts.push_back(COLLABORATION_INSTRUCTIONS());
  if (!runtime_context.empty()) parts.push_back("\n" + runtime_context);

  // 7. The layout of the project type the task names.
  if (task_text && !task_text->empty()) {
    if (const ProjectStructure* structure = project_structure(detect_project_type(*task_text))) {
      parts.push_back("\n## Project Structure — " + structure->label);
      parts.push_back(
          "Follow this directory structure for all files you create. Do NOT create nested duplicate directories "
          "(e.g. AppName/AppName/AppName/).\n");
      parts.push_back("```\n" + structure->tree + "\n```");
    }
  }

  // 8. Coding standards for developer roles: scope rules for an edit, else the standards of a new build.
  if (contains(DEVELOPER_ROLES, role)) {
    // Case-sensitive. With no task, the production standards see "": that detects "ios" and is
    // trivial at length 0, so the lean text plus the SwiftUI section is added.
    if (runtime_context.find(EDIT_SIGNAL) != std::string::npos) {
      parts.push_back(_build_edit_scope_discipline());
    } else {
      parts.push_back(_build_production_standards(task_text.value_or("")));
    }
  }

  // 9-10. File-output rules for everyone, Xcode tools for build roles.
  parts.push_back(FILE_TOOL_INSTRUCTIONS());
  if (contains(XCODE_ROLES, role)) parts.push_back(XCODE_TOOL_INSTRUCTIONS());

  // 11. The format reminder for small models.
  std::string model_name;
  // llm_model is read directly rather than through field, so its absence gives "" instead of
  // raising.
  if (agent.is_object()) {
    auto it = agent.find("llm_model");
    if (it != agent.end() && sdk::py_truth(*it)) model_name = py::lower(py::str(*it));
  }
  // Substring test on the lower-cased name, adding the hint at most once. A name containing "14b"
  // also matches "4b".
  for (auto marker : SMALL_MODEL_MARKERS) {
    if (model_name.find(marker) != std::string::npos) {
      parts.push_back(FORMAT_HINT());
      break;
    }
  }

  // Parts are joined with single newlines, so a part that starts with "\n" is preceded by a blank
  // line.
  return py::join("\n", parts);
}

std::string build_system_prompt(const Json& agent, const std::optional<std::string>& task_text,
                                const std::string& runtime_context) {
  return build_system_prompt(agent, task_text, runtime_context, *store::skills());
}

// Exports each constant under its table name; PROJECT_KEYWORDS becomes an object keyed by project
// type, which loses the group order.
Json tables() {
  Json structures = Json::object();
  for (const auto& [key, s] : PROJECT_STRUCTURES()) structures[key] = Json{{"label", s.label}, {"tree", s.tree}};
  Json roles = Json::object();
  for (const auto& [key, t] : _ROLE_INSTRUCTIONS()) roles[key] = t;
  auto list = [](const auto& table) {
    Json out = Json::array();
    for (auto v : table) out.push_back(std::string(v));
    return out;
  };
  Json keywords = Json::object();
  for (const auto& g : PROJECT_KEYWORDS()) keywords[std::string(g.project_type)] = list(g.keywords);
  return Json{{"PROJECT_STRUCTURES", structures},
              {"PROJECT_KEYWORDS", keywords},
              {"_ROLE_INSTRUCTIONS", roles},
              {"FILE_TOOL_INSTRUCTIONS", FILE_TOOL_INSTRUCTIONS()},
              {"XCODE_TOOL_INSTRUCTIONS", XCODE_TOOL_INSTRUCTIONS()},
              {"_HEAVY_SIGNALS", list(_HEAVY_SIGNALS)},
              {"_SIMPLE_SIGNALS", list(_SIMPLE_SIGNALS)},
              {"DEVELOPER_ROLES", list(DEVELOPER_ROLES)},
              {"XCODE_ROLES", list(XCODE_ROLES)},
              {"SMALL_MODEL_MARKERS", list(SMALL_MODEL_MARKERS)},
              {"SKILL_TOOL_TYPES", list(SKILL_TOOL_TYPES)}};
}

}  // namespace core::prompt_assembly
