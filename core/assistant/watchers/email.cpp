// The mailbox watcher: new INBOX mail above the last handled UID is judged against the user's rule, by a small model
// or, when none answers, by the rule's words. The mailbox is only read: INBOX is EXAMINEd and messages are fetched
// with BODY.PEEK, so no flag changes. Messages are handled one at a time, so a run holds one raw message at most.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/assistant/watchers/watchers.h"
#include "core/recipes/recipes.h"
#include "lib/imap.h"
#include "lib/mime.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

// At most this many new UIDs are fetched per run; when more arrive, those listed first by the
// search are dropped and never fetched.
constexpr std::size_t kNewLimit = 20;
// Body characters given to the model prompt; kWordText is the larger slice searched by the word
// test, kSummary caps the model's summary and kTitle the subject in an alert title.
constexpr std::size_t kModelText = 1500;
constexpr std::size_t kWordText = 2000;
constexpr std::size_t kSummary = 300;
constexpr std::size_t kTitle = 80;

// The named config field as text: missing or null gives "", and any other non-string raises
// TypeError naming the field.
std::string mailbox_field(const Json& cfg, const char* name) {
  const Json v = cfg.value(name, Json(nullptr));
  if (v.is_null()) return "";
  if (!v.is_string()) throw py::TypeError(std::string(name) + " must be str, not " + sdk::py_type_name(v));
  return v.get<std::string>();
}

// Builds the connection target from a dict: host as text, port from an integer or a numeric string
// (default 993), TLS on unless "ssl" is falsy. A port of "143" becomes 143; 0 or 70000 raise
// ValueError.
qov::imap::Endpoint endpoint_of(const Json& cfg) {
  if (!cfg.is_object()) throw py::TypeError("cfg must be a dict, not " + sdk::py_type_name(cfg));
  qov::imap::Endpoint e;
  e.host = mailbox_field(cfg, "host");
  const Json port = cfg.value("port", Json(993));
  if (port.is_number_integer()) {
    e.port = port.get<int>();
  } else if (port.is_string()) {
    e.port = static_cast<int>(py::int_(port.get<std::string>()));
  } else {
    throw py::TypeError("port must be int, not " + sdk::py_type_name(port));
  }
  if (e.port <= 0 || e.port > 65535) throw py::ValueError("port must be 1-65535");
  e.tls = sdk::py_truth(cfg.value("ssl", Json(true)));
  return e;
}

// The kept last_uid as a whole number (0 when missing, null or 0); ValueError / TypeError when it is none.
int64_t last_uid_of(const Json& state) {
  const Json v = state.value("last_uid", Json(nullptr));
  // Falsy values (missing, null, 0, "", false) mean nothing has been handled yet, so the caller
  // takes the first-run path.
  if (!sdk::py_truth(v)) return 0;
  // Only true reaches here, since false was caught above.
  if (v.is_boolean()) return 1;
  if (v.is_number_integer()) return v.get<int64_t>();
  // A float is truncated toward zero: 41.9 gives 41.
  if (v.is_number_float()) return static_cast<int64_t>(std::trunc(v.get<double>()));
  if (v.is_string()) return py::int_(py::strip(v.get<std::string>()));
  throw py::TypeError("last_uid must be a whole number, not " + sdk::py_type_name(v));
}

// Only a BAD reply raises; NO is left to each caller, which treats it as "nothing" rather than as
// an error.
void refuse_bad(const qov::imap::Reply& reply, const std::string& what) {
  if (reply.outcome == qov::imap::Outcome::bad) throw qov::imap::Failure("IMAPError", what + " BAD: " + reply.text);
}

// EXAMINE INBOX; the EXISTS count when it is answered OK, nullopt for NO.
std::optional<int64_t> examine_inbox(qov::imap::Client& imap) {
  const auto reply = imap.command("EXAMINE \"INBOX\"");
  refuse_bad(reply, "EXAMINE");
  if (reply.outcome == qov::imap::Outcome::no) return std::nullopt;
  int64_t exists = 0;
  // Several EXISTS lines may arrive; the last one read wins, and none leaves 0.
  for (const auto* r : qov::imap::untagged_named(reply, "EXISTS")) {
    exists = py::int_(qov::imap::untagged_number(*r));
  }
  return exists;
}

