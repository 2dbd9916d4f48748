// The brief an agent gets before it runs: each section from its source, with scripted sources around a fixture
// project folder.
#include <gtest/gtest.h>

#include "core/task_brief_context/task_brief_context.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace tb = core::task_brief_context;
using qov::Json;
using qov::testing::TempDir;

// Reports whether part occurs anywhere in text; an empty part always matches.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sources that answer from fixed values; each test changes what it looks at.
struct Fixture {
  // The folder handed to the builder as the project path; tests write Swift files and layout
  // folders into it.
  TempDir project{"qov-brief"};
  // What server_root returns; skill pack files are read from data/skill_bundles under it.
  TempDir root{"qov-root"};
  // The indexer's answer; tests edit it between builds. Six languages are given, but the summary
  // lists five of them. Four files keep the edit-rules block, and replacing the whole value with a
  // string makes index_codebase throw that string.
  Json index = Json{{"success", true},
                    {"languages", {{"Swift", 2}, {"TypeScript", 5}, {"JSON", 2}, {"Go", 1}, {"CSS", 1}, {"HTML", 3}}},
                    {"total_files", 4},
                    {"total_lines", 120},
                    {"tree", "App/\n  main.swift\n"}};
  Json lessons = Json::array({Json{{"content", "Run the build before reporting success."}}});
  std::vector<std::pair<std::string, std::string>> config;
  // With file_exists false, the forbidden section words its list as a default seed rather than
  // user-defined.
  Json globs = Json{{"forbidden_globs", Json::array({".env"})}, {"file_exists", false}};
  // The cost line rounds 0.0456 to ~$0.046 and adds the two estimates: 4000 + 8000 = 12000 tokens.
  Json cost = Json{{"is_free", false}, {"total_cost", 0.0456}, {"estimated_input_tokens", 4000},
                   {"estimated_output_tokens", 8000}};
  // Each logging source appends one line here, so tests can check which sources were asked, with
  // what arguments and in what order.
  std::vector<std::string> calls;  // what was asked, in order

  // Every lambda captures this and reads the fields only when it is called, so a change to a field
  // between two builds shows in the next one. The Fixture must outlive the sources it hands out.
  tb::BriefSources sources() {
    tb::BriefSources s;
    s.index_codebase = [this](const std::string& p, int64_t max_files) {
      calls.push_back("index " + p + " " + std::to_string(max_files));
      // A string in place of the index object stands for a failing indexer, so the guarded failure
      // path can be tested.
      if (index.is_string()) throw py::RuntimeError(index.get<std::string>());
      return index;
    };
    s.search_lessons = [this](const std::string& q, int64_t project_id, int64_t top_k) {
      calls.push_back("lessons " + q + " " + std::to_string(project_id) + " " + std::to_string(top_k));
      return lessons;
    };
    s.config_rows = [this](const std::string& project_id) {
      calls.push_back("config " + project_id);
      return config;
    };
    // Always reports an ios project, whatever the id.
    s.project_type = [this](int64_t) -> std::optional<std::string> {
      calls.push_back("project_type");
      return std::string("ios");
    };
    // Logs the role exactly as the builder passes it, so tests can tell the raw role from the
    // normalised one.
    s.tool_section = [this](const std::string& role) {
      calls.push_back("tools [" + role + "]");
      return std::string("## Qov Tools\n- x");
    };
    // A missing project type is logged as None, so tests can see whether the type reached this
    // helper.
    s.top_for_role = [this](const std::string& role, const std::optional<std::string>& type, const std::string&,
                            int64_t n) {
      calls.push_back("top " + role + " " + type.value_or("None") + " " + std::to_string(n));
      return Json::array({"ref"});
    };
    s.recipes_for_role = [this](const std::string& role, int64_t n) {
      calls.push_back("recipes " + role + " " + std::to_string(n));
      return Json::array({"recipe"});
    };
    s.platform_principles = [this] {
      calls.push_back("principles");
      return Json::array({"p"});
    };
    // Joins the dumps of the three design inputs, so the principles array shows up in
    // design_inspiration as the literal text ["p"].
    s.format_for_prompt = [](const Json& i, const Json& r, const Json& p) {
      return "## Design\n" + i.dump() + r.dump() + p.dump();
    };
    // Not logged; it returns the current globs value.
    s.load_ignore = [this](const std::string&) { return globs; };
    s.estimate_cost = [this](const std::string&, const std::string& model) {
      calls.push_back("cost " + model);
      return cost;
    };
    // Unlike the other sources, this one returns a folder that really exists, so skill pack
    // lookups touch the file system.
    s.server_root = [this] { return root.dir(); };
    return s;
  }

