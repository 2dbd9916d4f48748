// What a job proposed in the chat still lacks before it can do its work: the mailbox an email watcher reads, the
// missing needs of an agent job's module (asked of the readiness auditor), and a way to reach the user outside the
// app. Worked out afresh on every call from the settings as they stand.
#include "core/assistant/notify_channels/notify_channels.h"
#include "core/assistant/readiness/readiness.h"
#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/proposals.h"
#include "lib/py/errors.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents {

namespace {

using internal::logger;
namespace nc = core::assistant::notify_channels;

// A value that is not a string raises the SDK's argument-type error, naming `name` and expecting
// "str". Otherwise the text is returned.
std::string need_text(const Json& v, const char* name) {
  if (!v.is_string()) sdk::raise_argument_type(name, "str", v);
  return v.get<std::string>();
}

// Not optional, and of the default kind "account".
Json mailbox_row() {
  return _need("account.mailbox", "A mailbox to watch",
               "The email watcher reads new mail with an app password (Gmail, Outlook, iCloud…).",
               "qov://module/agents", "Agents › Mailbox for the email watcher");
}

// Marked optional (true), so its absence does not block the job.
Json telegram_row() {
  return _need("channel.telegram", "Telegram (optional)",
               "Without it, alerts show only inside Qov. Three steps, no developer account.", "qov://module/agents",
               "Agents › Where alerts reach you", true);
}

// A single function-local Auditor, empty until set_auditor() fills it.
Auditor& auditor() {
  static Auditor a;
  return a;
}

Json audit(const sdk::ModuleContext& ctx, const std::string& module, const readiness::HttpGet* http) {
  // An empty std::function tests false, so without an injected auditor the readiness check runs
  // with its defaults and the given `http`.
  if (const Auditor& a = auditor()) return a(ctx, module, http);
  return readiness::check(ctx, module, std::nullopt, http, {}, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

void set_auditor(Auditor a) { auditor() = std::move(a); }

Json _need(const Json& nid, const Json& label, const Json& why, const Json& where, const Json& where_label,
           const Json& optional, const Json& kind, const Json& guide) {
  Json out = Json::object();
  out["id"] = need_text(nid, "nid");
  out["kind"] = need_text(kind, "kind");
  out["label"] = need_text(label, "label");
  out["why"] = need_text(why, "why");
  out["where"] = need_text(where, "where");
  out["where_label"] = need_text(where_label, "where_label");
  // `guide` may be null or text. Anything else raises before the row is built.
  if (!guide.is_null() && !guide.is_string()) sdk::raise_argument_type("guide", "str | None", guide);
  out["guide"] = guide;
  // Read by Python truthiness, so 0, "" or null all give false.
  out["optional"] = sdk::py_truth(optional);
  out["state"] = "missing";
  return out;
}

Json needs_for(const sdk::ModuleContext& ctx, const Json& spec, const readiness::HttpGet* http) {
  if (!spec.is_object()) sdk::raise_argument_type("spec", "dict", spec);
  // Loads the notify channels before telegram_creds and _devices read them below.
  nc::_load(ctx);
  Json out = Json::array();

  // A missing or falsy "watch" counts as an empty object. A watch that is present but not an
  // object raises TypeError.
  const Json watch = internal::truthy_or(spec, "watch", Json::object());
  if (!watch.is_object()) throw py::TypeError("watch must be an object, not " + sdk::py_type_name(watch));
  const Json kind = internal::get_or(watch, "kind", nullptr);
  // The mailbox row is added at most once. The break stops after the first of host, user or
  // password that is falsy.
  if (kind == "email") {
    const Json box = sdk::import_function("core.assistant.watchers", "imap_settings")(sdk::Args{});
    for (const char* field : {"host", "user", "password"}) {
      if (!sdk::py_truth(internal::get_or(box, field, nullptr))) {
        out.push_back(mailbox_row());
        break;
      }
    }
  } else if (!sdk::py_truth(kind)) {
    const Json module = internal::get_or(spec, "module", nullptr);
    if (sdk::py_truth(module)) {
      try {
        const Json verdict = audit(ctx, internal::text_of(module, "module"), http);
        Json found = Json::array();
        // Every "missing" entry is kept, but a warning counts only when its own state is
        // "missing".
        for (const Json& m : verdict.at("missing")) found.push_back(m);
        for (const Json& w : verdict.at("warnings")) {
          if (w.at("state") == "missing") found.push_back(w);
        }
        for (Json& f : found) out.push_back(std::move(f));
      } catch (const std::exception& e) {
        logger().warning("needs check failed: " + std::string(e.what()));
      }
    }
  }

  const auto [token, chat] = nc::telegram_creds(ctx);
  // The Telegram row is added when either the token or the chat id is empty and no devices are
  // registered. For example, a token with no chat id and no devices still gets the row.
  if ((token.empty() || chat.empty()) && !sdk::py_truth(nc::_devices(ctx))) out.push_back(telegram_row());
  return out;
}

}  // namespace core::assistant::timed_agents
