// auto_fix_web_patterns: the rule-based repair of a React or Next.js workspace after the agents have written it.
// Eleven fix groups run in a fixed order; each decides for itself whether it applies, changes files in place and
// appends one description per change.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include <sys/stat.h>

#include "core/supervisor/web.h"
#include "core/supervisor/web_io.h"
#include "lib/fs.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::supervisor {

namespace web_fix {

using web_io::Workspace;
namespace stdfs = std::filesystem;

// ---- Tables ---------------------------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 12> kClientHooks = {
    "useState",   "useEffect", "useRef",      "useCallback",     "useMemo",      "useReducer",
    "useContext", "useRouter", "usePathname", "useSearchParams", "useFormState", "useFormStatus"};

// A line counts as prose when it starts with one of these, case-sensitive. So "The " matches and
// "the " does not.
constexpr std::array<std::string_view, 12> kProseOpeners = {"Wait,",  "I ",    "Let me", "Since ", "But ",  "Actually,",
                                                            "First,", "Now,",  "The ",   "This ",  "Here", "Note:"};

// Only files with these extensions may be deleted as markdown garbage.
constexpr std::array<std::string_view, 5> kGarbageSuffixes = {".tsx", ".ts", ".jsx", ".js", ".css"};
// A root file with one of these names is deleted when app/ holds a file of the same name. The
// contents are not compared.
constexpr std::array<std::string_view, 3> kRootCopies = {"globals.css", "globals.js", "styles.css"};
// Lower-cased component names that an assembled page places before <main>.
constexpr std::array<std::string_view, 4> kHeaderNames = {"header", "navbar", "nav", "navigation"};

// Body ranks used by page_assembly through _section_rank. Names not listed rank 50, placing them
// after the listed sections.
const std::vector<std::pair<std::string_view, int>>& section_order() {
  static const std::vector<std::pair<std::string_view, int>> table = {
      {"hero", 0},     {"banner", 0},    {"about", 1},        {"intro", 1},   {"features", 2},    {"services", 2},
      {"skills", 2},   {"projects", 3},  {"portfolio", 3},    {"work", 3},    {"gallery", 3},     {"testimonials", 4},
      {"reviews", 4},  {"pricing", 5},   {"contact", 6},      {"contactform", 6}, {"cta", 6}};
  return table;
}

// The page rebuild's own rank table.
const std::vector<std::pair<std::string_view, int>>& rebuild_order() {
  // The rank table of page_rebuild. It differs from section_order: "herosection" ranks 0 here but
  // 50 there, and "skills" ranks 2 there but 50 here.
  static const std::vector<std::pair<std::string_view, int>> table = {
      {"hero", 0},          {"herosection", 0},    {"banner", 0},         {"about", 1},
      {"aboutsection", 1},  {"features", 2},       {"featuressection", 2}, {"services", 2},
      {"gallery", 3},       {"gallerysection", 3}, {"menu", 3},            {"menusection", 3},
      {"portfolio", 3},     {"portfoliosection", 3}, {"pricing", 4},       {"pricingsection", 4},
      {"reviews", 4},       {"reviewssection", 4}, {"testimonials", 4},    {"location", 5},
      {"locationsection", 5}, {"contact", 6},      {"contactsection", 6}};
  return table;
}

// An exact match on an already lower-cased name; 50 when absent. For example, "herosection" gives
// 0 in rebuild_order and 50 in section_order.
int rank_in(const std::vector<std::pair<std::string_view, int>>& table, const std::string& lowered) {
  for (const auto& [name, rank] : table) {
    if (name == lowered) return rank;
  }
  return 50;
}

bool is_header_name(const std::string& lowered) {
  return std::find(kHeaderNames.begin(), kHeaderNames.end(), lowered) != kHeaderNames.end();
}

// ---- Code without comments and strings ------------------------------------------------------------------------------

