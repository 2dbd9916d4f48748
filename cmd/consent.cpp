// `qov consent`: whether the local server may learn from how the person uses Qov; the terms come from the server
// in the person's language. These commands report a failure as "Error: ..." and still end with status 0.
#include <cstdlib>
#include <string>

#include "cmd/command.h"
#include "lib/json.h"
#include "cmd/groups.h"
#include "cmd/lines.h"
#include "cmd/loose.h"
#include "internal/api/client.h"
#include "internal/api/problem.h"
#include "internal/config/config.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/text.h"
#include "lib/http.h"
#include "lib/py/str.h"

namespace qov::cmd {

namespace consent_cmd {

constexpr const char* kConsentLong =
    "View, grant, or revoke consent for anonymized data collection used to improve Qov's AI models.";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The language of the terms: QOV_LANG as set, else the first of LANG, LC_ALL and LC_MESSAGES whose language is one
// the server may know, else "en".
std::string detectLanguage() {
  if (std::string v = env("QOV_LANG"); !v.empty()) return v;
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
    const std::string v = env(name);
    if (v.empty()) continue;
    const std::string code = py::lower(v.substr(0, v.find('_')));
    for (const char* known : {"tr", "de", "es", "fr", "ja", "ko"}) {
      if (code == known) return code;
    }
  }
  return "en";
}

// The local server: QOV_HOST or 127.0.0.1 (never the configured host), on the configured port, over http.
std::string getServerURL() {
  std::string host = env("QOV_HOST");
  if (host.empty()) host = "127.0.0.1";
  config::Config cfg;
  (void)config::Load(cfg);
  cfg.server.host = host;
  return "http://" + host + ":" + std::to_string(cfg.EffectivePort());
}

Result<http::Response> send(const std::string& method, const std::string& path, std::optional<Json> body) {
  http::Request r;
  r.method = method;
  r.url = getServerURL() + path;
  r.timeout = std::chrono::milliseconds(0);
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = body->dump();
  }
  auto answer = http::send(r);
  if (!answer) return api::TransportError(answer.error());
  return answer;
}

Result<http::Response> apiGet(const std::string& path) { return send("GET", path, std::nullopt); }
Result<http::Response> apiPost(const std::string& path, const Json& body) { return send("POST", path, body); }
Result<http::Response> apiDelete(const std::string& path) { return send("DELETE", path, std::nullopt); }

// The answer read as a JSON object (no keys when it is not one).
Json objectOf(const http::Response& r) {
  Json j = qov::parse_json(r.read_body());
  return j.is_object() ? j : Json::object();
}

