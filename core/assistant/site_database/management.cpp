// The hosted service's Management API: one general call, SQL literals and binding, running SQL, and the project
// look-ups a site needs.
#include <chrono>
#include <cmath>

#include "core/assistant/site_database/client.h"
#include "core/assistant/site_database/site_database.h"
#include "core/llm_client/llm_client.h"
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

std::string call(qov::http::Request req) {
  const auto url = qov::http::parse_url(req.url);
  if (!url || (url->scheme != "https" && !(url->scheme == "http" && qov::http::is_loopback_host(url->host)))) {
    throw py::ValueError("refusing to send the Supabase access token to " + req.url);
  }
  auto result = qov::http::send(req);
  if (!result.ok()) {
    const auto* f = result.error().find<qov::http::TransportFailure>();
    if (f != nullptr && f->kind == qov::http::FailureKind::timeout) throw py::TimeoutError(result.error().message());
    throw py::OSError(result.error().message());
  }
  const qov::http::Response& r = result.value();
  if (r.status >= 200 && r.status < 300) return r.read_body();
  // Redirects are not followed: the token stays with the host it was meant for.
  std::string message;
  const Json body = qov::parse_json(r.read_body().empty() ? std::string("{}") : r.read_body());
  if (body.is_object()) {
    if (auto it = body.find("message"); it != body.end() && sdk::py_truth(*it)) {
      message = it->is_string() ? it->get<std::string>() : py::json::dumps(*it);
    }
  }
  if (message.empty()) message = r.reason.empty() ? std::string(qov::http::standard_reason(r.status)) : r.reason;
  throw py::RuntimeError("Supabase said " + std::to_string(r.status) + ": " + message);
}

std::string quote_ident(const std::string& name) { return "\"" + py::replace(name, "\"", "\"\"") + "\""; }

Json _mgmt(const Ctx& ctx, const std::string& ref, const std::string& path, const std::string& method,
           const std::optional<Json>& body) {
  // The ID goes into the URL's path as it is, so only a real project ID may.
  if (!ref_ok(ref)) throw py::ValueError("bad project ID " + py::json::dumps(Json(ref)));
  qov::http::Request req;
  req.method = method;
  req.url = api_base() + "/v1/projects/" + ref + path;
  if (body) req.body = py::json::dumps(*body);
  req.headers = {{"Authorization", "Bearer " + _token_for(ctx, ref)},
                 {"Content-Type", "application/json"},
                 {"User-Agent", "qov"}};
  req.timeout = std::chrono::seconds(60);
  const std::string answer = call(std::move(req));
  if (answer.empty()) return nullptr;
  return py::json::loads(answer);
}

std::string _lit(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    if (!std::isfinite(x)) throw py::ValueError("a number that is not finite has no SQL literal");
    return py::repr(x);
  }
  const std::string dumped = value.is_string() ? std::string() : py::json::dumps(value, {.ensure_ascii = false});
  const std::string& text = value.is_string() ? value.get_ref<const std::string&>() : dumped;
  if (text.find('\0') != std::string::npos) throw py::ValueError("a text holding a NUL character cannot go into SQL");
  // A backslash means the same with or without standard_conforming_strings only in the E'' form.
  const bool escape = text.find('\\') != std::string::npos;
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 4);
  out += escape ? "E'" : "'";
  size_t from = 0;
  for (;;) {
    const size_t at = escape ? text.find_first_of("'\\", from) : text.find('\'', from);
    if (at == std::string::npos) break;
    out.append(text, from, at + 1 - from);
    out += text[at];
    from = at + 1;
  }
  out.append(text, from, std::string::npos);
  out += '\'';
  return out;
}

std::string _bind(const std::string& sql, const std::vector<Json>& args) {
  const std::vector<std::string> pieces = py::split(sql, "%s");
  if (pieces.size() != args.size() + 1) throw py::ValueError("placeholders and arguments do not match");
  std::string out = pieces[0];
  for (size_t i = 0; i < args.size(); ++i) {
    out += _lit(args[i]);
    out += pieces[i + 1];
  }
  return out;
}

void _exec(const Ctx& ctx, const std::string& sql, const std::string& ref) {
  _mgmt(ctx, ref, "/database/query", "POST", Json{{"query", sql}});
}

Json _query(const Ctx& ctx, const std::string& sql, const std::vector<Json>& args, const std::optional<std::string>& site,
            const std::optional<std::string>& ref) {
  const std::string project = ref && !ref->empty() ? *ref : ref_for(ctx, site, std::nullopt);
  const std::string bound = _bind(sql, args);
  Json answer = _mgmt(ctx, project, "/database/query", "POST", Json{{"query", bound}});
  return answer.is_array() ? answer : Json::array();
}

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
  return it != config.end() && sdk::py_truth(*it);
}

void expose_schema(const Ctx& ctx, const std::string& ref) {
  const Json config = object_or_empty(_mgmt(ctx, ref, "/postgrest", "GET", std::nullopt));
  const Json current = config.value("db_schema", Json());
  const std::string listed = current.is_string() && !current.get<std::string>().empty() ? current.get<std::string>()
                                                                                         : std::string("public");
  std::vector<std::string> schemas;
  for (const std::string& piece : py::split(listed, ",")) {
    std::string s = py::strip(piece);
    if (!s.empty()) schemas.push_back(s);
  }
  if (std::find(schemas.begin(), schemas.end(), SCHEMA) != schemas.end()) return;
  schemas.emplace_back(SCHEMA);
  _mgmt(ctx, ref, "/postgrest", "PATCH", Json{{"db_schema", py::join(",", schemas)}});
}

}  // namespace core::assistant::site_database