  // Uses project id 7. With with_path false, an empty project path is passed, which is what turns
  // the folder sections off.
  tb::TaskContext build(const std::string& role, const std::string& task = "add a settings screen",
                        const Json& outputs = nullptr, bool db = false, bool with_path = true) {
    return tb::build_task_brief_context(sources(), 7, with_path ? project.dir() : "", role, task, outputs, db);
  }
};

TEST(TaskBrief, EmptyProjectPathLeavesOutTheFolderSections) {
  Fixture f;
  f.project.write("App/main.swift", "@main struct A: App { var body: some Scene { WindowGroup { Missing() } } }");
  // An empty path, one earlier output and no database.
  const auto c = f.build("developer", "add a settings screen", Json::array({Json{{"content", "x"}}}), false, false);
  EXPECT_EQ(c.codebase_summary, "");
  EXPECT_EQ(c.forbidden_paths, "");
  EXPECT_EQ(c.scaffold_deps, "");
  EXPECT_NE(c.previous_outputs, "");
  EXPECT_NE(c.tool_section, "");
  // 0.0456 rounds to three places and the two token estimates sum to 12000.
  EXPECT_EQ(c.cost_estimate, "_Estimated cost: ~$0.046 (12000 tokens)_");
  EXPECT_TRUE(c.budget_ok);
  // With the folder, the scaffold check finds the missing type.
  EXPECT_TRUE(has(f.build("developer").scaffold_deps, "- `Missing`"));
}

TEST(TaskBrief, CodebaseOverview) {
  Fixture f;
  auto c = f.build("qa_engineer");
  // The indexer is the first source asked, with the project folder and a cap of 100 files.
  EXPECT_EQ(f.calls.front(), "index " + f.project.dir() + " 100");
  // Five languages, largest first, equal counts in the indexer's order.
  EXPECT_TRUE(has(c.codebase_summary,
                  "## Codebase Overview\n- **4** files, **120** lines\n- Languages: TypeScript: 5 files, HTML: 3 "
                  "files, Swift: 2 files, JSON: 2 files, Go: 1 files\n"))
      << c.codebase_summary;
  // With four files the summary adds the mandatory edit rules, and it closes with the whole tree
  // in a fence.
  EXPECT_TRUE(has(c.codebase_summary, "### EXISTING PROJECT — edit rules (mandatory)\n"));
  EXPECT_TRUE(c.codebase_summary.ends_with(
      "- Full file tree (every existing file — do not duplicate any):\n```\nApp/\n  main.swift\n\n```\n"));

  f.index["total_files"] = 3;
  // Three files is below the cut, so the edit-rules block goes.
  EXPECT_FALSE(has(f.build("qa").codebase_summary, "EXISTING PROJECT"));

  // A 9000-character tree: 8500 'a' and then 500 'b'.
  f.index["tree"] = std::string(8500, 'a') + std::string(500, 'b');
  c = f.build("qa");
  // Only the first 8000 characters are kept, all of them 'a', so no 'b' follows any 'a'.
  EXPECT_TRUE(has(c.codebase_summary, "```\n" + std::string(8000, 'a') + "\n```\n"));
  EXPECT_FALSE(has(c.codebase_summary, "ab"));

  f.index["success"] = false;
  // An indexer that reports failure, or one that throws, empties only the overview.
  EXPECT_EQ(f.build("qa").codebase_summary, "");
  f.index = "indexer down";
  EXPECT_EQ(f.build("qa").codebase_summary, "");  // logged, and the rest goes on
}

