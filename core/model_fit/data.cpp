// The tables of data/model_fit.json, read and checked once.
#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/model_fit/model_fit.h"
#include "core/model_fit/tables.h"
#include "lib/py/repr.h"

namespace qov::data {
std::string_view model_fit_json();  // data/model_fit.json, embedded at build time
}

namespace core::model_fit {

namespace {

// The sizes of the tables; a file that differs is refused, so a cut or doubled entry shows at start.
constexpr size_t MODEL_TIER_SIZE = 112;
constexpr size_t PREFIX_TIER_SIZE = 24;
constexpr size_t TASK_MIN_TIER_SIZE = 36;
constexpr size_t CAPABILITY_ROWS = 17;
constexpr size_t ROLE_REQUIREMENTS_SIZE = 28;

[[noreturn]] void bad_data(const std::string& what) { throw std::logic_error("data/model_fit.json: " + what); }

template <class Table>
bool table_contains(const Table& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

const Json& section(const Json& root, const char* key, bool object) {
  auto it = root.find(key);
  if (it == root.end() || (object ? !it->is_object() : !it->is_array())) {
    bad_data(std::string("the section ") + py::repr_str(key) + " is missing or not " + (object ? "an object" : "a list"));
  }
  return *it;
}

std::string text(const Json& value, const std::string& where) {
  if (!value.is_string() || value.get<std::string>().empty()) bad_data(where + " is not a text");
  return value.get<std::string>();
}

std::string tier(const Json& value, const std::string& where) {
  std::string t = text(value, where);
  if (!table_contains(TIERS, t)) bad_data(where + " is no tier: " + py::repr_str(t));
  return t;
}

std::vector<std::string> texts(const Json& value, const std::string& where, bool non_empty) {
  if (!value.is_array()) bad_data(where + " is not a list");
  if (non_empty && value.empty()) bad_data(where + " is empty");
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(text(item, where));
  return out;
}

void expect_size(const Json& section, size_t size, const char* name) {
  if (section.size() != size) {
    bad_data(std::string(name) + " has " + std::to_string(section.size()) + " entries, not " + std::to_string(size));
  }
}

Data load(std::string_view json) {
  Json root;
  try {
    root = qov::parse_json_or_throw(json);
  } catch (const std::exception& e) {
    bad_data(std::string("not JSON: ") + e.what());
  }
  Data d;

  const Json& tiers = section(root, "model_tier", true);
  expect_size(tiers, MODEL_TIER_SIZE, "model_tier");
  for (const auto& [id, t] : tiers.items()) {
    d.model_tier.emplace_back(id, tier(t, "model_tier." + id));
    d.model_tier_index.emplace(id, d.model_tier.back().second);
  }

  const Json& prefixes = section(root, "openrouter_prefix_tier", false);
  expect_size(prefixes, PREFIX_TIER_SIZE, "openrouter_prefix_tier");
  for (const auto& pair : prefixes) {
    if (!pair.is_array() || pair.size() != 2) bad_data("openrouter_prefix_tier holds an entry that is no pair");
    std::string prefix = text(pair[0], "an openrouter_prefix_tier prefix");
    d.prefix_tier.emplace_back(prefix, tier(pair[1], "openrouter_prefix_tier." + prefix));
  }

  const Json& floors = section(root, "task_min_tier", true);
  expect_size(floors, TASK_MIN_TIER_SIZE, "task_min_tier");
  for (const auto& [kind, t] : floors.items()) {
    d.task_min_tier.emplace_back(kind, tier(t, "task_min_tier." + kind));
    d.task_min_tier_index.emplace(kind, d.task_min_tier.back().second);
  }

  const Json& picks = section(root, "tier_upgrade_picks", true);
  for (const auto& [provider, by_tier] : picks.items()) {
    if (!by_tier.is_object()) bad_data("tier_upgrade_picks." + provider + " is not an object");
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;
    for (const auto& [t, models] : by_tier.items()) {
      const std::string where = "tier_upgrade_picks." + provider + "." + t;
      tier(Json(t), where);
      lists.emplace_back(t, texts(models, where, true));
    }
    d.upgrade_picks.emplace_back(provider, std::move(lists));
  }
  // The gate falls back to Claude's picks for every tier above "trivial".
  auto claude = std::find_if(d.upgrade_picks.begin(), d.upgrade_picks.end(),
                             [](const auto& p) { return p.first == "claude"; });
  if (claude == d.upgrade_picks.end()) bad_data("tier_upgrade_picks has no entry \"claude\"");
  for (auto t : {"standard", "heavy", "flagship"}) {
    if (std::none_of(claude->second.begin(), claude->second.end(), [&](const auto& l) { return l.first == t; })) {
      bad_data(std::string("tier_upgrade_picks.claude has no list for ") + py::repr_str(t));
    }
  }

  const Json& ratings = section(root, "model_capabilities", true);
  expect_size(ratings, CAPABILITY_ROWS, "model_capabilities");
  for (const auto& [model, row] : ratings.items()) {
    const std::string where = "model_capabilities." + model;
    if (!row.is_object() || row.size() != CAPABILITIES.size()) bad_data(where + " does not rate the seven capabilities");
    ModelRatings r{model, {}};
    for (size_t i = 0; i < CAPABILITIES.size(); ++i) {
      auto it = row.find(std::string(CAPABILITIES[i]));
      if (it == row.end()) bad_data(where + " has no rating for " + py::repr_str(CAPABILITIES[i]));
      if (!it->is_number_integer() || it->get<int>() < 1 || it->get<int>() > 5) {
        bad_data(where + "." + std::string(CAPABILITIES[i]) + " is no score from 1 to 5");
      }
      r.scores[i] = it->get<int>();
    }
    d.capabilities.push_back(std::move(r));
  }

  const Json& requirements = section(root, "role_requirements", true);
  expect_size(requirements, ROLE_REQUIREMENTS_SIZE, "role_requirements");
  for (const auto& [role, capability] : requirements.items()) {
    std::string c = text(capability, "role_requirements." + role);
    if (!table_contains(CAPABILITIES, c)) bad_data("role_requirements." + role + " is no capability: " + py::repr_str(c));
    d.role_requirements.emplace_back(role, c);
    d.role_requirements_index.emplace(role, c);
  }

  const Json& messages = section(root, "warning_messages", true);
  expect_size(messages, LOCALES.size(), "warning_messages");
  for (auto locale : LOCALES) {
    auto it = messages.find(std::string(locale));
    const std::string where = "warning_messages." + std::string(locale);
    if (it == messages.end() || !it->is_object()) bad_data("warning_messages has no entry " + py::repr_str(locale));
    if (it->size() != WARNING_KEYS.size()) bad_data(where + " does not hold exactly the nine texts");
    Json texts_of = Json::object();
    for (auto key : WARNING_KEYS) {
      auto t = it->find(std::string(key));
      if (t == it->end()) bad_data(where + " has no text " + py::repr_str(key));
      texts_of[std::string(key)] = text(*t, where + "." + std::string(key));
    }
    d.warning_messages.emplace_back(std::string(locale), std::move(texts_of));
  }

  const Json& jobs = section(root, "job_recommendations", true);
  expect_size(jobs, JOB_KEYS.size(), "job_recommendations");
  for (auto key : JOB_KEYS) {
    auto it = jobs.find(std::string(key));
    const std::string where = "job_recommendations." + std::string(key);
    if (it == jobs.end() || !it->is_object()) bad_data("job_recommendations has no entry " + py::repr_str(key));
    JobRecommendation r;
    r.job = std::string(key);
    r.label = text(it->value("label", Json()), where + ".label");
    r.best = texts(it->value("best", Json()), where + ".best", true);
    r.avoid = texts(it->value("avoid", Json()), where + ".avoid", false);
    r.why = text(it->value("why", Json()), where + ".why");
    if (it->contains("evidence")) r.evidence = text((*it)["evidence"], where + ".evidence");
    for (const auto& m : r.best) {
      if (!table_contains(JOB_MODEL_KEYS, m)) bad_data(where + ".best names an unknown model key " + py::repr_str(m));
    }
    for (const auto& m : r.avoid) {
      if (!table_contains(JOB_MODEL_KEYS, m)) bad_data(where + ".avoid names an unknown model key " + py::repr_str(m));
    }
    d.jobs.push_back(std::move(r));
  }
  return d;
}

}  // namespace

const Data& data() {
  static const Data d = load(qov::data::model_fit_json());
  return d;
}

void check_data() { (void)data(); }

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

Json tables() {
  const Data& d = data();
  Json rank = Json::object();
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
