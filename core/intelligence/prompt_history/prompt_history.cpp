/*
 * Keeps numbered versions of each agent's prompt per project in the prompt_versions table, each
 * with an optional embedding and a running reward average. Each of the six operations first checks
 * that a session factory is set; open() then obtains a database and ensures the schema. Any
 * std::exception is logged and turned into an empty answer (nullopt, empty array, null or an error
 * object) instead of being raised. record_version assigns the next version number and
 * update_reward folds rewards into the newest version. get_best_version, check_regression and
 * compare_versions read those averages back to pick or compare versions.
 */
#include "core/intelligence/prompt_history/prompt_history.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/num.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::intelligence::prompt_history {

namespace {

const qov::log::Logger& logger() { return qov::log::get("qov.intelligence.prompt_history"); }

// Name under which the database tracks this table's schema version.
constexpr const char* kComponent = "intelligence.prompt_history";

// A random (version 4) UUID in its lower-case hyphenated form.
std::string uuid4() {
  // Forces the version nibble to 4 in byte 6 and the variant bits to 10 in byte 8, as RFC 4122
  // defines for random UUIDs.
  std::string b = qov::fs::random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string out;
  char hex[3];
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 36-character 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // hex holds two digits plus the terminator; casting to unsigned char keeps each byte to two
    // digits.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(b[i]));
    out += hex;
  }
  return out;
}

// The embedding column arrives as binary Json. Any other value, including NULL for a version
// stored without an embedding, gives an empty string, which compare_versions treats as no
// embedding.
std::string blob_text(const Json& value) {
  if (!value.is_binary()) return "";
  const auto& b = value.get_binary();
  return std::string(b.begin(), b.end());
}

// Logs "<operation> failed: <message>". Callers use Warning for record, history, compare and best,
// and Debug for reward and regression.
void log_failure(qov::log::Level level, const char* operation, const std::exception& e) {
  logger().log(level, py::percent_format("%s failed: %s", {operation, e.what()}));
}

}  // namespace

void ensure_schema(sdk::Database& db) {
  // Skips the migration call once the component is at version 1 or higher.
  if (db.schema_version(kComponent) >= 1) return;
  db.migrate(kComponent, {{1,
                           "CREATE TABLE IF NOT EXISTS prompt_versions ("
                           " id TEXT PRIMARY KEY,"
                           " agent_id INTEGER NOT NULL,"
                           " agent_role TEXT,"
                           " project_id INTEGER NOT NULL,"
                           " version INTEGER NOT NULL,"
                           " prompt_text TEXT NOT NULL,"
                           " embedding BLOB,"
                           " source TEXT NOT NULL DEFAULT 'manual',"
                           " created_at REAL NOT NULL,"
                           " reward_avg REAL NOT NULL DEFAULT 0.0,"
                           " task_count INTEGER NOT NULL DEFAULT 0,"
                           " UNIQUE (agent_id, project_id, version));"}});
}

PromptHistory::PromptHistory(SessionFactory session_factory, VectorStore vectors)
    : session_factory_(std::move(session_factory)), vectors_(std::move(vectors)) {}

// A factory that yields no database becomes a RuntimeError, which every caller's catch logs like
// any other failure.
std::shared_ptr<sdk::Database> PromptHistory::open() const {
  std::shared_ptr<sdk::Database> db = session_factory_();
  if (!db) throw py::RuntimeError("no database");
  ensure_schema(*db);
  return db;
}

