// The tables of data/model_fit.json, read and checked once.
#include <algorithm>
#include <map>

#include "core/model_fit/model_fit.h"
#include "core/model_fit/tables.h"
#include "lib/py/repr.h"
#include "sdk/data_table.h"

namespace qov::data {
std::string_view model_fit_json();  // data/model_fit.json, embedded at build time
}

namespace core::model_fit {

namespace {

// The sizes of the tables; a file that differs is refused, so a cut or doubled entry shows at start.
constexpr size_t MODEL_TIER_SIZE = 112;
constexpr size_t PREFIX_TIER_SIZE = 24;
constexpr size_t TASK_MIN_TIER_SIZE = 36;
// Counts model rows; every row must then carry all seven CAPABILITIES scores.
constexpr size_t CAPABILITY_ROWS = 17;
constexpr size_t ROLE_REQUIREMENTS_SIZE = 28;

template <class Table>
bool table_contains(const Table& table, std::string_view value) {
  // A linear search by exact text, so a value that differs only in case or spacing is not found.
  return std::find(table.begin(), table.end(), value) != table.end();
}

std::string tier(const sdk::DataNode& node) {
  std::string t = node.text();
  // Only the four exact names of TIERS pass, so "Heavy" or " heavy" is refused with its repr in
  // the message.
  if (!table_contains(TIERS, t)) node.fail("is no tier: " + py::repr_str(t));
  return t;
}

// Each model key of `node`'s list is one the job table knows.
std::vector<std::string> model_keys(const sdk::DataNode& node, bool non_empty) {
  // The flag sets whether the list may be empty: load() demands a non-empty "best" list and allows
  // an empty "avoid" one.
  std::vector<std::string> keys = node.texts(non_empty);
  for (const auto& m : keys) {
    if (!table_contains(JOB_MODEL_KEYS, m)) node.fail("names an unknown model key " + py::repr_str(m));
  }
  return keys;
}

// Reads each section in a fixed order and stops at the first bad value. Tables that are looked up
// are kept twice: as a vector in file order for tables(), and as an index by exact key.
Data load(std::string_view json) {
  const sdk::DataTable table("model_fit", json);
  const sdk::DataNode root = table.root().object();
  Data d;

  const sdk::DataNode tiers = root.at("model_tier").object();
  tiers.expect_size(MODEL_TIER_SIZE);
  for (const auto& [id, t] : tiers.entries()) {
    d.model_tier.emplace_back(id, tier(t));
    // Copied from the vector's last element after tier() has checked it, so both copies hold the
    // same text.
    d.model_tier_index.emplace(id, d.model_tier.back().second);
  }

  // A list rather than an object, so the file's order of prefixes is kept; the prefix texts
  // themselves are not checked.
  const sdk::DataNode prefixes = root.at("openrouter_prefix_tier").list();
  prefixes.expect_size(PREFIX_TIER_SIZE);
  for (const auto& pair : prefixes.items()) {
    pair.list().expect_size(2);
    d.prefix_tier.emplace_back(pair.at(0).text(), tier(pair.at(1)));
  }

  const sdk::DataNode floors = root.at("task_min_tier").object();
  floors.expect_size(TASK_MIN_TIER_SIZE);
  for (const auto& [kind, t] : floors.entries()) {
    d.task_min_tier.emplace_back(kind, tier(t));
    d.task_min_tier_index.emplace(kind, d.task_min_tier.back().second);
  }

  // No size check and no object check on this node; provider names are free, but each tier key
  // must be a TIERS name and each model list non-empty.
  const sdk::DataNode picks = root.at("tier_upgrade_picks");
  for (const auto& [provider, by_tier] : picks.entries()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;
    for (const auto& [t, models] : by_tier.entries()) {
      if (!table_contains(TIERS, t)) by_tier.fail("has an entry that is no tier: " + py::repr_str(t));
      lists.emplace_back(t, models.texts(true));
    }
    d.upgrade_picks.emplace_back(provider, std::move(lists));
  }
  // The gate falls back to Claude's picks for every tier above "trivial".
  const sdk::DataNode claude = picks.at("claude");
  // at() alone fails on a missing key and the nodes are discarded, so only presence is required;
  // "trivial" may be absent.
  for (auto t : {"standard", "heavy", "flagship"}) claude.at(t);

  const sdk::DataNode ratings = root.at("model_capabilities").object();
  ratings.expect_size(CAPABILITY_ROWS);
  for (const auto& [model, row] : ratings.entries()) {
    // Together with the at() of each name below, this makes the seven capabilities exactly the
    // row's keys: an extra key fails here, a missing one in the loop.
    row.only_keys(CAPABILITIES);
    ModelRatings r{model, {}};
    for (size_t i = 0; i < CAPABILITIES.size(); ++i) {
      // Scores outside 1 to 5 are refused, so the cast to int keeps the value.
      r.scores[i] = static_cast<int>(row.at(CAPABILITIES[i]).integer(1, 5));
    }
    d.capabilities.push_back(std::move(r));
  }

  const sdk::DataNode requirements = root.at("role_requirements").object();
  requirements.expect_size(ROLE_REQUIREMENTS_SIZE);
  for (const auto& [role, capability] : requirements.entries()) {
    std::string c = capability.text();
    // A role must name one of the seven capabilities exactly.
    if (!table_contains(CAPABILITIES, c)) capability.fail("is no capability: " + py::repr_str(c));
    d.role_requirements.emplace_back(role, c);
    d.role_requirements_index.emplace(role, c);
  }

  const sdk::DataNode messages = root.at("warning_messages").object();
  messages.only_keys(LOCALES);
  // Walks LOCALES rather than the file, so every locale is required and the stored order is
  // LOCALES order, whatever the order in the file.
  for (auto locale : LOCALES) {
    const sdk::DataNode texts = messages.at(locale);
    texts.only_keys(WARNING_KEYS);
    Json texts_of = Json::object();
    // Each of the nine warning texts is required and is keyed in WARNING_KEYS order.
    for (auto key : WARNING_KEYS) texts_of[std::string(key)] = texts.at(key).text();
    d.warning_messages.emplace_back(std::string(locale), std::move(texts_of));
  }

  const sdk::DataNode jobs = root.at("job_recommendations").object();
  jobs.only_keys(JOB_KEYS);
  // As with the locales, every job key is required and rows are stored in JOB_KEYS order.
  for (auto key : JOB_KEYS) {
    const sdk::DataNode row = jobs.at(key);
    JobRecommendation r;
    r.job = std::string(key);
    r.label = row.at("label").text();
    r.best = model_keys(row.at("best"), true);
    r.avoid = model_keys(row.at("avoid"), false);
    r.why = row.at("why").text();
    // evidence stays empty when the row lacks it; recommended_for_job then fills in
    // DEFAULT_JOB_EVIDENCE.
    if (auto evidence = row.find("evidence")) r.evidence = evidence->text();
    d.jobs.push_back(std::move(r));
  }
  return d;
}

}  // namespace

const Data& data() {
  // A function-local static, built on the first call under the language's thread-safe
  // initialization; if load() throws, nothing is stored and the next call parses again.
  static const Data d = load(qov::data::model_fit_json());
  return d;
}

// Builds the cached tables if they are not built yet, and lets any load error propagate.
void check_data() { (void)data(); }

// Parses and checks a separate text without touching the cached data.
void check_data(std::string_view json) { (void)load(json); }

namespace {

template <class Table>
Json names(const Table& table) {
  Json out = Json::array();
  for (const auto& v : table) out.push_back(std::string(v));
  return out;
}

Json pairs_object(const std::vector<std::pair<std::string, std::string>>& table) {
  Json out = Json::object();
  for (const auto& [k, v] : table) out[k] = v;
  return out;
}

}  // namespace

// Rebuilds the JSON on every call, mixing the loaded tables with the compile-time ones under their
// upper-case table names.
Json tables() {
  const Data& d = data();
  Json rank = Json::object();
  // tier_rank gives a rank for each name in TIERS, so the dereference always has a value.
  for (auto t : TIERS) rank[std::string(t)] = *tier_rank(t);
  Json prefixes = Json::array();
  for (const auto& [prefix, t] : d.prefix_tier) prefixes.push_back(Json::array({prefix, t}));
  Json picks = Json::object();
  for (const auto& [provider, lists] : d.upgrade_picks) {
    Json by_tier = Json::object();
    for (const auto& [t, models] : lists) by_tier[t] = models;
    picks[provider] = by_tier;
  }
  Json ratings = Json::object();
  for (const auto& row : d.capabilities) {
    Json r = Json::object();
    for (size_t i = 0; i < CAPABILITIES.size(); ++i) r[std::string(CAPABILITIES[i])] = row.scores[i];
    ratings[row.model] = r;
  }
  Json messages = Json::object();
  for (const auto& [locale, texts] : d.warning_messages) messages[locale] = texts;
  Json jobs = Json::object();
  for (const auto& row : d.jobs) {
    Json r{{"label", row.label}, {"best", row.best}, {"avoid", row.avoid}, {"why", row.why}};
    // Omitted when empty, so a row without evidence has no such key here, unlike the
    // JobRecommendation to_json, which always writes it.
    if (!row.evidence.empty()) r["evidence"] = row.evidence;
    jobs[row.job] = r;
  }
  Json job_words = Json::array();
  for (const auto& row : _JOB_WORDS()) job_words.push_back(Json::array({std::string(row.job), names(row.words)}));
  Json module_task = Json::object();
  for (const auto& [m, t] : CHAT_MODULE_TASK) module_task[std::string(m)] = std::string(t);
  Json module_work = Json::object();
  for (const auto& [m, w] : CHAT_MODULE_WORK) module_work[std::string(m)] = Json::array({std::string(w.en), std::string(w.tr)});
  Json recommended = Json::object();
  for (const auto& row : CHAT_RECOMMENDED()) {
    Json by_floor = Json::object();
    for (const auto& [t, models] : row.by_floor) by_floor[std::string(t)] = names(models);
    recommended[std::string(row.provider)] = by_floor;
  }
  Json note_floor = Json::object();
  for (const auto& [m, t] : CHAT_NOTE_FLOOR) note_floor[std::string(m)] = std::string(t);
  return Json{{"TIER_RANK", rank},
              {"MODEL_TIER", pairs_object(d.model_tier)},
              {"_OPENROUTER_PREFIX_TIER", prefixes},
              {"TASK_MIN_TIER", pairs_object(d.task_min_tier)},
              {"_ECONOMY_DEV_ROLES", names(_ECONOMY_DEV_ROLES)},
              {"_ECONOMY_DEV_MODEL", Json::array({std::string(_ECONOMY_DEV_MODEL.first), std::string(_ECONOMY_DEV_MODEL.second)})},
              {"_FREE_UPGRADE_PROVIDERS", names(_FREE_UPGRADE_PROVIDERS)},
              {"TIER_UPGRADE_PICKS", picks},
              {"MODEL_CAPABILITIES", ratings},
              {"ROLE_REQUIREMENTS", pairs_object(d.role_requirements)},
              {"_LOCAL_PROVIDERS", names(_LOCAL_PROVIDERS)},
              {"WARNING_MESSAGES", messages},
              {"JOB_RECOMMENDATIONS", jobs},
              {"_JOB_WORDS", job_words},
              {"CHAT_MODULE_TASK", module_task},
              {"CHAT_MODULE_WORK", module_work},
              {"CHAT_RECOMMENDED", recommended},
              {"CHAT_NOTE_FLOOR", note_floor}};
}

}  // namespace core::model_fit
