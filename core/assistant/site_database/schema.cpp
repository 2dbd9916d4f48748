// A site's SQL: its tables with row-level security, the public key's policies and grants, insert caps and the
// table comments, then family mode (the members table, the family functions and their policies). Every statement
// can run again: it brings the database to the spec without losing rows.
#include "core/assistant/site_database/site_database.h"
#include "core/assistant/site_database/spec.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::site_database {

namespace {

// Names and types enter the SQL as they are, so each is checked here again, whoever called.
const std::string& checked(const std::string& name) {
  // Throws py::ValueError with the name's repr; returning the same reference lets the check sit
  // inside an expression.
  if (!name_ok(name)) throw py::ValueError("bad name " + py::repr_str(name));
  return name;
}

std::string text_at(const Json& object, const char* key) {
  const Json v = object.is_object() ? object.value(key, Json()) : Json();
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string column_check(const std::string& col, const std::string& sqltype) {
  // Example: column note of type text gets check (char_length(note) <= 4000); jsonb is capped at
  // 8000 bytes of its text form, and other types are unchecked.
  if (sqltype == "text") return " check (char_length(" + col + ") <= " + std::to_string(TEXT_MAX) + ")";
  if (sqltype == "jsonb") return " check (octet_length(" + col + "::text) <= " + std::to_string(JSON_MAX) + ")";
  return "";
}

// Every policy opens all rows to its role: insert needs only with check, update needs both
// clauses, and select and delete need only using.
std::string policy_clause(const std::string& action) {
  if (action == "insert") return "with check (true)";
  if (action == "update") return "using (true) with check (true)";
  return "using (true)";
}

// The database shortens a name past 63 bytes silently, which would merge two objects into one: such a spec is
// refused before any SQL is made.
void check_lengths(const std::string& site, const Json& tables, const Json& groups) {
  // Each name checked carries the longest suffix of its kind: _anon_delete is as long as any
  // _anon_ or _auth_ policy, _created covers _limit, _members_edit covers _members, and _by_family
  // covers _family.
  const std::string fam = text_at(groups, "table");
  for (const auto& [table, spec] : tables.items()) {
    std::vector<std::string> names = {site + "_" + table + "_anon_delete", site + "_" + table + "_created"};
    if (table == fam) names.push_back(site + "_" + table + "_members_edit");
    if (!value_or_empty(spec, "scope", Json()).is_null()) names.push_back(site + "_" + table + "_by_family");
    for (const std::string& n : names) {
      // Example: site shop with table orders gives shop_orders_anon_delete, 23 bytes.
      if (n.size() > 63) {
        throw py::ValueError("the site name " + py::repr_str(site) + " and the table name " + py::repr_str(table) +
                             " are too long together: the database name " + n + " passes 63 characters");
      }
    }
  }
}

}  // namespace

// Built once. The trigger counts the firing table's rows created in the last hour, whoever added
// them, and refuses the insert once there are INSERTS_PER_HOUR. With 199 such rows an insert
// passes and makes 200; the next one sees 200 and fails. It runs as its owner with an empty
// search_path. The table is named from the trigger's own schema and table name, quoted by %I.
const std::string& limit_fn() {
  static const std::string fn =
      std::string("create or replace function ") + SCHEMA +
      ".qov_insert_limit() returns trigger language plpgsql\n"
      "security definer set search_path = '' as $fn$\n"
      "declare n int;\n"
      "begin\n"
      "  execute format('select count(*) from %I.%I where created_at > now() - interval ''1 hour''',\n"
      "                 TG_TABLE_SCHEMA, TG_TABLE_NAME) into n;\n"
      "  if n >= " + std::to_string(INSERTS_PER_HOUR) + " then\n"
      "    raise exception 'too many submissions, try again later';\n"
      "  end if;\n"
      "  return new;\n"
      "end $fn$;";
  return fn;
}

std::string ddl(const std::string& site, const Json& spec) {
  // validate throws on a bad spec, and the site name and name lengths are checked too, all before
  // any SQL is built.
  const Json tables = validate(spec);
  if (!name_ok(site)) throw py::ValueError("bad site name");
  const Json groups = spec.value("groups", Json());
  check_lengths(site, tables, groups);
  // In family mode the page signs in anonymously, so its requests come as `authenticated`: what a table opens to
  // the public key it opens to signed-in users too.
  const bool family = sdk::py_truth(groups);
  const std::string schema = SCHEMA;
  // The schema, its usage grant and the trigger function come first, because every table below
  // uses them.
  std::vector<std::string> out = {
      "create schema if not exists " + schema + ";",
      "grant usage on schema " + schema + " to anon, authenticated;",
      limit_fn(),
  };
  for (const auto& [table_name, table] : tables.items()) {
    const std::string table_ = checked(table_name);
    const std::string base = site + "_" + table_;
    const std::string full = schema + "." + base;
    // Every table gets an identity id and created_at; the insert trigger counts by created_at.
    std::vector<std::string> defs = {"  id bigint generated always as identity primary key",
                                     "  created_at timestamptz not null default now()"};
    std::vector<std::string> adds;
    for (const auto& [col_name, type] : table["columns"].items()) {
      const std::string col = checked(col_name);
      // validate has already accepted each type, so db_type yields a value here.
      const std::string sqltype = db_type(type).value();
      const std::string def = col + " " + sqltype + column_check(col, sqltype);
      defs.push_back("  " + def);
      // create table if not exists skips an existing table, so each column is also added by alter
      // table; running again after the spec gains a column adds that column without losing rows.
      adds.push_back("alter table " + full + " add column if not exists " + def + ";");
    }
    out.push_back("create table if not exists " + full + " (\n" + py::join(",\n", defs) + "\n);");
    out.insert(out.end(), adds.begin(), adds.end());
    out.push_back("alter table " + full + " enable row level security;");
    out.push_back("create index if not exists " + base + "_created on " + full + " (created_at);");
    // Dropped first, so running the script again does not fail on an existing trigger.
    out.push_back("drop trigger if exists " + base + "_limit on " + full + ";");
    out.push_back("create trigger " + base + "_limit before insert on " + full +
                  " for each row execute function " + schema + ".qov_insert_limit();");
    // All four anon policies and every anon grant go first, so an action taken out of the spec
    // stops being allowed; only the actions from actions_of are given back below.
    for (const char* a : {"delete", "insert", "select", "update"}) {
      out.push_back("drop policy if exists " + base + "_anon_" + a + " on " + full + ";");
    }
    out.push_back("revoke all on " + full + " from anon;");
    // In family mode the same is done for authenticated, which then gets each action that the anon
    // key has.
    if (family) {
      for (const char* a : {"delete", "insert", "select", "update"}) {
        out.push_back("drop policy if exists " + base + "_auth_" + a + " on " + full + ";");
      }
      out.push_back("revoke all on " + full + " from authenticated;");
    }
    for (const std::string& a : actions_of(table_, table)) {
      out.push_back("drop policy if exists " + base + "_anon_" + a + " on " + full + ";");
      out.push_back("create policy " + base + "_anon_" + a + " on " + full + " for " + a + " to anon " +
                    policy_clause(a) + ";");
      out.push_back("grant " + a + " on " + full + " to anon;");
      if (family) {
        out.push_back("create policy " + base + "_auth_" + a + " on " + full + " for " + a + " to authenticated " +
                      policy_clause(a) + ";");
        out.push_back("grant " + a + " on " + full + " to authenticated;");
      }
    }
    // Marks the table with the site it belongs to.
    out.push_back("comment on table " + full + " is 'qov site backend \u00b7 site=" + site + "';");
  }
  // Family SQL comes last, after the tables its functions and policies refer to.
  if (family) {
    for (std::string& s : _family_ddl(site, spec, tables)) out.push_back(std::move(s));
  }
  return py::join("\n", out);
}

std::vector<std::string> _family_ddl(const std::string& site_name, const Json& spec, const Json& tables) {
  // groups names the family table and its code and name columns; each is checked, because they go
  // into function bodies as text.
  const std::string site = checked(site_name);
  const Json groups = spec.value("groups", Json());
  const std::string g = checked(text_at(groups, "table"));
  const std::string code = checked(text_at(groups, "code"));
  const std::string name = checked(text_at(groups, "name"));
  const std::string schema = SCHEMA;
  const std::string fam = schema + "." + site + "_" + g;
  const std::string mem = schema + "." + site + "__members";
  const std::string mine = schema + "." + site + "_my_groups";
  // Put after a column, this keeps rows whose value is one of the caller's family ids.
  const std::string in_mine = "in (select " + mine + "())";

  struct Scoped {
    std::string s, scope, sfull;
  };
  std::vector<Scoped> scoped;
  for (const auto& [s, table] : tables.items()) {
    const Json scope = table.is_object() ? table.value("scope", Json()) : Json();
    if (scope.is_null()) continue;
    checked(s);
    // A scope that is not a string becomes empty and goes to checked like any other name.
    scoped.push_back({s, checked(scope.is_string() ? scope.get<std::string>() : std::string()),
                      schema + "." + site + "_" + s});
  }
  // Deletes each scoped table's rows of p_group, indented to fit the function body it goes into.
  auto wipe = [&](const std::string& indent) {
    std::string lines;
    for (const Scoped& t : scoped) lines += indent + "delete from " + t.sfull + " where " + t.scope + " = p_group;\n";
    return lines;
  };

  std::vector<std::string> out;
  // unique (user_id, group_id) is what lets the on conflict in join_group make a second join a
  // no-op; user_id defaults to the signed-in user.
  out.push_back("create table if not exists " + mem +
                " (\n"
                "  id bigint generated always as identity primary key,\n"
                "  created_at timestamptz not null default now(),\n"
                "  user_id uuid not null default auth.uid(),\n"
                "  group_id bigint not null,\n"
                "  unique (user_id, group_id)\n"
                ");");
  out.push_back("alter table " + mem + " add column if not exists owner boolean not null default false;");
  // In each family with no owner, the member with the lowest id becomes owner. For example,
  // members 3 and 5 of family 7 with no owner make 3 the owner, and running this again changes
  // nothing.
  out.push_back("update " + mem + " m set owner = true where m.id = (select min(x.id) from " + mem +
                " x where x.group_id = m.group_id) and not exists (select 1 from " + mem +
                " o where o.group_id = m.group_id and o.owner);");
  out.push_back("alter table " + mem + " enable row level security;");
  out.push_back("revoke all on " + mem + " from anon;");
  out.push_back("drop policy if exists " + site + "__members_self on " + mem + ";");
  // Signed-in users see only their own membership rows; anon gets nothing.
  out.push_back("create policy " + site + "__members_self on " + mem +
                " for select to authenticated using (user_id = auth.uid());");
  out.push_back("grant select on " + mem + " to authenticated;");

  // Returns the caller's family ids; every family policy below calls it.
  out.push_back("create or replace function " + mine +
                "() returns setof bigint language sql stable security definer set search_path = '' as $fn$ select "
                "group_id from " + mem + " where user_id = auth.uid() $fn$;");
  out.push_back("revoke all on function " + mine + "() from public, anon;");
  out.push_back("grant execute on function " + mine + "() to authenticated;");

  const std::string head = "create or replace function " + schema + "." + site;
  const std::string definer = " language plpgsql security definer set search_path = '' as $fn$\n";
  // Needs a signed-in user and refuses a code already taken. It stores the name cut to 120
  // characters and the code cut to 16 and upper-cased (ab12 becomes AB12), and makes the creator
  // owner.
  out.push_back(head + "_create_group(p_name text, p_code text) returns bigint" + definer +
                "declare gid bigint;\n"
                "begin\n"
                "  if auth.uid() is null then raise exception 'sign in first'; end if;\n"
                "  if exists (select 1 from " + fam + " where " + code + " = upper(left(p_code, 16))) then\n"
                "    raise exception 'another family has that code';\n"
                "  end if;\n"
                "  insert into " + fam + " (" + name + ", " + code +
                ") values (left(p_name, 120), upper(left(p_code, 16))) returning id into gid;\n"
                "  insert into " + mem + " (user_id, group_id, owner) values (auth.uid(), gid, true);\n"
                "  return gid;\n"
                "end $fn$;");
  // The code is upper-cased to match; an existing membership is left as it is, and the family id
  // is still returned.
  out.push_back(head + "_join_group(p_code text) returns bigint" + definer +
                "declare gid bigint;\n"
                "begin\n"
                "  if auth.uid() is null then raise exception 'sign in first'; end if;\n"
                "  select id into gid from " + fam + " where " + code + " = upper(p_code) limit 1;\n"
                "  if gid is null then raise exception 'no family with that code'; end if;\n"
                "  insert into " + mem + " (user_id, group_id) values (auth.uid(), gid) on conflict do nothing;\n"
                "  return gid;\n"
                "end $fn$;");
  // Only the owner may delete; the scoped rows go first, then the memberships, then the family
  // row.
  out.push_back(head + "_delete_group(p_group bigint) returns void" + definer +
                "begin\n"
                "  if not exists (select 1 from " + mem +
                " where group_id = p_group and user_id = auth.uid() and owner) then\n"
                "    raise exception 'only the owner can delete the family';\n"
                "  end if;\n" +
                wipe("  ") +
                "  delete from " + mem + " where group_id = p_group;\n"
                "  delete from " + fam + " where id = p_group;\n"
                "end $fn$;");
  // Removes the caller's membership and reads whether it was the owner; a null result means there
  // was none. The last member out deletes the family and its rows. An owner leaving while others
  // remain hands ownership to the lowest remaining id.
  out.push_back(head + "_leave_group(p_group bigint) returns void" + definer +
                "declare was_owner boolean;\n"
                "begin\n"
                "  delete from " + mem +
                " where group_id = p_group and user_id = auth.uid() returning owner into was_owner;\n"
                "  if was_owner is null then raise exception 'you are not in that family'; end if;\n"
                "  if not exists (select 1 from " + mem + " where group_id = p_group) then\n" +
                wipe("    ") +
                "    delete from " + fam + " where id = p_group;\n"
                "  elsif was_owner then\n"
                "    update " + mem + " set owner = true where id = (select min(id) from " + mem +
                " where group_id = p_group);\n"
                "  end if;\n"
                "end $fn$;");
  // Each function is named with its argument types, because revoke and grant on a function need
  // them; execute is taken from public and anon and given to authenticated.
  for (const char* f : {"create_group(text, text)", "join_group(text)", "delete_group(bigint)", "leave_group(bigint)"}) {
    out.push_back("revoke all on function " + schema + "." + site + "_" + f + " from public, anon;");
    out.push_back("grant execute on function " + schema + "." + site + "_" + f + " to authenticated;");
  }

  const std::string gp = site + "_" + g;
  // Members may read and update the rows of families they belong to, and with check keeps an
  // update inside those families.
  out.push_back("drop policy if exists " + gp + "_members on " + fam + ";");
  out.push_back("create policy " + gp + "_members on " + fam + " for select to authenticated using (id " + in_mine + ");");
  out.push_back("drop policy if exists " + gp + "_members_edit on " + fam + ";");
  out.push_back("create policy " + gp + "_members_edit on " + fam + " for update to authenticated using (id " +
                in_mine + ") with check (id " + in_mine + ");");
  out.push_back("grant select, update on " + fam + " to authenticated;");

  // One policy covers all actions on a scoped table: it reaches a row when the row's scope value
  // is one of the caller's families, and with check stops a row moving to another family.
  for (const Scoped& t : scoped) {
    const std::string sp = site + "_" + t.s;
    out.push_back("drop policy if exists " + sp + "_family on " + t.sfull + ";");
    out.push_back("create policy " + sp + "_family on " + t.sfull + " for all to authenticated using (" + t.scope +
                  " " + in_mine + ") with check (" + t.scope + " " + in_mine + ");");
    out.push_back("grant select, insert, update, delete on " + t.sfull + " to authenticated;");
    out.push_back("create index if not exists " + sp + "_by_family on " + t.sfull + " (" + t.scope + ");");
  }
  return out;
}

}  // namespace core::assistant::site_database