TEST(TaskBrief, LayoutNotes) {
  struct Case {
    std::vector<std::string> folders;
    std::string yml;
    std::vector<std::string> expect;
    std::vector<std::string> absent;
  };
  const std::string src = "This project uses `src/` directory structure.";
  const std::string app = "This project uses `app/` directory at root (NOT `src/app/`)";
  // Both src and app: only the src note. app alone: the root-app note. No folders: neither note. A
  // project.yml lists target source paths; only the first, Sources/App, goes into the Xcode notes,
  // and the second, Other, never appears. A project.yml without targets gives no Xcode note.
  const std::vector<Case> cases = {
      {{"src", "app"}, "", {src}, {app}},
      {{"app"}, "", {app}, {src}},
      {{}, "", {}, {src, app, "Xcode"}},
      {{"src"},
       "name: X\ntargets:\n  App:\n    sources:\n      - path: Sources/App\n      - path: Other\n",
       {src, "Xcode source path is `Sources/App/`", "inside `Sources/App/` directory", "`Sources/App/Views/MyView.swift`, `Sources/App/Models/MyModel.swift`",
        "they must be `Sources/App/Views/MyView.swift`\n"},
       {"Other"}},
      {{}, "name: X\n", {}, {"Xcode"}},
  };
  for (const auto& c : cases) {
    // A fresh Fixture for each case, so folders from one case cannot leak into the next.
    Fixture f;
    for (const auto& d : c.folders) std::filesystem::create_directories(f.project / d);
    if (!c.yml.empty()) f.project.write("project.yml", c.yml);
    const std::string s = f.build("qa").codebase_summary;
    for (const auto& e : c.expect) EXPECT_TRUE(has(s, e)) << e << "\n" << s;
    for (const auto& a : c.absent) EXPECT_FALSE(has(s, a)) << a << "\n" << s;
  }
}

TEST(TaskBrief, PreviousOutputs) {
  Fixture f;
  Json outputs = Json::array();
  for (int i = 1; i <= 5; ++i) {
    outputs.push_back(Json{{"role", "r" + std::to_string(i)}, {"content", "c" + std::to_string(i)}, {"provides", "p"}});
  }
  // The fifth record has no role and no provides, and its content runs to 1600 characters.
  outputs[4] = Json{{"content", std::string(1600, 'x')}};
  const auto c = f.build("qa", "t", outputs);
  // Only the last three outputs are kept. A missing role reads as unknown and missing provides as
  // output, and content is cut to 1500 characters.
  EXPECT_EQ(c.previous_outputs, "## Previous Agent Outputs\n### r3 (p)\nc3\n\n### r4 (p)\nc4\n\n### unknown (output)\n" +
                                    std::string(1500, 'x'));
  // The outputs must be an array (an object throws TypeError), and each element must be a record.
  EXPECT_THROW(f.build("qa", "t", Json::object()), py::TypeError);
  EXPECT_THROW(f.build("qa", "t", Json::array({"not a record"})), py::Exception);
}

TEST(TaskBrief, LessonsAndConfigurationNeedTheDatabase) {
  Fixture f;
  // supabase_url appears twice and the later value wins. Values of keys that look secret are
  // hidden as (configured), the webhook value is hidden because it holds a secret, and other_token
  // is left out entirely.
  f.config = {{"supabase_url", "https://x.supabase.co"}, {"stripe_secret_key", "sk_live_123"},
              {"webhook_config", "{\"secret\": \"whsec_1\"}"}, {"other_token", "t"}, {"deploy_target", "vercel"},
              {"supabase_url", "https://y.supabase.co"}};
  // Without the database, neither section is built.
  auto c = f.build("qa", "fix login", nullptr, false);
  EXPECT_EQ(c.related_lessons, "");
  EXPECT_EQ(c.project_config, "");

  c = f.build("qa", "fix login", nullptr, true);
  EXPECT_EQ(c.related_lessons, "## Lessons from Previous Tasks\n- Run the build before reporting success.");
  EXPECT_EQ(c.project_config,
            "## Project Configuration\n- **supabase_url**: https://y.supabase.co\n- **stripe_secret_key**: "
            "(configured)\n- **deploy_target**: vercel\n- **webhook_config**: (configured)");
  EXPECT_FALSE(has(c.project_config, "sk_live"));
  EXPECT_FALSE(has(c.project_config, "whsec"));
  // Lessons are searched with the task text, project 7 and a top_k of 5. Configuration rows are
  // asked for with the id as a string.
  EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "lessons fix login 7 5"), f.calls.end());
  EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "config 7"), f.calls.end());

  // An empty task: configuration, no lessons.
  c = f.build("qa", "", nullptr, true);
  EXPECT_EQ(c.related_lessons, "");
  EXPECT_NE(c.project_config, "");

  // Lessons cut to 200 characters, at most five.
  f.lessons = Json::array();
  for (int i = 0; i < 7; ++i) f.lessons.push_back(Json{{"content", std::string(250, static_cast<char>('a' + i))}});
  c = f.build("qa", "t", nullptr, true);
  // At most five lessons are kept, a through e, each cut to 200 characters.
  EXPECT_TRUE(c.related_lessons.ends_with("\n- " + std::string(200, 'e')));
  EXPECT_FALSE(has(c.related_lessons, "ff"));
  EXPECT_FALSE(has(c.related_lessons, std::string(201, 'a')));
}

