/*
 * Checks auto_fix_web_patterns, which runs a series of repair passes over a web project folder. It
 * rewrites or deletes files and returns one description per change, logging summaries and warnings
 * under qov.supervisor. The Site helper puts the project in a site folder inside a temporary
 * folder, so files and link targets can also sit outside it. The passes covered are package.json
 * clean-up, tsconfig.json settings for Next.js, the client directive, removal of markdown and
 * prose, deletion of garbage files, pages/ routes that clash with app/, root copies of
 * stylesheets, page assembly and rebuild from components, Tailwind content paths and a truncation
 * warning. The last groups show that links out of the workspace are left alone, that rewrites
 * replace the file but keep its mode, and what several small helpers return.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/supervisor/web.h"
#include "lib/log.h"
#include "tests/support/temp_dir.h"

namespace core::supervisor {
namespace {

namespace stdfs = std::filesystem;
using Strings = std::vector<std::string>;

// A project folder inside a temporary folder, so that tests can also place files beside (outside) it.
class Site {
 public:
  // Creates the site folder at once, so a run on a nearly empty project still finds its workspace.
  Site() { stdfs::create_directories(ws()); }
  stdfs::path ws() const { return tmp.path() / "site"; }
  void write(const std::string& rel, const std::string& text) const { tmp.write("site/" + rel, text); }
  std::string read(const std::string& rel) const { return tmp.read("site/" + rel); }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as present even when its target is
    // gone; the error_code overload makes a missing path return false instead of throwing.
    return stdfs::exists(stdfs::symlink_status(ws() / rel, ec));
  }
  void mkdir(const std::string& rel) const { stdfs::create_directories(ws() / rel); }
  Strings run() const { return auto_fix_web_patterns(ws()); }

  qov::testing::TempDir tmp{"qov-webfix"};
};

// Log lines of the module's logger, without the level and name.
Strings messages(const qov::log::Capture& cap, const std::string& level = "") {
  Strings out;
  for (const auto& line : cap.lines()) {
    const std::string prefix = " qov.supervisor: ";
    // Lines without the module's logger name are ignored.
    size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    // A level such as "WARNING" must open the line; an empty level keeps lines of every level.
    if (!level.empty() && line.compare(0, level.size(), level) != 0) continue;
    // Keeps only the text after the logger name, including its leading spaces.
    out.push_back(line.substr(at + prefix.size()));
  }
  return out;
}

bool has(const Strings& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A component text holding "export", exactly `size` characters long.
std::string component(size_t size) {
  // The base text is 46 characters and ends in //, so resize pads the rest with x inside a
  // comment. A size below 46 would cut the text instead, but every caller asks for 50 or more.
  std::string text = "export default function C() { return null }\n//";
  text.resize(size, 'x');
  return text;
}

// Next.js in dependencies is what turns on the tsconfig.json pass.
const char* kNextPackage = R"({"dependencies": {"next": "14.2.0", "react": "18.3.1"}})";

// ---- Package manifest and TypeScript settings ---------------------------------------------------------------------

TEST(WebAutoFix, EmptyWorkspaceChangesNothingAndLogsNothing) {
  Site s;
  // The README holds a fence, but no pass touches a .md file, so nothing is changed or logged.
  s.write("README.md", "# hi\n```\n");
  qov::log::Capture cap;
  EXPECT_EQ(s.run(), Strings{});
  EXPECT_TRUE(messages(cap).empty());
}

TEST(WebAutoFix, ManifestInvalidAndDuplicatePackages) {
  Site s;
  // The non-ASCII name tests escaping on rewrite. @types/next and postcss-loader are invalid
  // entries, react sits in both sections, and the empty object and empty array must be kept.
  s.write("package.json",
          R"({"name": "café", "dependencies": {"next": "14", "@types/next": "1", "react": "18"},)"
          R"( "devDependencies": {"@types/next": "1", "react": "17", "postcss-loader": "7", "empty": {}, "list": []}})");
  qov::log::Capture cap;
  Strings fixes = s.run();
  // The duplicate is taken out of devDependencies, so the version in dependencies wins.
  Strings want = {"package.json: removed invalid dependencies '@types/next'",
                  "package.json: removed invalid devDependencies '@types/next'",
                  "package.json: removed invalid devDependencies 'postcss-loader'",
                  "package.json: removed duplicate 'react' from devDependencies"};
  // Other passes may add later descriptions, so only the first four are compared.
  ASSERT_GE(fixes.size(), 4u);
  EXPECT_EQ(Strings(fixes.begin(), fixes.begin() + 4), want);
  EXPECT_EQ(s.read("package.json"),
            "{\n"
            "  \"name\": \"caf\\u00e9\",\n"
            "  \"dependencies\": {\n"
            "    \"next\": \"14\",\n"
            "    \"react\": \"18\"\n"
            "  },\n"
            "  \"devDependencies\": {\n"
            "    \"empty\": {},\n"
            "    \"list\": []\n"
            "  }\n"
            "}\n");
  Strings info = messages(cap, "INFO");
  ASSERT_FALSE(info.empty());
  // The first INFO line gives the total count; each description then follows as its own bullet
  // line.
  EXPECT_EQ(info[0], "  🔧 Web auto-fixes applied: " + std::to_string(fixes.size()));
  EXPECT_EQ(info[1], "    • " + want[0]);
}

TEST(WebAutoFix, HarmlessManifestKeepsItsBytes) {
  Site s;
  // The compact form, the missing final line feed and the raw é all survive, because nothing needs
  // changing and the file is not rewritten.
  const std::string pkg = "{\"dependencies\":{\"react\":\"18\"},\n\"x\":\"é\"}";
  s.write("package.json", pkg);
  EXPECT_EQ(s.run(), Strings{});
  EXPECT_EQ(s.read("package.json"), pkg);
}

TEST(WebAutoFix, BrokenJsonLogsBothWarningsAndChangesNeither) {
  Site s;
  // The trailing comma makes package.json fail to parse.
  s.write("package.json", "{\"dependencies\": {\"next\": \"14\",}}");
  s.write("tsconfig.json", "{\"compilerOptions\": {\"module\": \"commonjs\"}}");
  qov::log::Capture cap;
  EXPECT_EQ(s.run(), Strings{});
  Strings warnings = messages(cap, "WARNING");
  // The two warnings come in this order, and neither file changes.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("  auto_fix_web: package.json parse error: ", 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[1].rfind("  auto_fix_web: tsconfig.json parse error: ", 0), 0u) << warnings[1];
  EXPECT_EQ(s.read("tsconfig.json"), "{\"compilerOptions\": {\"module\": \"commonjs\"}}");
}

TEST(WebAutoFix, MinimalNextTsconfigGetsAllSettingsInOrder) {
  Site s;
  s.write("package.json", kNextPackage);
  // Holds none of the four settings, so all of them are added.
  s.write("tsconfig.json", R"({"compilerOptions": {}, "include": ["**/*.tsx"]})");
  Strings fixes = s.run();
  // Settings are added in a fixed order after the existing compiler options, and the rewrite keeps
  // the include list.
  EXPECT_EQ(fixes, (Strings{"tsconfig.json: added @/* path alias", "tsconfig.json: set moduleResolution to bundler",
                            "tsconfig.json: added jsx: preserve", "tsconfig.json: set noEmit: true"}));
  EXPECT_EQ(s.read("tsconfig.json"),
            "{\n"
            "  \"compilerOptions\": {\n"
            "    \"paths\": {\n"
            "      \"@/*\": [\n"
            "        \"./*\"\n"
            "      ]\n"
            "    },\n"
            "    \"moduleResolution\": \"bundler\",\n"
            "    \"jsx\": \"preserve\",\n"
            "    \"noEmit\": true\n"
            "  },\n"
            "  \"include\": [\n"
            "    \"**/*.tsx\"\n"
            "  ]\n"
            "}\n");
  // A second run finds nothing more to do in either file.
  EXPECT_EQ(s.run(), Strings{});
}

