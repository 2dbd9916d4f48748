// The three prompts of the review loop: the fix request to a developer agent, the reviewing model's system prompt,
// and the senior escalation request. Pure text builders: the caller hands in every text.
#include <algorithm>

#include "core/supervisor/web.h"
#include "core/supervisor/web_io.h"
#include "lib/py/str.h"

namespace core::supervisor {

namespace prompts {

// Appends "\n" after every entry, so the text ends in a newline and an empty entry becomes a blank
// line.
std::string lines_text(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// Everything after the last "." of the whole path; "" when there is none.
std::string extension_of(const std::string& path) {
  // Searches the whole path, so a dot in a folder counts: "src.v2/Makefile" gives "v2/Makefile",
  // and "a.test.ts" gives "ts".
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// Exact, case-sensitive match on the project type; an unknown type gives "".
std::string_view project_lang(const std::string& project_type) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"ios", "swift"}, {"macos", "swift"}, {"android", "kotlin"},
      {"web", "typescript"}, {"backend", "python"}, {"game", "csharp"}};
  for (const auto& [type, lang] : table) {
    if (type == project_type) return lang;
  }
  return "";
}

// Built once on first use. The leading blank line separates it from the platform rules placed just
// before it in the fix request.
const std::string& edit_instructions() {
  static const std::string text = "\n\n" + lines_text({
      "## PREFERRED: Use EDIT_FILE for Small Fixes",
      "For small changes (1-20 lines), use EDIT_FILE instead of rewriting the entire file:",
      "",
      "```",
      "[EDIT_FILE: path/to/file.ext]",
      "<<<",
      "OLD",
      "// exact old code to replace",
      ">>>",
      "<<<",
      "NEW",
      "// new replacement code",
      ">>>",
      "[/EDIT_FILE]",
      "```",
      "",
      "For large changes or new files, use [CREATE_FILE: path]...[/CREATE_FILE].",
      "",
      "## Instructions",
      "1. Read the file contents above CAREFULLY — understand the existing code structure",
      "2. Fix ONLY the broken parts — do NOT rewrite files that work correctly",
      "3. Use EDIT_FILE for surgical fixes (preferred) or CREATE_FILE for full rewrites",
      "4. Ensure all type references match existing model/type files",
      "5. If a type is referenced but missing, create the file with FULL implementation",
      "6. Do NOT leave TODO or placeholder markers",
      "7. Fix ALL issues in a SINGLE response",
  });
  return text;
}

// Closes the supervisor prompt. Its leading blank lines keep it apart from the build section,
// which may be empty.
const std::string& pitfalls_block() {
  static const std::string text = "\n\n" + lines_text({
      "## Known Production Pitfalls (MUST CHECK for iOS apps)",
      "- StoreKit: subscription group levels must be correct (higher tier = lower groupNumber)",
      "- StoreKit: credit/premium granting must happen in ONE place only — check for duplicates",
      "- StoreKit: load subscriptions and consumables separately, not together",
      "- StoreKit: product IDs must match ASC exactly (dots vs underscores)",
      "- Supabase: column names in iOS must match Supabase schema exactly (event vs event_name)",
      "- Supabase: test RLS policies with anon key — restrictive RLS silently blocks all inserts",
      "- Supabase: payment_history must log both network and HTTP errors, not fail silently",
      "- Auth: Apple guideline 5.1.1 — never gate core features behind mandatory login",
      "- Analytics: verify each defined event is actually called, not just defined",
      "- Paywall: show CURRENT badge on active plan, don't show unbuilt features",
      "",
      "## Instructions",
      "1. Review the issues above",
      "2. For each critical issue, generate a SPECIFIC fix instruction",
      "3. Group fixes by target file",
      "4. Be PRECISE — include exact type names, import statements, and patterns",
      "5. Focus on: missing files, build errors, truncated code, placeholder implementations",
      "6. Do NOT suggest cosmetic changes — focus on making it compile and run",
      "7. CHECK the Known Production Pitfalls above — flag any violations",
      "",
      "Respond in this format:",
      "FIX_PLAN:",
      "- [file_path]: description of what to fix",
      "- [file_path]: description of what to fix",
      "...",
      "",
      "If everything looks good, respond with: APPROVED",
  });
  return text;
}

// Used by the senior prompt when is_web is false. It has no leading newline because the caller
// already adds "\n\n".
const std::string& swift_error_patterns() {
  static const std::string text = lines_text({
      "## Common Error Patterns & Fixes",
      "1. **'invalid redeclaration'** — Same function defined in multiple files at global scope. Remove the duplicate "
      "OR move it to a shared Utilities file.",
      "2. **'does not conform to Codable/Decodable/Encodable'** — A struct with Codable contains a member whose type "
      "(enum/struct) is NOT Codable. Add `, Codable` to that type's conformance.",
      "3. **'cannot find type X'** — Missing import or type defined in another file not being found. Ensure the type "
      "exists and is accessible.",
      "4. **'has no member Y'** — View references a property/method not in the ViewModel/Model. Either add it or use "
      "the correct name from the actual definition.",
      "",
      "## CRITICAL Rules",
      "- @Observable classes: use @State (NOT @StateObject), @Environment(Type.self) (NOT @EnvironmentObject)",
      "- Use Color.accentColor (NOT Color.accent)",
      "- Always include `import SwiftUI` and/or `import Charts` where needed",
      "- macOS apps: use NavigationSplitView, NOT NavigationView",
  });
  return text;
}

// The web counterpart, chosen when is_web is true; it also begins right after the caller's "\n\n".
const std::string& web_error_patterns() {
  static const std::string text = lines_text({
      "## Common Web Build Error Patterns & Fixes",
      "1. **'Module not found'** — Missing import or dependency not installed. Check package.json.",
      "2. **'Type error'** — TypeScript type mismatch. Add proper types/interfaces.",
      "3. **'use client' missing** — Components using hooks (useState, useEffect, onClick) need `\"use client\"` "
      "directive at the top.",
      "4. **Conflicting app and page files** — Cannot have both app/page.tsx and pages/index.tsx. Use App Router "
      "(app/) only.",
      "5. **'Binding element implicitly has any type'** — Add TypeScript types to function parameters.",
      "",
      "## CRITICAL Rules for Web Projects",
      "- Use Next.js App Router (app/ directory), NOT Pages Router (pages/)",
      "- Interactive components need `\"use client\"` at the top of the file",
      "- Import components with @/ alias (e.g., `import Hero from '@/components/Hero'`)",
      "- Do NOT create pages/ directory — use app/ only",
      "- Do NOT overwrite package.json or tsconfig.json unless fixing specific errors in them",
      "- Preserve the dark fantasy theme, color scheme, and design of existing components",
      "- ONLY fix the files that have build errors — do NOT rewrite working components",
  });
  return text;
}

// Starts with a single "\n" because both error-pattern texts already end in a newline, which
// leaves one blank line between them.
const std::string& senior_instructions() {
  static const std::string text = "\n" + lines_text({
      "## Instructions",
      "1. Analyze ALL build errors carefully",
      "2. Read the existing source files ABOVE — understand the current code before making changes",
      "3. ONLY fix files that have errors — do NOT rewrite files that are working correctly",
      "4. Fix ALL errors in a SINGLE response",
      "5. Rewrite ONLY broken files using [CREATE_FILE: path]...[/CREATE_FILE] markers",
      "6. Do NOT create new issues — check that your fixes don't break other files",
      "7. Preserve the existing design, theme, and component structure",
  });
  return text;
}

}  // namespace prompts

