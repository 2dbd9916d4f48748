// Agent-to-agent messages of a project. An agent's inbox is drained before it runs; with a database the messages
// survive restarts.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/runtime/common.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/store.h"

namespace sdk::runtime {

struct Message {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string sender;
  std::string recipient;  // the agent it is for
  std::string kind;       // "message", "question", "answer", ...
  Json content;
  std::string time;
  bool delivered = false;
};

void to_json(Json& j, const Message& m);

// Messages between the agents of a team run, addressed by agent id: a request and the response to it.
enum class MessageKind { REQUEST, RESPONSE };

// "request", "response" (the Message's kind).
const char* value_of(MessageKind kind);

struct AgentMessage {
  MessageKind kind = MessageKind::REQUEST;
  int64_t project_id = 0;
  int64_t from_agent_id = 0;
  int64_t to_agent_id = 0;
  std::string subject;
  std::string body;
};

class MessageBus {
 public:
  MessageBus(EventBus* event_bus, SessionFactory session_factory);

  // Queues a message and publishes "message.sent".
  Message send(int64_t project_id, const std::string& sender, const std::string& recipient, Json content,
               const std::string& kind = "message");
  // Queues an agent's message: sender and recipient are the agents' ids in decimal, the content
  // {"subject", "body"}, the kind "request" or "response".
  Message send(const AgentMessage& message);
  // The number of undelivered messages for the agent of that id.
  int64_t inbox_count(int64_t project_id, int64_t agent_id) const;

  // The undelivered messages for `agent`, oldest first, now marked delivered.
  std::vector<Message> drain(int64_t project_id, const std::string& agent);
  // The project's messages, newest first, at most `limit`.
  std::vector<Message> history(int64_t project_id, size_t limit = 100) const;
  // Removes every message of the project.
  void clear_project(int64_t project_id);

 private:
  EventBus* events_;
  Store store_;
  mutable std::mutex mu_;
  std::vector<Message> memory_;  // without a database
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
