/*
 * Keeps the assistant's sessions, runs and run events in the database, migrating its schema when a
 * Store is built. A turn first finds or opens its session, add_run and finish_run bracket each
 * run, and add_event logs its events under increasing sequence numbers. Reads rebuild run records,
 * the latest events of a run, and a conversation text of a session's earlier finished runs from
 * their prompts and assistant_text events. close_orphans marks runs still 'running' as
 * interrupted, and prune_card_sessions drops old sessions with no project and no runs, at most
 * once an hour per Store.
 */
#include "core/assistant/service/internal.h"
#include "lib/json.h"
#include "lib/py/time.h"
#include "sdk/database.h"

namespace core::assistant::service {

namespace {

// The numbered steps are handed to migrate under "assistant.service"; steps 2 and 4 change tables
// that step 1 creates, so their order matters.
const std::vector<std::pair<int, std::string>>& schema() {
  static const std::vector<std::pair<int, std::string>> steps = {
      {1,
       "CREATE TABLE assistant_sessions ("
       " id TEXT PRIMARY KEY, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, provider TEXT NOT NULL,"
       " model TEXT NOT NULL, project_seq INTEGER, last_prompt TEXT NOT NULL);"
       "CREATE TABLE assistant_runs ("
       " id TEXT PRIMARY KEY, session_id TEXT NOT NULL, module TEXT NOT NULL, module_label TEXT NOT NULL,"
       " provider TEXT NOT NULL, model TEXT NOT NULL, prompt TEXT NOT NULL, status TEXT NOT NULL,"
       " error TEXT NOT NULL DEFAULT '', started_at TEXT NOT NULL, finished_at TEXT, duration_s REAL,"
       " outputs_dir TEXT NOT NULL DEFAULT '');"
       "CREATE INDEX assistant_runs_started ON assistant_runs(started_at);"
       "CREATE TABLE assistant_run_events ("
       " run_id TEXT NOT NULL, seq INTEGER NOT NULL, at TEXT NOT NULL, type TEXT NOT NULL, event TEXT NOT NULL,"
       " PRIMARY KEY (run_id, seq));"},
      {2, "ALTER TABLE assistant_runs ADD COLUMN project_id INTEGER;"},
      {3,
       "CREATE TABLE assistant_chat_setup ("
       " scope TEXT PRIMARY KEY, setup TEXT NOT NULL, updated_at TEXT NOT NULL);"},
      // The pruning of card-only sessions asks for a session's runs.
      {4, "CREATE INDEX assistant_runs_session ON assistant_runs(session_id);"},
  };
  return steps;
}

// Renames id to run_id for callers; a row without project_id gets null there.
Json run_record(const Json& row) {
  Json r = Json::object();
  r["run_id"] = row["id"];
  r["session_id"] = row["session_id"];
  r["module"] = row["module"];
  r["module_label"] = row["module_label"];
  r["provider"] = row["provider"];
  r["model"] = row["model"];
  r["prompt"] = row["prompt"];
  r["status"] = row["status"];
  r["error"] = row["error"];
  r["started_at"] = row["started_at"];
  r["finished_at"] = row["finished_at"];
  r["duration_s"] = row["duration_s"];
  r["outputs_dir"] = row["outputs_dir"];
  r["project_id"] = row.contains("project_id") ? row["project_id"] : Json(nullptr);
  return r;
}

}  // namespace

Store::Store(std::shared_ptr<sdk::Database> db) : db_(std::move(db)) { db_->migrate("assistant.service", schema()); }

// Returns the id the turn must use: a given id that matches a row is updated with this turn's
// provider, model and prompt, leaving project_seq alone; an empty or unknown id opens a new
// session whose project_seq comes from the request.
std::string Store::session(const std::optional<std::string>& id, const TurnRequest& req, const std::string& now) {
  const Json seq = req.context_project_seq ? Json(*req.context_project_seq) : Json(nullptr);
  if (id && !id->empty()) {
    if (db_->exec("UPDATE assistant_sessions SET updated_at = ?, provider = ?, model = ?, last_prompt = ? WHERE id = ?",
                  {now, req.provider, req.model.value_or(""), req.prompt, *id}) > 0) {
      return *id;
    }
  }
  const std::string fresh = "s-" + random_hex(8);
  db_->exec(
      "INSERT INTO assistant_sessions (id, created_at, updated_at, provider, model, project_seq, last_prompt)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)",
      {fresh, now, now, req.provider, req.model.value_or(""), seq, req.prompt});
  return fresh;
}

// Every run starts as 'running' with error, finished_at and duration_s left to finish_run.
void Store::add_run(const Json& row) {
  db_->exec(
      "INSERT INTO assistant_runs (id, session_id, module, module_label, provider, model, prompt, status,"
      " started_at, outputs_dir, project_id) VALUES (?, ?, ?, ?, ?, ?, ?, 'running', ?, ?, ?)",
      {row["run_id"], row["session_id"], row["module"], row["module_label"], row["provider"], row["model"],
       row["prompt"], row["started_at"], row["outputs_dir"], row.value("project_id", Json(nullptr))});
}

// next_prune_ and now are compared as text, so both must be ISO timestamps in one format. A prune
// at 12:00 sets the next one to 13:00, and a call at 12:30 returns 0 without touching the
// database; only the timestamp is under the lock, not the delete.
int64_t Store::prune_card_sessions(const std::string& now, const std::string& before) {
  {
    std::lock_guard lock(prune_mu_);
    if (!next_prune_.empty() && now < next_prune_) return 0;
    next_prune_ = py::fromisoformat(now).plus_seconds(3600).isoformat("seconds");
  }
  return db_->exec(
      "DELETE FROM assistant_sessions WHERE updated_at < ? AND project_seq IS NULL"
      " AND NOT EXISTS (SELECT 1 FROM assistant_runs WHERE assistant_runs.session_id = assistant_sessions.id)",
      {before});
}

bool Store::session_exists(const std::string& session_id) {
  return db_->query_one("SELECT id FROM assistant_sessions WHERE id = ?", {session_id}).is_object();
}

std::optional<int64_t> Store::session_project(const std::string& session_id) {
  Json row = db_->query_one("SELECT project_seq FROM assistant_sessions WHERE id = ?", {session_id});
  // A session with no project, or a non-integer value, gives nothing.
  if (row.is_object() && row["project_seq"].is_number_integer()) return row["project_seq"].get<int64_t>();
  return std::nullopt;
}

void Store::set_session_project(const std::string& session_id, int64_t project_id) {
  db_->exec("UPDATE assistant_sessions SET project_seq = ? WHERE id = ?", {project_id, session_id});
}

void Store::finish_run(const std::string& run_id, const std::string& status, const std::string& error,
                       const std::string& finished_at, double duration_s) {
  db_->exec("UPDATE assistant_runs SET status = ?, error = ?, finished_at = ?, duration_s = ? WHERE id = ?",
            {status, error, finished_at, duration_s, run_id});
}

Json Store::run(const std::string& run_id) {
  Json row = db_->query_one("SELECT * FROM assistant_runs WHERE id = ?", {run_id});
  // A run id with no row gives the null row as it is.
  return row.is_null() ? row : run_record(row);
}

Json Store::runs(int64_t limit) {
  Json out = Json::array();
  for (const Json& row :
       db_->query("SELECT * FROM assistant_runs ORDER BY started_at DESC, rowid DESC LIMIT ?", {limit})) {
    out.push_back(run_record(row));
  }
  return out;
}

void Store::add_event(const std::string& run_id, int64_t seq, const std::string& at, const Json& event) {
  // The type column copies the event's own type so conversation can pick assistant_text events
  // without parsing each one.
  db_->exec("INSERT INTO assistant_run_events (run_id, seq, at, type, event) VALUES (?, ?, ?, ?, ?)",
            {run_id, seq, at, event.value("type", ""), event.dump()});
}

// The inner query takes the latest limit events by seq and the outer one puts them back oldest
// first: 250 events with limit 100 give seq 151 to 250 in order. Rows whose text does not parse
// are skipped.
Json Store::events(const std::string& run_id, int64_t limit) {
  Json out = Json::array();
  Json rows = db_->query(
      "SELECT event FROM (SELECT seq, event FROM assistant_run_events WHERE run_id = ? ORDER BY seq DESC LIMIT ?)"
      " ORDER BY seq",
      {run_id, limit});
  for (const Json& row : rows) {
    Json e = qov::parse_json(row["event"].get<std::string>());
    if (!e.is_discarded()) out.push_back(std::move(e));
  }
  return out;
}

// Takes the session's latest `runs` finished runs other than except and returns them oldest first,
// each as its prompt followed by the text of its assistant_text events, capped at max_chars plus "
// …".
std::vector<std::string> Store::conversation(const std::string& session_id, const std::string& except, int64_t runs,
                                             size_t max_chars) {
  Json rows = db_->query(
      "SELECT id, prompt FROM assistant_runs WHERE session_id = ? AND id != ? AND status != 'running'"
      " ORDER BY started_at DESC, rowid DESC LIMIT ?",
      {session_id, except, runs});
  std::vector<std::string> out;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::string text = "You were asked: " + (*it)["prompt"].get<std::string>();
    for (const Json& e : db_->query(
             "SELECT event FROM assistant_run_events WHERE run_id = ? AND type = 'assistant_text' ORDER BY seq",
             {(*it)["id"]})) {
      Json event = qov::parse_json(e["event"].get<std::string>());
      if (event.is_object() && event.contains("text") && event["text"].is_string()) {
        text += "\n" + event["text"].get<std::string>();
      }
    }
    if (text.size() > max_chars) {
      size_t cut = max_chars;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
      text = text.substr(0, cut) + " …";
    }
    out.push_back(std::move(text));
  }
  return out;
}

void Store::close_orphans(const std::string& now) {
  // Any run still 'running' when this is called is marked interrupted, so it should be called only
  // when no run of this server is live.
  db_->exec("UPDATE assistant_runs SET status = 'interrupted', error = ?, finished_at = ? WHERE status = 'running'",
            {"The Qov server stopped before the run finished.", now});
}

}  // namespace core::assistant::service
