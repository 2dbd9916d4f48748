// What a chat reads back when it starts again: its last conversation and setup (provider, model), the providers and
// models that can answer here, and its session's controls.
#include "core/architect/clients.h"
#include "lib/json.h"
#include "core/assistant/service/internal.h"
#include "core/model_defaults/model_defaults.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"

namespace core::assistant::service {

namespace {

// The key of an assistant_chat_setup row: "project:7" for project 7, and "global" when no project
// is given.
std::string setup_scope(const std::optional<int64_t>& project_seq) {
  return project_seq ? "project:" + std::to_string(*project_seq) : "global";
}

}  // namespace

// Tries the project's scope first and then the global one. Without a project, the first scope is
// already "global", so the loop stops after one pass. A row whose setup parses to anything other
// than an object is passed over, and the lookup falls through to the next scope.
Json Store::chat_setup(const std::optional<int64_t>& project_seq) {
  for (const std::string& scope : {setup_scope(project_seq), std::string("global")}) {
    Json row = db_->query_one("SELECT setup FROM assistant_chat_setup WHERE scope = ?", {scope});
    if (row.is_object() && row["setup"].is_string()) {
      Json setup = qov::parse_json(row["setup"].get<std::string>());
      if (setup.is_object()) return setup;
    }
    if (!project_seq) break;
  }
  return nullptr;
}

void Store::save_chat_setup(const std::optional<int64_t>& project_seq, const Json& setup, const std::string& now) {
  // Upserts on scope, so each scope keeps one row and a newer save replaces both its setup and
  // updated_at.
  db_->exec(
      "INSERT INTO assistant_chat_setup (scope, setup, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(scope) DO UPDATE SET setup = excluded.setup, updated_at = excluded.updated_at",
      {setup_scope(project_seq), setup.dump(), now});
}

// Picks the newest session by updated_at, and rowid breaks ties between sessions updated at the
// same moment. Without a project, sessions of every project count.
Json Store::last_session(const std::optional<int64_t>& project_seq) {
  if (project_seq) {
    return db_->query_one(
        "SELECT id, provider, model, project_seq FROM assistant_sessions WHERE project_seq = ? "
        "ORDER BY updated_at DESC, rowid DESC LIMIT 1",
        {*project_seq});
  }
  return db_->query_one(
      "SELECT id, provider, model, project_seq FROM assistant_sessions ORDER BY updated_at DESC, rowid DESC LIMIT 1");
}

Json Store::session_runs(const std::string& session_id, int64_t limit) {
  // Fetches newest first so that LIMIT cuts off the oldest runs, then the reverse loop hands them
  // back oldest first. For example, runs r1 to r5 with limit 3 come out as r3, r4, r5.
  Json rows = db_->query(
      "SELECT id, prompt, status, started_at, project_id FROM assistant_runs WHERE session_id = ? "
      "ORDER BY started_at DESC, rowid DESC LIMIT ?",
      {session_id, limit});
  Json out = Json::array();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // The row's id column is renamed run_id for the caller.
    out.push_back(Json{{"run_id", (*it)["id"]},
                       {"prompt", (*it)["prompt"]},
                       {"status", (*it)["status"]},
                       {"started_at", (*it)["started_at"]},
                       {"project_id", (*it)["project_id"]}});
  }
  return out;
}

Json chat_history(const sdk::ModuleContext& ctx, int64_t limit, const std::optional<int64_t>& project_seq) {
  // Clamps limit to 1 through 100, so 0 becomes 1 and 500 becomes 100.
  if (limit < 1) limit = 1;
  if (limit > 100) limit = 100;
  auto service = Service::of(ctx);
  Store& store = service->store();
  Json session = store.last_session(project_seq);
  Json out = Json::object();
  // With no session, session_id is an empty string, while project_seq below is null.
  out["session_id"] = session.is_object() ? session["id"] : Json("");
  Json setup = store.chat_setup(project_seq);
  // A saved setup wins. The last session's provider and model stand in only when nothing is saved,
  // either for the project or globally.
  if (setup.is_null() && session.is_object()) {
    setup = Json{{"provider", session["provider"]}, {"model", session["model"]}};
  }
  out["setup"] = setup;
  out["project_seq"] = session.is_object() ? session["project_seq"] : Json(nullptr);
  // Turns are listed only for a found session, and the session's id is read as text.
  out["turns"] = session.is_object() ? store.session_runs(session["id"].get<std::string>(), limit) : Json::array();
  return out;
}

