// A small Next.js project broken the way agents break them (prose and fences around code, a markdown answer saved
// as a source file, a missing client directive, a stub home page, a tsconfig that points @/* into a missing src/ and
// lacks jsx) must type-check with the TypeScript compiler once the web fixes have run.
//
// No package is fetched: the compiler is the one on PATH (Debian's node-typescript, see scripts/dev), and the
// project carries its own small declarations for the parts of React it uses.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/supervisor/web.h"
#include "lib/process.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "tests/support/temp_dir.h"

namespace core::supervisor {
namespace {

namespace stdfs = std::filesystem;

void write_fixture(const qov::testing::TempDir& tmp) {
  auto w = [&](const std::string& rel, const std::string& text) { tmp.write("site/" + rel, text); };
  w("package.json",
    R"({"name": "fixture-site", "private": true,
  "dependencies": {"next": "14.2.0", "react": "18.3.1", "react-dom": "18.3.1", "@types/next": "9.0.0"},
  "devDependencies": {"typescript": "5.4.5", "postcss-loader": "8.1.0", "react": "18.3.1"}}
)");
  w("tsconfig.json",
    R"({
  "compilerOptions": {
    "target": "es2017",
    "lib": ["dom", "es2017"],
    "strict": true,
    "skipLibCheck": true,
    "module": "commonjs",
    "moduleResolution": "classic",
    "rootDir": "./src",
    "outDir": "./dist",
    "sourceMap": true,
    "paths": {"@/*": ["./src/*"]}
  },
  "include": ["**/*.ts", "**/*.tsx"]
}
)");
  w("types/react-shim.d.ts",
    "declare namespace JSX {\n"
    "  interface Element {}\n"
    "  interface IntrinsicElements { [name: string]: any }\n"
    "}\n"
    "declare module 'react' {\n"
    "  export function useState<T>(initial: T): [T, (next: T) => void];\n"
    "}\n");
  w("app/layout.tsx",
    "export const metadata = { title: 'Fixture' }\n\n"
    "export default function RootLayout({ children }: { children: JSX.Element }) {\n"
    "  return (\n"
    "    <html lang=\"en\">\n"
    "      <body onClick={() => undefined}>{children}</body>\n"
    "    </html>\n"
    "  )\n"
    "}\n");
  w("app/page.tsx", "export default function Home() {\n  return <main>Loading</main>\n}\n");
  w("app/globals.css", "body { margin: 0; }\n");
  w("globals.css", "body { margin: 0; }\n");
  w("components/Hero.tsx",
    "Here is the Hero component you asked for:\n\n"
    "```tsx\n"
    "export default function Hero() {\n"
    "  return (\n"
    "    <section className=\"hero\">\n"
    "      <h1>Fixture</h1>\n"
    "    </section>\n"
    "  )\n"
    "}\n"
    "```\n");
  w("components/Counter.tsx",
    "## [CREATE_FILE: components/Counter.tsx]\n\n"
    "import { useState } from 'react'\n\n"
    "export default function Counter() {\n"
    "  const [count, setCount] = useState(0)\n"
    "  return <button onClick={() => setCount(count + 1)}>Clicked {count} times</button>\n"
    "}\n");
  w("components/Footer.tsx",
    "export default function Footer() {\n"
    "  return <footer><p>Made with care by the fixture team, all rights reserved.</p></footer>\n"
    "}\n");
  w("lib/notes.ts", "# Implementation notes\n\n```ts\nexport const answer = 42\n```\n");
  w("pages/index.tsx", "export default function Index() {\n  return <div>old router</div>\n}\n");
  w("tailwind.config.ts",
    "const config = { content: ['./src/app/**/*.{ts,tsx}', './src/components/**/*.{ts,tsx}'] }\n"
    "export default config\n");
}

struct Tsc {
  stdfs::path exe;
  int major = 0;
};

std::optional<Tsc> find_tsc() {
  auto exe = qov::proc::find_executable("tsc");
  if (!exe) return std::nullopt;
  qov::proc::Options o;
  o.argv = {exe->string(), "--version"};
  o.timeout = std::chrono::seconds(60);
  auto r = qov::proc::run(o);
  if (!r || r->exit_code != 0) return std::nullopt;
  auto m = py::re::search(R"(Version (\d+)\.)", r->out);
  if (!m) return std::nullopt;
  return Tsc{*exe, std::stoi(m->group(1))};
}

qov::proc::Outcome type_check(const Tsc& tsc, const stdfs::path& project, const std::string& config) {
  qov::proc::Options o;
  o.argv = {tsc.exe.string(), "--noEmit", "-p", config};
  o.cwd = project;
  o.scrub_secrets = true;
  o.timeout = std::chrono::seconds(300);
  auto r = qov::proc::run(o);
  if (!r) throw std::runtime_error(r.error().message());
  return *r;
}

TEST(WebAutoFixTypeScript, BrokenProjectTypeChecksAfterThePass) {
  std::optional<Tsc> tsc = find_tsc();
  if (!tsc) GTEST_SKIP() << "no TypeScript compiler (tsc) on PATH: install Debian's node-typescript";
  qov::testing::TempDir tmp("qov-webtsc");
  write_fixture(tmp);
  const stdfs::path site = tmp.path() / "site";

  qov::proc::Outcome before = type_check(*tsc, site, "tsconfig.json");
  EXPECT_NE(before.exit_code, 0) << "the fixture should not type-check before the pass";

  std::vector<std::string> fixes = auto_fix_web_patterns(site);
  EXPECT_FALSE(fixes.empty());

  // What the pass must have done for the build (beyond what the compiler sees).
  EXPECT_FALSE(stdfs::exists(site / "pages"));
  EXPECT_FALSE(stdfs::exists(site / "lib" / "notes.ts"));
  EXPECT_FALSE(stdfs::exists(site / "globals.css"));
  EXPECT_EQ(tmp.read("site/components/Counter.tsx").rfind("\"use client\";\n", 0), 0u);
  EXPECT_EQ(tmp.read("site/app/layout.tsx").find("use client"), std::string::npos);
  EXPECT_NE(tmp.read("site/app/page.tsx").find("import Hero from '@/components/Hero'"), std::string::npos);

  // TypeScript 5 reads moduleResolution "bundler"; an older compiler is given "node", which resolves the same
  // relative and aliased imports, in a copy of the fixed settings.
  std::string config = "tsconfig.json";
  if (tsc->major < 5) {
    Json ts = py::json::loads(tmp.read("site/tsconfig.json"));
    ASSERT_EQ(ts["compilerOptions"]["moduleResolution"], "bundler");
    ts["compilerOptions"]["moduleResolution"] = "node";
    tmp.write("site/tsconfig.check.json", ts.dump(2));
    config = "tsconfig.check.json";
  }
  qov::proc::Outcome after = type_check(*tsc, site, config);
  EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
}

}  // namespace
}  // namespace core::supervisor
