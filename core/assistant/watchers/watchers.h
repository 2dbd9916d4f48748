// core.assistant.watchers — short checks in plain code that the schedule loop runs on a timetable and that tell the
// user something only when something needs them. Every run takes the watcher's configuration and the state its
// previous run returned, and gives back a WatchResult: {"alerts": [{"title", "body"}], "summary", "state"} (and
// "needs" when a connection is missing). The module also lends other modules the look-up of a key or setting by
// name (`_get`) and a short answer from a small model (`_ask_model`).
//
// Every function blocks; callers run them on worker threads. Nothing mutable is shared between runs: the module's
// constants are fixed at load, keys are looked up afresh on every call, a watcher works on a copy of its state and
// only adds markers to it. Neighbours (the run log, the owner vault, the sales agents, the key inventory, the news
// page, the design library's feed, data retention) are found by name when a watcher needs them; a missing one fails
// that run. Warnings go to the log channel "qov.watchers" and never carry a prompt, an answer, a key or a header.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assistant/deliver/test_values.h"
#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace qov::log {
class Logger;
}

namespace qov::imap {
class Client;
}

namespace core::assistant::watchers {

using qov::Json;

// ---- Constants --------------------------------------------------------------------------------------------------

// The watcher kinds, in order.
const std::vector<std::string>& KINDS();
// The small Claude model `_ask_model` asks: QOV_WATCH_MODEL as it was when the module loaded (also when empty),
// else claude-haiku-4-5-20251001.
const std::string& HAIKU();
// Form entries from these addresses are our own delivery check's, never the user's.
inline constexpr std::array<const char*, 1> SKIP_EMAILS = {core::assistant::deliver::TEST_EMAIL};
// The "qov.watchers" log channel.
const qov::log::Logger& logger();

// ---- Contract ---------------------------------------------------------------------------------------------------

// One run of the watcher of `kind` with its configuration `cfg` and kept `state` (both objects); `schedules` (every
// schedule record) reaches the morning brief only. An unknown kind answers "unknown watcher <kind>" with the state
// it was given. TypeError when kind is no text or cfg / state no object. Errors of the watcher are not caught.
Json run(const sdk::ModuleContext& ctx, const Json& kind, const Json& cfg, const Json& state, const Json& schedules);
// The configuration a watcher of `kind` takes from the user's sentence; never fails on any text.
Json config_from_text(const std::string& kind, const std::string& text);

// ---- Keys, settings and small-model answers ---------------------------------------------------------------------

// One key or setting: the key store (only when `cfg` is given), then the environment variable `env`, then the owner
// vault under `env`. The first non-empty text wins; else what the vault gave (text or null).
Json _get(const sdk::ModuleContext& ctx, const std::string& env, const std::string& cfg);
// The owner vault's secret `name` (text or null); the vault is found by name at each call.
Json _quell(const std::string& name);
// {host, port, user, password, ssl} of the user's mailbox, each through _get.
Json imap_settings(const sdk::ModuleContext& ctx);
// A short answer of the small Claude model (40 s); "" at once without a Claude key; after a failed Claude request
// the small OpenAI model's answer (60 s), "" when that fails too.
std::string _ask_model(const sdk::ModuleContext& ctx, const std::string& prompt, int64_t max_tokens);
std::string _ask_openai_small(const sdk::ModuleContext& ctx, const std::string& prompt, int64_t max_tokens);

// ---- Spending ---------------------------------------------------------------------------------------------------

// What the agent runs under the run log's root cost (today, this month), rounded to cents.
std::pair<double, double> _qov_spend(const sdk::ModuleContext& ctx);
// The same over the run folders under `root` at local time `now` (Unix seconds).
std::pair<double, double> spend_in(const std::string& root, double now);
// The number of projects of the stored Vercel login's account (or team); nullopt when it cannot tell.
std::optional<int64_t> _vercel_projects();
// (characters left, character limit) of the ElevenLabs plan; nullopt without a key or an answer.
std::optional<std::pair<int64_t, int64_t>> _elevenlabs_left(const sdk::ModuleContext& ctx);

// ---- The watchers -----------------------------------------------------------------------------------------------

Json watch_spend(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_brief(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state, const Json& schedules);
Json watch_keys(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_news(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_library(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_calls(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_cleanup(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_site(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_forms(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);
Json watch_email(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state);

// ---- Mailbox ----------------------------------------------------------------------------------------------------

// An open, logged-in connection to the mailbox of `cfg` ({host, port, user, password, ssl}); raises on any failure
// (qov::imap::Failure, or TypeError / ValueError for a record that does not read).
std::unique_ptr<qov::imap::Client> _imap(const Json& cfg);
// {"ok": true, "messages": INBOX's count} or {"ok": false, "detail": "<kind>: <message>"}; never raises.
Json imap_test(const Json& cfg);
// A header value with its encoded words decoded; "" for null or "".
std::string _dec(const Json& value);
// The readable text of a raw message: its first text/plain part that decodes, else its first text/html part that
// does with each tag made one space; "" when none.
std::string _text_of(std::string_view message);
// {"match", "summary", "by": "model" | "words"}: the small model's verdict, else the rule's words against the mail.
Json _judge(const sdk::ModuleContext& ctx, const std::string& rule, const std::string& frm, const std::string& subject,
            const std::string& text);

// ---- Form entries -----------------------------------------------------------------------------------------------

// A site table's own name to the word for one of its rows ("reservations" -> "booking").
const Json& ENTRY_KINDS();
// The word for a row of the table `own`: ENTRY_KINDS, else the name with spaces for underscores, trailing s dropped.
std::string entry_kind(const std::string& own);

// ---- Site health ------------------------------------------------------------------------------------------------

// Whole days (floored) until the certificate of `host` on port 443 ends, verified against the trusted roots and the
// host name (10 s per wait); null on any failure or when the public-site guard refuses the host. TypeError unless
// `host` is text.
Json _ssl_days(const sdk::ModuleContext& ctx, const Json& host);
// One check of an address (https:// added when it has no scheme): {url, ok, code, ms, ssl_days, problem, title}, or
// {url, ok: false, problem, ms: null} when it is no public site or does not answer. Redirects are followed by hand,
// each hop asked of the guard and the connection pinned to the address it approved. Never fails for the network.
Json check_url(const sdk::ModuleContext& ctx, const Json& url);
// The text between the first <title> and the next </title> (any case, across lines), decoded with U+FFFD for bad
// bytes and cut to 80 characters; one linear pass.
std::string page_title(std::string_view body);

// ---- Shared by the watchers -------------------------------------------------------------------------------------

// {"alerts": alerts, "summary": summary, "state": state}.
Json result(Json alerts, const std::string& summary, Json state);
Json alert(const std::string& title, const std::string& body);
// A value written with two digits after the point ("4.50").
std::string money(double value);
// The local time of the module clock.
double now_seconds(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::assistant::watchers
