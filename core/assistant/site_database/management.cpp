// The hosted service's Management API: one general call, SQL literals and binding, running SQL, and the project
// look-ups a site needs.
#include <chrono>
#include <cmath>

#include "core/assistant/site_database/client.h"
#include "core/assistant/site_database/site_database.h"
#include "core/llm_client/llm_client.h"
#include "lib/json.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::site_database {

namespace {

// A value the service sent as an object field, null and empty counting as missing.
Json object_or_empty(const Json& answer) { return answer.is_object() ? answer : Json::object(); }

}  // namespace

std::string api_base() { return core::llm_client::base_url("QOV_SUPABASE_API", "https://api.supabase.com"); }
std::string project_domain() { return core::llm_client::base_url("QOV_SUPABASE_DOMAIN", "supabase.co"); }
std::string dashboard_host() { return core::llm_client::base_url("QOV_SUPABASE_DASHBOARD", "supabase.com"); }

// Sends one request and returns the body of a 2xx answer; any other outcome throws.
std::string call(qov::http::Request req) {
  const auto url = qov::http::parse_url(req.url);
  // The request carries the access token, so only https, or plain http to a loopback host, is
  // allowed.
  if (!url || (url->scheme != "https" && !(url->scheme == "http" && qov::http::is_loopback_host(url->host)))) {
    throw py::ValueError("refusing to send the Supabase access token to " + req.url);
  }
  auto result = qov::http::send(req);
  if (!result.ok()) {
    const auto* f = result.error().find<qov::http::TransportFailure>();
    // A timeout becomes py::TimeoutError, and any other transport failure becomes py::OSError.
    if (f != nullptr && f->kind == qov::http::FailureKind::timeout) throw py::TimeoutError(result.error().message());
    throw py::OSError(result.error().message());
  }
  const qov::http::Response& r = result.value();
  if (r.status >= 200 && r.status < 300) return r.read_body();
  // Redirects are not followed: the token stays with the host it was meant for.
  std::string message;
  // An empty error body reads as {}, so the code falls through to the reason phrase.
  const Json body = qov::parse_json(r.read_body().empty() ? std::string("{}") : r.read_body());
  if (body.is_object()) {
    // Only a truthy message counts, so an empty string or null is skipped; a message that is not a
    // string is kept as its JSON text.
    if (auto it = body.find("message"); it != body.end() && sdk::py_truth(*it)) {
      message = it->is_string() ? it->get<std::string>() : py::json::dumps(*it);
    }
  }
  if (message.empty()) message = r.reason.empty() ? std::string(qov::http::standard_reason(r.status)) : r.reason;
  throw py::RuntimeError("Supabase said " + std::to_string(r.status) + ": " + message);
}

// Example: a"b becomes "a""b".
std::string quote_ident(const std::string& name) { return "\"" + py::replace(name, "\"", "\"\"") + "\""; }

Json _mgmt(const Ctx& ctx, const std::string& ref, const std::string& path, const std::string& method,
           const std::optional<Json>& body) {
  // The ID goes into the URL's path as it is, so only a real project ID may.
  if (!ref_ok(ref)) throw py::ValueError("bad project ID " + py::json::dumps(Json(ref)));
  qov::http::Request req;
  req.method = method;
  // The path is appended as given, after the checked project ID.
  req.url = api_base() + "/v1/projects/" + ref + path;
  if (body) req.body = py::json::dumps(*body);
  req.headers = {{"Authorization", "Bearer " + _token_for(ctx, ref)},
                 {"Content-Type", "application/json"},
                 {"User-Agent", "qov"}};
  req.timeout = std::chrono::seconds(60);
  const std::string answer = call(std::move(req));
  // An empty 2xx body becomes null instead of reaching the JSON parser.
  if (answer.empty()) return nullptr;
  return py::json::loads(answer);
}

namespace {

// A value on its way into SQL: text is measured first, so the whole statement is written into room made once.
struct Literal {
  std::string plain;      // the finished literal of a value that is not text, or a record's JSON before quoting
  // Points into the measured Json value, so a Literal must not outlive that value.
  const std::string* str = nullptr;  // the value's own text, when it is text
  std::string_view text() const { return str ? std::string_view(*str) : std::string_view(plain); }
  bool quoted = false;
  // Set when the text holds a backslash; it selects the E'' form.
  bool escape = false;
  // The exact number of bytes append writes.
  size_t size = 0;
};

// Measures up front, so append can write each quoted literal into room sized once.
Literal measure(const Json& value) {
  Literal lit;
  if (value.is_null()) {
    lit.plain = "null";
  } else if (value.is_boolean()) {
    lit.plain = value.get<bool>() ? "true" : "false";
  } else if (value.is_number_integer()) {
    lit.plain = value.dump();
  } else if (value.is_number_float()) {
    const double x = value.get<double>();
    if (!std::isfinite(x)) throw py::ValueError("a number that is not finite has no SQL literal");
    lit.plain = py::repr(x);
  } else {
    lit.quoted = true;
    // Objects and arrays go in as quoted JSON text, with non-ASCII characters kept as UTF-8.
    if (!value.is_string()) lit.plain = py::json::dumps(value, {.ensure_ascii = false});
    if (value.is_string()) lit.str = &value.get_ref<const std::string&>();
    size_t quotes = 0, backslashes = 0, nuls = 0;
    for (const char c : lit.text()) {
      quotes += c == '\'' ? 1 : 0;
      backslashes += c == '\\' ? 1 : 0;
      nuls += c == '\0' ? 1 : 0;
    }
    if (nuls) throw py::ValueError("a text holding a NUL character cannot go into SQL");
    // A backslash means the same with or without standard_conforming_strings only in the E'' form.
    lit.escape = backslashes > 0;
    // Example: it's needs 4 + 1 doubled quote + 2 quotes = 7 bytes, giving 'it''s'; a\b needs 3 +
    // 1 doubled backslash + E and 2 quotes = 7, giving E'a\\b'.
    lit.size = lit.text().size() + quotes + backslashes + (lit.escape ? 3 : 2);
    return lit;
  }
  lit.size = lit.plain.size();
  return lit;
}

// A quoted literal is written through a raw pointer into room grown by lit.size, so the count from
// measure must match the bytes written here.
void append(std::string& out, const Literal& lit) {
  if (!lit.quoted) {
    out += lit.plain;
    return;
  }
  const size_t start = out.size();
  out.resize(start + lit.size);
  char* w = out.data() + start;
  if (lit.escape) *w++ = 'E';
  *w++ = '\'';
  for (const char c : lit.text()) {
    *w++ = c;
    // Quotes are always doubled, backslashes only in the E form.
    if (c == '\'' || (lit.escape && c == '\\')) *w++ = c;
  }
  *w = '\'';
}

}  // namespace