TEST(TaskBrief, RolesDecideDesignPacksAndScaffold) {
  struct Case {
    std::string role;
    bool design;
    bool principles;
    std::vector<std::string> packs;
    bool scaffold;
  };
  const std::vector<std::string> all = {"creative_director_pack", "motion_design_pack", "mascot_animation_pack",
                                        "onboarding_pattern_pack", "paywall_pattern_pack"};
  // The role is normalised before matching: the spaced, capitalised Creative Director gets every
  // pack, design and principles. UI-Designer and ios_developer_2 get design but no packs. An empty
  // role gets nothing. Only developer gets the scaffold check.
  const std::vector<Case> cases = {
      {"UI-Designer", true, false, {}, false},
      {"Creative Director", true, true, all, false},
      {"mobile_designer", false, false, {"motion_design_pack", "mascot_animation_pack", "onboarding_pattern_pack",
                                         "paywall_pattern_pack"}, false},
      {"tech_lead", false, false, {"motion_design_pack", "creative_director_pack"}, false},
      {"qa_engineer", false, false, {}, false},
      {"developer", false, false, {"motion_design_pack", "mascot_animation_pack"}, true},
      {"ios_developer_2", true, false, {}, false},
      {"", false, false, {}, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    // All five pack files exist, so any pack left out is left out because of the role.
    for (const auto& id : all) f.root.write("data/skill_bundles/" + id + ".md", "# " + id + "\nbody");
    // The entry file calls Home(), which is never declared, so the scaffold section is non-empty
    // exactly when the check runs.
    f.project.write("App.swift", "@main\nstruct A: App {\n  var body: some Scene {\n    WindowGroup {\n      Home()\n"
                                 "    }\n  }\n}\n");
    const auto ctx = f.build(c.role, "t", nullptr, true);
    EXPECT_EQ(!ctx.design_inspiration.empty(), c.design) << c.role;
    EXPECT_EQ(has(ctx.design_inspiration, "[\"p\"]"), c.principles) << c.role;
    if (c.design) {
      // Design sections ask for the project type.
      EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "project_type"), f.calls.end());
    }
    std::vector<std::string> packs;
    for (const auto& id : all) {
      if (has(ctx.skill_bundles, "## Skill Pack — `" + id + "`")) packs.push_back(id);
    }
    // Both lists are sorted, so this check covers only which packs appear. Their order is checked
    // after the loop.
    std::vector<std::string> expected = c.packs;
    std::sort(expected.begin(), expected.end());
    std::sort(packs.begin(), packs.end());
    EXPECT_EQ(packs, expected) << c.role;
    EXPECT_EQ(!ctx.scaffold_deps.empty(), c.scaffold) << c.role;
    // The tool section is asked for with the role as given.
    EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "tools [" + c.role + "]"), f.calls.end()) << c.role;
  }
  // The packs keep the table's order, and the normalised role reaches the design helpers.
  Fixture f;
  for (const auto& id : all) f.root.write("data/skill_bundles/" + id + ".md", "x");
  const auto ctx = f.build("Creative Director");
  // Packs follow the order of the all table: creative_director_pack first and paywall_pattern_pack
  // last.
  EXPECT_LT(ctx.skill_bundles.find("creative_director_pack"), ctx.skill_bundles.find("paywall_pattern_pack"));
  EXPECT_TRUE(ctx.skill_bundles.starts_with(
      "## Auto-injected Skill Packs (motion/mascot/patterns)\n\n## Skill Pack — `creative_director_pack`\n\nx\n\n---\n\n"));
  // The helpers get creative_director with no project type, asking for 3 references and 2 recipes.
  EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "top creative_director None 3"), f.calls.end());
  EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "recipes creative_director 2"), f.calls.end());
}

