/*
 * Tests system-prompt assembly in several layers. The embedded data is validated against the
 * shipped data file and a JSON file of quoted lines. Project layouts are chosen by keyword
 * detection, and standards texts by brief complexity and platform. build_system_prompt joins its
 * sections in a fixed order, and the same functions are also called through the module registry
 * and the server binary. The helpers build agent records as JSON and call build_system_prompt with
 * empty defaults. The one test that writes skills into the store empties them again afterwards.
 */
#include "core/prompt_assembly/prompt_assembly.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::prompt_assembly {
// Declared here so the tests can call both modules through their registry entry points.
sdk::Module module();
}
namespace core::store {
sdk::Module module();
}

namespace core::prompt_assembly {
namespace {

using Strings = std::vector<std::string>;

// Builds the record build_system_prompt reads. A null llm_model leaves the field out entirely
// rather than storing null.
Json agent(Json role, std::string system_prompt = "", Json skill_ids = Json::array(), Json llm_model = nullptr) {
  Json a = {{"role", role}, {"system_prompt", system_prompt}, {"skill_ids", skill_ids}};
  if (!llm_model.is_null()) a["llm_model"] = llm_model;
  return a;
}

// The defaults are no task, no context and an empty skill registry, so each test sets only what it
// checks.
std::string prompt(const Json& a, std::optional<std::string> task = std::nullopt, const std::string& context = "",
                   const store::SkillRegistry& skills = {}) {
  return build_system_prompt(a, task, context, skills);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each search resumes one character past the last hit, so overlapping occurrences are counted too.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The quoted headings and lines of the texts this module must carry, keyed like the embedded data.
const Json& quoted() {
  // Read once on first use and shared by all tests; QOV_SOURCE_DIR fixes the path when the tests
  // are built.
  static const Json q = [] {
    std::ifstream in(std::string(QOV_SOURCE_DIR) + "/tests/core/prompt_assembly/quoted_texts.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
  }();
  return q;
}

// A long brief (over the length threshold) made of neutral words plus `words`.
std::string long_brief(const std::string& words) {
  // The filler is appended until the text reaches at least 400 bytes, which clears the length
  // threshold (a 320-character brief is already standard). The expected results rely on the filler
  // adding no signal words of its own.
  std::string out = words;
  while (out.size() < 400) out += " and the pages show the team's weekly plans";
  return out;
}

// One skill per tool type, keyed and named by the type, so a prompt listing every type teaches
// every tool text.
store::SkillRegistry every_tool_skill() {
  store::SkillRegistry skills;
  for (auto type : SKILL_TOOL_TYPES) {
    skills[std::string(type)] = {{"name", std::string(type)}, {"description", "d"}, {"tool_type", std::string(type)}};
  }
  return skills;
}

// ---- The embedded texts -------------------------------------------------------------------------------------------

TEST(PromptAssemblyData, EveryRoleHasItsTextInTableOrder) {
  // With no argument, check_data validates the embedded data. The role table must follow ROLE_IDS
  // order exactly, and each text must open with "You are a" or "You are an".
  ASSERT_NO_THROW(check_data());
  const auto& roles = _ROLE_INSTRUCTIONS();
  ASSERT_EQ(roles.size(), ROLE_IDS.size());
  for (size_t i = 0; i < ROLE_IDS.size(); ++i) {
    EXPECT_EQ(roles[i].first, ROLE_IDS[i]);
    EXPECT_TRUE(py::startswith(roles[i].second, {"You are a ", "You are an "})) << roles[i].first;
  }
  const Json& openings = quoted()["openings"];
  ASSERT_EQ(openings.size(), ROLE_IDS.size());
  // The quoted openings hold one entry per role id; each one is looked up through
  // role_instruction, which returns null for an unknown role.
  for (const auto& [role, opening] : openings.items()) {
    const std::string* text = role_instruction(role);
    ASSERT_NE(text, nullptr) << role;
    EXPECT_TRUE(py::startswith(*text, opening.get<std::string>())) << role;
  }
}

TEST(PromptAssemblyData, AFileWithoutARoleOrTextIsRefused) {
  // Reads the shipped data file; check_data given a text validates that text instead of the
  // embedded data.
  std::ifstream in(std::string(QOV_SOURCE_DIR) + "/data/prompt_assembly.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const Json good = Json::parse(ss.str());
  ASSERT_NO_THROW(check_data(good.dump()));
  struct Case {
    std::string section;
    std::string key;
    Json value;  // null: the entry is removed
    std::string message;
  };
  // Each case changes one entry: a null value removes it, any other value replaces it. The
  // expected messages cover a removed required entry, a value that is not text, and an extra role
  // the table does not know.
  const std::vector<Case> cases = {
      {"roles", "qa", nullptr, "roles has no entry 'qa'"},
      {"roles", "3d_artist", "", "roles.3d_artist is not a text"},
      {"roles", "creative_director", "You are a director.", "roles has an unknown entry 'creative_director'"},
      {"texts", "format_hint", nullptr, "texts has no entry 'format_hint'"},
      {"skill_tools", "sound", 5, "skill_tools.sound is not a text"},
      {"structures", "ml", nullptr, "structures has no entry 'ml'"},
  };
  for (const auto& c : cases) {
    Json bad = good;
    if (c.value.is_null()) {
      bad[c.section].erase(c.key);
    } else {
      bad[c.section][c.key] = c.value;
    }
    try {
      check_data(bad.dump());
      // Reached only when check_data accepts the altered data.
      ADD_FAILURE() << c.message;
    } catch (const std::logic_error& e) {
      // The message must be exactly the data file path, a colon, and the case's message.
      EXPECT_EQ(std::string(e.what()), "data/prompt_assembly.json: " + c.message);
    }
  }
  // Text that is not JSON at all is refused with the same exception type.
  EXPECT_THROW(check_data("{"), std::logic_error);
}

TEST(PromptAssemblyData, QuotedLinesOfEveryRoleAppearInItsPrompt) {
  for (const auto& [role, lines] : quoted()["roles"].items()) {
    // With no task, each role's prompt opens with its quoted opening and holds each of its quoted
    // lines.
    const std::string p = prompt(agent(role));
    EXPECT_TRUE(py::startswith(p, quoted()["openings"][role].get<std::string>())) << role;
    for (const auto& line : lines) EXPECT_TRUE(has(p, line.get<std::string>())) << role << ": " << line;
  }
}

TEST(PromptAssemblyData, QuotedLinesOfTheMarkerAndStandardsTextsAppear) {
  const Json& texts = quoted()["texts"];
  // A devops agent on gpt-4o-mini carries four of the texts at once: devops gets the Xcode tools,
  // and this model gets the format hint.
  const std::string small_devops = prompt(agent("devops", "", Json::array(), "gpt-4o-mini"));
  const std::string lean_ios = _build_lean_standards("ios");
  const std::string lean_android = _build_lean_standards("android");
  // The SwiftUI text is whatever the iOS lean text adds past the Android lean text, since the
  // Apple version begins with the shared one.
  const std::map<std::string, std::string> where = {
      {"file_tool", small_devops},
      {"xcode_tool", small_devops},
      {"collaboration", small_devops},
      {"format_hint", small_devops},
      {"edit_scope", _build_edit_scope_discipline()},
      {"lean", lean_android},
      {"swiftui", lean_ios.substr(lean_android.size())},
      {"production", _build_production_standards(long_brief("A Python tool with a database"))},
      {"apple", _build_production_standards(long_brief("An iPhone app with login"))},
      {"web", _build_production_standards(long_brief("A Next.js site with a database"))},
      {"android", _build_production_standards(long_brief("An Android app with login"))},
  };
  for (const auto& [key, lines] : texts.items()) {
    // Every key in the quoted texts needs an entry here, or the test stops.
    ASSERT_TRUE(where.count(key)) << key;
    for (const auto& line : lines) EXPECT_TRUE(has(where.at(key), line.get<std::string>())) << key << ": " << line;
  }
  // A qa agent listing every tool type, with the matching registry, makes each skill tool text
  // appear in one prompt.
  const std::string with_tools = prompt(agent("qa", "", Json(Strings(SKILL_TOOL_TYPES.begin(), SKILL_TOOL_TYPES.end()))),
                                        std::nullopt, "", every_tool_skill());
  for (const auto& [type, lines] : quoted()["skill_tools"].items()) {
    const std::string* text = skill_tool_text(type);
    ASSERT_NE(text, nullptr) << type;
    EXPECT_TRUE(has(with_tools, *text)) << type;
    for (const auto& line : lines) EXPECT_TRUE(has(*text, line.get<std::string>())) << type << ": " << line;
  }
}

TEST(PromptAssemblyData, EveryMarkerGrammarLineIsTaughtSomewhere) {
  // A marker grammar line may sit in the full developer prompt (every tool skill, model "small"),
  // in the edit-scope text or in any role text.
  std::string all = prompt(agent("developer", "", Json(Strings(SKILL_TOOL_TYPES.begin(), SKILL_TOOL_TYPES.end())),
                                 "small"),
                           std::nullopt, "", every_tool_skill()) +
                    _build_edit_scope_discipline();
  for (const auto& [role, text] : _ROLE_INSTRUCTIONS()) all += text;
  for (const auto& line : quoted()["marker_grammar"]) EXPECT_TRUE(has(all, line.get<std::string>())) << line;
}

TEST(PromptAssemblyData, UploadExamplesUseAnApiKeyNotAPassword) {
  // Every line that mentions altool, in the tool texts or any role text, must use the API-key
  // options and none of the listed user or password flags.
  std::string all = XCODE_TOOL_INSTRUCTIONS() + FILE_TOOL_INSTRUCTIONS();
  for (const auto& [role, text] : _ROLE_INSTRUCTIONS()) all += text;
  EXPECT_TRUE(has(XCODE_TOOL_INSTRUCTIONS(), "altool --upload-app"));
  EXPECT_TRUE(has(XCODE_TOOL_INSTRUCTIONS(), "--apiKey"));
  for (const char* bad : {"-p ", "--password", "-u "}) {
    for (const auto& line : py::splitlines(all)) {
      if (has(line, "altool")) {
        EXPECT_FALSE(has(line, bad)) << line;
      }
    }
  }
}

TEST(PromptAssemblyData, TextsOpenAndCloseAsTheJoinExpects) {
  // The joiner puts "\n" between sections, so these leading and trailing newlines set the blank
  // lines that separate headings in the final prompt.
  EXPECT_TRUE(py::startswith(FILE_TOOL_INSTRUCTIONS(), "\n\n## IMPORTANT: Creating Files\n"));
  EXPECT_TRUE(py::startswith(XCODE_TOOL_INSTRUCTIONS(), "\n\n## Xcode Build Tools\n"));
  EXPECT_TRUE(py::endswith(XCODE_TOOL_INSTRUCTIONS(), "\n"));
  EXPECT_TRUE(py::startswith(COLLABORATION_INSTRUCTIONS(), "\n## Team Communication\n"));
  EXPECT_TRUE(py::endswith(COLLABORATION_INSTRUCTIONS(), "This delivers your response back to the requesting agent's inbox."));
  EXPECT_TRUE(py::startswith(FORMAT_HINT(), "\n\n## IMPORTANT — Output Format (REQUIRED)\n"));
  EXPECT_TRUE(py::endswith(FORMAT_HINT(), "\n"));
  for (const std::string& t : {_build_edit_scope_discipline(), _build_lean_standards("android")}) {
    EXPECT_TRUE(py::startswith(t, "\n## ")) << t.substr(0, 40);
  }
  EXPECT_TRUE(py::startswith(*skill_tool_text("web_search"), "To search the web: [SEARCH: your query]"));
  EXPECT_TRUE(py::startswith(*skill_tool_text("browser"), "To read a web page: [BROWSE: url]"));
}

// ---- Project structures and detection -------------------------------------------------------------------------------

TEST(PromptAssemblyStructures, NineLayoutsWithTheirLabelsInOrder) {
  // Nine layouts in table order. No tree ends in a newline, because the prompt puts the fence's
  // own newline after it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ios", "iOS App (SwiftUI)"},          {"macos", "macOS App (SwiftUI)"},
      {"react", "React Web App (TypeScript)"}, {"nextjs", "Next.js App"},
      {"python", "Python Application"},     {"fastapi", "FastAPI Backend"},
      {"android", "Android App (Jetpack Compose)"}, {"fullstack", "Full Stack Web App"},
      {"ml", "Machine Learning Project"}};
  const auto& s = PROJECT_STRUCTURES();
  ASSERT_EQ(s.size(), expected.size());
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].first, expected[i].first);
    EXPECT_EQ(s[i].second.label, expected[i].second);
    EXPECT_FALSE(py::endswith(s[i].second.tree, "\n")) << s[i].first;
  }
  EXPECT_EQ(project_structure("macos")->tree,
            "AppName/\n├── AppName/\n│   ├── AppNameApp.swift\n│   ├── ContentView.swift\n│   ├── Models/\n"
            "│   ├── Views/\n│   ├── ViewModels/\n│   ├── Services/\n│   ├── Extensions/\n│   └── Assets.xcassets\n"
            "├── AppNameTests/\n└── project.yml");
  // An unknown type gives a null pointer, not a default layout.
  EXPECT_EQ(project_structure("unknown"), nullptr);
}

TEST(PromptAssemblyStructures, CommentsStandInOneColumnPerTree) {
  struct Case {
    const char* type;
    // Counted in characters, not bytes.
    size_t column;  // the "#" is this character of the line (counting from 1)
  };
  for (const Case& c : std::vector<Case>{{"ios", 35}, {"react", 36}, {"python", 36}}) {
    size_t comments = 0;
    for (const auto& line : py::splitlines(project_structure(c.type)->tree)) {
      const auto at = line.find("# ");
      if (at == std::string::npos) continue;
      ++comments;
      // py::len counts characters, so each multi-byte box-drawing character takes one column. The
      // xcodegen comment line is expected one column further right than the others.
      const size_t column = py::len(line.substr(0, at)) + 1;
      const size_t want = py::endswith(line, "# xcodegen configuration") ? c.column + 1 : c.column;
      EXPECT_EQ(column, want) << c.type << ": " << line;
    }
    EXPECT_GT(comments, 0u) << c.type;
  }
  const std::string ios = project_structure("ios")->tree;
  EXPECT_TRUE(has(ios, "\n│   ├── AppNameApp.swift          # @main App entry point\n"));
  // The tree must keep this exact nesting of Localizable.xcstrings, Assets.xcassets and the tests
  // folder.
  EXPECT_TRUE(has(ios, "\n│   │   └── Localizable.xcstrings\n│   └── Assets.xcassets\n├── AppNameTests/\n"));
  EXPECT_TRUE(py::endswith(ios, "\n└── project.yml                    # xcodegen configuration"));
  EXPECT_TRUE(has(project_structure("android")->tree, "\n│   │   ├── java/com/example/appname/\n│   │   │   ├── MainActivity.kt\n"));
}

TEST(PromptAssemblyDetectProjectType, KeywordGroupsInOrderMatchedAsWholeWords) {
  // The first matching group in table order decides, so "An Android and iPhone app" gives ios and
  // a Next.js brief that also names React gives nextjs. With no match the answer is ios, as for an
  // empty brief. A keyword inside a longer word does not count: invite does not match vite.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "ios"},
      {"Write a launch plan for my bakery", "ios"},
      {"A macOS menu bar app in SwiftUI", "ios"},
      {"A Mac app for notes", "macos"},
      {"Two small Mac apps for notes", "macos"},
      {"An Android and iPhone app", "ios"},
      {"A Next.js site with React", "nextjs"},
      {"a Vite frontend", "react"},
      {"IPAD", "ios"},
      {"iPad", "ios"},
      {"A backend API in Flask", "fastapi"},
      {"A full-stack app with FastAPI", "fullstack"},
      {"Kotlin app for my gym", "android"},
      {"A CLI tool to rename photos", "python"},
      {"Deep learning model training on my photos", "ml"},
      {"A React-based dashboard", "react"},
      // Whole words: a keyword inside a longer word is no match.
      {"a website for our photography studios in Python", "python"},
      {"a plain HTML landing page in React", "react"},
      {"a Node server in TypeScript with Django", "fastapi"},
      {"an invite page for Android", "android"},
      {"a plain HTML landing page", "ios"},
      {"an ML model for churn", "ml"},
  };
  for (const auto& [task, want] : cases) EXPECT_EQ(detect_project_type(task), want) << task;
}