std::string _lit(const Json& value) {
  const Literal lit = measure(value);
  std::string out;
  out.reserve(lit.size);
  append(out, lit);
  return out;
}

// Example: "select %s, %s" with 1 and "x" splits into three pieces and gives select 1, 'x'; any %s
// counts, even one inside the SQL's own quoted text.
std::string _bind(const std::string& sql, const std::vector<Json>& args) {
  const std::vector<std::string> pieces = py::split(sql, "%s");
  if (pieces.size() != args.size() + 1) throw py::ValueError("placeholders and arguments do not match");
  std::vector<Literal> lits;
  lits.reserve(args.size());
  size_t room = sql.size();
  // Every argument is measured before anything is written, so a bad one throws first and the
  // result is reserved once.
  for (const Json& arg : args) room += lits.emplace_back(measure(arg)).size;
  std::string out;
  out.reserve(room);
  out += pieces[0];
  for (size_t i = 0; i < args.size(); ++i) {
    append(out, lits[i]);
    out += pieces[i + 1];
  }
  return out;
}

void _exec(const Ctx& ctx, const std::string& sql, const std::string& ref) {
  // The SQL runs unbound, and the answer is dropped.
  _mgmt(ctx, ref, "/database/query", "POST", Json{{"query", sql}});
}

Json _query(const Ctx& ctx, const std::string& sql, const std::vector<Json>& args, const std::optional<std::string>& site,
            const std::optional<std::string>& ref) {
  // A non-empty ref wins; otherwise ref_for finds the site's project.
  const std::string project = ref && !ref->empty() ? *ref : ref_for(ctx, site, std::nullopt);
  const std::string bound = _bind(sql, args);
  Json answer = _mgmt(ctx, project, "/database/query", "POST", Json{{"query", bound}});
  // An answer that is not an array, null included, gives an empty list.
  return answer.is_array() ? answer : Json::array();
}

// Picks the first key typed publishable or named anon that has a non-empty value; if none does,
// the key stays empty.
Json public_config(const Ctx& ctx, const std::string& ref) {
  const Json keys = _mgmt(ctx, ref, "/api-keys", "GET", std::nullopt);
  std::string key;
  if (keys.is_array()) {
    for (const Json& k : keys) {
      if (!k.is_object()) continue;
      const bool kind = k.value("type", Json()) == Json("publishable") || k.value("name", Json()) == Json("anon");
      const Json api_key = k.value("api_key", Json());
      if (kind && api_key.is_string() && !api_key.get<std::string>().empty()) {
        key = api_key.get<std::string>();
        break;
      }
    }
  }
  return Json{{"url", "https://" + ref + "." + project_domain()}, {"key", key}, {"schema", SCHEMA}};
}

bool anonymous_sign_in(const Ctx& ctx, const std::string& ref) {
  const Json config = object_or_empty(_mgmt(ctx, ref, "/config/auth", "GET", std::nullopt));
  auto it = config.find("external_anonymous_users_enabled");
  // A missing field, an answer that is not an object or a falsy value all mean off.
  return it != config.end() && sdk::py_truth(*it);
}

void expose_schema(const Ctx& ctx, const std::string& ref) {
  const Json config = object_or_empty(_mgmt(ctx, ref, "/postgrest", "GET", std::nullopt));
  const Json current = config.value("db_schema", Json());
  // An empty or missing list counts as public.
  const std::string listed = current.is_string() && !current.get<std::string>().empty() ? current.get<std::string>()
                                                                                         : std::string("public");
  std::vector<std::string> schemas;
  for (const std::string& piece : py::split(listed, ",")) {
    std::string s = py::strip(piece);
    if (!s.empty()) schemas.push_back(s);
  }
  // If SCHEMA is already listed nothing is sent, so a repeat call changes nothing; "public,
  // graphql_public" becomes public,graphql_public,qov_sites.
  if (std::find(schemas.begin(), schemas.end(), SCHEMA) != schemas.end()) return;
  schemas.emplace_back(SCHEMA);
  _mgmt(ctx, ref, "/postgrest", "PATCH", Json{{"db_schema", py::join(",", schemas)}});
}

}  // namespace core::assistant::site_database