TEST(TaskBrief, SkillPackFiles) {
  Fixture f;
  // With no skill_bundles folder the section is empty, and an empty folder gives the same.
  EXPECT_EQ(f.build("designer").skill_bundles, "");  // no folder
  std::filesystem::create_directories(f.root / "data/skill_bundles");
  EXPECT_EQ(f.build("designer").skill_bundles, "");  // no files
  std::string lines;
  // 350 CRLF lines.
  for (int i = 1; i <= 350; ++i) lines += "line " + std::to_string(i) + "\r\n";
  f.root.write("data/skill_bundles/motion_design_pack.md", lines);
  // 9000 'm' and then an undecodable byte, which falls past the 8000-character cut.
  f.root.write("data/skill_bundles/mascot_animation_pack.md", std::string(9000, 'm') + "\xff");
  // A folder carrying a pack's file name is passed over.
  std::filesystem::create_directories(f.root / "data/skill_bundles/paywall_pattern_pack.md");  // not a file
  const std::string s = f.build("designer").skill_bundles;
  // A pack keeps its first 300 lines with carriage returns removed, and an over-long pack ends in
  // the see-full-pack marker.
  EXPECT_TRUE(has(s, "line 300\n\n---"));
  EXPECT_FALSE(has(s, "line 301"));
  EXPECT_FALSE(has(s, "\r"));
  EXPECT_TRUE(has(s, "`mascot_animation_pack`\n\n" + std::string(8000, 'm') + "\n…(see full pack)"));
  EXPECT_FALSE(has(s, "paywall"));
}

TEST(TaskBrief, ForbiddenPaths) {
  Fixture f;
  Json globs = Json::array();
  // 25 globs: g0 through g24.
  for (int i = 0; i < 25; ++i) globs.push_back("g" + std::to_string(i));
  f.globs = Json{{"forbidden_globs", globs}, {"file_exists", true}};
  std::string s = f.build("qa").forbidden_paths;
  EXPECT_TRUE(s.starts_with("## Forbidden Files (do NOT create or edit — user-defined)\nWrites to these paths will be "
                            "rejected by `.qovignore`:\n- `g0`\n- `g1`\n"));
  // Twenty globs are listed, and the remaining five are counted in one line.
  EXPECT_TRUE(s.ends_with("- `g19`\n- _(+5 more — see `.qovignore`)_")) << s;
  globs.erase(globs.begin() + 20, globs.end());
  f.globs = Json{{"forbidden_globs", globs}, {"file_exists", false}};
  s = f.build("qa").forbidden_paths;
  // Exactly twenty globs need no more-line, and file_exists false switches the wording.
  EXPECT_TRUE(has(s, "default seed"));
  EXPECT_TRUE(s.ends_with("- `g19`"));
  f.globs = Json{{"forbidden_globs", Json::array()}, {"file_exists", true}};
  // An empty glob list gives no section, even when the ignore file exists.
  EXPECT_EQ(f.build("qa").forbidden_paths, "");
}

