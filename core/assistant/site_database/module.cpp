/*
 * Registers the site database functions under the module name core.assistant.site_database, giving
 * each its parameter names and defaults. The two path functions are wrapped so they hand back
 * strings. data takes its limit through sdk::TruncatedInt, with 20 as the default. Every other
 * entry passes the C++ function itself.
 */
#include "core/assistant/site_database/site_database.h"
#include "sdk/module.h"

namespace core::assistant::site_database {

// Builds the module's table of functions; the name each def gives is the one callers use, leading
// underscores included.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  // arg() names the parameters after ctx, in order; a default such as arg("method") = "GET" fills
  // one that a caller leaves out.
  return {"core.assistant.site_database",
          {
              def("connection", &connection),
              def("save_connection", &save_connection, arg("token"), arg("ref")),
              def("save_token", &save_token, arg("token"), arg("refs") = nullptr),
              def("status", &status),
              def("ref_for", &ref_for, arg("site") = nullptr, arg("target") = nullptr),
              def("refs", &refs),
              def("owner_available", &owner_available),
              def("_token_for", &_token_for, arg("ref")),
              def("_remember", &_remember, arg("site"), arg("ref")),
              def("_can_reach", &_can_reach, arg("ref")),
              def("_sites", &_sites),
              def("_saved_token", &_saved_token),
              def("_write", &_write, arg("token"), arg("ref")),
              def("_project_refs", &_project_refs, arg("token")),
              def("_secret", &_secret, arg("name")),
              def("_conn_file", [](const Ctx& ctx) { return _conn_file(ctx).string(); }),
              def("_registry", [](const Ctx& ctx) { return _registry(ctx).string(); }),
              def("_mgmt", &_mgmt, arg("ref"), arg("path"), arg("method") = "GET", arg("body") = nullptr),
              def("_lit", &_lit, arg("value")),
              def("_bind", &_bind, arg("sql"), arg("args")),
              def("_exec", &_exec, arg("sql"), kw_only(), arg("ref")),
              def("_query", &_query, arg("sql"), arg("args") = Json::array(), kw_only(), arg("site") = nullptr,
                  arg("ref") = nullptr),
              def("public_config", &public_config, arg("ref")),
              def("anonymous_sign_in", &anonymous_sign_in, arg("ref")),
              def("expose_schema", &expose_schema, arg("ref")),
              def("slug", &slug, arg("text")),
              def("validate", &validate, arg("spec")),
              def("ddl", &ddl, arg("site"), arg("spec")),
              def("_family_ddl", &_family_ddl, arg("site"), arg("spec"), arg("tables")),
              def("apply", &apply, arg("site"), arg("spec"), arg("root") = nullptr, arg("target") = nullptr),
              def("site_of", &site_of, arg("root")),
              def("data", [](const Ctx& ctx, const std::string& site,
                             sdk::TruncatedInt limit) { return data(ctx, site, limit); },
                  arg("site"), arg("limit") = 20),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::site_database