// Fence language from the extension, matched case-sensitively: "App.SWIFT" or a file with no dot
// gives "".
std::string _guess_lang(const std::string& path) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"swift", "swift"},       {"kt", "kotlin"},   {"java", "java"},     {"ts", "typescript"}, {"tsx", "typescript"},
      {"js", "javascript"},     {"jsx", "javascript"}, {"py", "python"},  {"go", "go"},         {"rs", "rust"},
      {"cs", "csharp"},         {"vue", "vue"},     {"svelte", "svelte"}, {"css", "css"},       {"html", "html"},
      {"gd", "gdscript"},       {"xml", "xml"},     {"json", "json"}};
  // extension_of takes everything after the last dot of the whole path, so a dotted folder with a
  // dot-less file name yields no table match.
  std::string ext = prompts::extension_of(path);
  for (const auto& [key, lang] : table) {
    if (key == ext) return std::string(lang);
  }
  return "";
}

// Lowercases the type first, so "iOS" and "ios" both get the Swift rules; a missing or unknown
// type gets the general rules.
std::string _build_platform_rules(const std::optional<std::string>& project_type) {
  using prompts::lines_text;
  std::string pt = project_type ? py::lower(*project_type) : "";
  if (pt == "ios" || pt == "macos") {
    return lines_text({
        "## CRITICAL Swift/SwiftUI Rules (macOS 14+ / iOS 17+)",
        "1. @Observable classes use @State (NOT @StateObject) and @Environment(Type.self) (NOT @EnvironmentObject)",
        "2. @Observable classes do NOT need @Published — remove it",
        "3. Parent views pass @Observable objects via .environment(obj) (NOT .environmentObject)",
        "4. Child views that mutate @Observable use @Bindable var x: Type (NOT @ObservedObject)",
        "5. Use Color.accentColor (NOT Color.accent)",
        "6. Always include import SwiftUI in files that use SwiftUI types",
        "7. Cross-file consistency: property names in Views MUST match the actual Model/ViewModel",
        "8. All strings must be complete — NEVER leave unterminated string literals",
        "9. All structs/classes must have matching braces — count { and } before finishing",
    });
  }
  if (pt == "android") {
    return lines_text({
        "## CRITICAL Kotlin/Compose Rules",
        "1. Use Jetpack Compose with Material3",
        "2. Use remember {} and mutableStateOf for state",
        "3. Use ViewModel with StateFlow for screen state",
        "4. All strings must be complete — NEVER leave unterminated string literals",
        "5. All classes must have matching braces",
    });
  }
  if (pt == "web") {
    return lines_text({
        "## CRITICAL TypeScript/React Rules",
        "1. Use TypeScript strict mode — no any unless absolutely necessary",
        "2. All imports must reference existing files",
        "3. Component props must match their interface definitions",
        "4. All strings/template literals must be properly closed",
        "5. All JSX elements must be properly closed",
    });
  }
  if (pt == "backend") {
    return lines_text({
        "## CRITICAL Backend Rules",
        "1. All imports must reference existing modules",
        "2. All function signatures must match their callers",
        "3. All strings must be complete",
        "4. Handle all async/await properly",
    });
  }
  return lines_text({
      "## General Rules",
      "1. All strings must be complete — NEVER leave unterminated string literals",
      "2. All braces/brackets must be balanced",
      "3. All imports must reference existing files",
      "4. Cross-file consistency: referenced types/functions must exist",
  });
}

