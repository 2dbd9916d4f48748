// Applying a site's spec to its project, finding a built site's name, and reading a site's rows.
#include "core/assistant/site_database/site_database.h"
#include "core/assistant/site_database/spec.h"
#include "lib/fs.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::site_database {

namespace {

// Writes `text` as `relative` inside `root`, never through a link and never outside the folder.
void write_inside(const std::filesystem::path& root, const std::filesystem::path& relative, const std::string& text) {
  // A path that join_inside cannot place under root raises PermissionError, and a failed atomic
  // write raises OSError. Either one stops apply before any later file is written.
  const auto file = qov::fs::join_inside(root, relative);
  if (!file) throw py::PermissionError("refusing to write " + relative.string() + " outside " + root.string());
  if (auto s = qov::fs::write_atomic(*file, text); !s) throw py::OSError(s.error().message());
}

}  // namespace

Json apply(const Ctx& ctx, const std::string& site, const Json& spec, const std::optional<std::filesystem::path>& root,
           const std::optional<std::string>& target) {
  // The steps run in a fixed order. The SQL is built from the spec and the project is chosen
  // before any remote call. The anonymous sign-in check runs before any SQL, so with sign-ins off
  // the database is left untouched.
  if (!spec.is_object()) throw py::TypeError("the spec must be a JSON object");
  const std::string sql = ddl(site, spec);
  const std::string ref = ref_for(ctx, site, target);
  const bool family = sdk::py_truth(spec.value("groups", Json()));
  if (family && !anonymous_sign_in(ctx, ref)) {
    throw NotConnected(
        "Family mode needs anonymous sign ins in the Supabase project (Authentication, Sign In / Providers, "
        "Anonymous sign ins). They are off, and Qov does not turn on a project setting by itself: ask the user to "
        "turn them on, then run this again.");
  }
  _exec(ctx, sql, ref);
  // Asks PostgREST to reload its schema cache, so the new tables are served at once.
  _exec(ctx, "notify pgrst, 'reload schema';", ref);
  expose_schema(ctx, ref);
  _remember(ctx, site, ref);
  Json config = public_config(ctx, ref);
  config["site"] = site;
  Json tables = Json::object();
  const Json checked = validate(spec);
  // Each checked table maps to its prefixed database name: site "shop" with table "orders" gives
  // "shop_orders".
  for (const auto& [name, table] : checked.items()) tables[name] = site + "_" + name;
  config["tables"] = tables;
  if (family) {
    const Json& groups = spec["groups"];
    config["auth"] = "anonymous";
    // For site "shop", the group functions are named "shop_create_group", "shop_join_group" and so
    // on, matching the prefix used for the tables.
    config["groups"] = Json{{"table", site + "_" + groups["table"].get<std::string>()},
                            {"create", site + "_create_group"},
                            {"join", site + "_join_group"},
                            {"mine", site + "_my_groups"},
                            {"delete", site + "_delete_group"},
                            {"leave", site + "_leave_group"}};
  }
  // Local files are written only when a root is given, and only after the database, schema
  // exposure and registry have already changed. A throw here leaves those remote steps done.
  if (root) {
    py::json::DumpOptions pretty;
    pretty.indent = 2;
    write_inside(*root, "qov-backend.js",
                 "// The database for this site (Supabase; the tables are in supabase/schema.sql)\n"
                 "window.QOV_BACKEND = " + py::json::dumps(config, pretty) + ";\n");
    const auto folder = qov::fs::join_inside(*root, "supabase");
    if (!folder) throw py::PermissionError("refusing to write supabase/ outside " + root->string());
    if (!std::filesystem::is_directory(*folder)) {
      if (auto s = qov::fs::make_dirs(*folder); !s) throw py::OSError(s.error().message());
    }
    write_inside(*root, "supabase/schema.sql", sql + "\n");
  }
  return config;
}

std::optional<std::string> site_of(const std::filesystem::path& root) {
  const auto file = root / "qov-backend.js";
  if (!std::filesystem::exists(file)) return std::nullopt;
  auto text = qov::fs::read_file(file);
  if (!text) throw py::OSError(text.error().message());
  // Reads the site back from the "site" field of the written config, such as "site": "shop". Only
  // lowercase letters, digits and underscores are captured.
  static const py::re::Pattern pattern = py::re::compile(R"re("site":\s*"([a-z0-9_]+)")re");
  auto m = pattern.search(*text);
  if (!m) return std::nullopt;
  return m->group(1);
}

Json data(const Ctx& ctx, const std::string& site, int64_t limit) {
  if (!name_ok(site)) throw py::ValueError("bad site");
  const std::string ref = ref_for(ctx, site, std::nullopt);
  // Underscores are escaped because LIKE treats "_" as any character. Site "my_shop" gives
  // "my\_shop\_%".
  const std::string pattern = py::replace(site, "_", "\\_") + "\\_%";
  // The pattern alone also matches the tables of a site whose name begins with this one's and "_": only the
  // tables whose comment names this very site, and its members table, are its own.
  const Json names = _query(ctx,
                            "select table_name from information_schema.tables where table_schema = %s and "
                            "table_name like %s and (obj_description((quote_ident(table_schema) || '.' || "
                            "quote_ident(table_name))::regclass, 'pg_class') = %s or table_name = %s) "
                            "order by table_name",
                            {Json(SCHEMA), Json(pattern), Json("qov site backend \u00b7 site=" + site),
                             Json(site + "__members")},
                            std::nullopt, ref);
  Json tables = Json::object();
  for (const Json& row : names) {
    const Json name = row.is_object() ? row.value("table_name", Json()) : Json();
    if (!name.is_string()) continue;
    const std::string table = name.get<std::string>();
    const std::string full = std::string(SCHEMA) + "." + quote_ident(table);
    const Json rows = _query(ctx, "select * from " + full + " order by id desc limit " + std::to_string(limit), {},
                             std::nullopt, ref);
    const Json count = _query(ctx, "select count(*) as n from " + full, {}, std::nullopt, ref);
    // The key drops the site prefix and its underscore: "my_shop_orders" becomes "orders", and the
    // members table "my_shop__members" becomes "_members".
    tables[table.substr(site.size() + 1)] =
        Json{{"count", count.empty() || !count[0].is_object() ? Json(0) : count[0].value("n", Json(0))},
             {"rows", rows}};
  }
  return Json{{"site", site}, {"schema", SCHEMA}, {"tables", tables}};
}

}  // namespace core::assistant::site_database