// ---- Brief complexity and standards ---------------------------------------------------------------------------------

TEST(PromptAssemblyBriefComplexity, HeavyThenSimpleThenLength) {
  // A heavy signal makes a brief standard, as "with login" does; otherwise a simple signal makes
  // it trivial. Otherwise length decides: 319 characters is trivial and 320 is standard. A
  // 1997-character brief ending in "simple" stays trivial because the signal wins over length.
  // "OAuth flow" is trivial but "OAuth login" is standard.
  const std::string plain319(319, 'x');
  std::string accents;  // 200 characters, 400 bytes
  for (int i = 0; i < 200; ++i) accents += "é";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "trivial"},
      {"A counter app", "trivial"},
      {"A counter app with login", "standard"},
      {plain319, "trivial"},
      {plain319 + "x", "standard"},
      {std::string(1990, 'y') + " simple", "trivial"},
      {"Show the roadmap", "standard"},
      {"OAuth flow", "trivial"},
      {"OAuth login", "standard"},
      {"Use async calls", "standard"},
      {"A chatbot", "standard"},
      {"Email me about my ACCOUNT", "standard"},
      {"A to-do list", "trivial"},
      // Length counts characters, not bytes: 200 two-byte letters are short.
      {accents, "trivial"},
  };
  for (const auto& [task, want] : cases) EXPECT_EQ(_detect_brief_complexity(task), want) << task.substr(0, 40);
  // The table sizes are pinned, so adding or removing a signal fails here until this count
  // changes.
  EXPECT_EQ(_HEAVY_SIGNALS.size(), 46u);
  EXPECT_EQ(_SIMPLE_SIGNALS.size(), 18u);
}