// Assembles the developer's fix request in a fixed order: task, tree, file contents, required
// fixes, platform rules, edit instructions.
std::string build_fix_prompt_for_agent(const std::string& task, const std::string& workspace_tree,
                                       const std::string& fix_instructions, const FileContents& file_contents,
                                       const std::optional<std::string>& project_type) {
  // A known project type fixes one fence language for every file; otherwise each file's fence is
  // guessed from its extension. project_lang is case-sensitive, so "iOS" falls back to guessing
  // while still getting the Swift rules.
  std::string lang = project_type ? std::string(prompts::project_lang(*project_type)) : "";
  std::vector<std::string> instruction_lines = web_io::split_lf(fix_instructions);
  std::string file_context;
  for (const auto& [path, content] : file_contents) {
    // A file counts as a target when its path appears as a substring of any instruction line. A
    // line naming "MyApp.swift" therefore also marks "App.swift".
    bool is_target = std::any_of(instruction_lines.begin(), instruction_lines.end(),
                                 [&](const std::string& line) { return line.find(path) != std::string::npos; });
    // Target files are shown whole; all other files are cut to 3000 characters.
    std::string shown = is_target ? content : py::cut(content, 3000);
    std::string fence_lang = !lang.empty() ? lang : _guess_lang(path);
    file_context += "\n### " + path + "\n```" + fence_lang + "\n" + shown + "\n```\n";
  }
  std::string out =
      "## SUPERVISOR FIX REQUEST\nThe Supervisor has reviewed the project and found issues that need fixing.\n\n"
      "## Original Task\n";
  out += task;
  out += "\n\n## Current Project Structure\n```\n";
  out += workspace_tree;
  out += "\n```\n\n## Current File Contents (READ CAREFULLY before editing)\n";
  out += file_context;
  out += "\n\n## Required Fixes\n";
  out += fix_instructions;
  out += "\n\n";
  // Platform rules end in a newline, and edit_instructions adds its own blank lines after them.
  out += _build_platform_rules(project_type);
  out += prompts::edit_instructions();
  return out;
}

