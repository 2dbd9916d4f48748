// core.assistant.site_database — the databases of the websites Qov builds. A site's tables live in the user's own
// hosted Supabase project, reached only through the service's Management API with the user's access token: this
// module keeps that connection (keys/site_supabase.json) and which project holds each site (site_databases.json),
// checks a site's table spec, writes its SQL (row-level security, insert caps, family mode), applies it, and reads a
// site's rows back.
//
// The service's addresses are settings read at each call: QOV_SUPABASE_API (Management API base, default
// https://api.supabase.com), QOV_SUPABASE_DOMAIN (project host names' domain, default supabase.co) and
// QOV_SUPABASE_DASHBOARD (the web site's host, default supabase.com).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::site_database {

using qov::Json;
using Ctx = sdk::ModuleContext;

// No usable project or token for a request; the message tells the user where to connect.
class NotConnected : public py::RuntimeError {
 public:
  using py::RuntimeError::RuntimeError;
  const char* type() const noexcept override { return "NotConnected"; }
};

inline constexpr const char* SCHEMA = "qov_sites";
inline constexpr int64_t TEXT_MAX = 4000;
inline constexpr int64_t JSON_MAX = 8000;
inline constexpr int64_t INSERTS_PER_HOUR = 200;
inline constexpr const char* NAME_PATTERN = "^[a-z][a-z0-9_]{0,40}$";
inline constexpr const char* REF_PATTERN = "^[a-z0-9]{20}$";

// Qov's own project: QOV_SUPABASE_REF as it was when the module loaded, else the built-in ID.
const std::string& project_ref();
// The 15 spec column types to database types, in order.
const Json& types();
// The build card's two connection fields.
Json fields();
// The insert-limit trigger function.
const std::string& limit_fn();

bool name_ok(const std::string& name);
bool ref_ok(const std::string& ref);

// ---- Connection and site registry ------------------------------------------------------------------------------
std::filesystem::path _conn_file(const Ctx& ctx);
std::filesystem::path _registry(const Ctx& ctx);
std::optional<Json> connection(const Ctx& ctx);
std::string _saved_token(const Ctx& ctx);
void _write(const Ctx& ctx, const std::string& token, const std::string& ref);
void save_connection(const Ctx& ctx, const std::optional<std::string>& token, const std::optional<std::string>& ref);
std::vector<std::string> _project_refs(const std::string& token);
std::string save_token(const Ctx& ctx, const std::optional<std::string>& token,
                       const std::optional<std::vector<Json>>& refs);
std::optional<std::string> _secret(const Ctx& ctx, const std::string& name);
bool owner_available(const Ctx& ctx);
Json status(const Ctx& ctx);
std::string _token_for(const Ctx& ctx, const std::string& ref);
Json _sites(const Ctx& ctx);
void _remember(const Ctx& ctx, const std::string& site, const std::string& ref);
std::string ref_for(const Ctx& ctx, const std::optional<std::string>& site, const std::optional<std::string>& target);
bool _can_reach(const Ctx& ctx, const std::string& ref);
std::vector<std::string> refs(const Ctx& ctx);

// ---- Management API client and SQL binding ---------------------------------------------------------------------
Json _mgmt(const Ctx& ctx, const std::string& ref, const std::string& path, const std::string& method,
           const std::optional<Json>& body);
std::string _lit(const Json& value);
std::string _bind(const std::string& sql, const std::vector<Json>& args);
void _exec(const Ctx& ctx, const std::string& sql, const std::string& ref);
Json _query(const Ctx& ctx, const std::string& sql, const std::vector<Json>& args, const std::optional<std::string>& site,
            const std::optional<std::string>& ref);
Json public_config(const Ctx& ctx, const std::string& ref);
bool anonymous_sign_in(const Ctx& ctx, const std::string& ref);
void expose_schema(const Ctx& ctx, const std::string& ref);
// An identifier in double quotes, a double quote inside it doubled.
std::string quote_ident(const std::string& name);

// ---- Site spec -------------------------------------------------------------------------------------------------
std::string slug(const std::string& text);
// The spec's `tables` object, once every check passed; else py::ValueError with the first fault.
Json validate(const Json& spec);

// ---- Site SQL --------------------------------------------------------------------------------------------------
std::string ddl(const std::string& site, const Json& spec);
std::vector<std::string> _family_ddl(const std::string& site, const Json& spec, const Json& tables);

// ---- Applying, look-up and data --------------------------------------------------------------------------------
Json apply(const Ctx& ctx, const std::string& site, const Json& spec, const std::optional<std::filesystem::path>& root,
           const std::optional<std::string>& target);
// The name of the site whose database the website in `root` uses, read from the qov-backend.js lying directly in
// it; nothing when there is no such file or it names no site.
std::optional<std::string> site_of(const std::filesystem::path& root);
Json data(const Ctx& ctx, const std::string& site, int64_t limit);

sdk::Module module();

}  // namespace core::assistant::site_database
