/*
 * Tests for slug, which turns any title into a valid site name, and for validate, which checks a
 * spec and either returns its tables or throws ValueError with the first fault found. refusal
 * turns one validate call into its message, or an empty string when the spec passes. columns
 * builds n text columns, c0 to c(n-1), so the limits can be reached exactly.
 */
#include <gtest/gtest.h>

#include "core/assistant/site_database/site_database.h"

namespace core::assistant::site_database {
namespace {

std::string refusal(const Json& spec) {
  try {
    validate(spec);
  } catch (const py::ValueError& e) {
    return e.what();
  }
  return "";
}

Json columns(int n) {
  Json c = Json::object();
  for (int i = 0; i < n; ++i) c["c" + std::to_string(i)] = "text";
  return c;
}

// Letters outside ASCII are dropped, leading digits and underscores are stripped, words are joined
// by one underscore, the result is cut to 24 characters, and "site" stands in when nothing is
// left. So "2024 Summer Camp" gives summer_camp, and "abcdefghijklmnopqrstuvw xyz" is cut right
// after its underscore.
TEST(SiteSpec, Slug) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "site"},
      {"123", "site"},
      {"___", "site"},
      {"9 Lives", "lives"},
      {"2024 Summer Camp", "summer_camp"},
      {"My Caf\u00e9 & Bar!", "my_caf_bar"},
      {"Acme Plumbing Co.", "acme_plumbing_co"},
      {"\u0130zmir Kafe", "i_zmir_kafe"},
      {"\u00dcnal Ltd", "nal_ltd"},
      {"abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvw xyz", "abcdefghijklmnopqrstuvw_"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(slug(in), out) << in;
    // Whatever the input, the slug passes name_ok.
    EXPECT_TRUE(name_ok(slug(in))) << in;
  }
}

// Both limits are reached exactly: 8 tables of 24 columns each. A type in any letter case passes,
// repeated anon actions pass, and unknown top-level keys are ignored.
TEST(SiteSpec, PassesTheLimitsAndReturnsTheTablesInOrder) {
  Json tables = Json::object();
  for (int i = 0; i < 8; ++i) tables["t" + std::to_string(8 - i)] = Json{{"columns", columns(24)}};
  tables["t8"]["columns"]["c0"] = "TEXT";           // any letter case
  tables["t7"]["anon"] = {"insert", "insert"};      // repeats
  const Json out = validate(Json{{"tables", tables}, {"other", 1}});
  EXPECT_EQ(out, tables);
  // t8 was inserted first and is still first, so the returned tables keep the spec's order and are
  // not sorted by key.
  EXPECT_EQ(out.begin().key(), "t8");
  // A 41-character table name passes, while the 42-character one in the next test is refused.
  EXPECT_EQ(refusal(Json{{"tables", {{std::string(41, 'a'), {{"columns", {{"x", "int"}}}}}}}}), "");
}