std::optional<int64_t> PromptHistory::record_version(int64_t agent_id, const std::string& agent_role,
                                                     int64_t project_id, const std::string& prompt_text,
                                                     const std::string& source) const {
  // Without a factory nothing is stored, and the answer is the same nullopt a failure gives.
  if (!session_factory_) return std::nullopt;
  try {
    auto db = open();
    Json embedding = nullptr;
    try {
      // Only the first 2000 characters, as cut by py::cut, are embedded; the full prompt_text is
      // still stored.
      std::vector<double> vector = vectors_.embed_text(py::cut(prompt_text, 2000));
      std::string bytes = vectors_.embedding_to_bytes(vector);
      embedding = Json::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    } catch (const std::exception&) {
      embedding = nullptr;  // stored without an embedding
    }
    // The number is taken and the row added in one statement, so two writers of one pair never share a number.
    Json row = db->query_one(
        "INSERT INTO prompt_versions (id, agent_id, agent_role, project_id, version, prompt_text, embedding, source,"
        " created_at) SELECT ?, ?, ?, ?, COALESCE(MAX(version), 0) + 1, ?, ?, ?, ? FROM prompt_versions"
        " WHERE agent_id = ? AND project_id = ? RETURNING version",
        {uuid4(), agent_id, agent_role, project_id, prompt_text, embedding, source, py::time(), agent_id,
         project_id});
    // RETURNING yields the number the INSERT chose. E.g. with versions 1 and 2 stored for the
    // pair, the new row gets 3; the pair's first row gets COALESCE(NULL, 0) + 1 = 1.
    int64_t version = row.at("version").get<int64_t>();
    logger().info(py::percent_format("Prompt version recorded: agent=%d, project=%d, v%d (source=%s)",
                                     {agent_id, project_id, version, source}));
    return version;
  } catch (const std::exception& e) {
    log_failure(qov::log::Level::Warning, "record_version", e);
    return std::nullopt;
  }
}

Json PromptHistory::get_history(int64_t agent_id, int64_t project_id, int64_t limit) const {
  if (!session_factory_) return Json::array();
  try {
    // Newest first, at most limit rows.
    Json rows = open()->query(
        "SELECT id, version, source, reward_avg, task_count, prompt_text, created_at FROM prompt_versions"
        " WHERE agent_id = ? AND project_id = ? ORDER BY version DESC LIMIT ?",
        {agent_id, project_id, limit});
    Json out = Json::array();
    for (const auto& row : rows) {
      std::string text = row.at("prompt_text").get<std::string>();
      // A text longer than 200 characters is cut to 200 and gets "..." appended, so a preview has
      // at most 203 characters.
      std::string preview = py::len(text) > 200 ? py::cut(text, 200) + "..." : text;
      out.push_back(Json{{"id", row.at("id")},
                         {"version", row.at("version")},
                         {"source", row.at("source")},
                         {"reward_avg", row.at("reward_avg")},
                         {"task_count", row.at("task_count")},
                         {"prompt_preview", preview},
                         {"created_at", row.at("created_at")}});
    }
    return out;
  } catch (const std::exception& e) {
    log_failure(qov::log::Level::Warning, "get_history", e);
    return Json::array();
  }
}

Json PromptHistory::compare_versions(const std::string& version_id_a, const std::string& version_id_b) const {
  if (!session_factory_) return Json::object();
  try {
    auto db = open();
    const char* sql = "SELECT version, embedding, reward_avg, task_count FROM prompt_versions WHERE id = ?";
    Json a = db->query_one(sql, {version_id_a});
    Json b = db->query_one(sql, {version_id_b});
    // An unknown id on either side gives an error object rather than an exception, the same shape
    // as the failure answer below.
    if (a.is_null() || b.is_null()) return Json{{"error", "Version not found"}};
    double similarity = 0.0;
    std::string ea = blob_text(a.at("embedding"));
    std::string eb = blob_text(b.at("embedding"));
    // Similarity stays 0.0 when either version lacks an embedding, so a 0 does not tell
    // "unrelated" apart from "not embedded".
    if (!ea.empty() && !eb.empty()) {
      similarity = vectors_.cosine_similarity(vectors_.bytes_to_embedding(ea), vectors_.bytes_to_embedding(eb));
    }
    double ra = a.at("reward_avg").get<double>();
    double rb = b.at("reward_avg").get<double>();
    // Similarity is rounded to 4 places, while better compares the raw averages, so "equal" means
    // an exact tie.
    return Json{{"version_a", a.at("version")},
                {"version_b", b.at("version")},
                {"similarity", py::round(similarity, 4)},
                {"reward_a", a.at("reward_avg")},
                {"reward_b", b.at("reward_avg")},
                {"tasks_a", a.at("task_count")},
                {"tasks_b", b.at("task_count")},
                {"better", ra > rb ? "a" : (rb > ra ? "b" : "equal")}};
  } catch (const std::exception& e) {
    log_failure(qov::log::Level::Warning, "compare_versions", e);
    return Json{{"error", e.what()}};
  }
}