TEST(TaskBrief, CostEstimateAndUnguardedFailures) {
  Fixture f;
  f.build("qa");
  // The cost estimate is the last source asked, with a model whose name starts with claude-.
  EXPECT_EQ(f.calls.back().rfind("cost claude-", 0), 0u) << f.calls.back();
  f.cost["is_free"] = true;
  EXPECT_EQ(f.build("qa").cost_estimate, "");

  Fixture g;
  auto s = g.sources();
  // Tool section and cost estimate are unguarded: an exception from either escapes the builder.
  s.tool_section = [](const std::string&) -> std::string { throw py::RuntimeError("no tool dispatch"); };
  EXPECT_THROW(tb::build_task_brief_context(s, 1, g.project.dir(), "qa", "t"), py::RuntimeError);
  s = g.sources();
  s.estimate_cost = [](const std::string&, const std::string&) -> Json { throw py::ValueError("no prices"); };
  EXPECT_THROW(tb::build_task_brief_context(s, 1, g.project.dir(), "qa", "t"), py::ValueError);
  // A guarded source that fails leaves only its own section out.
  s = g.sources();
  s.load_ignore = [](const std::string&) -> Json { throw py::OSError("unreadable"); };
  s.config_rows = [](const std::string&) -> std::vector<std::pair<std::string, std::string>> {
    throw py::RuntimeError("db down");
  };
  // The ignore file and configuration rows are guarded, so their failures only empty their own
  // sections.
  const auto c = tb::build_task_brief_context(s, 1, g.project.dir(), "designer", "t", nullptr, true);
  EXPECT_EQ(c.forbidden_paths, "");
  EXPECT_EQ(c.project_config, "");
  EXPECT_NE(c.codebase_summary, "");
  EXPECT_NE(c.design_inspiration, "");
}

TEST(TaskBrief, InjectIntoPrompt) {
  tb::TaskContext c;
  EXPECT_EQ(tb::inject_context_into_prompt("P", c), "P");
  c.cost_estimate = "_cost_";
  // With only the cost estimate set, nothing is added.
  EXPECT_EQ(tb::inject_context_into_prompt("P", c), "P");  // the estimate alone is not a section
  c = {};
  c.tool_section = "T";
  // The first section brings a --- separator and the Task Context heading.
  EXPECT_EQ(tb::inject_context_into_prompt("P", c), "P\n\n---\n\n# Task Context (Auto-injected)\n\nT");
  c.codebase_summary = "C";
  c.scaffold_deps = "S";
  c.cost_estimate = "_cost_";
  // Sections are joined by blank lines in a fixed order (codebase, scaffold, tools, cost), and the
  // prompt's own trailing newline is kept.
  EXPECT_EQ(tb::inject_context_into_prompt("P\n", c), "P\n\n\n---\n\n# Task Context (Auto-injected)\n\nC\n\nS\n\nT\n\n_cost_");
}

TEST(TaskBrief, ThroughTheRegistry) {
  TempDir home{"qov-brief-home"};
  TempDir project{"qov-brief-proj"};
  project.write("src/index.ts", "export const a = 1;\n");
  // Calls go through the module's registry with a real home folder, so the real sources run
  // against the project folder.
  qov::testing::ModuleCalls call{tb::module(), home.path()};
  const Json ctx = call("build_task_brief_context", Json{{"project_id", 3}, {"project_path", project.dir()},
                                                          {"agent_role", "frontend-developer"},
                                                          {"task_description", "a pricing page"}});
  EXPECT_TRUE(has(ctx["codebase_summary"].get<std::string>(), "src/\n  index.ts\n"));
  EXPECT_TRUE(has(ctx["codebase_summary"].get<std::string>(), "This project uses `src/`"));
  EXPECT_EQ(ctx["budget_ok"], true);
  EXPECT_NE(ctx["design_inspiration"], "");
  // This entry point takes positional arguments: the prompt and then the context.
  const Json prompt = call("inject_context_into_prompt", Json::array({"You build.", ctx}));
  EXPECT_TRUE(has(prompt.get<std::string>(), "You build.\n\n---\n\n# Task Context (Auto-injected)\n\n## Codebase"));
  // A wrong-typed argument is refused with a message that names the argument.
  EXPECT_NE(call.type_error("inject_context_into_prompt", Json::array({5, ctx})).find("system_prompt"),
            std::string::npos);
  EXPECT_NE(call.type_error("build_task_brief_context",
                            Json{{"project_id", 3}, {"project_path", ""}, {"agent_role", "qa"},
                                 {"previous_agent_outputs", "x"}})
                .find("previous_agent_outputs"),
            std::string::npos);
}

}  // namespace