std::vector<int64_t> search_all(qov::imap::Client& imap) {
  const auto reply = imap.command("UID SEARCH ALL");
  refuse_bad(reply, "UID SEARCH");
  std::vector<int64_t> uids;
  if (reply.outcome == qov::imap::Outcome::no) return uids;
  for (const auto* r : qov::imap::untagged_named(reply, "SEARCH")) {
    // Each matching line is read past the "* SEARCH" prefix, and only all-digit words become UIDs,
    // so stray tokens are ignored.
    const std::string_view line = std::string_view(r->line).substr(std::string_view("* SEARCH").size());
    for (const std::string& word : py::split(line)) {
      if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        uids.push_back(py::int_(word));
      }
    }
  }
  return uids;
}

// The raw message of UID `uid`, nullopt when the fetch is refused or brings none.
std::optional<std::string> fetch(qov::imap::Client& imap, int64_t uid) {
  // BODY.PEEK[] fetches the whole message without setting the \Seen flag.
  auto reply = imap.command("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[])");
  refuse_bad(reply, "UID FETCH");
  if (reply.outcome == qov::imap::Outcome::no) return std::nullopt;
  for (const auto* r : qov::imap::untagged_named(reply, "FETCH")) {
    // The first FETCH response that carries a literal is used; its buffer is moved out rather than
    // copied.
    if (!r->literals.empty()) return std::move(const_cast<qov::imap::Response*>(r)->literals.front());
  }
  return std::nullopt;
}

void logout(qov::imap::Client& imap) { imap.command("LOGOUT"); }

// One part's text with its transfer encoding undone and its charset converted; nullopt for an unknown charset.
std::optional<std::string> part_text(const qov::mime::Part& part) {
  // The transfer encoding is undone before the charset conversion, because the charset applies to
  // the decoded bytes.
  return qov::mime::to_utf8(qov::mime::transfer_decode(part.body, part.encoding), part.charset);
}

// Every tag (`<` up to the next `>`, at least one character between) as one space, done in the text's own
// buffer: a large HTML body is not held twice.
std::string tags_to_spaces(std::string&& html) {
  // Compacts in place with two cursors: `at` reads and `put` writes. For example "a<b>c" becomes
  // "a c", "x<>y" stays as it is, and an unclosed "<" is kept along with everything after it.
  char* const data = html.data();
  const std::size_t n = html.size();
  std::size_t put = 0;  // never past `at`, so moving a run down is safe
  std::size_t at = 0;
  auto keep = [&](std::size_t to) {
    std::memmove(data + put, data + at, to - at);
    put += to - at;
    at = to;
  };
  while (at < n) {
    const std::size_t open = html.find('<', at);
    const std::size_t close = open == std::string::npos ? std::string::npos : html.find('>', open + 1);
    if (close == std::string::npos) break;  // no tag closes after here
    if (close == open + 1) {  // "<>" is no tag
      // The text up to the ">" is kept, and the scan goes on from there to look for the next "<".
      keep(close);
      continue;
    }
    keep(open);
    // After keep(open), `put` is at most `open`, and `open` has already been read, so writing the
    // space overwrites nothing still needed.
    data[put++] = ' ';
    at = close + 1;
  }
  // The tail after the last tag, or the whole text when no tag closes, is moved down before the
  // string is cut to the written length.
  keep(n);
  html.resize(put);
  return std::move(html);
}

std::string text_of_parts(const std::vector<qov::mime::Part>& parts) {
  for (const auto& part : parts) {
    // The first plain-text part that decodes wins; parts with an unknown charset are skipped, and
    // HTML is used only when no plain part decodes.
    if (part.content_type != "text/plain") continue;
    if (auto text = part_text(part)) return std::move(*text);
  }
  for (const auto& part : parts) {
    if (part.content_type != "text/html") continue;
    if (auto text = part_text(part)) return tags_to_spaces(std::move(*text));
  }
  return "";
}

std::string header_of(std::string_view headers, const char* name) {
  // The header is looked up in the given block and passed through _dec, so encoded words are
  // decoded; an absent header gives "".
  const auto value = qov::mime::header(headers, name);
  return value ? _dec(Json(*value)) : "";
}