std::string textOf(const Json& obj, const char* key) {
  const Json& v = loose::member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

void printError(const Error& e) { go::Fprintf(stderr, "Error: %v\n", e.message()); }

// An answer of an error status, for the commands that change the choice: their success line would be false.
bool refused(const http::Response& r) {
  if (r.status < 400) return false;
  printError(api::ServerError(r.status, r.read_body()));
  return true;
}

// The consent state. An answer of an error status reads as not opted in; `strict` reports it instead (the terms
// of `agree` cannot be shown from it).
std::optional<Json> consentState(bool strict) {
  auto r = apiGet("/data-collection/consent?lang=" + api::QueryEscape(detectLanguage()));
  if (!r) {
    printError(r.error());
    return std::nullopt;
  }
  if (r->status >= 400) {
    if (strict && refused(*r)) return std::nullopt;
    return Json::object();
  }
  return objectOf(*r);
}

void status(Command&, const Args&) {
  auto state = consentState(false);
  if (!state) return;
  if (loose::yes(*state, "opted_in")) {
    go::Printf("✅ Data collection: ENABLED\n");
    go::Printf("   Consent version: %s\n", textOf(*state, "consent_version"));
    if (loose::yes(*state, "needs_reconsent")) {
      go::Printf("   ⚠️  New consent version available — run `qov consent agree` to update\n");
    }
  } else {
    go::Printf("❌ Data collection: DISABLED\n");
    go::Printf("   Run `qov consent agree` to opt in\n");
  }
}

void printText(const Json& terms, const char* key, const char* mark = "") {
  const Json& v = loose::member(terms, key);
  if (v.is_string()) go::Printf("%s%s\n", std::string(mark), v.get<std::string>());
}

void printItems(const Json& terms, const char* key) {
  const Json& v = loose::member(terms, key);
  if (!v.is_array()) return;
  for (const Json& item : v) go::Printf("   • %v\n", item);
}

void agree(Command&, const Args&) {
  auto state = consentState(true);
  if (!state) return;
  const Json& t = loose::member(*state, "consent_text");
  const Json terms = t.is_object() ? t : Json::object();
  std::string ruler;
  for (int i = 0; i < 43; ++i) ruler += "═";
  go::Printf("%s\n", ruler);
  printText(terms, "title");
  go::Printf("%s\n\n", ruler);
  printText(terms, "intro");
  go::Printf("\n");
  printText(terms, "collect_title", "✅ ");
  printItems(terms, "collect");
  go::Printf("\n");
  printText(terms, "never_title", "❌ ");
  printItems(terms, "never");
  go::Printf("\n");
  printText(terms, "rights_title", "📋 ");
  printItems(terms, "rights");
  go::Printf("\n");
  printText(terms, "legal");
  go::Printf("\n");

  const std::string accept = loose::member(terms, "accept").is_string() ? textOf(terms, "accept") : "I Agree";
  const std::string decline = loose::member(terms, "decline").is_string() ? textOf(terms, "decline") : "No Thanks";
  go::Printf("Type '%s' to agree, or '%s' to decline: ", accept, decline);
  const std::string answer = py::lower(readTrimmedLine());
  if (answer != py::lower(accept) && answer != "yes" && answer != "y") {
    go::Printf("\n❌ Data collection remains disabled.\n");
    return;
  }
  auto r = apiPost("/data-collection/consent", Json{{"opted_in", true}});
  if (!r) {
    printError(r.error());
    return;
  }
  if (refused(*r)) return;
  go::Printf("\n✅ Thank you! Data collection enabled.\n");
  if (loose::member(terms, "settings_note").is_string()) go::Printf("   %s\n", textOf(terms, "settings_note"));
}

void revoke(Command&, const Args&) {
  go::Printf("⚠️  This will revoke consent and DELETE all collected data. Continue? (y/N): ");
  const std::string word = readWord();
  if (word != "y" && word != "Y") {
    go::Printf("Cancelled.\n");
    return;
  }
  auto r = apiDelete("/data-collection/consent");
  if (!r) {
    printError(r.error());
    return;
  }
  if (refused(*r)) return;
  go::Printf("✅ Consent revoked and all data deleted.\n");
}

void exportData(Command&, const Args&) {
  auto r = apiGet("/data-collection/my-data/export");
  if (!r) {
    printError(r.error());
    return;
  }
  Json j = qov::parse_json(r->read_body());
  if (!j.is_object()) {
    go::Printf("null\n");
    return;
  }
  go::Printf("%s\n", go::json::MarshalIndent(j, "", "  "));
}

Status quiet(void (*f)(Command&, const Args&), Command& c, const Args& a) {
  f(c, a);
  return {};
}

}  // namespace consent_cmd

void addConsentCommands(Command& root) {
  Command& consent = root.add({.use = "consent",
                               .short_help = "Choose whether Qov may learn from how you use it",
                               .long_help = consent_cmd::kConsentLong});
  consent.add({.use = "status", .short_help = "Check current consent status",
               .run = [](Command& c, const Args& a) { return consent_cmd::quiet(consent_cmd::status, c, a); }});
  consent.add({.use = "agree", .short_help = "Opt in to data collection (view terms first)",
               .run = [](Command& c, const Args& a) { return consent_cmd::quiet(consent_cmd::agree, c, a); }});
  consent.add({.use = "revoke", .short_help = "Revoke consent and delete all collected data",
               .run = [](Command& c, const Args& a) { return consent_cmd::quiet(consent_cmd::revoke, c, a); }});
  consent.add({.use = "export", .short_help = "Export all your collected data as JSON",
               .run = [](Command& c, const Args& a) { return consent_cmd::quiet(consent_cmd::exportData, c, a); }});
}

}  // namespace qov::cmd