TEST(PromptAssemblyStandards, SectionsChosenByComplexityAndPlatform) {
  // The lean text is shared. Apple types add a SwiftUI section after it, macos gets the same text
  // as ios, and other types get only the shared part.
  const std::string lean = _build_lean_standards("android");
  const std::string lean_apple = _build_lean_standards("ios");
  EXPECT_TRUE(py::startswith(lean, "\n## Code Standards — KEEP IT SIMPLE (small app)\n"));
  EXPECT_TRUE(py::startswith(lean_apple, lean));
  EXPECT_TRUE(py::startswith(lean_apple.substr(lean.size()), "\n### SwiftUI Patterns (iOS 17+ / macOS 14+)\n"));
  EXPECT_EQ(_build_lean_standards("macos"), lean_apple);
  EXPECT_EQ(_build_lean_standards("nextjs"), lean);

  const std::string production = "\n## Production-Ready Code Standards (MANDATORY)\n";
  struct Case {
    std::string task;
    std::string starts;    // the text begins with
    std::string platform;  // the platform heading that follows, "" for none
  };
  // Trivial briefs get the lean text, and the empty brief counts as iOS, so it gets the SwiftUI
  // patterns. Long briefs get the production text plus at most one platform heading for the
  // detected type. fastapi and ml get none, and a Mac brief gets the iPad heading.
  const std::vector<Case> cases = {
      {"", "\n## Code Standards — KEEP IT SIMPLE", "### SwiftUI Patterns (iOS 17+ / macOS 14+)"},
      {"A simple counter for Android", "\n## Code Standards — KEEP IT SIMPLE", ""},
      {long_brief("A Next.js site with a database"), production, "### Web Standards"},
      {long_brief("A React dashboard with login"), production, "### Web Standards"},
      {long_brief("A FastAPI service with a database"), production, ""},
      {long_brief("An iPhone app with a paywall"), production, "### iPad Layout (iOS)"},
      {long_brief("A Mac app with cloud sync"), production, "### iPad Layout (iOS)"},
      {long_brief("An Android app with login"), production, "### Jetpack Compose Standards (Android)"},
      {long_brief("An ML model training job with a database"), production, ""},
  };
  for (const auto& c : cases) {
    const std::string got = _build_production_standards(c.task);
    EXPECT_TRUE(py::startswith(got, c.starts)) << c.task.substr(0, 40);
    for (const char* heading : {"### Web Standards", "### iPad Layout (iOS)", "### Jetpack Compose Standards (Android)"}) {
      EXPECT_EQ(has(got, heading), c.platform == heading) << c.task.substr(0, 40) << " / " << heading;
    }
    // The SwiftUI patterns come with the lean text of an Apple type and inside the full Apple text.
    const bool apple = c.platform == "### iPad Layout (iOS)" || c.platform == "### SwiftUI Patterns (iOS 17+ / macOS 14+)";
    EXPECT_EQ(has(got, "### SwiftUI Patterns (iOS 17+ / macOS 14+)"), apple) << c.task.substr(0, 40);
  }
  // The web text begins with the whole platform-free production text, so platform sections are
  // appended after it.
  const std::string full = _build_production_standards(long_brief("A FastAPI service with a database"));
  EXPECT_TRUE(py::startswith(_build_production_standards(long_brief("A Next.js site with a database")), full));
}