// The text with the contents of comments and of string and template literals replaced by blanks (line feeds kept),
// so that a word found in what is left is a word of the code. A quoted string ends at the end of its line at the
// latest, so that an apostrophe in JSX text blanks no more than the rest of that line.
std::string code_only(std::string_view text) {
  // The copy keeps every offset of the input, so a position found in the result is a position in
  // the original text.
  std::string out(text);
  size_t i = 0, n = text.size();
  // Line feeds are kept, so line counts and line starts match the original.
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < n; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < n) {
    char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      // A line comment is blanked up to, but not including, its line feed.
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = n;
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      // An unclosed block comment blanks everything to the end of the text.
      end = end == std::string_view::npos ? n : end + 2;
      blank(i, end);
      i = end;
    } else if (c == '\'' || c == '"') {
      size_t k = i + 1;
      while (k < n && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      // After a trailing backslash k can pass n, so the end is clamped to n.
      size_t end = k < n && text[k] == c ? k + 1 : std::min(k, n);
      blank(i, end);
      i = end;
    } else if (c == '`') {
      size_t k = i + 1;
      while (k < n && text[k] != '`') k += text[k] == '\\' ? 2 : 1;
      size_t end = std::min(k + 1, n);
      blank(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

const py::re::Pattern& hook_identifier() {
  static const py::re::Pattern p = py::re::compile(
      R"((?<![\w$])(?:useState|useEffect|useRef|useCallback|useMemo|useReducer|useContext|useRouter|usePathname|)"
      R"(useSearchParams|useFormState|useFormStatus)(?![\w$]))");
  return p;
}

const py::re::Pattern& event_handler() {
  static const py::re::Pattern p = py::re::compile(R"(\bon(?:Click|Change|Submit|Focus|Blur|Key)\b)");
  return p;
}

// A Next.js server-only export: a file marked as a client component may not export these.
const py::re::Pattern& metadata_export() {
  // Three forms are recognised: export const, let or var; export function, including async or
  // generator; and a name inside an export { ... } list.
  static const py::re::Pattern p = py::re::compile(
      R"(\bexport\s+(?:const|let|var)\s+(?:metadata|generateMetadata)\b)"
      R"(|\bexport\s+(?:async\s+)?function\s*\*?\s*(?:metadata|generateMetadata)\b)"
      R"(|\bexport\s*\{[^}]*\b(?:metadata|generateMetadata)\b[^}]*\})");
  return p;
}

// Expects code already passed through code_only, so a hook name in a comment or string is not
// found.
bool uses_client_hooks_in_code(const std::string& code) { return hook_identifier().search(code).has_value(); }

// ---- JSON files -----------------------------------------------------------------------------------------------------

Json read_json(const Workspace& ws, const std::string& name) {
  // Strict decoding; bad encoding or bad JSON throws, and every caller catches the exception.
  return py::json::loads(ws.read_text(ws.root() / name, py::Errors::Strict));
}

// The document is rewritten whole, with two-space indent and a final line feed.
void write_json(const Workspace& ws, const std::string& name, const Json& doc) {
  py::json::DumpOptions opts;
  opts.indent = 2;
  ws.write_text(ws.root() / name, py::json::dumps(doc, opts) + "\n");
}

// dict.get(key, {}) on a value that must be a mapping, as `{**value}` would refuse it.
Json section_of(const Json& doc, const std::string& key) {
  // Mirrors the errors Python would raise, so a malformed package.json ends typescript_settings
  // through its catch block.
  if (!doc.is_object()) throw py::AttributeError("'" + sdk::py_type_name(doc) + "' object has no attribute 'get'");
  auto it = doc.find(key);
  if (it == doc.end()) return Json::object();
  if (!it->is_object()) throw py::TypeError("'" + sdk::py_type_name(*it) + "' object is not a mapping");
  return *it;
}

std::string lower_text(const Json& value) {
  // A non-string value throws AttributeError. typescript_settings then drops all of its tsconfig
  // changes, since nothing has been written yet.
  if (!value.is_string()) throw py::AttributeError("'" + sdk::py_type_name(value) + "' object has no attribute 'lower'");
  return py::lower(value.get<std::string>());
}

// ---- The pass ---------------------------------------------------------------------------------------------------

class Pass {
 public:
  explicit Pass(const stdfs::path& workspace) : ws_(workspace) {}

  // Groups 1 and 2 work on JSON before the file list is gathered. Deletions in groups 5 to 7 go
  // through forget, so group 11 passes over them. Group 8's assembled page imports components, so
  // group 10 then finds imports and leaves the page alone.
  std::vector<std::string> run() {
    package_manifest();
    typescript_settings();
    gather_files();
    client_directive();
    prose_cleanup();
    garbage_files();
    pages_beside_app();
    root_copies();
    page_assembly();
    tailwind_paths();
    page_rebuild();
    truncation_check();
    if (!fixes_.empty()) {
      log_info("  🔧 Web auto-fixes applied: %d", {static_cast<int64_t>(fixes_.size())});
      for (const auto& f : fixes_) log_info("    • %s", {f});
    }
    // Moving out leaves fixes_ empty, so a second run would start its report from nothing.
    return std::move(fixes_);
  }

 private:
  Workspace ws_;
  std::vector<std::string> fixes_;
  std::vector<Workspace::Entry> files_;            // every non-folder entry outside node_modules and .next
  std::vector<size_t> web_files_;                  // the ".tsx" ones among them, as indices into files_
  std::unordered_map<std::string, std::string> texts_;  // text as last read or written, by path
  std::set<std::string> deleted_;                       // files this pass deleted

  // A substring test, so any path containing ".next" anywhere is excluded too.
  static bool excluded(const std::string& rel) {
    return rel.find("node_modules") != std::string::npos || rel.find(".next") != std::string::npos;
  }

  // The file's text (strict UTF-8, universal newlines); read once, then kept as this pass last wrote it.
  // Kept by the real path of a link, so that a file reached through a link inside the workspace has one text.
  std::string key_of(const stdfs::path& path) const {
    struct stat st {};
    // lstat looks at the path itself, not its target. A link resolving inside the workspace is
    // keyed by its target, so two links to one file share one text; any other path keys by itself.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (std::optional<stdfs::path> real = ws_.real_inside(path)) return real->native();
    }
    return path.native();
  }
  std::string key_of(const Workspace::Entry& e) const { return e.is_link ? key_of(e.path) : e.path.native(); }
  const std::string& text_of(const Workspace::Entry& e) {
    std::string key = key_of(e);
    auto it = texts_.find(key);
    // A cached text may be one this pass wrote earlier, which is how later groups see the
    // directive and prose changes.
    if (it != texts_.end()) return it->second;
    // A strict read that fails throws before anything is cached; each caller catches it.
    std::string text = ws_.read_entry(e, py::Errors::Strict);
    return texts_.emplace(std::move(key), std::move(text)).first->second;
  }
  void write(const stdfs::path& path, std::string text) {
    std::string key = key_of(path);
    // The entry is erased before the disk write. If the write throws, the next text_of reads the
    // file again instead of using stale text.
    texts_.erase(key);
    ws_.write_text(path, text);
    texts_.emplace(std::move(key), std::move(text));
  }
  void forget(const stdfs::path& path) {
    // Callers unlink the file right after; deleted_ lets group 11 skip it by key.
    std::string key = key_of(path);
    texts_.erase(key);
    deleted_.insert(std::move(key));
  }

  // Group 1: package.json.
  void package_manifest() {
    if (!ws_.exists("package.json")) return;
    try {
      Json pkg = read_json(ws_, "package.json");
      if (!pkg.is_object()) throw py::AttributeError("'" + sdk::py_type_name(pkg) + "' object has no attribute 'get'");
      bool changed = false;
      for (const char* section : {"dependencies", "devDependencies"}) {
        auto it = pkg.find(section);
        if (it == pkg.end()) continue;
        if (!it->is_object()) throw py::TypeError("'" + sdk::py_type_name(*it) + "' object is not a mapping");
        // Every listed name is removed from whichever section holds it, one fix entry per removal.
        for (std::string_view bad : _INVALID_NPM_PACKAGES) {
          if (it->contains(bad)) {
            it->erase(std::string(bad));
            fixes_.push_back(std::string("package.json: removed invalid ") + section + " '" + std::string(bad) + "'");
            changed = true;
          }
        }
      }
      auto deps = pkg.find("dependencies");
      auto dev = pkg.find("devDependencies");
      // A package listed in both sections stays in dependencies and is removed from
      // devDependencies.
      if (deps != pkg.end() && dev != pkg.end()) {
        std::vector<std::string> both;
        for (auto it = deps->begin(); it != deps->end(); ++it) {
          if (dev->contains(it.key())) both.push_back(it.key());
        }
        for (const auto& name : both) {
          dev->erase(name);
          fixes_.push_back("package.json: removed duplicate '" + name + "' from devDependencies");
          changed = true;
        }
      }
      // The file is written once, and only when something changed. Any error leaves it as it was.
      if (changed) write_json(ws_, "package.json", pkg);
    } catch (const std::exception& e) {
      log_warning("  auto_fix_web: package.json parse error: %s", {std::string(e.what())});
    }
  }

  // Group 2: tsconfig.json of a Next.js project.
  void typescript_settings() {
    if (!ws_.exists("tsconfig.json") || !ws_.exists("package.json")) return;
    try {
      Json pkg = read_json(ws_, "package.json");
      Json deps = section_of(pkg, "dependencies");
      Json dev = section_of(pkg, "devDependencies");
      // tsconfig.json is changed only in a project that lists next in either section.
      if (!deps.contains("next") && !dev.contains("next")) return;
      Json ts = read_json(ws_, "tsconfig.json");
      if (!ts.is_object()) throw py::AttributeError("'" + sdk::py_type_name(ts) + "' object has no attribute 'get'");
      // compilerOptions is edited as a copy and stored back only when a change was made.
      Json co = ts.contains("compilerOptions") ? ts["compilerOptions"] : Json::object();
      if (!co.is_object()) throw py::AttributeError("'" + sdk::py_type_name(co) + "' object has no attribute 'get'");
      bool changed = false;
      auto fix = [&](std::string text) {
        fixes_.push_back(std::move(text));
        changed = true;
      };
      if (!co.contains("paths")) {
        co["paths"] = Json::object({{"@/*", Json::array({"./*"})}});
        fix("tsconfig.json: added @/* path alias");
      } else if (co["paths"].is_object() && co["paths"].contains("@/*") && !ws_.is_dir("src") &&
                 _alias_points_into_src(co["paths"]["@/*"])) {
        co["paths"]["@/*"] = Json::array({"./*"});
        fix("tsconfig.json: fixed @/* alias ./src/* → ./* (no src/ directory)");
      }
      // The comparison is case-insensitive, so "CommonJS" also becomes esnext. A missing module
      // reads as "" and is left unset.
      if (lower_text(co.contains("module") ? co["module"] : Json("")) == "commonjs") {
        co["module"] = "esnext";
        fix("tsconfig.json: changed module from commonjs to esnext");
      }
      std::string resolution = lower_text(co.contains("moduleResolution") ? co["moduleResolution"] : Json(""));
      // Any moduleResolution other than bundler or node, including a missing one, becomes bundler.
      // For example, "node16" becomes bundler.
      if (resolution != "bundler" && resolution != "node") {
        co["moduleResolution"] = "bundler";
        fix("tsconfig.json: set moduleResolution to bundler");
      }
      if (!co.contains("jsx")) {
        co["jsx"] = "preserve";
        fix("tsconfig.json: added jsx: preserve");
      }
      for (const char* key : {"rootDir", "outDir", "sourceMap"}) {
        if (co.contains(key)) {
          co.erase(key);
          fix(std::string("tsconfig.json: removed incompatible '") + key + "'");
        }
      }
      // A falsy noEmit such as false or 0 is replaced with true, just as a missing one is.
      if (!co.contains("noEmit") || !sdk::py_truth(co["noEmit"])) {
        co["noEmit"] = true;
        fix("tsconfig.json: set noEmit: true");
      }
      if (changed) {
        ts["compilerOptions"] = co;
        write_json(ws_, "tsconfig.json", ts);
      }
    } catch (const std::exception& e) {
      log_warning("  auto_fix_web: tsconfig.json parse error: %s", {std::string(e.what())});
    }
  }

  // The files of groups 1 to 3 and 11, gathered once: node_modules and .next are never entered.
  void gather_files() {
    ws_.walk(
        {},
        [&](const Workspace::Entry& e) {
          if (e.is_dir || excluded(e.rel)) return;
          files_.push_back(e);
          // Only .tsx files take part in groups 3, 4 and 11; .jsx and .ts files are never given a
          // directive.
          if (py::endswith(e.path.filename().native(), ".tsx")) web_files_.push_back(files_.size() - 1);
        },
        [&](const Workspace::Entry& e) { return !excluded(e.rel); });
  }

  // Group 3 of the pass: the client directive.
  void client_directive() {
    for (size_t index : web_files_) {
      const Workspace::Entry& f = files_[index];
      try {
        const std::string& text = text_of(f);
        std::string spare;
        std::string_view first_code;
        web_io::each_line(text, [&](std::string_view line) {
          std::string_view s = web_io::strip_view(line, spare);
          // first_code becomes the first non-blank line that does not start with a comment mark.
          if (s.empty() || s.substr(0, 2) == "//" || s.substr(0, 2) == "/*") return true;
          first_code = s;
          return false;
        });
        // 12 is the length of 'use client' with its quotes. Either quote style at the first code
        // line counts as present.
        if (first_code.substr(0, 12) == "'use client'" || first_code.substr(0, 12) == "\"use client\"") continue;
        std::string code = code_only(text);
        // A hook identifier or an event-handler prop, found in code with comments and strings
        // blanked, makes the file a client component.
        bool needs = uses_client_hooks_in_code(code) || event_handler().search(code).has_value();
        if (!needs) continue;
        // A component that exports page metadata must stay a server component.
        if (metadata_export().search(code).has_value()) continue;
        // The directive goes above the whole old text, leading comments included, followed by a
        // blank line.
        std::string updated = "\"use client\";\n\n" + text;
        write(f.path, std::move(updated));
        fixes_.push_back(f.rel + ": added \"use client\" directive (uses client hooks)");
      } catch (const std::exception&) {
        // an unreadable or unwritable file is passed over
      }
    }
  }

  static bool is_prose(const std::string& trimmed) {
    for (std::string_view opener : kProseOpeners) {
      if (py::startswith(trimmed, opener)) return true;
    }
    // A line whose first character is an upper-case letter also counts as prose.
    return py::isupper(py::cut(trimmed, 1));
  }

  static bool is_fence_line(const std::string& line) {
    static const py::re::Pattern fence = py::re::compile(R"(^```\w*$)");
    std::string s = py::strip(line);
    // A fence is "```" alone or followed by one word, such as ```tsx.
    return s == "```" || fence.match(s).has_value();
  }

  // Whether the clean-up could change the text: a create-file heading, a fence mark, or prose or blank lines
  // before the first line of code.
  static bool needs_prose_cleanup(const std::string& text) {
    // Any fence or create-file heading anywhere forces a clean-up. Otherwise it runs only when the
    // first code line is not the first line. A text starting "\nimport x" gives index 1, so it is
    // cleaned; a text of prose alone is not.
    if (text.find("```") != std::string::npos || text.find("[CREATE_FILE:") != std::string::npos) return true;
    bool cut = false;
    size_t index = 0;
    std::string spare;
    web_io::each_line(text, [&](std::string_view line) {
      std::string_view s = web_io::strip_view(line, spare);
      if (!s.empty() && !is_prose(std::string(s))) {
        cut = index > 0;
        return false;
      }
      ++index;
      return true;
    });
    return cut;
  }

  // Group 4 of the pass: model prose, create-file headings and fences.
  void prose_cleanup() {
    // Heading lines are removed whole, at any line of the file.
    static const py::re::Pattern heading = py::re::compile(R"(^##\s*\[CREATE_FILE:.*\]\s*$)", py::re::MULTILINE);
    for (size_t index : web_files_) {
      const Workspace::Entry& f = files_[index];
      try {
        const std::string original = text_of(f);
        if (!needs_prose_cleanup(original)) continue;
        std::string text = heading.sub("", original);
        std::vector<std::string> lines = py::splitlines(text);
        std::optional<size_t> code_start;
        // Everything before the first non-blank, non-prose line is dropped, prose and blanks
        // alike. When no such line exists, the text is kept whole.
        for (size_t i = 0; i < lines.size(); ++i) {
          std::string s = py::strip(lines[i]);
          if (s.empty()) continue;
          if (!is_prose(s)) {
            code_start = i;
            break;
          }
        }
        if (code_start && *code_start > 0) {
          std::vector<std::string> kept(lines.begin() + static_cast<std::ptrdiff_t>(*code_start), lines.end());
          text = py::join("\n", kept);
          log_info("  stripped %d lines of LLM prose from %s", {static_cast<int64_t>(*code_start), f.rel});
        }
        std::vector<std::string> cleaned;
        for (auto& line : py::splitlines(text)) {
          if (!is_fence_line(line)) cleaned.push_back(std::move(line));
        }
        // The cleaned lines are compared with the original's lines. The rejoined text has no final
        // line feed, so only files that actually changed lose their trailing newline.
        if (cleaned != py::splitlines(original)) {
          write(f.path, py::join("\n", cleaned));
          fixes_.push_back(f.rel + ": cleaned markdown/prose artifacts");
        }
      } catch (const std::exception&) {
        // an unreadable or unwritable file is passed over
      }
    }
  }

  // Group 5 of the pass: source files whose whole content is a model's markdown answer.
  void garbage_files() {
    // All gathered files with a listed extension are checked here, not only .tsx files.
    for (const auto& f : files_) {
      if (!f.is_regular) continue;
      std::string suffix = f.path.extension().string();
      if (std::find(kGarbageSuffixes.begin(), kGarbageSuffixes.end(), suffix) == kGarbageSuffixes.end()) continue;
      try {
        std::string spare;
        std::string_view trimmed = web_io::strip_view(text_of(f), spare);
        // The trimmed text must open with a "## " heading, or a "# " heading outside .css, and
        // also hold a create-file mark or a fence. A .ts file of "## Answer" followed by a ```ts
        // block is deleted.
        bool heading = trimmed.substr(0, 3) == "## " || (trimmed.substr(0, 2) == "# " && suffix != ".css");
        if (!heading) continue;
        if (trimmed.find("[CREATE_FILE") == std::string_view::npos && trimmed.find("```") == std::string_view::npos) {
          continue;
        }
        // forget comes before unlink, so the cache never holds text for a deleted file.
        forget(f.path);
        ws_.unlink(f.path);
        fixes_.push_back(f.rel + ": deleted garbage file (markdown content)");
      } catch (const std::exception&) {
        // an unreadable file is passed over
      }
    }
  }

  // The route of an App Router page: its folder below app/, route groups "(x)" and parallel slots "@x" left out;
  // nothing for a page inside a private "_x" folder.
  static std::optional<std::string> app_route(const std::string& rel_below_app) {
    // Worked examples: "(shop)/about/@modal/page.tsx" gives "/about", and "page.tsx" alone gives
    // "/".
    std::vector<std::string> parts = py::split(rel_below_app, "/");
    parts.pop_back();  // page.tsx
    std::vector<std::string> kept;
    for (const auto& p : parts) {
      if (p.empty()) continue;
      if (p.front() == '_') return std::nullopt;
      if (p.front() == '(' && p.back() == ')') continue;
      if (p.front() == '@') continue;
      kept.push_back(p);
    }
    return "/" + py::join("/", kept);
  }

  // The route of a Pages Router file below pages/: nothing for pages/api and for the special files (_app, ...).
  static std::optional<std::string> pages_route(const std::string& rel_below_pages) {
    // Worked examples: "index.tsx" gives "/", "blog/index.tsx" gives "/blog", "about.tsx" gives
    // "/about". "_app.tsx", "api/x.ts" and "styles.css" give nothing. Dynamic segments such as
    // [id] are compared as plain text.
    std::vector<std::string> parts = py::split(rel_below_pages, "/");
    if (parts.front() == "api") return std::nullopt;
    std::string& last = parts.back();
    size_t dot = last.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string ext = last.substr(dot);
    if (ext != ".tsx" && ext != ".ts" && ext != ".jsx" && ext != ".js") return std::nullopt;
    for (const auto& p : parts) {
      if (!p.empty() && p.front() == '_') return std::nullopt;
    }
    last = last.substr(0, dot);
    if (last == "index") parts.pop_back();
    return "/" + py::join("/", parts);
  }

  // Group 6 of the pass: page routes of pages/ that app/ already serves. Next.js refuses to build when both
  // routers define one route; only those files go, never pages/api nor the routes that app/ lacks.
  void pages_beside_app() {
    if (!ws_.exists("app") || !ws_.exists("pages")) return;
    if (!ws_.is_dir("app") || !ws_.is_dir("pages")) return;
    bool app_has_page = ws_.exists("app/page.tsx") || ws_.exists("app/page.jsx") || ws_.exists("app/page.js");
    bool pages_has_any = false;
    // Only files at the top level of pages/ decide whether pages/ has any page.
    ws_.walk(
        ws_.root() / "pages",
        [&](const Workspace::Entry& e) {
          const std::string name = e.path.filename().string();
          if (py::endswith(name, ".tsx") || py::endswith(name, ".jsx") || py::endswith(name, ".js")) {
            pages_has_any = true;
          }
        },
        nullptr, false);
    // Nothing is removed unless app/ has a home page and the top of pages/ holds a script.
    if (!app_has_page || !pages_has_any) return;

    std::set<std::string> app_routes;
    ws_.walk(ws_.root() / "app", [&](const Workspace::Entry& e) {
      if (e.is_dir) return;
      const std::string name = e.path.filename().string();
      if (name != "page.tsx" && name != "page.ts" && name != "page.jsx" && name != "page.js") return;
      // substr(4) drops the leading "app/"; below, substr(6) drops "pages/".
      if (auto route = app_route(e.rel.substr(4))) app_routes.insert(*route);
    });
    std::vector<stdfs::path> doomed;
    std::vector<stdfs::path> folders;
    ws_.walk(ws_.root() / "pages", [&](const Workspace::Entry& e) {
      if (e.is_dir) {
        folders.push_back(e.path);
        return;
      }
      auto route = pages_route(e.rel.substr(6));
      if (route && app_routes.count(*route)) doomed.push_back(e.path);
    });
    if (doomed.empty()) return;
    // removed counts deleted files plus deleted folders, which is the number the fix entry
    // reports.
    size_t removed = 0;
    for (const auto& p : doomed) {
      forget(p);
      ws_.unlink(p);
      ++removed;
    }
    // Folders that the removal left empty go too, deepest first; pages/ itself when nothing is left in it.
    std::sort(folders.begin(), folders.end(), [](const stdfs::path& a, const stdfs::path& b) {
      return a.native().size() > b.native().size();
    });
    std::error_code ec;
    for (const auto& dir : folders) {
      // Only folders that are empty now are removed. pages/ itself is not in the walked list, so
      // it is handled on its own below.
      if (stdfs::is_empty(dir, ec) && !ec && stdfs::remove(dir, ec)) ++removed;
    }
    stdfs::path pages = ws_.root() / "pages";
    if (stdfs::is_empty(pages, ec) && !ec) stdfs::remove(pages, ec);
    fixes_.push_back("pages/: deleted " + std::to_string(removed) +
                     " file(s) — conflicts with app/ (App Router takes priority)");
    log_info("  🗑️ Removed pages/ directory (conflicts with app/ App Router)");
  }

  // Group 7 of the pass: root copies of files that app/ holds.
  void root_copies() {
    for (std::string_view name : kRootCopies) {
      std::string n(name);
      if (ws_.exists(n) && ws_.exists("app/" + n)) {
        forget(ws_.root() / n);
        ws_.unlink(ws_.root() / n);
        fixes_.push_back(n + ": deleted root copy (app/" + n + " exists)");
      }
    }
  }

  static std::string component_name(const stdfs::path& file) { return file.stem().string(); }

  // Counts the lines of the stripped text, so leading and trailing blank lines do not count.
  static size_t line_count(const std::string& text) { return py::splitlines(py::strip(text)).size(); }

  // A plain substring test. For example, "import Hero from '@/components/Hero'" passes.
  static bool imports_components(const std::string& text) {
    return text.find("from") != std::string::npos && (text.find("components/") != std::string::npos ||
                                                      text.find("@/components") != std::string::npos);
  }

  // Text of a component (undecodable bytes replaced), or nothing when it cannot be read.
  std::optional<std::string> component_text(const stdfs::path& path) const {
    try {
      // Undecodable bytes are replaced. A read error returns nothing, which leaves that component
      // out.
      return ws_.read_text(path, py::Errors::Replace);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Group 8 of the pass: a stub home page assembled from the components at the top of components/.
  void page_assembly() {
    if (!ws_.exists_inside("app/page.tsx") || !ws_.exists_inside("components")) return;
    const stdfs::path page = ws_.root() / "app" / "page.tsx";
    std::string content = ws_.read_text(page, py::Errors::Replace);
    // Only a page of at most 14 lines that imports nothing from components is replaced.
    if (!(line_count(content) <= 14 && !imports_components(content))) return;

    std::vector<stdfs::path> tsx, jsx;
    // Only the top level of components/ is walked. .tsx names come before .jsx names, each in walk
    // order.
    ws_.walk(
        ws_.root() / "components",
        [&](const Workspace::Entry& e) {
          const std::string name = e.path.filename().string();
          if (py::endswith(name, ".tsx")) tsx.push_back(e.path);
          else if (py::endswith(name, ".jsx")) jsx.push_back(e.path);
        },
        nullptr, false);
    std::vector<std::string> components;
    for (const auto& path : tsx) {
      // A component qualifies when its text contains "export" and is longer than 50 characters.
      if (auto text = component_text(path); text && text->find("export") != std::string::npos && py::len(*text) > 50) {
        components.push_back(component_name(path));
      }
    }
    for (const auto& path : jsx) {
      if (auto text = component_text(path); text && text->find("export") != std::string::npos && py::len(*text) > 50) {
        components.push_back(component_name(path));
      }
    }
    if (components.empty()) return;

    std::vector<std::string> header, footer, body;
    for (const auto& name : components) {
      std::string lowered = py::lower(name);
      // For example, [Footer, Contact, Hero, Navbar] gives header Navbar; body Hero (rank 0) then
      // Contact (rank 6); footer Footer.
      if (is_header_name(lowered)) header.push_back(name);
      else if (lowered == "footer") footer.push_back(name);
      else body.push_back(name);
    }
    std::stable_sort(body.begin(), body.end(),
                     [](const std::string& a, const std::string& b) { return _section_rank(a) < _section_rank(b); });

    // Imports use "@/components/" plus the file stem, so .jsx and .tsx components are imported the
    // same way.
    std::string out = _component_imports(components) + "\n\n";
    out += "export default function Home() {\n";
    out += "  return (\n";
    out += "    <>\n";
    // With no header component, this line holds only spaces.
    out += "      " + _jsx_elements(header, "\n      ") + "\n";
    out += "      <main>\n";
    out += "        " + _jsx_elements(body, "\n        ") + "\n";
    out += "      </main>\n";
    out += "      " + _jsx_elements(footer, "\n      ") + "\n";
    out += "    </>\n";
    out += "  )\n";
    out += "}\n";
    // Written through write(), so the cache agrees with the new page.
    write(page, std::move(out));
    std::string joined = py::join(", ", components);
    fixes_.push_back("app/page.tsx: auto-assembled with " + std::to_string(components.size()) + " components (" +
                     joined + ")");
    log_info("  📄 page.tsx auto-assembled with %d components: %s",
             {static_cast<int64_t>(components.size()), joined});
  }

  // Group 9 of the pass: "./src/" prefixes out of the Tailwind content globs when the sources sit at the root.
  void tailwind_paths() {
    static const std::array<std::pair<std::string_view, std::string_view>, 6> replacements = {{
        {"\"./src/app/", "\"./app/"},
        {"\"./src/pages/", "\"./pages/"},
        {"\"./src/components/", "\"./components/"},
        {"'./src/app/", "'./app/"},
        {"'./src/pages/", "'./pages/"},
        {"'./src/components/", "'./components/"},
    }};
    for (const char* name : {"tailwind.config.ts", "tailwind.config.js"}) {
      if (!ws_.exists(name)) continue;
      try {
        const stdfs::path path = ws_.root() / name;
        const std::string original = ws_.read_text(path, py::Errors::Strict);
        std::string text = original;
        bool has_src = ws_.is_dir("src");
        bool has_app = ws_.is_dir("app");
        bool has_pages = ws_.is_dir("pages");
        bool has_components = ws_.is_dir("components");
        // The prefixes are removed only when there is no src folder and at least one of app, pages
        // or components exists at the root.
        if (!has_src && (has_app || has_pages || has_components)) {
          for (const auto& [from, to] : replacements) text = py::replace(text, from, to);
        }
        if (text != original) {
          ws_.write_text(path, text);
          fixes_.push_back(std::string(name) + ": fixed content paths (removed ./src/ prefix — files are at project root)");
          log_info("  🎨 Fixed Tailwind content paths in %s", {std::string(name)});
        }
      } catch (const std::exception& e) {
        log_warning("  auto_fix_web: tailwind config error: %s", {std::string(e.what())});
      }
    }
  }

  // Group 10 of the pass: a scaffold stub page rebuilt from every component below components/.
  void page_rebuild() {
    if (!ws_.exists_inside("app/page.tsx") || !ws_.exists_inside("components")) return;
    const stdfs::path page = ws_.root() / "app" / "page.tsx";
    // Read from disk, so a page assembled by group 8 is seen with its imports.
    std::string content = ws_.read_text(page, py::Errors::Replace);
    size_t lines = line_count(content);
    bool has_imports = imports_components(content);

    std::vector<std::pair<std::string, stdfs::path>> found;  // (rel, path)
    // Unlike group 8, this walks every level of components/, and takes only .tsx files.
    ws_.walk(ws_.root() / "components", [&](const Workspace::Entry& e) {
      if (e.is_dir || !py::endswith(e.path.filename().native(), ".tsx")) return;
      found.emplace_back(e.rel, e.path);
    });
    // Sorting by relative path keeps the import and element order stable from run to run.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return web_io::path_less(a.first, b.first); });
    std::vector<std::pair<std::string, std::string>> pairs;  // (name, rel)
    for (const auto& [rel, path] : found) {
      if (rel.find("node_modules") != std::string::npos) continue;
      auto text = component_text(path);
      // The bar is higher here than in group 8: more than 100 characters, not 50.
      if (text && text->find("export") != std::string::npos && py::len(*text) > 100) {
        pairs.emplace_back(component_name(path), rel);
      }
    }
    // The rebuild requires a page of at most 19 lines, no component imports, and at least two
    // qualifying components.
    if (!(lines <= 19 && !has_imports && pairs.size() >= 2)) return;

    std::vector<std::string> imports, header_lines, footer_lines;
    std::vector<std::pair<std::string, int>> body;
    for (const auto& [name, rel] : pairs) {
      // The import path is the relative path without ".tsx". For example, "components/ui/Hero.tsx"
      // gives "@/components/ui/Hero".
      imports.push_back("import " + name + " from '@/" + py::replace(rel, ".tsx", "") + "'");
      std::string lowered = py::lower(name);
      if (is_header_name(lowered)) header_lines.push_back("      <" + name + " />");
      else if (lowered == "footer") footer_lines.push_back("      <" + name + " />");
      else body.emplace_back(name, rank_in(rebuild_order(), lowered));
    }
    // The sort is stable, so components of equal rank, including all unranked ones at 50, keep
    // their path order.
    std::stable_sort(body.begin(), body.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    std::string out = "'use client';\n\n";
    for (const auto& line : imports) out += line + "\n";
    out += "\nexport default function Home() {\n";
    out += "  return (\n";
    out += "    <>\n";
    for (const auto& line : header_lines) out += line + "\n";
    out += "      <main>\n";
    // An empty body leaves a blank line inside <main>.
    if (body.empty()) out += "\n";
    for (const auto& [name, rank] : body) out += "        <" + name + " />\n";
    out += "      </main>\n";
    for (const auto& line : footer_lines) out += line + "\n";
    out += "    </>\n";
    out += "  )\n";
    out += "}\n";
    write(page, std::move(out));
    fixes_.push_back("app/page.tsx: rebuilt from " + std::to_string(pairs.size()) + " components (was " +
                     std::to_string(lines) + "-line scaffold stub)");
    log_info("  📄 page.tsx rebuilt from %d components (was %d-line stub)",
             {static_cast<int64_t>(pairs.size()), static_cast<int64_t>(lines)});
  }

  // Formats a net count with its sign: 2 gives "+2", -4 gives "-4", 0 gives "0".
  static std::string signed_text(int64_t v) { return v > 0 ? "+" + std::to_string(v) : std::to_string(v); }

  // Group 11 of the pass: files that look cut off.
  void truncation_check() {
    for (size_t index : web_files_) {
      const Workspace::Entry& f = files_[index];
      try {
        if (deleted_.count(key_of(f))) continue;
        // The cached text includes any directive and prose changes made earlier in the pass.
        const std::string& text = text_of(f);
        int64_t braces = 0, parens = 0;
        for (char c : text) {
          switch (c) {
            case '{': ++braces; break;
            case '}': --braces; break;
            case '(': ++parens; break;
            case ')': --parens; break;
            default: break;
          }
        }
        // Either net count beyond 3 in either direction is reported: braces of +4 or -4 are
        // flagged, +3 is not. Files are only reported, never changed.
        if (std::llabs(braces) > 3 || std::llabs(parens) > 3) {
          fixes_.push_back(f.rel + ": WARNING — likely truncated (braces: " + signed_text(braces) + ", parens: " +
                           signed_text(parens) + "). Agent output may have been cut off.");
          log_warning("  ⚠️ Truncated file detected: %s (braces=%d, parens=%d)", {f.rel, braces, parens});
        }
      } catch (const std::exception&) {
        // a file that is gone or unreadable is passed over
      }
    }
  }
};

}  // namespace web_fix

std::vector<std::string> auto_fix_web_patterns(const std::filesystem::path& workspace) {
  // A fresh Pass per call, so no cache or file list carries over between calls.
  return web_fix::Pass(workspace).run();
}

// ---- Small helpers of the pass --------------------------------------------------------------------------------------

bool _alias_points_into_src(const Json& alias_targets) {
  // A string target matches by substring. An array matches only an element that is exactly
  // "./src/", and an object only such a key.
  auto contains_src = [](const Json& target) {
    if (target.is_string()) return target.get<std::string>().find("./src/") != std::string::npos;
    if (target.is_array()) {
      for (const auto& item : target) {
        if (item == Json("./src/")) return true;
      }
      return false;
    }
    if (target.is_object()) return target.contains("./src/");
    throw py::TypeError("argument of type '" + sdk::py_type_name(target) + "' is not iterable");
  };
  if (alias_targets.is_string()) return false;  // one character at a time: never holds "./src/"
  if (alias_targets.is_array()) {
    for (const auto& target : alias_targets) {
      if (contains_src(target)) return true;
    }
    return false;
  }
  // For an object, the keys are tested by substring; the values are not looked at.
  if (alias_targets.is_object()) {
    for (auto it = alias_targets.begin(); it != alias_targets.end(); ++it) {
      if (it.key().find("./src/") != std::string::npos) return true;
    }
    return false;
  }
  // Numbers, booleans and null throw TypeError, which typescript_settings catches.
  throw py::TypeError("'" + sdk::py_type_name(alias_targets) + "' object is not iterable");
}

bool _uses_client_hooks(const std::string& content) {
  return web_fix::uses_client_hooks_in_code(web_fix::code_only(content));
}

std::string _component_imports(const std::vector<std::string>& components) {
  std::vector<std::string> lines;
  lines.reserve(components.size());
  // One import line per component, in the order given.
  for (const auto& name : components) lines.push_back("import " + name + " from '@/components/" + name + "'");
  return py::join("\n", lines);
}

// For example, "Hero" gives 0, "ContactForm" gives 6, and "Team" gives 50.
int _section_rank(const std::string& name) { return web_fix::rank_in(web_fix::section_order(), py::lower(name)); }

std::string _jsx_elements(const std::vector<std::string>& components, const std::string& sep) {
  std::vector<std::string> elements;
  elements.reserve(components.size());
  for (const auto& name : components) elements.push_back("<" + name + " />");
  return py::join(sep, elements);
}

}  // namespace core::supervisor
