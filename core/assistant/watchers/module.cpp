/*
 * Registers the watchers module under the name "core.assistant.watchers" as a table of named
 * definitions, each binding a function or small adapter lambda to its argument names and defaults,
 * followed by the route builder and a null last member. The adapters turn native results into
 * JSON: a pair becomes a two-element array, an absent optional becomes null, and SKIP_EMAILS is
 * copied into a list of strings. HAIKU() runs once while the table is built, before any definition
 * is called. The _imap entry opens a mailbox connection, reads whether it is encrypted, logs out
 * and returns only a small record, so the connection never leaves the call.
 */
#include "core/assistant/watchers/watchers.h"
#include "lib/imap.h"
#include "sdk/module.h"

namespace core::assistant::watchers {

// Declared here so the table below can hand the route builder itself, not its result, to the sdk;
// routes.cpp defines it.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

// Gives [first, second], the shape _qov_spend's (today, month) pair takes when called through the
// table.
Json pair_json(const std::pair<double, double>& p) { return Json::array({p.first, p.second}); }

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  HAIKU();  // fixed when the module loads
  using Ctx = const sdk::ModuleContext&;
  return {"core.assistant.watchers",
          {
              def("KINDS", [] { return Json(KINDS()); }),
              def("HAIKU", [] { return HAIKU(); }),
              def("SKIP_EMAILS", [] { return Json(std::vector<std::string>(SKIP_EMAILS.begin(), SKIP_EMAILS.end())); }),
              def("run", &run, arg("kind"), arg("cfg"), arg("state"), arg("schedules") = nullptr),
              def("config_from_text", [](const std::string& kind, const std::string& text) {
                    return config_from_text(kind, text);
                  }, arg("kind"), arg("text")),
              def("_get", &_get, arg("env"), arg("cfg") = ""),
              def("_quell", &_quell, arg("name")),
              def("imap_settings", &imap_settings),
              def("_ask_model", &_ask_model, arg("prompt"), arg("max_tokens") = 300),
              def("_ask_openai_small", &_ask_openai_small, arg("prompt"), arg("max_tokens")),
              def("_qov_spend", [](Ctx ctx) { return pair_json(_qov_spend(ctx)); }),
              def("_vercel_projects", [] { return _vercel_projects(); }),
              def("_elevenlabs_left", [](Ctx ctx) -> Json {
                    // An empty optional, meaning no key or no usable answer, becomes JSON null;
                    // otherwise the pair is returned as [left, limit].
                    auto left = _elevenlabs_left(ctx);
                    if (!left) return nullptr;
                    return Json::array({left->first, left->second});
                  }),
              def("watch_spend", &watch_spend, arg("cfg"), arg("state")),
              def("watch_brief", &watch_brief, arg("cfg"), arg("state"), arg("schedules") = nullptr),
              def("watch_keys", &watch_keys, arg("cfg"), arg("state")),
              def("watch_news", &watch_news, arg("cfg"), arg("state")),
              def("watch_library", &watch_library, arg("cfg"), arg("state")),
              def("watch_calls", &watch_calls, arg("cfg"), arg("state")),
              def("watch_cleanup", &watch_cleanup, arg("cfg"), arg("state")),
              def("watch_site", &watch_site, arg("cfg"), arg("state")),
              def("watch_forms", &watch_forms, arg("cfg"), arg("state")),
              def("ENTRY_KINDS", [] { return ENTRY_KINDS(); }),
              def("_ssl_days", &_ssl_days, arg("host")),
              def("check_url", &check_url, arg("url")),
              def("watch_email", &watch_email, arg("cfg"), arg("state")),
              def("imap_test", &imap_test, arg("cfg")),
              def("_imap", [](const Json& cfg) {
                    // The connection cannot leave the process: a call shows that it opened, then logs out.
                    auto imap = _imap(cfg);
                    // Read before LOGOUT, while the session is still open.
                    const bool encrypted = imap->encrypted();
                    imap->command("LOGOUT");
                    // logged_in is the constant true: this record is only built once _imap has
                    // returned a connection.
                    return Json{{"logged_in", true}, {"encrypted", encrypted}};
                  }, arg("cfg")),
              def("_dec", &_dec, arg("value")),
              def("_text_of", [](const std::string& message) { return _text_of(message); }, arg("message")),
              def("_judge", &_judge, arg("rule"), arg("frm"), arg("subject"), arg("text")),
          },
          routes,
          nullptr};
}

}  // namespace core::assistant::watchers