// ---- The system prompt --------------------------------------------------------------------------------------------

TEST(PromptAssemblySystemPrompt, JoinsTheSectionsInOrder) {
  const std::string qa = *role_instruction("qa");
  // With no task, skills, context or model, a known role gives its text, then collaboration, then
  // the file-tool text, joined by single newlines.
  EXPECT_EQ(prompt(agent("qa")), qa + "\n" + COLLABORATION_INSTRUCTIONS() + "\n" + FILE_TOOL_INSTRUCTIONS());

  store::SkillRegistry skills = {{"s1", {{"name", "Search"}, {"description", "Finds things"}, {"tool_type", "web_search"}}}};
  // "Developer" matches the developer text regardless of case, and the agent's own prompt
  // "ignored" is dropped because the role is known. A 7b model also brings the format hint at the
  // end.
  const std::string got = prompt(agent("Developer", "ignored", Json::array({"s1"}), "qwen2.5-coder:7b"),
                                 "A Python script", "CONTEXT", skills);
  const ProjectStructure& layout = *project_structure("python");
  // The full order is: role text, skills heading and lines, tool texts, collaboration, context,
  // layout heading, note and fenced tree, standards, file tools, Xcode tools, and the format hint.
  const std::string want = py::join(
      "\n", {*role_instruction("developer"), "\n## Your Skills", "- **Search**: Finds things",
             *skill_tool_text("web_search"), COLLABORATION_INSTRUCTIONS(), "\nCONTEXT",
             "\n## Project Structure — Python Application",
             "Follow this directory structure for all files you create. Do NOT create nested duplicate directories "
             "(e.g. AppName/AppName/AppName/).\n",
             "```\n" + layout.tree + "\n```", _build_production_standards("A Python script"),
             FILE_TOOL_INSTRUCTIONS(), XCODE_TOOL_INSTRUCTIONS(), FORMAT_HINT()});
  EXPECT_EQ(got, want);
}