TEST(WebAutoFix, TsconfigRules) {
  struct Case {
    std::string name;
    std::string package;
    std::string compiler_options;
    bool with_src;
    Strings fixes;
    std::string options_after;  // "" when the file must stay as written
  };
  // These jsx and noEmit values need no change, so rows that use them isolate the alias and
  // resolution rules.
  const std::string tail = R"(, "jsx": "react-jsx", "noEmit": true)";
  std::vector<Case> cases = {
      {"no next: untouched", R"({"dependencies": {"react": "18"}})", R"({"module": "commonjs"})", false, {}, ""},
      {"next in devDependencies counts", R"({"devDependencies": {"next": "14"}})",
       R"({"paths": {"@/*": ["./*"]}, "moduleResolution": "Node")" + tail + "}", false, {}, ""},
      {"alias into missing src", kNextPackage,
       R"({"paths": {"@/*": ["./lib/*", "./src/*"]}, "moduleResolution": "bundler")" + tail + "}", false,
       {"tsconfig.json: fixed @/* alias ./src/* → ./* (no src/ directory)"},
       R"({"paths":{"@/*":["./*"]},"moduleResolution":"bundler","jsx":"react-jsx","noEmit":true})"},
      {"alias into existing src stays", kNextPackage,
       R"({"paths": {"@/*": ["./src/*"]}, "moduleResolution": "bundler")" + tail + "}", true, {}, ""},
      {"other aliases only", kNextPackage, R"({"paths": {"~/*": ["./*"]}, "moduleResolution": "bundler")" + tail + "}",
       false, {}, ""},
      {"commonjs in capitals, node16, rootDir and noEmit false", kNextPackage,
       R"({"paths": {}, "module": "CommonJS", "moduleResolution": "node16", "jsx": null, "rootDir": ".",)"
       R"( "sourceMap": true, "outDir": "out", "noEmit": false})",
       false,
       {"tsconfig.json: changed module from commonjs to esnext", "tsconfig.json: set moduleResolution to bundler",
        "tsconfig.json: removed incompatible 'rootDir'", "tsconfig.json: removed incompatible 'outDir'",
        "tsconfig.json: removed incompatible 'sourceMap'", "tsconfig.json: set noEmit: true"},
       R"({"paths":{},"module":"esnext","moduleResolution":"bundler","jsx":null,"noEmit":true})"},
  };
  for (const auto& c : cases) {
    Site s;
    s.write("package.json", c.package);
    const std::string ts = "{\"compilerOptions\": " + c.compiler_options + "}";
    s.write("tsconfig.json", ts);
    if (c.with_src) s.mkdir("src");
    EXPECT_EQ(s.run(), c.fixes) << c.name;
    // Rows that expect no change compare the whole file, so the original spacing must survive.
    if (c.options_after.empty()) {
      EXPECT_EQ(s.read("tsconfig.json"), ts) << c.name;
    } else {
      // Changed files are compared after parsing, as compact JSON, so key order is checked but
      // layout is not.
      EXPECT_EQ(Json::parse(s.read("tsconfig.json"))["compilerOptions"].dump(), c.options_after) << c.name;
    }
  }
}

TEST(WebAutoFix, NonTextModuleFailsTheGroupButKeepsEarlierDescriptions) {
  Site s;
  s.write("package.json", kNextPackage);
  // A number where the module name belongs makes the whole tsconfig group fail.
  const std::string ts = R"({"compilerOptions": {"module": 5}})";
  s.write("tsconfig.json", ts);
  qov::log::Capture cap;
  // The alias description found before the failure is still returned, yet the file keeps its text:
  // nothing from the group is written.
  EXPECT_EQ(s.run(), Strings{"tsconfig.json: added @/* path alias"});
  EXPECT_EQ(s.read("tsconfig.json"), ts);
  EXPECT_TRUE(has(messages(cap, "WARNING"),
                  "  auto_fix_web: tsconfig.json parse error: 'int' object has no attribute 'lower'"));
}

// ---- Client directive --------------------------------------------------------------------------------------------

TEST(WebAutoFix, ClientDirectiveTable) {
  struct Case {
    std::string name;
    std::string text;
    bool directive;
  };
  // A directive is recognised after blank lines and // lines, and in double quotes with a
  // semicolon. It is not recognised after a block comment, so a second one is added there. onClick
  // alone is enough, but onKeyDown is not. Hook names in comments, in strings or inside longer
  // identifiers do not count. A metadata or generateMetadata export means no directive is added.
  std::vector<Case> cases = {
      {"directive after line comments", "\n// a\n//b\n'use client'\nconst [a] = useState(0)\n", false},
      {"double-quoted directive", "\"use client\";\nconst [a] = useState(0)\n", false},
      {"directive after a block comment", "/* one\n   two */\n'use client'\nconst r = useRef(null)\n", true},
      {"hook in code", "import { useState } from 'react'\nexport default function A() { useState(1) }\n", true},
      {"handler without a hook", "export default function A() { return <b onClick={go}>x</b> }\n", true},
      {"onKeyDown only", "export default function A() { return <i onKeyDown={go} /> }\n", false},
      {"hook named only in a comment", "// call useState here later\nexport default function A() {}\n", false},
      {"hook named only in a string", "export const help = 'useEffect runs after render'\n", false},
      {"longer identifier", "export const useStateful = 1\n", false},
      {"handler only in a comment", "/* onClick */\nexport default function A() {}\n", false},
      {"metadata export", "export const metadata = { title: 'x' }\nexport default function P() { useState() }\n",
       false},
      {"generateMetadata export",
       "export async function generateMetadata() { return {} }\nexport default () => <a onClick={f} />\n", false},
  };
  for (const auto& c : cases) {
    Site s;
    s.write("app/page.tsx", c.text);
    Strings fixes = s.run();
    bool added = has(fixes, "app/page.tsx: added \"use client\" directive (uses client hooks)");
    EXPECT_EQ(added, c.directive) << c.name;
    if (c.directive) {
      // The added directive is double-quoted with a semicolon, followed by a blank line, at the
      // very start of the file.
      EXPECT_EQ(s.read("app/page.tsx").rfind("\"use client\";\n\n", 0), 0u) << c.name;
    }
    // For every row, the helper is true exactly when the text holds useState( or useRef(, so the
    // onClick row shows the pass checks more than this helper.
    EXPECT_EQ(_uses_client_hooks(c.text), c.text.find("useState(") != std::string::npos ||
                                              c.text.find("useRef(") != std::string::npos)
        << c.name;
  }
}

TEST(WebAutoFix, SkippedFoldersAreRelativeToTheWorkspace) {
  const std::string hooked = "const [a] = useState(0)\n";
  qov::testing::TempDir tmp("qov-webfix");
  // The parent folder's name holds .next, which must not matter, because skips are judged on paths
  // below the workspace.
  const stdfs::path ws = tmp.path() / "my.nextsite" / "site";
  for (const char* rel : {"node_modules/x/A.tsx", ".next/server/B.tsx", "lib.next/C.tsx", "src/D.tsx", "src/E.jsx"}) {
    tmp.write("my.nextsite/site/" + std::string(rel), hooked);
  }
  Strings fixes = auto_fix_web_patterns(ws);
  // Only src/D.tsx changes. node_modules and .next are skipped, lib.next is passed over as well,
  // and the .jsx file gets no directive.
  EXPECT_EQ(fixes, Strings{"src/D.tsx: added \"use client\" directive (uses client hooks)"});
  EXPECT_EQ(tmp.read("my.nextsite/site/node_modules/x/A.tsx"), hooked);
  EXPECT_EQ(tmp.read("my.nextsite/site/lib.next/C.tsx"), hooked);
  EXPECT_EQ(tmp.read("my.nextsite/site/src/E.jsx"), hooked);
}

TEST(WebAutoFix, UndecodableFileIsPassedOverSilently) {
  Site s;
  // Holds a hook, bytes that are not UTF-8 and a fence; the file is neither changed nor logged.
  const std::string bad = "const [a] = useState(0)\n\xff\xfe\n```\n";
  s.write("app/Bad.tsx", bad);
  qov::log::Capture cap;
  EXPECT_EQ(s.run(), Strings{});
  EXPECT_EQ(s.read("app/Bad.tsx"), bad);
  EXPECT_TRUE(messages(cap).empty());
}

// ---- Prose clean-up ----------------------------------------------------------------------------------------------

TEST(WebAutoFix, ProseCleanupTable) {
  struct Case {
    std::string name;
    std::string text;
    std::string after;     // the file afterwards
    int stripped;          // the count in the log line, -1 for none
    bool cleaned;          // the description is appended
  };
  // body has no final line feed, which is how every cleaned file in this table ends.
  const std::string body = "import A from './a'\nexport default function P() { return <A /> }";
  // A leading sentence and its blank line count as two stripped lines. When a hook follows the
  // sentence instead, no lines are stripped, the fence goes, and the directive is added above the
  // prose. The create-file heading goes with the blank lines after it but counts as one line. A
  // fence followed by a space and a word is not dropped, and a file of prose alone is left whole.
  // Every cleaned file loses its final line feed.
  std::vector<Case> cases = {
      {"leading sentence", "Here is the page you asked for.\n\n" + body + "\n", body, 2, true},
      {"sentence, then code with a hook", "Here is the page.\n\nconst [a] = useState(0)\n```\n",
       "\"use client\";\n\nHere is the page.\n\nconst [a] = useState(0)", -1, true},
      {"blank lines before the directive", "\n\n'use client'\n" + body + "\n", "'use client'\n" + body, 2, true},
      {"create-file heading and blank lines", "## [CREATE_FILE: app/page.tsx]\n\n\n" + body + "\n", body, 1, true},
      {"fences dropped wherever they stand", "```tsx\n" + body + "\n```\n", body, -1, true},
      {"fence with a blank and a word stays", body + "\n``` tsx\n", body + "\n``` tsx\n", -1, false},
      {"nothing to clean, final line feed kept", body + "\n", body + "\n", -1, false},
      {"only prose: nothing cut", "The end.\n", "The end.\n", -1, false},
  };
  for (const auto& c : cases) {
    Site s;
    s.write("app/page.tsx", c.text);
    qov::log::Capture cap;
    Strings fixes = s.run();
    EXPECT_EQ(s.read("app/page.tsx"), c.after) << c.name;
    EXPECT_EQ(has(fixes, "app/page.tsx: cleaned markdown/prose artifacts"), c.cleaned) << c.name;
    Strings info = messages(cap, "INFO");
    // Rows that give a count must log the strip line with exactly that count.
    bool logged = c.stripped >= 0 &&
                  has(info, "  stripped " + std::to_string(c.stripped) + " lines of LLM prose from app/page.tsx");
    EXPECT_EQ(logged, c.stripped >= 0) << c.name;
  }
}

// ---- Garbage files, pages/ and root copies ---------------------------------------------------------------------------

TEST(WebAutoFix, GarbageFilesTable) {
  struct Case {
    std::string rel;
    std::string text;
    bool deleted;
  };
  // A file is deleted when it starts with a markdown heading, indented or not, and also holds a
  // fence or a CREATE_FILE marker. A .css file with a one-# heading is kept, while a ## heading
  // gets it deleted. A heading alone, a .md file, an upper-case extension and anything under
  // node_modules are kept.
  std::vector<Case> cases = {
      {"lib/a.ts", "# Answer\n```ts\nexport const a = 1\n```\n", true},
      {"lib/b.js", "  ## Files\n[CREATE_FILE: x.js]\n", true},
      {"styles/c.css", "# Styles\n```css\n", false},
      {"styles/d.css", "## Styles\n```css\n", true},
      {"lib/e.ts", "# Heading only\nexport const e = 1\n", false},
      {"notes/f.md", "## Notes\n```\n", false},
      {"lib/g.TS", "## Upper\n```\n", false},
      {"node_modules/p/h.js", "## Vendor\n```\n", false},
  };
  // All files share one workspace and one run, so each deletion description must name its own
  // file.
  Site s;
  for (const auto& c : cases) s.write(c.rel, c.text);
  Strings fixes = s.run();
  for (const auto& c : cases) {
    EXPECT_EQ(!s.exists(c.rel), c.deleted) << c.rel;
    EXPECT_EQ(has(fixes, c.rel + ": deleted garbage file (markdown content)"), c.deleted) << c.rel;
  }
}

TEST(WebAutoFix, HeadingTsxLosesFencesFirstAndStays) {
  Site s;
  s.write("app/Note.tsx", "## Note\n```tsx\nexport const n = 1\n```\n");
  Strings fixes = s.run();
  EXPECT_EQ(fixes, Strings{"app/Note.tsx: cleaned markdown/prose artifacts"});
  // The fences and the final line feed are gone, but the heading line stays and the file is not
  // deleted.
  EXPECT_EQ(s.read("app/Note.tsx"), "## Note\nexport const n = 1");
}

TEST(WebAutoFix, PagesBesideAppRemovesOnlyConflictingRoutes) {
  const std::string page = "export default function P() { return <main>hi</main> }\n";
  struct Case {
    std::string name;
    Strings files;
    Strings gone;
    Strings kept;
    std::string fix;  // "" for none
  };
  // Only pages that map to a route app/ also serves are deleted: index against app/page.tsx, and
  // about against app/(site)/about/page.tsx, where the parenthesised group adds nothing to the
  // route. api routes, _app.tsx and routes app/ lacks stay. A folder left empty is removed too,
  // pages/ itself included. A layout without a page serves no route, so nothing conflicts.
  std::vector<Case> cases = {
      {"index beside app/page", {"app/page.tsx", "pages/index.tsx"}, {"pages/index.tsx", "pages"}, {"app/page.tsx"},
       "pages/: deleted 1 file(s) — conflicts with app/ (App Router takes priority)"},
      {"api, special files and other routes stay",
       {"app/page.tsx", "pages/index.tsx", "pages/about.tsx", "pages/api/hello.ts", "pages/_app.tsx"},
       {"pages/index.tsx"},
       {"pages/about.tsx", "pages/api/hello.ts", "pages/_app.tsx"},
       "pages/: deleted 1 file(s) — conflicts with app/ (App Router takes priority)"},
      {"nested routes and route groups",
       {"app/page.tsx", "app/(site)/about/page.tsx", "pages/index.js", "pages/about/index.tsx", "pages/blog.tsx"},
       {"pages/index.js", "pages/about/index.tsx", "pages/about"},
       {"pages/blog.tsx"},
       "pages/: deleted 3 file(s) — conflicts with app/ (App Router takes priority)"},
      {"layout without a page", {"app/layout.tsx", "pages/index.tsx"}, {}, {"pages/index.tsx"}, ""},
      {"only pages/api", {"app/page.tsx", "pages/api/hello.ts"}, {}, {"pages/api/hello.ts"}, ""},
  };
  for (const auto& c : cases) {
    Site s;
    for (const auto& f : c.files) s.write(f, page);
    qov::log::Capture cap;
    Strings fixes = s.run();
    for (const auto& g : c.gone) EXPECT_FALSE(s.exists(g)) << c.name << ": " << g;
    for (const auto& k : c.kept) EXPECT_TRUE(s.exists(k)) << c.name << ": " << k;
    // Any description starting with pages/: counts as the conflict fix.
    bool any = std::any_of(fixes.begin(), fixes.end(), [](const std::string& f) { return f.rfind("pages/:", 0) == 0; });
    EXPECT_EQ(any, !c.fix.empty()) << c.name;
    if (!c.fix.empty()) {
      EXPECT_TRUE(has(fixes, c.fix)) << c.name;
      // The INFO line is logged whenever conflicts are deleted, even when other files keep pages/
      // in place.
      EXPECT_TRUE(has(messages(cap, "INFO"), "  🗑️ Removed pages/ directory (conflicts with app/ App Router)"));
    }
  }
}

TEST(WebAutoFix, RootCopies) {
  Site s;
  s.write("globals.css", "body{}");
  s.write("app/globals.css", "body{}");
  s.write("styles.css", "a{}");
  s.write("app/styles.css", "a{}");
  // Has no app/ copy, so it stays.
  s.write("globals.js", "x");
  Strings fixes = s.run();
  // Deletions are described in the order globals.css, then styles.css.
  EXPECT_EQ(fixes, (Strings{"globals.css: deleted root copy (app/globals.css exists)",
                            "styles.css: deleted root copy (app/styles.css exists)"}));
  EXPECT_FALSE(s.exists("globals.css"));
  EXPECT_TRUE(s.exists("app/globals.css"));
  EXPECT_TRUE(s.exists("globals.js"));

  Site folder;  // a folder that bears the name cannot be deleted as a file: the pass fails
  folder.mkdir("globals.css");
  folder.write("app/globals.css", "body{}");
  EXPECT_THROW(folder.run(), py::IsADirectoryError);
}

// ---- Page assembly, Tailwind paths, page rebuild -------------------------------------------------------------------

TEST(WebAutoFix, PageAssemblyOrdersSections) {
  Site s;
  s.write("app/page.tsx", "export default function Home() {\n  return <main />\n}\n");
  // Each component is 51 characters, one more than Tiny below, which is left out; the nested Deep
  // component is not used for assembly despite its length.
  for (const char* name : {"Header.tsx", "Hero.tsx", "About.tsx", "Footer.tsx", "Widget.tsx", "Pricing.jsx"}) {
    s.write(std::string("components/") + name, component(51));
  }
  s.write("components/Tiny.tsx", component(50));
  s.write("components/nested/Deep.tsx", component(200));
  qov::log::Capture cap;
  Strings fixes = s.run();
  // The imports list the .tsx components in name order, then the .jsx one.
  const std::string names = "About, Footer, Header, Hero, Widget, Pricing";
  EXPECT_TRUE(has(fixes, "app/page.tsx: auto-assembled with 6 components (" + names + ")"));
  EXPECT_TRUE(has(messages(cap, "INFO"), "  📄 page.tsx auto-assembled with 6 components: " + names));
  // Header and Footer wrap main. Inside main, the sections follow their rank rather than the
  // import order, and Widget comes last.
  EXPECT_EQ(s.read("app/page.tsx"),
            "import About from '@/components/About'\n"
            "import Footer from '@/components/Footer'\n"
            "import Header from '@/components/Header'\n"
            "import Hero from '@/components/Hero'\n"
            "import Widget from '@/components/Widget'\n"
            "import Pricing from '@/components/Pricing'\n"
            "\n"
            "export default function Home() {\n"
            "  return (\n"
            "    <>\n"
            "      <Header />\n"
            "      <main>\n"
            "        <Hero />\n"
            "        <About />\n"
            "        <Pricing />\n"
            "        <Widget />\n"
            "      </main>\n"
            "      <Footer />\n"
            "    </>\n"
            "  )\n"
            "}\n");
  // The assembled page imports components, so the rebuild leaves it alone.
  for (const auto& f : fixes) EXPECT_EQ(f.find("rebuilt from"), std::string::npos) << f;
}

TEST(WebAutoFix, PageAssemblyWithOneComponentAndLineLimits) {
  {
    Site s;
    s.write("app/page.tsx", "export default function Home() { return null }\n");
    s.write("components/Hero.tsx", component(60));
    s.run();
    // With no header or footer, their places in the layout become lines holding only the indent.
    EXPECT_EQ(s.read("app/page.tsx"),
              "import Hero from '@/components/Hero'\n\nexport default function Home() {\n  return (\n    <>\n"
              "      \n      <main>\n        <Hero />\n      </main>\n      \n    </>\n  )\n}\n");
  }
  struct Case {
    int lines;
    std::string page_text;
    bool assembled;
    bool rebuilt;
  };
  // Wraps the comment lines in two blank lines at each end. When extra text is given, it takes the
  // place of one counted line, so lines equals the number of non-blank lines. The "was N-line"
  // check relies on that count, so blank lines are not counted.
  auto page_of = [](int lines, const std::string& extra) {
    std::string text = "\n\n" + extra;
    for (int i = 0; i < lines - (extra.empty() ? 0 : 1); ++i) text += "// line " + std::to_string(i) + "\n";
    return text + "\n\n";
  };
  // Under 15 counted lines, a page without component imports is assembled. At 15 and 19 lines it
  // is rebuilt instead, and at 20 neither happens. An import from ../components blocks both, but
  // @/components named only in a comment does not.
  std::vector<Case> cases = {
      {14, page_of(14, ""), true, false},
      {15, page_of(15, ""), false, true},
      {19, page_of(19, ""), false, true},
      {20, page_of(20, ""), false, false},
      {5, page_of(5, "import X from '../components/X'\n"), false, false},
      {5, page_of(5, "// see @/components\n"), true, false},
  };
  for (const auto& c : cases) {
    Site s;
    s.write("app/page.tsx", c.page_text);
    // At 101 characters, both components are long enough for either pass.
    s.write("components/Hero.tsx", component(101));
    s.write("components/Footer.tsx", component(101));
    Strings fixes = s.run();
    bool assembled = false, rebuilt = false;
    for (const auto& f : fixes) {
      assembled |= f.rfind("app/page.tsx: auto-assembled", 0) == 0;
      rebuilt |= f.rfind("app/page.tsx: rebuilt from 2 components (was " + std::to_string(c.lines) + "-line", 0) == 0;
    }
    EXPECT_EQ(assembled, c.assembled) << c.lines << "\n" << c.page_text;
    EXPECT_EQ(rebuilt, c.rebuilt) << c.lines << "\n" << c.page_text;
  }
}

TEST(WebAutoFix, NoPageOrNoComponentsCreatesNothing) {
  // Components with no page: no page is created.
  Site a;
  a.write("components/Hero.tsx", component(200));
  a.write("components/About.tsx", component(200));
  a.run();
  EXPECT_FALSE(a.exists("app/page.tsx"));
  // A page with no components stays as it is.
  Site b;
  b.write("app/page.tsx", "export default function Home() { return null }\n");
  b.run();
  EXPECT_EQ(b.read("app/page.tsx"), "export default function Home() { return null }\n");
}

TEST(WebAutoFix, PageRebuildFromNestedComponents) {
  Site s;
  s.write("app/page.tsx", "export default function Home() {\n  return <p>stub</p>\n}\n");
  s.write("components/sections/Hero.tsx", component(101));
  s.write("components/sections/PricingSection.tsx", component(101));
  s.write("components/layout/Navbar.tsx", component(101));
  s.write("components/layout/Footer.tsx", component(101));
  // Short is too short, and a node_modules folder under components is skipped, so four components
  // remain for the rebuild.
  s.write("components/Short.tsx", component(50));
  s.write("components/node_modules/Lib.tsx", component(300));
  qov::log::Capture cap;
  Strings fixes = s.run();
  // The description says scaffold stub, while the log line says only stub.
  EXPECT_TRUE(has(fixes, "app/page.tsx: rebuilt from 4 components (was 3-line scaffold stub)"));
  EXPECT_TRUE(has(messages(cap, "INFO"), "  📄 page.tsx rebuilt from 4 components (was 3-line stub)"));
  // The rebuilt page opens with a single-quoted directive and has imports sorted by path. Navbar
  // acts as the header and Footer comes last, with the sections inside main.
  EXPECT_EQ(s.read("app/page.tsx"),
            "'use client';\n"
            "\n"
            "import Footer from '@/components/layout/Footer'\n"
            "import Navbar from '@/components/layout/Navbar'\n"
            "import Hero from '@/components/sections/Hero'\n"
            "import PricingSection from '@/components/sections/PricingSection'\n"
            "\n"
            "export default function Home() {\n"
            "  return (\n"
            "    <>\n"
            "      <Navbar />\n"
            "      <main>\n"
            "        <Hero />\n"
            "        <PricingSection />\n"
            "      </main>\n"
            "      <Footer />\n"
            "    </>\n"
            "  )\n"
            "}\n");
}

TEST(WebAutoFix, PageRebuildWithOnlyHeaderAndFooter) {
  Site s;
  s.write("app/page.tsx", "export default function Home() {\n  return <p>stub</p>\n}\n");
  s.write("components/parts/Header.tsx", component(150));
  s.write("components/parts/Footer.tsx", component(150));
  Strings fixes = s.run();
  EXPECT_TRUE(has(fixes, "app/page.tsx: rebuilt from 2 components (was 3-line scaffold stub)"));
  const std::string page = s.read("app/page.tsx");
  // With no section components, main holds only an empty line.
  EXPECT_NE(page.find("      <Header />\n      <main>\n\n      </main>\n      <Footer />\n"), std::string::npos) << page;
}

TEST(WebAutoFix, TailwindContentPaths) {
  const std::string config =
      "export default {\n  content: [\"./src/app/**/*.tsx\", './src/components/**/*.tsx', \"./src/**/*.ts\", "
      "`./src/pages/x`],\n}\n";
  const std::string fixed =
      "export default {\n  content: [\"./app/**/*.tsx\", './components/**/*.tsx', \"./src/**/*.ts\", "
      "`./src/pages/x`],\n}\n";
  const std::string fix_text = ": fixed content paths (removed ./src/ prefix — files are at project root)";
  {
    Site s;
    // An app folder with no src folder is what triggers the change.
    s.mkdir("app");
    s.write("tailwind.config.ts", config);
    s.write("tailwind.config.js", config);
    qov::log::Capture cap;
    // Both config files are fixed, .ts before .js.
    EXPECT_EQ(s.run(), (Strings{"tailwind.config.ts" + fix_text, "tailwind.config.js" + fix_text}));
    EXPECT_EQ(s.read("tailwind.config.ts"), fixed);
    EXPECT_EQ(s.read("tailwind.config.js"), fixed);
    EXPECT_TRUE(has(messages(cap, "INFO"), "  🎨 Fixed Tailwind content paths in tailwind.config.js"));
  }
  {
    Site s;  // a src folder: nothing changes
    s.mkdir("src");
    s.mkdir("app");
    s.write("tailwind.config.ts", config);
    EXPECT_EQ(s.run(), Strings{});
    EXPECT_EQ(s.read("tailwind.config.ts"), config);
  }
  {
    Site s;  // only a glob over src: nothing to change
    s.mkdir("components");
    // The only entry is a glob over src, with no app or components prefix, so it stays.
    s.write("tailwind.config.js", "module.exports = { content: ['./src/**/*.{ts,tsx}'] }\n");
    EXPECT_EQ(s.run(), Strings{});
  }
  {
    Site s;  // an undecodable first file: a warning, and the second is still handled
    // A pages folder with no src folder.
    s.mkdir("pages");
    s.write("tailwind.config.ts", "\xff" + config);
    s.write("tailwind.config.js", config);
    qov::log::Capture cap;
    // The warning for the first file does not stop the second from being fixed.
    EXPECT_EQ(s.run(), Strings{"tailwind.config.js" + fix_text});
    Strings warnings = messages(cap, "WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("  auto_fix_web: tailwind config error: 'utf-8' codec can't decode byte 0xff", 0), 0u)
        << warnings[0];
  }
}

// ---- Truncation check ----------------------------------------------------------------------------------------------

TEST(WebAutoFix, TruncationTable) {
  struct Case {
    std::string text;
    std::string fix;  // "" for none
    std::string log;
  };
  // The text sits in a comment line yet is still counted. A surplus of four braces in either
  // direction is flagged and three is not; five surplus parentheses are flagged. The description
  // marks a positive surplus with +, but the log line does not.
  std::vector<Case> cases = {
      {"{{{{", "x.tsx: WARNING — likely truncated (braces: +4, parens: 0). Agent output may have been cut off.",
       "  ⚠️ Truncated file detected: x.tsx (braces=4, parens=0)"},
      {"}}}}", "x.tsx: WARNING — likely truncated (braces: -4, parens: 0). Agent output may have been cut off.",
       "  ⚠️ Truncated file detected: x.tsx (braces=-4, parens=0)"},
      {"{{{", "", ""},
      {"(((((", "x.tsx: WARNING — likely truncated (braces: 0, parens: +5). Agent output may have been cut off.",
       "  ⚠️ Truncated file detected: x.tsx (braces=0, parens=5)"},
  };
  for (const auto& c : cases) {
    Site s;
    // The first line is balanced, so only the case text can tip the counts.
    s.write("x.tsx", "export const x = 1\n// " + c.text + "\n");
    qov::log::Capture cap;
    Strings fixes = s.run();
    if (c.fix.empty()) {
      EXPECT_EQ(fixes, Strings{}) << c.text;
    } else {
      EXPECT_EQ(fixes, Strings{c.fix}) << c.text;
      EXPECT_TRUE(has(messages(cap, "WARNING"), c.log)) << c.text;
    }
  }
  Site gone;  // deleted earlier in the same call: no error, no description
  // The heading and marker make this file garbage, deleted before the truncation check. That check
  // then passes it over without an error, though its six braces would be flagged.
  gone.write("lib/Gone.tsx", "## Gone\n[CREATE_FILE: x]\n{{{{{{\n");
  EXPECT_EQ(gone.run(), Strings{"lib/Gone.tsx: deleted garbage file (markdown content)"});
}

// ---- Staying inside the workspace ------------------------------------------------------------------------------------

TEST(WebAutoFix, LinksOutOfTheWorkspaceAreNeitherReadNorWritten) {
  Site s;
  // If this file were followed, the prose and the hook would trigger the clean-up and the
  // directive.
  const std::string outside_text = "Here is a secret.\n\nconst [a] = useState(0)\n```\n";
  s.tmp.write("outside/Secret.tsx", outside_text);
  s.tmp.write("outside/comp/Hero.tsx", component(200));
  s.tmp.write("outside/comp/About.tsx", component(200));
  s.tmp.write("outside/tailwind.config.js", "module.exports = { content: ['./src/app/x'] }\n");
  s.mkdir("app");
  // Links out of the workspace: a source file, a Tailwind config and, below, the whole components
  // folder.
  stdfs::create_symlink(s.tmp.path() / "outside" / "Secret.tsx", s.ws() / "app" / "Secret.tsx");
  stdfs::create_symlink(s.tmp.path() / "outside" / "tailwind.config.js", s.ws() / "tailwind.config.js");
  stdfs::create_symlink(s.tmp.path() / "outside" / "comp", s.ws() / "components");
  s.write("app/page.tsx", "export default function Home() { return null }\n");
  qov::log::Capture cap;
  Strings fixes = s.run();
  EXPECT_EQ(s.tmp.read("outside/Secret.tsx"), outside_text);
  EXPECT_EQ(s.tmp.read("outside/tailwind.config.js"), "module.exports = { content: ['./src/app/x'] }\n");
  // The components behind the link are not used, so the page is not assembled.
  EXPECT_EQ(s.read("app/page.tsx"), "export default function Home() { return null }\n");
  for (const auto& f : fixes) {
    // No description names either linked file.
    EXPECT_EQ(f.find("Secret"), std::string::npos) << f;
    EXPECT_EQ(f.find("tailwind"), std::string::npos) << f;
  }
  EXPECT_TRUE(stdfs::is_symlink(s.ws() / "app" / "Secret.tsx"));
}

TEST(WebAutoFix, RewritesReplaceTheFileAndKeepItsMode) {
  Site s;
  s.write("app/Button.tsx", "export default function B() { return <b onClick={f} /> }\n");
  s.write("real/Inner.tsx", "const [a] = useState(0)\n");
  ::chmod((s.ws() / "app" / "Button.tsx").c_str(), 0640);
  // A relative link whose target lies inside the workspace.
  stdfs::create_symlink("../real/Inner.tsx", s.ws() / "app" / "Inner.tsx");
  struct stat before {};
  ASSERT_EQ(::stat((s.ws() / "app" / "Button.tsx").c_str(), &before), 0);
  s.run();
  struct stat after {};
  ASSERT_EQ(::stat((s.ws() / "app" / "Button.tsx").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
  // The permission bits carry over to the new file.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(s.read("app/Button.tsx").rfind("\"use client\";\n\n", 0), 0u);
  // A link inside the workspace keeps pointing at its file, which got the directive.
  EXPECT_TRUE(stdfs::is_symlink(s.ws() / "app" / "Inner.tsx"));
  // The directive goes into the link's target, which is inside the workspace, and the link itself
  // stays a link.
  EXPECT_EQ(s.read("real/Inner.tsx"), "\"use client\";\n\nconst [a] = useState(0)\n");
  // No temporary file with .tmp- in its name is left beside the rewritten one.
  for (const auto& e : stdfs::directory_iterator(s.ws() / "app")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// ---- Small helpers -------------------------------------------------------------------------------------------------

TEST(WebAutoFixHelpers, AliasPointsIntoSrc) {
  EXPECT_TRUE(_alias_points_into_src(Json::parse(R"(["./*", "./src/*"])")));
  EXPECT_FALSE(_alias_points_into_src(Json::parse(R"(["./*"])")));
  EXPECT_FALSE(_alias_points_into_src(Json::parse(R"(["src/*"])")));
  EXPECT_FALSE(_alias_points_into_src(Json::array()));
  EXPECT_FALSE(_alias_points_into_src(Json("./src/*")));  // a single text is read one character at a time
  // A number is not a list and throws TypeError, as does a null entry.
  EXPECT_THROW(_alias_points_into_src(Json(5)), py::TypeError);
  EXPECT_THROW(_alias_points_into_src(Json::parse("[null]")), py::TypeError);
}

TEST(WebAutoFixHelpers, TextBuilders) {
  // Imports are joined by line feeds with none at the end; no names give an empty string.
  EXPECT_EQ(_component_imports({"Hero", "Footer"}),
            "import Hero from '@/components/Hero'\nimport Footer from '@/components/Footer'");
  EXPECT_EQ(_component_imports({}), "");
  // Ranks ignore letter case. ContactForm ranks 6, and a name of no known section, such as Team,
  // gets 50.
  EXPECT_EQ(_section_rank("Hero"), 0);
  EXPECT_EQ(_section_rank("HERO"), 0);
  EXPECT_EQ(_section_rank("ContactForm"), 6);
  EXPECT_EQ(_section_rank("Team"), 50);
  // Elements are joined by the separator alone, with nothing before the first or after the last.
  EXPECT_EQ(_jsx_elements({"Hero"}, "\n      "), "<Hero />");
  EXPECT_EQ(_jsx_elements({"A", "B"}, "|"), "<A />|<B />");
}

}  // namespace
}  // namespace core::supervisor