// Builds the reviewing model's system prompt: the task, tree, numbered automated issues, optional
// build output, then the pitfalls and reply format.
std::string build_supervisor_prompt(const std::string& task, const std::string& workspace_tree,
                                    const std::vector<ReviewIssue>& issues, const std::string& build_output,
                                    int64_t pass_number) {
  // Lists only critical and warning issues, criticals first, each group in input order; any other
  // severity is left out of the prompt.
  std::vector<const ReviewIssue*> listed;
  for (const auto& i : issues) {
    if (i.severity == "critical") listed.push_back(&i);
  }
  for (const auto& i : issues) {
    if (i.severity == "warning") listed.push_back(&i);
  }
  std::string issues_text;
  for (size_t n = 0; n < listed.size(); ++n) {
    const ReviewIssue& issue = *listed[n];
    // Numbering runs across both groups: two criticals and one warning are numbered 1, 2 and 3.
    // The severity is upper-cased and an empty path prints "N/A".
    issues_text += "\n" + std::to_string(n + 1) + ". [" + py::upper(issue.severity) + "] " + issue.category +
                   "\n   File: " + (issue.file_path.empty() ? std::string("N/A") : issue.file_path) +
                   "\n   Problem: " + issue.description + "\n";
  }
  // Also used when issues has entries but none is critical or warning.
  if (issues_text.empty()) issues_text = "No automated issues found.";
  // Build output is capped at 3000 characters, and the section is dropped entirely when the output
  // is empty.
  std::string build_section = build_output.empty() ? "" : "## Build Output\n" + py::cut(build_output, 3000);

  std::string out =
      "You are the Supervisor Agent — the final quality gate before deployment.\n"
      "\n"
      "## Your Job\n"
      "Review the project workspace and generate EXACT fix instructions.\n"
      "You do NOT write code yourself. You tell the developer agent EXACTLY what to fix.\n"
      "\n"
      "## Review Pass: ";
  // Shows the pass as "pass_number/MAX_REVIEW_PASSES"; the number passed in is printed as given
  // and not checked against the maximum.
  out += std::to_string(pass_number) + "/" + std::to_string(MAX_REVIEW_PASSES);
  out += "\n\n## Original Task\n";
  out += task;
  out += "\n\n## Workspace Structure\n```\n";
  out += workspace_tree;
  out += "\n```\n\n## Issues Found (automated analysis)\n";
  out += issues_text;
  out += "\n\n";
  out += build_section;
  out += prompts::pitfalls_block();
  return out;
}

// The escalation prompt gives the senior model every file's full content, with none cut, sorted by
// path.
std::string build_senior_fix_prompt(const std::string& task, const std::string& workspace_tree,
                                    const std::string& build_errors, const FileContents& file_contents, bool is_web) {
  static const std::pair<std::string_view, std::string_view> fences[] = {
      {"tsx", "tsx"}, {"ts", "typescript"}, {"jsx", "jsx"}, {"js", "javascript"},
      {"css", "css"}, {"json", "json"},     {"swift", "swift"}, {"py", "python"}};
  // Holds pointers into file_contents so the contents are not copied; sorting makes the output
  // order independent of the container's order.
  std::vector<const std::pair<std::string, std::string>*> sorted;
  for (const auto& entry : file_contents) sorted.push_back(&entry);
  // stable_sort keeps entries with equal paths in their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string file_context;
  for (const auto* entry : sorted) {
    std::string ext = prompts::extension_of(entry->first);
    // An unlisted extension becomes its own fence label, such as "yml". "tsx" stays "tsx" here,
    // unlike _guess_lang, which gives "typescript".
    std::string lang = ext;
    for (const auto& [key, fence] : fences) {
      if (key == ext) lang = std::string(fence);
    }
    file_context += "\n### " + entry->first + "\n```" + lang + "\n" + entry->second + "\n```\n";
  }
  std::string out = prompts::lines_text({
      "## SENIOR DEVELOPER — ESCALATION FIX REQUEST",
      "The regular developer could not resolve the remaining build errors after multiple attempts.",
      "You are a Senior Developer with full authority to fix ANY file in the project.",
      "",
      "## Original Task",
  });
  out += task;
  out += "\n\n## Build Errors (MUST FIX ALL)\n```\n";
  // Build errors are cut to 4000 characters; file contents are not cut.
  out += py::cut(build_errors, 4000);
  out += "\n```\n\n## Current Project Structure\n```\n";
  out += workspace_tree;
  out += "\n```\n\n## ALL Source Files\n";
  out += file_context;
  out += "\n\n";
  out += is_web ? prompts::web_error_patterns() : prompts::swift_error_patterns();
  out += prompts::senior_instructions();
  return out;
}

}  // namespace core::supervisor
