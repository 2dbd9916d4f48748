// Drafting sales agents for the user: from a few words (a small model turns them into agent fields), from a project's
// own folder (its first request, notes and pages), from a website's front page, and from a folder made for a product
// built elsewhere (`own_project`). Nothing here writes to the sales store: a draft reaches it only when the user
// saves it. Every call blocks its caller's thread (the model up to 40 s plus 60 s for its fallback).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/phone_outreach.h"

namespace sdk {
struct FunctionDef;
}

namespace core::assistant::phone_outreach {

// ---- Drafting from a few words ----------------------------------------------------------------------------------

// The fields of a new agent drafted from `about` (its first 4,000 characters) by one question to the watchers' small
// model: the answer's agent fields, `opening_line` without a greeting and self-introduction, `next_steps` ending with
// "no_action", `persona` "Orrin" and the cleaned `facts`. No model key or an answer without a JSON object gives the
// empty draft; TypeError for an answer whose facts, opening line or next steps are of the wrong kind.
Json draft(const sdk::ModuleContext& ctx, const std::string& about);

// ---- Agents of a project ----------------------------------------------------------------------------------------

// The words a visitor sees in `html`: script, style, svg and noscript elements and then every tag become one space,
// white space is folded and trimmed. Linear in the length of `html`.
std::string _visible_text(const std::string& html);
// The site's own name: the <title> of index.html in `path` (else in `path`/site), up to its first " | ", " - ",
// " – ", " — " or " · ", at most 60 characters; "" when there is none.
std::string _title(const std::optional<std::string>& path);
// What the project at `path` sells, from its folder: the first request of the run that built it, its notes files
// and up to three pages, at most 6,000 characters; "" when nothing is found.
std::string project_brief(const sdk::ModuleContext& ctx, const std::string& path);
// The stored agents whose project is the folder `path` (trailing slashes ignored) or has the number `seq`.
Json project_agents(const sdk::ModuleContext& ctx, const std::optional<std::string>& path,
                    const std::optional<int64_t>& seq);
// The project card: {project, agents, draft, read, missing}.
Json for_project(const sdk::ModuleContext& ctx, const std::optional<std::string>& path,
                 const std::optional<int64_t>& seq, const std::string& name, const std::string& request);

// ---- Agents from a website or an outside product ----------------------------------------------------------------

// The own projects' folder: <runtime home>/data/sales_projects, one folder per product the system did not build.
std::filesystem::path OWN(const sdk::ModuleContext& ctx);
// The words on a website's front page ("https://" added to an address without a scheme), at most 6,000 characters
// on one line: a plain read of its first 400,000 bytes (20 s), rendered in a headless Chromium (30 s) when that gave
// fewer than 300 characters. "" for an empty address, one the network guard refuses, or a site that cannot be read
// (each logged on "qov.sales"). Never raises for an unreadable site.
std::string fetch_site_text(const sdk::ModuleContext& ctx, const std::string& url);
// Makes the folder OWN/<slug of name> with BRIEF.md (what the user wrote) and, when the website's words were read,
// SITE.md: {path, name, read_site}. ValueError "Give the business or product a name." for a blank name.
Json own_project(const sdk::ModuleContext& ctx, const std::string& name, const std::string& website,
                 const std::string& about, const std::string& sells, const std::string& audience,
                 const std::string& pitch);
// Reads the agent's website again, rewrites the SITE.md of its project folder (when that exists) and drafts new
// facts and prices from the project's brief: {facts, prices, read}. The agent is not changed. KeyError for an
// unknown agent; ValueError "Could not read <website>." when nothing could be read.
Json reread_site(const sdk::ModuleContext& ctx, const std::string& aid);

// The module's functions of drafting, for the module's descriptor.
std::vector<sdk::FunctionDef> draft_functions();
// The routes of drafting under /assistant/sales/.
std::vector<sdk::Route> draft_routes(const sdk::ModuleContext& ctx);

}  // namespace core::assistant::phone_outreach