// The model's "match" is judged by Python truth, so true, 1 or "yes" match, while null, 0, "" and
// false do not.
bool matches(const Json& value) { return sdk::py_truth(value); }

std::string summary_text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  // A summary that is neither text nor null is kept as its JSON text.
  return py::json::dumps(v);
}

// Rule words that say nothing about which mail is wanted; they are dropped before the word test
// counts hits.
const std::vector<std::string>& stop_words() {
  static const std::vector<std::string> words = {"email", "mail",    "when",  "tell",
                                                 "arrives", "gelirse", "haber", "from"};
  return words;
}

}  // namespace

// Opens a connection and logs in with the config's user and password; the caller owns the client
// and sends LOGOUT.
std::unique_ptr<qov::imap::Client> _imap(const Json& cfg) {
  const qov::imap::Endpoint endpoint = endpoint_of(cfg);
  auto imap = std::make_unique<qov::imap::Client>(endpoint);
  imap->login(mailbox_field(cfg, "user"), mailbox_field(cfg, "password"));
  return imap;
}

Json imap_test(const Json& cfg) {
  // Any py::Exception from connecting, logging in or EXAMINE is returned as ok=false with its
  // description instead of being thrown.
  try {
    auto imap = _imap(cfg);
    const std::optional<int64_t> exists = examine_inbox(*imap);
    logout(*imap);
    // A NO to EXAMINE still reports ok, with 0 messages.
    return Json{{"ok", true}, {"messages", exists.value_or(0)}};
  } catch (const py::Exception& e) {
    return Json{{"ok", false}, {"detail", py::describe(e)}};
  }
}

std::string _dec(const Json& value) {
  if (value.is_null()) return "";
  if (!value.is_string()) throw py::TypeError("a header must be str, not " + sdk::py_type_name(value));
  const std::string& v = value.get_ref<const std::string&>();
  // An empty header returns "" at once, before encoded-word decoding.
  if (v.empty()) return "";
  return qov::mime::decode_words(v);
}

std::string _text_of(std::string_view message) { return text_of_parts(qov::mime::walk(message)); }

Json _judge(const sdk::ModuleContext& ctx, const std::string& rule, const std::string& frm, const std::string& subject,
            const std::string& text) {
  const std::string prompt = core::recipes::render(
      "watch_email_judge", Json{{"rule", rule}, {"frm", frm}, {"subject", subject}, {"text", py::cut(text, kModelText)}});
  const std::string answer = _ask_model(ctx, prompt, 300);
  // An empty answer (no key, or both model requests failed) goes straight to the word test.
  if (!answer.empty()) {
    const std::size_t open = answer.find('{');
    const std::size_t close = answer.rfind('}');
    // The verdict is read from the first "{" to the last "}", so any text the model writes around
    // the JSON is ignored.
    if (open != std::string::npos && close != std::string::npos && close > open) {
      try {
        const Json verdict = py::json::loads(std::string_view(answer).substr(open, close - open + 1));
        // A parsed verdict that is not an object gives match false and an empty summary, still
        // marked as coming from the model.
        const bool match = verdict.is_object() && matches(verdict.value("match", Json(nullptr)));
        const std::string summary = verdict.is_object() ? summary_text(verdict.value("summary", Json(nullptr))) : "";
        return Json{{"match", match}, {"summary", py::cut(summary, kSummary)}, {"by", "model"}};
      } catch (const py::ValueError&) {
        // not valid JSON: the word test decides
      }
    }
  }
  // Rule words are runs of four or more lower-case letters (including the listed accented ones) or
  // digits, each taken once, with stop words removed.
  static const auto word = py::re::compile("[a-zçğıöşü0-9]{4,}");
  std::vector<std::string> words;
  for (std::string& w : word.findall(py::lower(rule))) {
    if (std::find(words.begin(), words.end(), w) != words.end()) continue;
    if (std::find(stop_words().begin(), stop_words().end(), w) != stop_words().end()) continue;
    words.push_back(std::move(w));
  }
  const std::string haystack = py::lower(frm + " " + subject + " " + py::cut(text, kWordText));
  std::size_t hits = 0;
  for (const auto& w : words) {
    if (haystack.find(w) != std::string::npos) ++hits;
  }
  // A third of the rule words must appear, and at least one. Seven words need 2 hits and two words
  // need 1; a rule with no words left needs 1 hit out of none, so it never matches.
  const std::size_t need = std::max<std::size_t>(1, words.size() / 3);
  // In word mode the summary is just the subject.
  return Json{{"match", hits >= need}, {"summary", subject}, {"by", "words"}};
}

