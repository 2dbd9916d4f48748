// The call-me form for a website made elsewhere: the agent's call-request table in the site database, and the
// snippet of HTML and script the user pastes into a page. Rows from the snippet look exactly like rows from a site
// this system builds.
#include <cstdlib>
#include <string_view>

#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/site_database/site_database.h"
#include "core/tools/project_files.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "sdk/route.h"

namespace core::assistant::phone_outreach {

namespace {

namespace sdb = core::assistant::site_database;

// One 2.x release of the browser client, and the SHA-384 of exactly that file as the CDN serves it from npm.
constexpr const char* kSupabaseJs = "https://cdn.jsdelivr.net/npm/@supabase/supabase-js@2.120.0/dist/umd/supabase.js";
constexpr const char* kSupabaseJsIntegrity = "sha384-52qrr4g2otI6DO3GY9aVkrMvpcIQmZsUFXzMF3SqV/x7cWDxfdXmNBaNj1lio1MV";

// Reads the environment on every call. The value is stripped, and an unset or blank variable gives
// the fallback.
std::string setting(const char* env, const char* fallback) {
  const char* v = std::getenv(env);
  const std::string s = v == nullptr ? std::string() : py::strip(v);
  return s.empty() ? fallback : s;
}

// A value inside an inline script: a JSON string literal with every character beyond ASCII escaped (U+2028 and
// U+2029 among them) and <, > and & written as escapes, so no text can close the script or open a comment.
std::string script_literal(const std::string& value) {
  const std::string quoted = py::json::dumps(Json(value));
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A member of the agent as text, "" when absent or empty.
std::string agent_text(const Json& a, const char* key) {
  // Any falsy value (null, "", 0, false, an empty list) gives "".
  const Json v = a.value(key, Json(nullptr));
  if (!sdk::py_truth(v)) return "";
  return v.is_string() ? v.get<std::string>() : py::str(v);
}

}  // namespace

// No caching: a change to the environment variable shows in the next snippet.
std::string SUPABASE_JS() { return setting("QOV_SUPABASE_JS", kSupabaseJs); }
std::string SUPABASE_JS_INTEGRITY() { return setting("QOV_SUPABASE_JS_INTEGRITY", kSupabaseJsIntegrity); }

// True only when all four phrases appear, in any order and any case. A consent text without "not a
// condition" fails, whatever else it says.
bool _consent_ok(const std::string& text) {
  const std::string low = py::lower(text);
  for (const char* phrase : {"call me", "ai assistant", "recorded", "not a condition"}) {
    if (low.find(phrase) == std::string::npos) return false;
  }
  return true;
}

// An explicit site wins; otherwise the site is taken from the project folder. E.g. site "acme"
// gives "acme_call_requests". With neither, the result is nullopt.
std::optional<std::string> site_table(const Json& agent) {
  if (!agent.is_object()) sdk::raise_argument_type("agent", "dict", agent);
  std::string site = agent_text(agent, "site");
  if (site.empty()) {
    const Json project = agent.value("project", Json(nullptr));
    const Json folder = project.is_object() ? project.value("path", Json(nullptr)) : Json(nullptr);
    if (folder.is_string() && !folder.get<std::string>().empty()) {
      site = sdb::site_of(folder.get<std::string>()).value_or("");
    }
  }
  if (site.empty()) return std::nullopt;
  return site + "_call_requests";
}

// Company and consent are escaped as markup for the HTML, while url, key, schema and table go into
// the script as JSON string literals.
std::string callme_snippet(const std::string& company, const std::string& consent, const std::string& url,
                           const std::string& key, const std::string& schema, const std::string& table) {
  using core::tools::escape_markup;
  std::string s;
  s += "<!-- Call me form by Qov: an AI assistant from " + escape_markup(company) + " calls the visitor back -->\n";
  s += "<form id=\"qov-callme\" style=\"display:grid;gap:10px;max-width:420px;font:15px system-ui\">\n";
  s += "  <input name=\"name\" type=\"text\" placeholder=\"Your name\" required>\n";
  s += "  <input name=\"phone\" type=\"tel\" placeholder=\"Phone number\" required>\n";
  s += "  <input name=\"email\" type=\"email\" placeholder=\"Email (optional)\">\n";
  s += "  <input name=\"topic\" type=\"text\" placeholder=\"What is it about?\">\n";
  s += "  <input name=\"best_time\" type=\"text\" placeholder=\"Best time to call\">\n";
  // The required checkbox keeps the browser from submitting while it is unchecked, which is why
  // the insert sends consent as true.
  s += "  <label style=\"font-size:13px\"><input type=\"checkbox\" name=\"consent\" required> <span>" +
       escape_markup(consent) + "</span></label>\n";
  s += "  <button type=\"submit\">Call me back</button>\n";
  s += "  <p class=\"qov-callme-note\" role=\"status\"></p>\n";
  s += "</form>\n";
  // With integrity set, the browser runs the script only when its hash matches;
  // crossorigin="anonymous" lets it fetch the file to check that hash.
  s += "<script src=\"" + escape_markup(SUPABASE_JS()) + "\" integrity=\"" + escape_markup(SUPABASE_JS_INTEGRITY()) +
       "\" crossorigin=\"anonymous\"></script>\n";
  s += "<script>\n";
  s += "(function () {\n";
  s += "  var db = supabase.createClient(" + script_literal(url) + ", " + script_literal(key) +
       ", {db: {schema: " + script_literal(schema) + "}});\n";
  s += "  var form = document.getElementById(\"qov-callme\");\n";
  s += "  var note = form.querySelector(\".qov-callme-note\");\n";
  s += "  form.addEventListener(\"submit\", async function (event) {\n";
  s += "    event.preventDefault();\n";
  s += "    var f = new FormData(form);\n";
  s += "    var button = form.querySelector(\"button\");\n";
  // Disabled while the insert runs, so a second click cannot send a second row; it is enabled
  // again after either outcome.
  s += "    button.disabled = true;\n";
  s += "    var result;\n";
  s += "    try {\n";
  s += "      result = await db.from(" + script_literal(table) + ").insert({\n";
  s += "        name: f.get(\"name\"),\n";
  s += "        phone: f.get(\"phone\"),\n";
  // An empty email is stored as null; an empty topic or best time is stored as "".
  s += "        email: f.get(\"email\") || null,\n";
  s += "        topic: f.get(\"topic\") || \"\",\n";
  s += "        best_time: f.get(\"best_time\") || \"\",\n";
  s += "        consent: true,\n";
  // Stores the consent wording as the page shows it when the visitor submits.
  s += "        consent_text: form.querySelector(\"label span\").textContent,\n";
  s += "        page: location.href\n";
  s += "      });\n";
  // A thrown error is stored as result.error, so a failed request and a thrown error show the same
  // message.
  s += "    } catch (e) {\n";
  s += "      result = {error: e};\n";
  s += "    }\n";
  s += "    button.disabled = false;\n";
  s += "    if (result.error) {\n";
  s += "      note.textContent = \"Sorry, that did not go through. Please try again.\";\n";
  s += "    } else {\n";
  s += "      note.textContent = \"Thanks. We will call you during business hours.\";\n";
  s += "      form.reset();\n";
  s += "    }\n";
  s += "  });\n";
  s += "})();\n";
  s += "</script>\n";
  return s;
}

// Throws a KeyError for an unknown agent. Without a stored site, the site is a slug of the
// company, else of the name, else of "site".
Json callme_embed(const sdk::ModuleContext& ctx, const std::string& aid) {
  const Json a = get_agent(ctx, aid);
  if (a.is_null()) throw py::KeyError(py::repr_str(aid));
  std::string site = agent_text(a, "site");
  if (site.empty()) {
    std::string basis = agent_text(a, "company");
    if (basis.empty()) basis = agent_text(a, "name");
    if (basis.empty()) basis = "site";
    site = sdb::slug(basis);
  }
  Json columns = Json::object();
  // The columns come from CALLME_COLUMNS; "email" is then set to the type "email", whether or not
  // it was listed.
  for (const auto& [name, type] : CALLME_COLUMNS) columns[std::string(name)] = std::string(type);
  columns["email"] = "email";
  // One table, call_requests, which the anonymous role may only insert into.
  const Json spec = {{"tables", {{"call_requests", {{"columns", columns}, {"anon", Json::array({"insert"})}}}}}};
  const Json cfg = sdb::apply(ctx, site, spec, std::nullopt, std::nullopt);
  // Only the site changes on the record as it is now: what the scheduled pass wrote meanwhile stays.
  internal::update_agent(ctx, aid, [&](Json& rec) { rec["site"] = site; });
  // Company is read from the record loaded at the start, not from the record just updated.
  if (!a.contains("company")) throw py::KeyError("'company'");
  const std::string company = a["company"].is_string() ? a["company"].get<std::string>() : py::str(a["company"]);
  // The table name is the one apply reports, not "call_requests" as written in the spec; at()
  // throws when it is missing.
  const std::string table = cfg.at("tables").at("call_requests").get<std::string>();
  // A missing url, key or schema in the config becomes "" in the snippet.
  return Json{{"site", site},
              {"table", table},
              {"snippet", callme_snippet(company, consent_text(company), cfg.value("url", ""), cfg.value("key", ""),
                                         cfg.value("schema", ""), table)}};
}

std::vector<sdk::FunctionDef> callme_functions() {
  using sdk::arg;
  using sdk::def;
  using Ctx = const sdk::ModuleContext&;
  // site_table's nullopt becomes JSON null for callers of the registered function.
  auto or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return {
      def("_consent_ok", [](const std::string& text) { return _consent_ok(text); }, arg("text")),
      def("site_table", [or_null](const Json& agent) { return or_null(site_table(agent)); }, arg("agent")),
      def("callme_embed", [](Ctx ctx, const std::string& aid) { return callme_embed(ctx, aid); }, arg("aid")),
      def("take_requests", [](Ctx ctx, const Json& agent) { return take_requests(ctx, agent); }, arg("agent")),
  };
}

std::vector<sdk::Route> callme_routes(const sdk::ModuleContext& ctx) {
  using internal::answered;
  std::vector<sdk::Route> r;
  // One POST route. The module context is captured by value, and the agent id comes from the path.
  r.push_back(sdk::Route("POST", "/assistant/sales/agents/{aid}/callme_embed", "sales_callme_embed", "assistant",
                         "write",
                         "Make or update the agent's call-request table in the user's hosted database and give the "
                         "call-me form to paste into any website",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] { return callme_embed(ctx, c.path_param("aid")); });
                         })
                  .with_params({sdk::RouteParam("aid", "path", "string", true, "the agent id: ten of 0-9a-f")}));
  return r;
}

}  // namespace core::assistant::phone_outreach