TEST(PromptAssemblySystemPrompt, BaseTextByRoleThenOwnPromptThenFallback) {
  struct Case {
    Json role;
    std::string own;
    std::string starts;
  };
  // Role lookup ignores case. An unknown role uses the agent's own prompt when one is given, and
  // otherwise "You are a <role as given>." with the spacing and case kept.
  const std::vector<Case> cases = {
      {"iOS_Developer", "", *role_instruction("ios_developer")},
      {"QA", "", *role_instruction("qa")},
      {"3d_artist", "", *role_instruction("3d_artist")},
      {"qa", "My own prompt", *role_instruction("qa")},
      {"data_wrangler", "", "You are a data_wrangler.\n"},
      {"Data Wrangler", "", "You are a Data Wrangler.\n"},
      {"code reviewer", "", "You are a code reviewer.\n"},
      {"creative_director", "Direct the look.", "Direct the look.\n"},
      {"", "Just help.", "Just help.\n"},
  };
  for (const auto& c : cases) {
    const std::string got = prompt(agent(c.role, c.own));
    EXPECT_TRUE(py::startswith(got, c.starts)) << c.role;
    // When a known role wins, the agent's own prompt must not appear anywhere in the result.
    if (!c.own.empty() && c.starts != c.own + "\n") {
      EXPECT_FALSE(has(got, c.own)) << c.role;
    }
  }
}

