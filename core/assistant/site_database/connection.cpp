// The user's project connection (keys/site_supabase.json), the site registry (site_databases.json) and the choice
// of project for a site.
#include <chrono>
#include <cstdlib>

#include "core/assistant/site_database/client.h"
#include "core/assistant/site_database/site_database.h"
#include "core/feature_status/feature_status.h"
#include "core/owner_vault/owner_vault.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::assistant::site_database {

namespace {

// A JSON document from a file, or a discarded value when the file is missing, unreadable or not JSON.
Json read_json(const std::filesystem::path& file) {
  auto text = qov::fs::read_file(file);
  if (!text) return Json(Json::value_t::discarded);
  return qov::parse_json(*text);
}

// Gives an empty string when the key is missing or holds a value that is not a string.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char* const kNotConnectedSite =
    "No Supabase project is connected. Connect yours on the build card (access token and project ID), or pick "
    "'No database'.";

}  // namespace

const std::string& project_ref() {
  // The environment is read once per process; later changes to QOV_SUPABASE_REF are not seen.
  static const std::string ref = [] {
    const char* v = std::getenv("QOV_SUPABASE_REF");
    return v != nullptr && *v != '\0' ? std::string(v) : std::string("qovownprojectref0000");
  }();
  return ref;
}

bool name_ok(const std::string& name) {
  static const py::re::Pattern pattern = py::re::compile(NAME_PATTERN);
  // fullmatch requires the whole name to fit the pattern, not just a prefix of it.
  return pattern.fullmatch(name).has_value();
}

bool ref_ok(const std::string& ref) {
  static const py::re::Pattern pattern = py::re::compile(REF_PATTERN);
  return pattern.fullmatch(ref).has_value();
}

Json fields() {
  return Json::array({
      Json{{"key", "supabase_access_token"},
           {"label", "Supabase access token (" + dashboard_host() + "/dashboard/account/tokens)"},
           {"secret", true}},
      Json{{"key", "supabase_project_ref"},
           {"label", "Supabase project ID (the part before ." + project_domain() + ")"},
           {"secret", false}},
  });
}

std::filesystem::path _conn_file(const Ctx& ctx) { return ctx.runtime_home / "keys" / "site_supabase.json"; }
std::filesystem::path _registry(const Ctx& ctx) { return ctx.runtime_home / "site_databases.json"; }

// A connection counts only when the file is a JSON object with a nonempty token and a ref that
// passes ref_ok.
std::optional<Json> connection(const Ctx& ctx) {
  Json c = read_json(_conn_file(ctx));
  if (!c.is_object()) return std::nullopt;
  if (text_of(c, "token").empty() || !ref_ok(text_of(c, "ref"))) return std::nullopt;
  return c;
}

// Gives the token even when the ref is missing or invalid. This lets status and save_connection
// treat a token saved before any project was chosen as already given.
std::string _saved_token(const Ctx& ctx) {
  Json c = read_json(_conn_file(ctx));
  if (!c.is_object()) return "";
  return py::strip(text_of(c, "token"));
}

void _write(const Ctx& ctx, const std::string& token, const std::string& ref) {
  const Json record{{"token", token}, {"ref", ref}};
  if (auto s = qov::fs::write_secret(_conn_file(ctx), py::json::dumps(record)); !s) throw py::OSError(s.error().message());
}

void save_connection(const Ctx& ctx, const std::optional<std::string>& token, const std::optional<std::string>& ref) {
  std::string id = py::lower(py::strip(ref.value_or("")));
  id = py::re::sub("^https?://", "", id);
  id = py::split(id, "." + project_domain(), 1)[0];
  if (!ref_ok(id)) {
    throw py::ValueError("That is not a Supabase project ID (20 letters and digits, the part before ." +
                         project_domain() + ").");
  }
  std::string tok = py::strip(token.value_or(""));
  // An empty token falls back to the saved one, so only the project ID needs to be sent to change
  // projects.
  if (tok.empty()) tok = _saved_token(ctx);
  if (tok.empty()) throw py::ValueError("The Supabase access token is empty.");
  _write(ctx, tok, id);
}

std::vector<std::string> _project_refs(const std::string& token) {
  qov::http::Request req;
  req.url = api_base() + "/v1/projects";
  req.headers = {{"Authorization", "Bearer " + token}, {"User-Agent", "Qov"}};
  req.timeout = std::chrono::seconds(20);
  const std::string body = call(req);
  // An empty body is read as an empty list.
  const Json list = py::json::loads(body.empty() ? std::string("[]") : body);
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& p : list) {
    if (!p.is_object()) continue;
    std::string ref = text_of(p, "ref");
    // A project without "ref" falls back to "id". A project with neither adds an empty string,
    // which ref_ok filtering in save_token drops.
    if (ref.empty()) ref = text_of(p, "id");
    out.push_back(ref);
  }
  return out;
}