Json watch_email(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state) {
  if (!cfg.is_object()) throw py::TypeError("cfg must be a dict, not " + sdk::py_type_name(cfg));
  if (!state.is_object()) throw py::TypeError("state must be a dict, not " + sdk::py_type_name(state));
  const Json rule_value = cfg.value("rule", Json(nullptr));
  const std::string rule = rule_value.is_string() ? rule_value.get<std::string>() : "";
  // Connection details come from imap_settings, not from cfg; cfg supplies only the rule and the
  // backfill flag.
  const Json settings = imap_settings(ctx);
  // If host, user or password is unset, the result is empty and asks for a mailbox, the state is
  // unchanged, and no connection is made.
  for (const char* need : {"host", "user", "password"}) {
    if (!sdk::py_truth(settings.value(need, Json(nullptr)))) {
      Json out = result(Json::array(), "No mailbox connected yet.", state);
      out["needs"] = "email";
      return out;
    }
  }
  auto imap = _imap(settings);
  // Here a NO to EXAMINE is an error, unlike in imap_test.
  if (!examine_inbox(*imap)) throw qov::imap::Failure("IMAPError", "EXAMINE INBOX was refused");
  const std::vector<int64_t> uids = search_all(*imap);
  const int64_t last = last_uid_of(state);
  // First run: with no last_uid and mail present, the highest UID is stored and nothing is judged
  // unless backfill is exactly true. UIDs 3, 9 and 12 store 12 and report 3 emails.
  if (last == 0 && !uids.empty() && cfg.value("backfill", Json(false)) != Json(true)) {
    logout(*imap);
    Json next = state;
    next["last_uid"] = *std::max_element(uids.begin(), uids.end());
    return result(Json::array(),
                  "Watching from now (" + std::to_string(uids.size()) + " emails already there).", std::move(next));
  }
  std::vector<int64_t> fresh;
  for (const int64_t uid : uids) {
    if (uid > last) fresh.push_back(uid);
  }
  if (fresh.size() > kNewLimit) fresh.erase(fresh.begin(), fresh.end() - kNewLimit);
  Json alerts = Json::array();
  int64_t seen = 0;
  for (const int64_t uid : fresh) {
    std::optional<std::string> raw = fetch(*imap, uid);
    // A message that cannot be fetched is skipped, but its UID still counts toward the new
    // last_uid, so it is not tried again.
    if (!raw) continue;
    std::string frm, subject, text;
    {
      // The parts live only inside this block, so they are freed before judging; the first part
      // holds the top-level headers.
      const std::vector<qov::mime::Part> parts = qov::mime::walk(*raw);
      frm = header_of(parts.front().headers, "From");
      subject = header_of(parts.front().headers, "Subject");
      text = text_of_parts(parts);
    }
    raw.reset();  // one message in memory at a time
    // `seen` counts the messages actually fetched, not the fresh UIDs.
    ++seen;
    const Json verdict = _judge(ctx, rule, frm, subject, text);
    if (verdict["match"].get<bool>()) {
      alerts.push_back(alert("Email: " + (subject.empty() ? std::string("(no subject)") : py::cut(subject, kTitle)),
                             "From " + frm + "\n" + verdict["summary"].get<std::string>()));
    }
  }
  logout(*imap);
  Json next = state;
  // last_uid moves only when there were fresh UIDs; with none, the state comes back unchanged.
  if (!fresh.empty()) next["last_uid"] = *std::max_element(fresh.begin(), fresh.end());
  const std::string summary =
      std::to_string(seen) + " new emails, " + std::to_string(alerts.size()) + " matched your rule.";
  return result(std::move(alerts), summary, std::move(next));
}

}  // namespace core::assistant::watchers
