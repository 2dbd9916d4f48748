/*
 * Tests for ddl, which turns a site name and a table spec into one SQL script, and for
 * _family_ddl, whose family-mode statements close that script when the spec has groups. The local
 * statements helper splits a script back into single statements, so the order and the text of each
 * can be compared as a list. ddl checks the spec first and then the site name, and throws before
 * any statement is produced. The same input always gives the same text.
 */
#include <gtest/gtest.h>

#include "tests/core/assistant/site_database/site_database_fixture.h"
#include "lib/py/str.h"

namespace core::assistant::site_database {
namespace {

// The script's statements: each begins at a line that starts a statement.
std::vector<std::string> statements(const std::string& script) {
  // Lines are grouped by a rule that fits how ddl lays out its text, not by parsing SQL.
  std::vector<std::string> out;
  for (const std::string& line : py::split(script, "\n")) {
    // A line continues the previous statement when it is indented, is the ");" that closes a
    // create table, or starts a function part (declare, begin, end, security definer). The first
    // line always opens a statement.
    const bool continues = out.empty() ? false
                                       : (py::startswith(line, " ") || line == ");" || py::startswith(line, "declare") ||
                                          py::startswith(line, "begin") || py::startswith(line, "end") ||
                                          py::startswith(line, "security definer"));
    if (continues) {
      out.back() += "\n" + line;
    } else {
      out.push_back(line);
    }
  }
  return out;
}

TEST(SiteSchema, OneTableStatementByStatement) {
  const Json spec = {{"tables", {{"bookings", {{"columns", {{"name", "text"}, {"guests", "int"}, {"extra", "JSON"}}},
                                              {"anon", {"select", "insert"}}}}}}};
  const std::string script = ddl("cafe", spec);
  // Building twice gives identical text, so the output does not depend on map or hash order
  // between calls.
  EXPECT_EQ(script, ddl("cafe", spec));
  // The order is: schema, usage grant, limit function, create table with id and created_at, each
  // column again as add column if not exists so an existing table gains new ones, RLS, index,
  // trigger, all four anon policies dropped, revoke, then a policy and grant for each allowed
  // action, then the comment. text gets a 4000-character cap, JSON becomes jsonb with an 8000-byte
  // cap, and int becomes integer. With one column and no actions that is 3+1+1+1+1+2+4+1+1 = 15
  // statements.
  const std::vector<std::string> expected = {
      "create schema if not exists qov_sites;",
      "grant usage on schema qov_sites to anon, authenticated;",
      limit_fn(),
      "create table if not exists qov_sites.cafe_bookings (\n"
      "  id bigint generated always as identity primary key,\n"
      "  created_at timestamptz not null default now(),\n"
      "  name text check (char_length(name) <= 4000),\n"
      "  guests integer,\n"
      "  extra jsonb check (octet_length(extra::text) <= 8000)\n"
      ");",
      "alter table qov_sites.cafe_bookings add column if not exists name text check (char_length(name) <= 4000);",
      "alter table qov_sites.cafe_bookings add column if not exists guests integer;",
      "alter table qov_sites.cafe_bookings add column if not exists extra jsonb check (octet_length(extra::text) <= 8000);",
      "alter table qov_sites.cafe_bookings enable row level security;",
      "create index if not exists cafe_bookings_created on qov_sites.cafe_bookings (created_at);",
      "drop trigger if exists cafe_bookings_limit on qov_sites.cafe_bookings;",
      "create trigger cafe_bookings_limit before insert on qov_sites.cafe_bookings for each row execute function "
      "qov_sites.qov_insert_limit();",
      "drop policy if exists cafe_bookings_anon_delete on qov_sites.cafe_bookings;",
      "drop policy if exists cafe_bookings_anon_insert on qov_sites.cafe_bookings;",
      "drop policy if exists cafe_bookings_anon_select on qov_sites.cafe_bookings;",
      "drop policy if exists cafe_bookings_anon_update on qov_sites.cafe_bookings;",
      "revoke all on qov_sites.cafe_bookings from anon;",
      "drop policy if exists cafe_bookings_anon_insert on qov_sites.cafe_bookings;",
      "create policy cafe_bookings_anon_insert on qov_sites.cafe_bookings for insert to anon with check (true);",
      "grant insert on qov_sites.cafe_bookings to anon;",
      "drop policy if exists cafe_bookings_anon_select on qov_sites.cafe_bookings;",
      "create policy cafe_bookings_anon_select on qov_sites.cafe_bookings for select to anon using (true);",
      "grant select on qov_sites.cafe_bookings to anon;",
      "comment on table qov_sites.cafe_bookings is 'qov site backend \u00b7 site=cafe';",
  };
  EXPECT_EQ(statements(script), expected);
  // The limit function is dollar-quoted, so its body needs no quote escaping. It contains the
  // 200-row test as an indented line.
  EXPECT_TRUE(py::endswith(limit_fn(), "end $fn$;"));
  EXPECT_NE(limit_fn().find("  if n >= 200 then\n"), std::string::npos);

  // One column, no actions: 15 statements.
  EXPECT_EQ(statements(ddl("a", Json{{"tables", {{"t", {{"columns", {{"x", "date"}}}}}}}})).size(), 15u);
}

TEST(SiteSchema, RefusesBadNamesBeforeAnyStatement) {
  const Json spec = {{"tables", {{"t", {{"columns", {{"x", "text"}}}}}}}};
  // A leading digit, upper case, a hyphen, an empty name and embedded SQL are all refused with the
  // same message.
  for (const std::string site : {"1cafe", "Cafe", "cafe-x", "", "cafe; drop"}) {
    try {
      ddl(site, spec);
      ADD_FAILURE() << site;
    } catch (const py::ValueError& e) {
      EXPECT_STREQ(e.what(), "bad site name");
    }
  }
  // The spec is checked first.
  EXPECT_THROW(
      {
        try {
          // The empty spec is reported even though the site name is bad too, which shows the spec
          // is checked first.
          ddl("1cafe", Json::object());
        } catch (const py::ValueError& e) {
          EXPECT_STREQ(e.what(), "the spec needs at least one table");
          throw;
        }
      },
      py::ValueError);
  // Names the database would shorten (and so merge) are refused: 41 + 1 + 10 + "_anon_delete" passes 63.
  const std::string long_site(41, 's');
  // The longest derived name is site + "_" + table + "_anon_delete". That is 41 + 1 + 9 + 12 = 63
  // here, which fits the database's identifier limit.
  EXPECT_NO_THROW(ddl(long_site, Json{{"tables", {{"abcdefghi", {{"columns", {{"x", "text"}}}}}}}}));
  // One more table letter gives 64, which the database would cut and so merge with another name;
  // ddl refuses it.
  EXPECT_THROW(ddl(long_site, Json{{"tables", {{"abcdefghij", {{"columns", {{"x", "text"}}}}}}}}), py::ValueError);
  // A direct call of the family builder with names that never passed the check.
  EXPECT_THROW(_family_ddl("cafe", Json{{"groups", {{"table", "fam"}, {"code", "code; drop"}, {"name", "n"}}}},
                           Json{{"fam", {{"columns", {{"n", "text"}}}}}}),
               py::ValueError);
}

TEST(SiteSchema, FamilyModeStatements) {
  const Json spec = family_spec();
  const std::string script = ddl("home", spec);
  // _family_ddl takes the site, the spec and the table map that validate returns, and gives a list
  // of statements.
  const std::vector<std::string> family = _family_ddl("home", spec, validate(spec));
  ASSERT_EQ(family.size(), 8u + 3u + 4u + 8u + 5u + 4u);
  EXPECT_TRUE(py::endswith(script, py::join("\n", family)));
  EXPECT_EQ(family[5], "drop policy if exists home__members_self on qov_sites.home__members;");
  // Creating a household cuts the title to 120 characters and the join code to 16, and upper-cases
  // the code. A code already taken raises 'another family has that code'.
  EXPECT_NE(family[11].find("insert into qov_sites.home_households (title, join_code) values (left(p_name, 120), "
                            "upper(left(p_code, 16))) returning id into gid;"),
            std::string::npos);
  EXPECT_NE(family[11].find("'another family has that code'"), std::string::npos);
  // Statement 13 clears the scoped rows (chores, matched on their family column) and then the
  // membership rows. Statement 14 clears the scoped rows and then the household row itself, one
  // level further indented.
  EXPECT_NE(family[13].find("\n  delete from qov_sites.home_chores where family = p_group;\n  delete from "
                            "qov_sites.home__members where group_id = p_group;"),
            std::string::npos);
  EXPECT_NE(family[14].find("\n    delete from qov_sites.home_chores where family = p_group;\n    delete from "
                            "qov_sites.home_households where id = p_group;"),
            std::string::npos);
  EXPECT_EQ(family.back(), "create index if not exists home_chores_by_family on qov_sites.home_chores (family);");
  // The page signs in anonymously in family mode: what is open to the public key is open to signed-in users too.
  EXPECT_NE(script.find("create policy home_notices_auth_select on qov_sites.home_notices for select to "
                        "authenticated using (true);"),
            std::string::npos);
  // Because the page signs in anonymously, the authenticated role gets the same select policy and
  // grant that anon has on notices.
  EXPECT_NE(script.find("grant select on qov_sites.home_notices to authenticated;"), std::string::npos);
  // Without groups nothing of it is written.
  const std::string plain = ddl("home", Json{{"tables", {{"notices", spec["tables"]["notices"]}}}});
  EXPECT_EQ(plain.find("_auth_"), std::string::npos);
  EXPECT_EQ(plain.find("__members"), std::string::npos);
  // No scoped table: the delete and leave functions have no wipe lines.
  const Json bare = {{"tables", {{"households", spec["tables"]["households"]}}}, {"groups", spec["groups"]}};
  const auto bare_family = _family_ddl("home", bare, validate(bare));
  // With no scoped table the chores delete is gone, so "end if;" is followed directly by the
  // members delete.
  EXPECT_EQ(bare_family[13].find("home_chores"), std::string::npos);
  EXPECT_NE(bare_family[13].find("  end if;\n  delete from qov_sites.home__members"), std::string::npos);
}

}  // namespace
}  // namespace core::assistant::site_database