TEST(SiteSpec, RefusesWithTheFirstFault) {
  const std::string types_list =
      "['bool', 'boolean', 'date', 'datetime', 'email', 'int', 'integer', 'json', 'jsonb', 'number', 'numeric', "
      "'phone', 'text', 'time', 'timestamptz']";
  Json nine = Json::object();
  for (int i = 0; i < 9; ++i) nine["t" + std::to_string(i)] = Json{{"columns", columns(1)}};
  const Json fam = Json{{"columns", {{"label", "text"}, {"code", "phone"}, {"size", "number"}}}};
  // id and created_at are refused because ddl always adds those two columns itself. anon given as
  // the string "insert" is read letter by letter, and the sorted unique letters e, i, n, r, s, t
  // appear in the message.
  const std::vector<std::pair<Json, std::string>> rows = {
      {Json::object(), "the spec needs at least one table"},
      {Json{{"tables", nullptr}}, "the spec needs at least one table"},
      {Json{{"tables", Json::array({1})}}, "the spec needs at least one table"},
      {Json{{"tables", nine}}, "at most 8 tables per site"},
      {Json{{"tables", {{std::string(42, 'a'), {{"columns", columns(1)}}}}}},
       "bad table name '" + std::string(42, 'a') + "'"},
      {Json{{"tables", {{"Orders", {{"columns", columns(1)}}}}}}, "bad table name 'Orders'"},
      {Json{{"tables", {{"t", {{"columns", columns(25)}}}}}}, "t: 1\u201324 columns"},
      {Json{{"tables", {{"t", Json::object()}}}}, "t: 1\u201324 columns"},
      {Json{{"tables", {{"t", {{"columns", {{"id", "int"}}}}}}}}, "t: bad column name 'id'"},
      {Json{{"tables", {{"t", {{"columns", {{"created_at", "date"}}}}}}}}, "t: bad column name 'created_at'"},
      {Json{{"tables", {{"t", {{"columns", {{"Name", "text"}}}}}}}}, "t: bad column name 'Name'"},
      {Json{{"tables", {{"t", {{"columns", {{"x", "money"}}}}}}}},
       "t.x: type 'money' is not one of " + types_list},
      {Json{{"tables", {{"t", {{"columns", {{"x", 5}}}}}}}}, "t.x: type 5 is not one of " + types_list},
      {Json{{"tables", {{"t", {{"columns", columns(1)}, {"anon", "insert"}}}}}},
       "t: anon may only ['delete', 'insert', 'select', 'update'], not ['e', 'i', 'n', 'r', 's', 't']"},
      {Json{{"tables", {{"t", {{"columns", columns(1)}, {"anon", {"select", "drop", "all"}}}}}}},
       "t: anon may only ['delete', 'insert', 'select', 'update'], not ['all', 'drop']"},
      {Json{{"tables", {{"t", {{"columns", columns(1)}}}}}, {"groups", Json::object()}},
       "groups.table must be one of the tables (the families)"},
      {Json{{"tables", {{"t", {{"columns", columns(1)}}}}}, {"groups", "t"}},
       "groups.table must be one of the tables (the families)"},
      {Json{{"tables", {{"fam", fam}}}, {"groups", {{"table", "fam"}, {"name", "label"}}}},
       "groups.code must name a text column of fam"},
      {Json{{"tables", {{"fam", fam}}}, {"groups", {{"table", "fam"}, {"code", "code"}, {"name", "size"}}}},
       "groups.name must name a text column of fam"},
      {Json{{"tables", {{"fam", {{"columns", fam["columns"]}, {"anon", {"select"}}}}}},
            {"groups", {{"table", "fam"}, {"code", "code"}, {"name", "label"}}}},
       "fam holds the families: it is never open to the public key"},
      {Json{{"tables", {{"t", {{"columns", {{"fid", "int"}}}, {"scope", "fid"}}}}}},
       "t: a scoped table needs \"groups\" (which table holds the families)"},
      {Json{{"tables", {{"fam", fam}, {"t", {{"columns", {{"fid", "number"}}}, {"scope", "fid"}}}}},
            {"groups", {{"table", "fam"}, {"code", "code"}, {"name", "label"}}}},
       "t.scope must name an int column (the family's id)"},
      {Json{{"tables", {{"fam", fam}, {"t", {{"columns", {{"fid", "int"}}}, {"scope", "id"}}}}},
            {"groups", {{"table", "fam"}, {"code", "code"}, {"name", "label"}}}},
       "t.scope must name an int column (the family's id)"},
      {Json{{"tables", {{"fam", fam}, {"t", {{"columns", {{"fid", "integer"}}}, {"scope", "fid"}, {"anon", {"insert"}}}}}},
            {"groups", {{"table", "fam"}, {"code", "code"}, {"name", "label"}}}},
       "t is scoped to a family: it is never open to the public key"},
  };
  for (const auto& [spec, message] : rows) EXPECT_EQ(refusal(spec), message) << spec.dump();
  // A spec that is not an object is a TypeError, not a ValueError.
  EXPECT_THROW(validate(Json::array()), py::TypeError);
  EXPECT_THROW(validate(Json{{"tables", {{"t", 5}}}}), py::ValueError);
  // An anon list holding a nested array is refused too.
  EXPECT_THROW(validate(Json{{"tables", {{"t", {{"columns", columns(1)}, {"anon", {{"x"}}}}}}}}), py::ValueError);

  // Family mode that passes: groups null is no family mode; a families table may be scoped too.
  EXPECT_EQ(refusal(Json{{"tables", {{"t", {{"columns", columns(1)}}}}}, {"groups", nullptr}}), "");
  // groups null counts as no family mode at all. A families table may itself be scoped, and an
  // email column counts as text for code and name, even when both use the same column.
  EXPECT_EQ(refusal(Json{{"tables", {{"fam", {{"columns", {{"code", "email"}, {"fid", "int"}}}, {"scope", "fid"}}}}},
                         {"groups", {{"table", "fam"}, {"code", "code"}, {"name", "code"}}}}),
            "");
}

}  // namespace
}  // namespace core::assistant::site_database
