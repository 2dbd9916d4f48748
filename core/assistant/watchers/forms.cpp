// The form entries watcher: the rows visitors left in the tables of the user's sites since the last run, one alert
// each. The site database (found by name) lists the projects and runs the queries.
#include <algorithm>
#include <set>

#include "core/assistant/site_database/site_database.h"
#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

// The site database module, reached by name through call_neighbour rather than by a direct call.
constexpr const char* kSiteDb = "core.assistant.site_database";
constexpr size_t kRowsPerRun = 20;
constexpr size_t kShownFields = 8;

// Runs one parameterised query against the site database project `ref`; anything other than a list
// of rows raises TypeError.
Json site_query(const std::string& ref, const std::string& sql, Json args) {
  Json rows = call_neighbour(kSiteDb, "_query", Json::array({sql, std::move(args)}), Json{{"ref", ref}});
  if (!rows.is_array()) throw py::TypeError("the site database's query must give a list of rows");
  return rows;
}

// Ids and kept positions as integers: null gives 0, a float is truncated (3.7 gives 3), a numeric
// string is parsed, and a bool gives 0 or 1.
int64_t as_int(const Json& v) {
  if (v.is_null()) return 0;
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) return py::int_(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  throw py::TypeError("int() argument must be a string or a number, not '" + sdk::py_type_name(v) + "'");
}

// A quoted identifier: double quotes around, a double quote inside doubled.
std::string forms_ident(const std::string& name) { return "\"" + py::replace(name, "\"", "\"\"") + "\""; }

// A table's site is the name after "site=" in the table's comment when there is one, else the
// table name up to its last underscore: "cafe_orders" gives "cafe", and a name without an
// underscore is its own site.
std::string site_of(const std::string& table, const Json& note) {
  static const py::re::Pattern marker = py::re::compile("site=([a-z0-9_]+)");
  if (note.is_string()) {
    if (auto m = marker.search(note.get<std::string>())) return m->group(1);
  }
  const size_t cut = table.rfind('_');
  return cut == std::string::npos ? table : table.substr(0, cut);
}

}  // namespace

const Json& ENTRY_KINDS() {
  static const Json kinds = {{"reservations", "booking"}, {"messages", "message"}, {"contact_messages", "message"},
                             {"signups", "sign-up"},      {"subscribers", "sign-up"}, {"orders", "order"}};
  return kinds;
}

// Known table suffixes map to a kind; any other has its underscores turned into spaces and its
// trailing "s" stripped, so "guest_notes" gives "guest note".
std::string entry_kind(const std::string& own) {
  if (auto it = ENTRY_KINDS().find(own); it != ENTRY_KINDS().end()) return it->get<std::string>();
  return py::rstrip(py::replace(own, "_", " "), "s");
}

Json watch_forms(const sdk::ModuleContext&, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  const std::string schema = core::assistant::site_database::SCHEMA;
  Json tables = Json::array();
  // `refs` lists the projects; every ordinary table of the shared schema in each project is
  // gathered with its comment and its project ref.
  const Json refs = call_neighbour(kSiteDb, "refs");
  if (!refs.is_array()) throw py::TypeError("refs must give a list");
  for (const Json& ref : refs) {
    const std::string r = text_of(ref);
    for (Json row : site_query(r,
                               "select c.relname as table_name, obj_description(c.oid) as note from pg_class c join "
                               "pg_namespace n on n.oid = c.relnamespace where n.nspname = %s and c.relkind = 'r' "
                               "order by c.relname",
                               Json::array({schema}))) {
      row["ref"] = r;
      tables.push_back(std::move(row));
    }
  }
  std::vector<std::string> wanted;
  const Json sites = cfg.value("sites", Json(nullptr));
  // A non-empty sites list keeps only tables whose names start with one of those sites plus "_";
  // an empty or missing list keeps all tables.
  if (sdk::py_truth(sites)) {
    if (!sites.is_array()) throw py::TypeError("sites must be a list");
    for (const Json& s : sites) wanted.push_back(text_of(s));
  }

  Json next = state;
  Json alerts = Json::array();
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const Json& table : tables) {
    const std::string t = text_of(field(table, "table_name"));
    const std::string ref = text_of(field(table, "ref"));
    if (!wanted.empty() && std::none_of(wanted.begin(), wanted.end(), [&](const std::string& site) {
          return py::startswith(t, site + "_");
        })) {
      continue;
    }
    // The state maps each table name to the highest id already handled; a table not seen before
    // starts at 0.
    const int64_t last = as_int(next.value(t, Json(nullptr)));
    const std::string qualified = schema + "." + forms_ident(t);
    Json rows = site_query(ref, "select * from " + qualified + " where id > %s order by id limit 20",
                           Json::array({last}));
    // With a full page the table's highest id is kept (the rows past the page are skipped, as promised); with
    // fewer the highest id fetched, so a row landing between two queries is still read next time.
    int64_t highest = last;
    for (const Json& row : rows) highest = std::max(highest, as_int(field(row, "id")));
    if (rows.size() >= kRowsPerRun) {
      const Json m = site_query(ref, "select coalesce(max(id), 0) as m from " + qualified, Json::array());
      if (m.empty()) throw py::IndexError("list index out of range");
      highest = std::max(highest, as_int(field(m[0], "m")));
    }
    // On the very first run (no "first" in the state), existing rows only set the position and
    // raise no alerts; on later runs, a newly seen table does alert on its first rows.
    if (last == 0 && !rows.empty() && !state.contains("first")) rows = Json::array();
    next[t] = highest;
    for (const Json& row : rows) {
      const std::string dumped = row.dump();
      // Rows whose JSON text contains any of SKIP_EMAILS get no alert, but their ids have already
      // moved the position forward.
      if (std::any_of(SKIP_EMAILS.begin(), SKIP_EMAILS.end(),
                      [&](const char* email) { return dumped.find(email) != std::string::npos; })) {
        continue;
      }
      std::vector<std::string> lines;
      for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.key() == "id" || it.key() == "created_at") continue;
        const Json& v = it.value();
        // Null and empty-text fields are skipped, id and created_at are never shown, and at most
        // kShownFields lines go into the alert body.
        if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) continue;
        if (lines.size() < kShownFields) lines.push_back(py::replace(it.key(), "_", " ") + ": " + text_of(v));
      }
      const std::string site = site_of(t, table.value("note", Json(nullptr)));
      // The table name without its site prefix names the kind: site "cafe" with table
      // "cafe_orders" gives "orders", and so "order".
      const std::string own = py::startswith(t, site + "_") ? t.substr(site.size() + 1) : t;
      // Counts stay in the order the tables first appear, for the summary.
      auto c = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == t; });
      if (c == counts.end()) {
        counts.emplace_back(t, 1);
      } else {
        ++c->second;
      }
      alerts.push_back(alert("New " + entry_kind(own) + " on " + py::title(py::replace(site, "_", " ")),
                             py::join("\n", lines)));
    }
  }
  // Set after every run, so later runs alert on the rows of tables first seen at id 0.
  next["first"] = true;
  std::vector<std::string> parts;
  for (const auto& [t, n] : counts) parts.push_back(std::to_string(n) + " new in " + t);
  return result(std::move(alerts), parts.empty() ? "Nothing new." : py::join(", ", parts), std::move(next));
}

}  // namespace core::assistant::watchers