Json PromptHistory::get_best_version(int64_t agent_id, int64_t project_id, int64_t min_tasks) const {
  if (!session_factory_) return nullptr;
  try {
    // Only versions with at least min_tasks rewards are candidates, and the highest average wins;
    // the query does not fix which of two tied versions comes first.
    Json row = open()->query_one(
        "SELECT id, version, reward_avg, task_count, prompt_text, source, created_at FROM prompt_versions"
        " WHERE agent_id = ? AND project_id = ? AND task_count >= ? ORDER BY reward_avg DESC LIMIT 1",
        {agent_id, project_id, min_tasks});
    // Null when no version of the pair has enough tasks yet.
    if (row.is_null()) return nullptr;
    return Json{{"id", row.at("id")},
                {"version", row.at("version")},
                {"reward_avg", row.at("reward_avg")},
                {"task_count", row.at("task_count")},
                {"prompt_text", row.at("prompt_text")},
                {"source", row.at("source")},
                {"created_at", row.at("created_at")}};
  } catch (const std::exception& e) {
    log_failure(qov::log::Level::Warning, "get_best_version", e);
    return nullptr;
  }
}

// Keeps a running mean: with reward_avg 0.5 over 2 tasks and a reward of 0.8, the newest version
// becomes (0.5*2 + 0.8) / 3 = 0.6 over 3 tasks. When the pair has no versions, the subquery
// matches no row and the reward is dropped.
void PromptHistory::update_reward(int64_t agent_id, int64_t project_id, double reward) const {
  if (!session_factory_) return;
  try {
    // One statement: the newest version is found and its average and count rewritten under the write lock, so
    // concurrent rewards are all counted. The right-hand sides read the row's values before the update.
    open()->exec(
        "UPDATE prompt_versions SET task_count = task_count + 1,"
        " reward_avg = (reward_avg * task_count + ?) / (task_count + 1)"
        " WHERE id = (SELECT id FROM prompt_versions WHERE agent_id = ? AND project_id = ?"
        " ORDER BY version DESC LIMIT 1)",
        {reward, agent_id, project_id});
  } catch (const std::exception& e) {
    // Failures are logged at Debug level only and are never raised.
    log_failure(qov::log::Level::Debug, "update_reward", e);
  }
}

Json PromptHistory::check_regression(int64_t agent_id, int64_t project_id, int64_t min_tasks,
                                     double regression_threshold) const {
  if (!session_factory_) return nullptr;
  try {
    Json rows = open()->query(
        "SELECT id, version, reward_avg, task_count FROM prompt_versions WHERE agent_id = ? AND project_id = ?"
        " ORDER BY version DESC LIMIT 2",
        {agent_id, project_id});
    // The two newest versions are needed; with fewer there is nothing to compare.
    if (rows.size() < 2) return nullptr;
    const Json& current = rows[0];
    const Json& previous = rows[1];
    // Both versions must have at least min_tasks rewards before a regression is judged.
    if (current.at("task_count").get<int64_t>() < min_tasks || previous.at("task_count").get<int64_t>() < min_tasks) {
      return nullptr;
    }
    double current_reward = current.at("reward_avg").get<double>();
    double previous_reward = previous.at("reward_avg").get<double>();
    // Positive when the newest version scores lower. E.g. previous 0.80 and current 0.60 give
    // 0.20, above the default 0.15, so a rollback is recommended.
    double regression = previous_reward - current_reward;
    // Written as !(a > b) so that a NaN difference also counts as no regression.
    if (!(regression > regression_threshold)) return nullptr;
    logger().warning(py::percent_format("Prompt regression detected: agent=%d v%d (%.2f) < v%d (%.2f)",
                                        {agent_id, current.at("version"), current_reward, previous.at("version"),
                                         previous_reward}));
    // best_prompt_id is the previous version's id, the one the rollback points to.
    return Json{{"agent_id", agent_id},
                {"current_version", current.at("version")},
                {"current_reward", current.at("reward_avg")},
                {"previous_version", previous.at("version")},
                {"previous_reward", previous.at("reward_avg")},
                {"regression", py::round(regression, 4)},
                {"recommendation", "rollback"},
                {"best_prompt_id", previous.at("id")}};
  } catch (const std::exception& e) {
    log_failure(qov::log::Level::Debug, "check_regression", e);
    return nullptr;
  }
}

}  // namespace core::intelligence::prompt_history