std::string save_token(const Ctx& ctx, const std::optional<std::string>& token,
                       const std::optional<std::vector<Json>>& refs) {
  const std::string tok = py::strip(token.value_or(""));
  if (tok.empty()) throw py::ValueError("The Supabase access token is empty.");
  std::vector<Json> candidates;
  if (refs) {
    candidates = *refs;
  } else {
    for (const std::string& r : _project_refs(tok)) candidates.emplace_back(r);
  }
  std::vector<std::string> kept;
  for (const Json& c : candidates) {
    if (c.is_string() && ref_ok(c.get<std::string>())) kept.push_back(c.get<std::string>());
  }
  std::string choice;
  const auto current = connection(ctx);
  // The current project is kept when it is still among the valid refs. Otherwise a single valid
  // ref is chosen. With none or several, an empty ref is saved alongside the token.
  if (current && std::find(kept.begin(), kept.end(), text_of(*current, "ref")) != kept.end()) {
    choice = text_of(*current, "ref");
  } else if (kept.size() == 1) {
    choice = kept.front();
  }
  _write(ctx, tok, choice);
  if (!choice.empty()) return "";
  // The result is empty when a project was chosen, "supabase_no_project" when no valid ref was
  // found, and "supabase_pick_project" when the user must pick among several.
  return kept.empty() ? "supabase_no_project" : "supabase_pick_project";
}

std::optional<std::string> _secret(const Ctx& ctx, const std::string& name) {
  // A nonempty environment variable takes precedence over the owner vault.
  const char* v = std::getenv(name.c_str());
  if (v != nullptr && *v != '\0') return std::string(v);
  return core::owner_vault::secret(ctx, name);
}

bool owner_available(const Ctx& ctx) {
  if (!core::feature_status::dev_tools_enabled()) return false;
  return !_secret(ctx, "SUPABASE_CLI_TOKEN").value_or("").empty();
}

Json status(const Ctx& ctx) {
  const auto c = connection(ctx);
  Json missing = Json::array();
  if (!c) {
    const bool token_saved = !_saved_token(ctx).empty();
    // Without a connection, every field is listed as missing. Once a token is saved, only the
    // non-secret project ID field is listed.
    for (const Json& f : fields()) {
      if (!token_saved || !f["secret"].get<bool>()) missing.push_back(f);
    }
  }
  return Json{{"ready", c.has_value()},
              {"missing", missing},
              {"ref", c ? Json(text_of(*c, "ref")) : Json(nullptr)},
              {"owner", owner_available(ctx)}};
}

std::string _token_for(const Ctx& ctx, const std::string& ref) {
  // The user's own token serves only the ref they connected. The built-in project is reached with
  // the owner's CLI token, and only when owner_available allows it.
  if (const auto c = connection(ctx); c && text_of(*c, "ref") == ref) return text_of(*c, "token");
  if (ref == project_ref() && owner_available(ctx)) return _secret(ctx, "SUPABASE_CLI_TOKEN").value_or("");
  throw NotConnected("Qov is not connected to the Supabase project " + ref +
                     ". Connect it on the build card (access token and project ID).");
}

Json _sites(const Ctx& ctx) {
  Json sites = read_json(_registry(ctx));
  return sites.is_object() ? sites : Json::object();
}

void _remember(const Ctx& ctx, const std::string& site, const std::string& ref) {
  // One writer at a time: two applies finishing together each keep the other's entry.
  const auto file = _registry(ctx);
  // The lock lives in a separate ".lock" file beside the registry and waits up to 30 seconds
  // before raising OSError.
  auto lock = qov::fs::FileLock::acquire(file.string() + ".lock", std::chrono::seconds(30));
  if (!lock) throw py::OSError(lock.error().message());
  Json sites = _sites(ctx);
  // An entry that already holds this ref leaves the file untouched.
  if (auto it = sites.find(site); it != sites.end() && *it == Json(ref)) return;
  sites[site] = ref;
  py::json::DumpOptions pretty;
  pretty.indent = 1;
  if (auto s = qov::fs::write_atomic(file, py::json::dumps(sites, pretty)); !s) throw py::OSError(s.error().message());
}

// The registry is consulted only when no target is given. Target "qov" skips the user's
// connection, and "own" skips the built-in project. So "own" with no connection raises
// NotConnected.
std::string ref_for(const Ctx& ctx, const std::optional<std::string>& site, const std::optional<std::string>& target) {
  const std::string t = target.value_or("");
  if (site && !site->empty() && t.empty()) {
    const Json sites = _sites(ctx);
    if (auto it = sites.find(*site); it != sites.end() && it->is_string()) return it->get<std::string>();
  }
  if (const auto c = connection(ctx); t != "qov" && c) return text_of(*c, "ref");
  if (t != "own" && owner_available(ctx)) return project_ref();
  throw NotConnected(kNotConnectedSite);
}

bool _can_reach(const Ctx& ctx, const std::string& ref) {
  try {
    _token_for(ctx, ref);
    return true;
  } catch (const NotConnected&) {
    return false;
  }
}

std::vector<std::string> refs(const Ctx& ctx) {
  std::vector<std::string> ids;
  // Duplicates are dropped while first-seen order is kept: registry refs first, then the connected
  // ref.
  auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  const Json sites = _sites(ctx);
  for (const auto& [site, ref] : sites.items()) {
    if (ref.is_string()) add(ref.get<std::string>());
  }
  if (const auto c = connection(ctx)) add(text_of(*c, "ref"));
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    // Each ref is kept only if some token can reach it, so refs from the registry that are no
    // longer connected are left out.
    if (_can_reach(ctx, id)) out.push_back(id);
  }
  return out;
}

}  // namespace core::assistant::site_database
