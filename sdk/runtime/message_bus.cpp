/*
 * Queues messages per project and recipient: with a database they live only in runtime_messages
 * and every read queries it, without one they live in memory_ with ids from next_id_. drain hands
 * back a recipient's undelivered messages oldest first and marks them delivered, so each message
 * is drained once; history and inbox_count only read. The AgentMessage overload maps agent ids and
 * kind onto the string form. send publishes "message.sent" after its lock is released.
 */
#include "sdk/runtime/message_bus.h"

#include "sdk/database.h"

namespace sdk::runtime {

namespace {
// Turns a query row back into a Message; content is stored as JSON text and parsed back, and
// delivered is stored as 0 or 1.
Message from_row(const Json& r) {
  return Message{r["id"].get<int64_t>(),          r["project_id"].get<int64_t>(), r["sender"].get<std::string>(),
                 r["recipient"].get<std::string>(), r["kind"].get<std::string>(),   from_text(r["content"]),
                 r["time"].get<std::string>(),      r["delivered"].get<int64_t>() != 0};
}
}  // namespace

void to_json(Json& j, const Message& m) {
  j = Json{{"id", m.id},       {"project_id", m.project_id}, {"sender", m.sender}, {"recipient", m.recipient},
           {"kind", m.kind},   {"content", m.content},       {"time", m.time},     {"delivered", m.delivered}};
}

MessageBus::MessageBus(EventBus* event_bus, SessionFactory session_factory)
    : events_(event_bus),
      store_(std::move(session_factory), "runtime.messages", "runtime_messages",
             {{1,
               "CREATE TABLE runtime_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, "
               "sender TEXT NOT NULL, recipient TEXT NOT NULL, kind TEXT NOT NULL, content TEXT NOT NULL, "
               "time TEXT NOT NULL, delivered INTEGER NOT NULL DEFAULT 0);"
               "CREATE INDEX runtime_messages_inbox ON runtime_messages(project_id, recipient, delivered);"}}) {}

Message MessageBus::send(int64_t project_id, const std::string& sender, const std::string& recipient, Json content,
                         const std::string& kind) {
  Message m{0, project_id, sender, recipient, kind, std::move(content), now_iso(), false};
  {
    std::lock_guard lock(mu_);
    // Without a database the message goes only to memory_; with one, memory_ is not touched.
    if (store_.persistent()) {
      m.id = store_.insert(
          "INSERT INTO runtime_messages (project_id, sender, recipient, kind, content, time) VALUES (?, ?, ?, ?, ?, ?)",
          {project_id, sender, recipient, kind, to_text(m.content), m.time});
    } else {
      m.id = next_id_++;
      memory_.push_back(m);
    }
  }
  if (events_) {
    events_->publish("message.sent",
                     Json{{"project_id", project_id}, {"id", m.id}, {"sender", sender}, {"recipient", recipient}},
                     "bus");
  }
  return m;
}

std::vector<Message> MessageBus::drain(int64_t project_id, const std::string& agent) {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  if (const auto& database = store_.database()) {
    // drain and history query the table directly, so the schema must exist first.
    store_.ensure_schema();
    // Selecting and marking happen in one transaction, so a message is returned and marked
    // delivered together.
    database->transaction([&](Database& db) {
      Json rows = db.query(
          "SELECT * FROM runtime_messages WHERE project_id = ? AND delivered = 0 AND recipient = ? ORDER BY id",
          {project_id, agent});
      for (const auto& r : rows) {
        Message m = from_row(r);
        db.exec("UPDATE runtime_messages SET delivered = 1 WHERE id = ?", {m.id});
        m.delivered = true;
        out.push_back(std::move(m));
      }
    });
    return out;
  }
  // Marks the stored copies, so a second drain skips them; memory_ is in insertion order, which is
  // id order.
  for (auto& m : memory_) {
    if (m.project_id == project_id && !m.delivered && m.recipient == agent) {
      m.delivered = true;
      out.push_back(m);
    }
  }
  return out;
}

std::vector<Message> MessageBus::history(int64_t project_id, size_t limit) const {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  if (const auto& db = store_.database()) {
    store_.ensure_schema();
    // Newest first by id; the limit is applied by the query.
    for (const auto& r : db->query("SELECT * FROM runtime_messages WHERE project_id = ? ORDER BY id DESC LIMIT ?",
                                    {project_id, static_cast<int64_t>(limit)})) {
      out.push_back(from_row(r));
    }
    return out;
  }
  // memory_ is in id order, so walking it in reverse gives newest first.
  for (auto it = memory_.rbegin(); it != memory_.rend() && out.size() < limit; ++it) {
    if (it->project_id == project_id) out.push_back(*it);
  }
  return out;
}

void MessageBus::clear_project(int64_t project_id) {
  std::lock_guard lock(mu_);
  if (store_.persistent()) {
    store_.clear_project(project_id);
    return;
  }
  // Reached only without a database; with one, memory_ holds nothing to clear.
  std::erase_if(memory_, [&](const Message& m) { return m.project_id == project_id; });
}

}  // namespace sdk::runtime

namespace sdk::runtime {

// Any kind other than RESPONSE reads as request.
const char* value_of(MessageKind kind) { return kind == MessageKind::RESPONSE ? "response" : "request"; }

Message MessageBus::send(const AgentMessage& message) {
  // Ids become decimal strings, so agent 7 is recipient "7", the same string inbox_count compares.
  return send(message.project_id, std::to_string(message.from_agent_id), std::to_string(message.to_agent_id),
              Json{{"subject", message.subject}, {"body", message.body}}, value_of(message.kind));
}

int64_t MessageBus::inbox_count(int64_t project_id, int64_t agent_id) const {
  const std::string recipient = std::to_string(agent_id);
  std::lock_guard lock(mu_);
  if (const auto& db = store_.database()) {
    store_.ensure_schema();
    Json rows = db->query(
        "SELECT COUNT(*) AS n FROM runtime_messages WHERE project_id = ? AND delivered = 0 AND recipient = ?",
        {project_id, recipient});
    // An empty result counts as 0.
    return rows.empty() ? 0 : rows[0]["n"].get<int64_t>();
  }
  int64_t n = 0;
  for (const auto& m : memory_) {
    if (m.project_id == project_id && !m.delivered && m.recipient == recipient) ++n;
  }
  return n;
}

}  // namespace sdk::runtime