TEST(PromptAssemblySystemPrompt, RoleSetsDecideStandardsAndXcodeTools) {
  struct Case {
    std::string role;
    bool standards;
    bool xcode;
  };
  // Standards go to the developer-type roles. The Xcode tools go to ios_developer, developer,
  // tester and devops, matched by exact name, so devops_engineer gets neither. Collaboration and
  // file tools appear exactly once for every role.
  const std::vector<Case> cases = {
      {"iOS_Developer", true, true},       {"developer", true, true},          {"tester", false, true},
      {"devops", false, true},             {"frontend_developer", true, false}, {"backend_developer", true, false},
      {"fullstack_developer", true, false}, {"android_developer", true, false}, {"game_developer", true, false},
      {"qa", false, false},                {"devops_engineer", false, false},   {"unknown_role", false, false},
  };
  for (const auto& c : cases) {
    const std::string got = prompt(agent(c.role));
    EXPECT_EQ(has(got, "## Code Standards — KEEP IT SIMPLE"), c.standards) << c.role;
    EXPECT_EQ(has(got, "## Xcode Build Tools"), c.xcode) << c.role;
    EXPECT_EQ(count(got, COLLABORATION_INSTRUCTIONS()), 1u) << c.role;
    EXPECT_EQ(count(got, FILE_TOOL_INSTRUCTIONS()), 1u) << c.role;
  }
}

TEST(PromptAssemblySystemPrompt, SkillsKnownToTheRegistryInTheirOrder) {
  // The entries cover a skill with no tool type, an empty tool type, a description that is a
  // number, and a tool type in a different case.
  store::SkillRegistry skills = {
      {"a", {{"name", "Alpha"}, {"description", "First"}}},
      {"b", {{"name", "Browse"}, {"description", "Reads pages"}, {"tool_type", "browser"}}},
      {"w", {{"name", "Web"}, {"description", "Searches"}, {"tool_type", "web_search"}}},
      {"e", {{"name", "Empty"}, {"description", 3}, {"tool_type", ""}}},
      {"o", {{"name", "Other"}, {"description", "x"}, {"tool_type", "Browser"}}},
  };
  // An id missing from the registry is skipped, and the heading appears once.
  std::string got = prompt(agent("qa", "", Json::array({"a", "x"})), std::nullopt, "", skills);
  EXPECT_EQ(count(got, "\n## Your Skills\n"), 1u);
  EXPECT_TRUE(has(got, "\n## Your Skills\n- **Alpha**: First\n"));
  EXPECT_EQ(count(got, "- **"), 1u);

  // With no known ids the skills heading is left out.
  EXPECT_FALSE(has(prompt(agent("qa", "", Json::array({"x", "y"})), std::nullopt, "", skills), "## Your Skills"));

  // The ids are listed in the agent's order, the duplicate included. The tool texts follow the
  // whole list in that same order, so browser comes before web_search and b is taught twice.
  // "Browser" and "" bring no text, and the numeric description prints as 3.
  got = prompt(agent("qa", "", Json::array({"b", "w", "e", "o", "b"})), std::nullopt, "", skills);
  const auto browse = got.find(*skill_tool_text("browser"));
  const auto search = got.find(*skill_tool_text("web_search"));
  ASSERT_NE(browse, std::string::npos);
  ASSERT_NE(search, std::string::npos);
  EXPECT_LT(browse, search);
  EXPECT_EQ(count(got, *skill_tool_text("browser")), 2u);  // listed twice, taught twice
  EXPECT_TRUE(has(got, "- **Empty**: 3\n"));
  EXPECT_TRUE(has(got, "- **Browse**: Reads pages\n- **Web**: Searches\n- **Empty**: 3\n- **Other**: x\n"
                       "- **Browse**: Reads pages\nTo read a web page:"));
}

