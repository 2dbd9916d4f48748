// core.assistant.design_library.update — the design library's refresher: one run reads this week's design writing
// (feeds, the trending CSS page, the news module's design items), lets the writing model pick a few new ideas
// beside what the library holds, writes and checks one item per idea, adds the items that pass to this machine's
// library and keeps the others as candidates, and records each run in a small log.
//
// Files, all in the library's local folder (design_library::local_dir): the run log `updates.json` (at most 20
// records), `items/<id>.json`, `verified.json` (item id to its checks, keys sorted) and `candidates/<id>.json`;
// each is written whole through a temporary sibling. Only the owner's machine writes items: the developer switch
// (QOV_DEV_TOOLS) or the feed setting `allow_user_updates`.
//
// Threads: `start` begins at most one run at a time on a thread of the module's own; at host stop the thread is
// asked to stop (its requests are cancelled) and joined with a bound. `run` may also be called directly and then
// runs on its caller's thread. Model answers are never trusted: JSON is read from the first bracket to the last,
// and an answer that does not read is an ordinary outcome. Warnings go to the watchers' logger "qov.watchers".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::design_library::update {

using qov::Json;

// ---- Inspiration ------------------------------------------------------------------------------------------------

// The four design feeds, (label, address), in reading order. Their hosts come from QOV_SMASHING_URL,
// QOV_CSS_TRICKS_URL, QOV_DEV_COMMUNITY_URL and QOV_WEB_DEV_URL (the public sites by default).
std::vector<std::pair<std::string, std::string>> FEEDS();
// The code-hosting site's root address: QOV_GITHUB_URL, else https://github.com.
std::string trending_root();
// The headers of every feed and page read: {"User-Agent": "Mozilla/5.0 (Macintosh) Qov/1.0"}.
const Json& UA();

// HTML character references resolved as HTML5 defines them (the behaviour of Python's html.unescape).
std::string unescape(const std::string& s);
// A description as one clean line: tags made blanks, references resolved, white space runs made one blank, ends
// trimmed. Null and "" give "".
std::string _clean(const Json& s);
// This week's links, {from, title, url, line} each: the feeds (at most `per_feed` entries each), the first 10
// blocks of the trending page, the first 8 design items of the news module. A source that fails gives nothing.
Json inspiration(const sdk::ModuleContext& ctx, int64_t per_feed = 8);
// The trending page's links from its text (the first 10 repository blocks); `root` starts each url.
Json trending_links(const std::string& page, const std::string& root);
// A feed document's links (at most `per_feed`) under `label`; nothing for text that is not XML.
Json feed_links(const std::string& xml, const std::string& label, int64_t per_feed);

// ---- The writing model ------------------------------------------------------------------------------------------

// The model of every request: QOV_LIBRARY_MODEL as it was when the module was loaded (also when empty), else
// claude-sonnet-5-5.
std::string MODEL();
// A hook that answers in the model's place: (prompt, max_tokens) -> [text, usage]. Empty by default.
using AskHook = std::function<Json(const std::string& prompt, int64_t max_tokens)>;
void set_ASK(AskHook hook);
// (text, usage) of one user message to the Messages API; ("", {}) without a key or when the request fails
// (the failure is logged). Usage holds the answer's usage entries and "stop" (its stop_reason).
std::pair<std::string, Json> _ask(const sdk::ModuleContext& ctx, const std::string& prompt, int64_t max_tokens = 20000);
// US dollars of a usage: 2 per million input tokens, 10 per million output tokens. TypeError unless a map.
double _usd(const Json& u);

// ---- Picking ideas ----------------------------------------------------------------------------------------------

// (ideas, usd): at most `n` new ideas of the asked kinds (all of KINDS when `kinds` is null or empty), each with a
// clean id that the library and the batch do not hold yet, and the model call's cost.
std::pair<Json, double> ideas(const sdk::ModuleContext& ctx, const Json& insp, const Json& n = 4,
                              const Json& kinds = nullptr);
// The id as a file name: lower case, only a-z, 0-9 and "-", at most 40 characters.
std::string clean_id(const Json& id);

// ---- Writing an item --------------------------------------------------------------------------------------------

// The seven section names of an answer, in order.
const std::vector<std::string>& _SECTIONS();
std::string _write_prompt(const Json& idea, const Json& errors = nullptr, const std::string& previous = "");
// The item an answer holds (META's members, preview_html, recipes), or null when it does not follow the layout.
Json _parse(const std::string& text);
// A copy with name, summary and when tidied (`fix`).
Json tidy(const Json& it);
// Prose with word-joining dashes made blanks, code terms left alone.
std::string fix(const Json& s);
// (item or null, checks, usd) after at most two writing calls.
std::tuple<Json, Json, double> _write_item(const sdk::ModuleContext& ctx, const Json& idea);
// The item written back into the section layout.
std::string _as_sections(const Json& it);
// (item or null, checks, usd) of one more writing pass of an existing item with its failed checks.
std::tuple<Json, Json, double> repair(const sdk::ModuleContext& ctx, const Json& it, const Json& checks);
// The checks record of an answer that did not follow the layout.
Json layout_failure(bool notes_first);

// ---- Runs -------------------------------------------------------------------------------------------------------

// Where the run log and the candidates go when not the defaults (tests); nullopt restores the default.
void set_LOG(std::optional<std::filesystem::path> path);
void set_CANDIDATES(std::optional<std::filesystem::path> path);
std::filesystem::path _logf(const sdk::ModuleContext& ctx);
std::filesystem::path _cand(const sdk::ModuleContext& ctx);
// Writes the record into the run log: the record of the same `at` is replaced and moved to the end, the last 20
// kept. TypeError unless a record.
void _log(const sdk::ModuleContext& ctx, const Json& entry);
// The run log as a list; a missing, unreadable or invalid log (or one that is no list) reads as empty.
Json read_log(const sdk::ModuleContext& ctx);
// One refresh run on the caller's thread; the final run record.
Json run(const sdk::ModuleContext& ctx, const Json& n = 4, const Json& kinds = nullptr);
// The status record: the log's last record ({"state": "never"} without one), `running` and `history`.
Json status(const sdk::ModuleContext& ctx);
// Whether this machine may write new library items.
bool allowed(const sdk::ModuleContext& ctx);
// Begins a run on the refresher's thread unless not allowed or one is alive; the status record after 0.3 s.
Json start(const sdk::ModuleContext& ctx, const Json& n = 4);
// Asks a live run to stop, waits for its thread at most `bound`; true when no run thread is left.
bool stop_runs(std::chrono::milliseconds bound);

sdk::Module module();

}  // namespace core::assistant::design_library::update