Json save_chat_setup(const sdk::ModuleContext& ctx, const Json& setup, const std::optional<int64_t>& project_seq) {
  if (!setup.is_object()) throw py::ValueError("The setup must be an object such as {\"provider\": \"claude\", \"model\": \"\"}.");
  Json kept = Json::object();
  // Only these four keys are kept, so any other key of the setup is dropped. A key that is missing
  // or null is left out rather than stored as null.
  for (const char* key : {"provider", "model", "run_mode", "crew_plan_id"}) {
    if (!setup.contains(key) || setup[key].is_null()) continue;
    if (!setup[key].is_string()) throw py::ValueError(std::string("The setup's ") + key + " must be text.");
    const std::string v = setup[key].get<std::string>();
    // size() counts bytes, so the 200 limit falls on fewer characters for multi-byte text.
    if (v.size() > 200) throw py::ValueError(std::string("The setup's ") + key + " is too long.");
    kept[key] = v;
  }
  auto service = Service::of(ctx);
  // The store replaces the scope's whole setup, so a key left out of this call is gone after
  // saving.
  service->store().save_chat_setup(project_seq, kept, service->now());
  return Json{{"status", "saved"}, {"setup", kept}};
}

Json chat_catalog(const sdk::ModuleContext& ctx) {
  struct Row {
    const char* id;
    const char* label;
    const char* default_name;
  };
  // OpenRouter's empty default name and Ollama's local flag both leave their model lists empty
  // below.
  static const Row kRows[] = {{"claude", "Claude", "claude"},     {"openai", "OpenAI", "openai"},
                              {"gemini", "Gemini", "gemini"},     {"openrouter", "OpenRouter", ""},
                              {"ollama", "Ollama on this computer", "ollama"}};
  Json providers = Json::array();
  Json models = Json::object();
  for (const auto& row : kRows) {
    // A local Ollama counts when it answers now; its models are whatever it has pulled, so none is named here.
    const bool local = std::string(row.id) == "ollama";
    // Ollama is asked whether it answers right now, and the other providers go by _model_ready.
    const bool available = local ? core::architect::clients::ollama_answers(500) : _model_ready(ctx, row.id);
    providers.push_back(Json{{"id", row.id}, {"label", row.label}, {"available", available}});
    Json list = Json::array();
    if (!local && *row.default_name != '\0') {
      // If the default model cannot be told, the error is swallowed and the provider keeps an
      // empty list, so one provider cannot fail the whole catalog.
      try {
        list.push_back(Json{{"id", core::model_defaults::default_model(row.default_name)}, {"tools", true}});
      } catch (const std::exception&) {
      }
    }
    models[row.id] = list;
  }
  return Json{{"providers", providers}, {"models", models}};
}

Json session_action(const sdk::ModuleContext& ctx, const std::string& session_id, const std::string& verb) {
  auto service = Service::of(ctx);
  // The verb is checked before the session, so a bad verb raises ValueError even for an unknown
  // id.
  if (verb != "stop" && verb != "interrupt" && verb != "resume" && verb != "end") {
    throw py::ValueError("A session can be stopped, interrupted, resumed or ended, not " + verb + ".");
  }
  if (!service->store().session_exists(session_id)) throw py::KeyError("No conversation has the id " + session_id + ".");
  if (verb == "resume") {
    // Runs never pause: a stopped run stays stopped, and the next message of the session goes on with it.
    return Json{{"status", "nothing to resume: send the next message to go on"}, {"session_id", session_id}};
  }
  // stop, interrupt and end all stop the session's live runs in the same way, and differ only in
  // the answer they give.
  const int64_t stopped = service->stop_session(session_id);
  if (verb == "end") return Json{{"status", "ended"}, {"session_id", session_id}, {"stopped_runs", stopped}};
  // Answers "stopping" when at least one live run was asked to stop, and "idle" when none was
  // running.
  return Json{{"status", stopped > 0 ? "stopping" : "idle"}, {"session_id", session_id}, {"stopped_runs", stopped}};
}

}  // namespace core::assistant::service