TEST(PromptAssemblySystemPrompt, TaskChoosesLayoutAndStandards) {
  // No task: no layout; a developer still gets the lean text with the SwiftUI patterns.
  for (const auto& task : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
    // No task and an empty task behave the same: no layout, and a developer still gets the lean
    // iOS standards.
    const std::string got = prompt(agent("developer"), task);
    EXPECT_FALSE(has(got, "## Project Structure")) << task.value_or("null");
    EXPECT_TRUE(has(got, _build_lean_standards("ios"))) << task.value_or("null");
  }
  // Any task, even one about no app, adds a layout, falling back to iOS.
  EXPECT_TRUE(has(prompt(agent("qa"), "Write a launch plan"), "\n\n## Project Structure — iOS App (SwiftUI)\n"));
  const std::string android = prompt(agent("qa"), "An Android app");
  EXPECT_TRUE(has(android, "## Project Structure — Android App (Jetpack Compose)\nFollow this directory structure"));
  EXPECT_TRUE(has(android, "\n```\napp/\n├── src/\n"));
}

TEST(PromptAssemblySystemPrompt, AnEditOfAnExistingProjectGetsScopeRules) {
  // The scope rules replace the production standards only for a developer-type role whose context
  // holds "Mode: EXISTING PROJECT edit" in exactly that case. qa gets neither text. Any context
  // follows a blank line.
  const std::string scope = _build_edit_scope_discipline();
  const std::string task = long_brief("An iPhone app with login");
  struct Case {
    std::string role;
    std::string context;
    bool scope;
    bool production;
  };
  const std::vector<Case> cases = {
      {"developer", "Mode: EXISTING PROJECT edit", true, false},
      {"qa", "Mode: EXISTING PROJECT edit", false, false},
      {"developer", "Mode: existing project edit", false, true},
      {"developer", "", false, true},
  };
  for (const auto& c : cases) {
    const std::string got = prompt(agent(c.role), task, c.context);
    EXPECT_EQ(has(got, scope), c.scope) << c.role << " / " << c.context;
    EXPECT_EQ(has(got, "## Production-Ready Code Standards (MANDATORY)"), c.production) << c.role << " / " << c.context;
    if (!c.context.empty()) {
      EXPECT_TRUE(has(got, "\n\n" + c.context)) << c.context;
    }
  }
}

TEST(PromptAssemblySystemPrompt, SmallModelsGetTheFormatHint) {
  // Small models are recognised by parts of the name, in any case: gemini, mini, 3.5, 7b, gemma,
  // smol, codellama, 4b. claude-sonnet-4, gpt-4o, an empty name and a missing field get no hint.
  // When present, the hint ends the prompt.
  const std::vector<std::pair<Json, bool>> cases = {
      {"gemini-2.5-pro", true}, {"gpt-4o-mini", true},      {"claude-3.5-sonnet", true}, {"qwen2.5-coder:7b", true},
      {"GEMMA-2", true},        {"SmolLM-135M", true},      {"codellama", true},         {"qwen3:4b", true},
      {"claude-sonnet-4", false}, {"gpt-4o", false},        {"", false},                 {nullptr, false},
  };
  for (const auto& [model, small] : cases) {
    Json a = agent("qa");
    if (!model.is_null()) a["llm_model"] = model;
    const std::string got = prompt(a);
    EXPECT_EQ(py::endswith(got, "\n" + FORMAT_HINT()), small) << model;
  }
}

TEST(PromptAssemblySystemPrompt, FaultsOfTheRecordPropagate) {
  // A missing role or skill_ids raises AttributeError. An unknown role reads system_prompt, so
  // leaving that out also raises it. A null skill_ids raises TypeError instead.
  EXPECT_THROW(prompt(Json{{"system_prompt", ""}, {"skill_ids", Json::array()}}), py::AttributeError);
  EXPECT_THROW(prompt(Json{{"role", "qa"}, {"system_prompt", ""}}), py::AttributeError);
  EXPECT_THROW(prompt(Json{{"role", "zz"}, {"skill_ids", Json::array()}}), py::AttributeError);
  EXPECT_THROW(prompt(agent("qa", "", nullptr)), py::TypeError);
  // A known role never reads its own prompt field.
  EXPECT_NO_THROW(prompt(Json{{"role", "qa"}, {"skill_ids", Json::array()}}));
  // The message follows Python's attribute-error wording for an Agent object.
  try {
    prompt(Json{{"role", "qa"}, {"system_prompt", ""}});
    FAIL();
  } catch (const py::AttributeError& e) {
    EXPECT_STREQ(e.what(), "'Agent' object has no attribute 'skill_ids'");
  }
  // A null role: "" for the look-ups, the stored value in the fallback sentence.
  EXPECT_TRUE(py::startswith(prompt(agent(nullptr)), "You are a None.\n"));
}

// ---- Through the registry -------------------------------------------------------------------------------------------

TEST(PromptAssemblyModule, CallsCheckTheirArgumentsAndAnswer) {
  // Calls take positional arrays or named objects, and a null task_text counts as absent. A
  // wrongly typed argument raises a TypeError that names the parameter, and three positional
  // arguments are refused with a TypeError as well.
  const qov::testing::ModuleCalls calls(core::prompt_assembly::module());
  const Json a = agent("qa");
  EXPECT_EQ(calls("build_system_prompt", Json::array({a})).get<std::string>(), prompt(a));
  EXPECT_EQ(calls("build_system_prompt", Json{{"agent", a}, {"task_text", "An Android app"}, {"runtime_context", "C"}})
                .get<std::string>(),
            prompt(a, "An Android app", "C"));
  EXPECT_EQ(calls("build_system_prompt", Json::array({a, nullptr})).get<std::string>(), prompt(a));
  EXPECT_TRUE(has(calls.type_error("build_system_prompt", Json::array({a, 5})), "'task_text'"));
  EXPECT_TRUE(has(calls.type_error("build_system_prompt", Json{{"agent", a}, {"runtime_context", nullptr}}),
                  "'runtime_context'"));
  EXPECT_NE(calls.type_error("build_system_prompt", Json::array({a, "t", "ctx"})), "no TypeError");
  EXPECT_TRUE(has(calls.type_error("detect_project_type", Json::array({nullptr})), "'task'"));
  EXPECT_TRUE(has(calls.type_error("_detect_brief_complexity", Json::array({nullptr})), "'task_text'"));
  EXPECT_TRUE(has(calls.type_error("_build_lean_standards", Json::array({1})), "'project_type'"));
  EXPECT_TRUE(has(calls.type_error("_build_production_standards", Json::array({nullptr})), "'task_text'"));

  EXPECT_EQ(calls("detect_project_type", Json{{"task", "A Mac app"}}), "macos");
  EXPECT_EQ(calls("_detect_brief_complexity", Json::array({"A counter app"})), "trivial");
  EXPECT_EQ(calls("_build_edit_scope_discipline", Json::array()), _build_edit_scope_discipline());
  EXPECT_EQ(calls("_build_lean_standards", Json::array({"ios"})), _build_lean_standards("ios"));
  EXPECT_EQ(calls("_build_production_standards", Json::array({""})), _build_production_standards(""));
  // tables returns the data tables as JSON: 63 role instructions and the layouts keyed by type.
  const Json t = calls("tables", Json::array());
  EXPECT_EQ(t["_ROLE_INSTRUCTIONS"].size(), 63u);
  EXPECT_EQ(t["PROJECT_STRUCTURES"]["ml"]["label"], "Machine Learning Project");
}

TEST(PromptAssemblyModule, SkillsComeFromTheStore) {
  const qov::testing::ModuleCalls prompts(core::prompt_assembly::module());
  const qov::testing::ModuleCalls store(core::store::module());
  // The destructor empties the store's skills even when an assertion ends the test early, so later
  // tests start without skills.
  struct Restore {
    ~Restore() { store::set_skills({}); }
  } restore;
  // set_skills takes the whole registry as its single positional argument.
  store("set_skills", Json::array({Json{{"g", {{"name", "Git"}, {"description", "Repos"}, {"tool_type", "github"}}}}}));
  EXPECT_EQ(store("skills", Json::array())["g"]["name"], "Git");
  const std::string got = prompts("build_system_prompt", Json::array({agent("qa", "", Json::array({"g"}))}));
  // The skill line is followed directly by its tool text, which shows the prompt reads skills from
  // the store.
  EXPECT_TRUE(has(got, "- **Git**: Repos\n" + *skill_tool_text("github")));
}

TEST(PromptAssemblyModule, TheServerProgramAnswersACall) {
  qov::testing::TempDir home("qov-prompt");
  qov::proc::Options o;
  // Runs the built server's call subcommand with module, function and named arguments as JSON. A
  // fresh QOV_HOME keeps the run apart from any real home directory.
  o.argv = {std::string(QOV_BINARY_DIR) + "/bin/qov-server", "call", "core.prompt_assembly", "build_system_prompt",
            Json{{"agent", agent("tester")}, {"task_text", "A Mac app for notes"}}.dump()};
  o.env = {"QOV_HOME=" + home.path().string()};
  o.timeout = std::chrono::seconds(60);
  auto done = qov::proc::run(o);
  // ok() is checked before the result's exit code and output are read.
  ASSERT_TRUE(done.ok());
  ASSERT_EQ(done->exit_code, 0) << done->err;
  // The printed output, parsed as JSON, must equal the direct call's text.
  EXPECT_EQ(Json::parse(done->out), prompt(agent("tester"), "A Mac app for notes"));
}

}  // namespace
}  // namespace core::prompt_assembly
