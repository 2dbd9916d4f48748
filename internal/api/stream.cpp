#include "internal/api/stream.h"

#include <algorithm>

#include "internal/api/client.h"
#include "lib/go/json.h"
#include "lib/ws.h"

namespace qov::api {
namespace {

constexpr std::chrono::seconds kHandshakeTimeout{30};

const go::json::Record<WSEvent> kWSEvent("api.WSEvent", {
    go::json::Field("type", &WSEvent::Type),
    go::json::Field("agent_id", &WSEvent::AgentID),
    go::json::Field("agent_name", &WSEvent::AgentName),
    go::json::Field("message", &WSEvent::Message),
    go::json::Field("result", &WSEvent::Result),
    go::json::Field("partial", &WSEvent::Partial),
    go::json::Field("tool", &WSEvent::Tool),
    go::json::Field("query", &WSEvent::Query),
    go::json::Field("questions", &WSEvent::Questions),
    go::json::Field("candidate_files", &WSEvent::CandidateFiles),
    go::json::Field("hints", &WSEvent::Hints),
    go::json::Field("reason", &WSEvent::Reason),
    go::json::Field("original_prompt", &WSEvent::OriginalPrompt),
});

Result<std::unique_ptr<ws::Connection>> dial(const std::string& url) {
  auto conn = ws::Connection::dial(url, AuthHeader(url), kHandshakeTimeout);
  if (!conn.ok()) return Error::wrap("websocket dial: %w", conn.error());
  return conn;
}

const char* json_type_name(const Json& j) {
  if (j.is_array()) return "array";
  if (j.is_string()) return "string";
  if (j.is_boolean()) return "bool";
  return "number";
}

// One message as a JSON object, as a decoder reading the message would give it.
Result<Json> decode_object(const std::string& data) {
  auto value = go::json::DecodeFirst(data);
  if (!value.ok()) {
    if (value.error().message() == "EOF") return Error("unexpected EOF");
    return value.error();
  }
  if (value->is_null()) return Json::object();
  if (!value->is_object()) {
    return Error(std::string("json: cannot unmarshal ") + json_type_name(*value) +
                 " into Go value of type map[string]interface {}");
  }
  return std::move(value).value();
}

Status follow(const std::string& url, const std::vector<std::string>& stop_types, const EventCallback& callback) {
  auto conn = dial(url);
  if (!conn.ok()) return conn.error();
  // The connection is dropped on every way out by its destructor.
  for (;;) {
    auto message = (*conn)->read();
    if (!message.ok()) {
      const auto* close = message.error().find<ws::CloseFailure>();
      if (close != nullptr && close->close_frame &&
          (close->code == ws::kCloseNormal || close->code == ws::kCloseNoStatus)) {
        return {};
      }
      return message.error();
    }
    auto event = decode_object(message->data);
    if (!event.ok()) return event.error();
    if (Status s = callback(*event); !s.ok()) return s;
    auto type = event->find("type");
    if (type != event->end() && type->is_string() &&
        std::find(stop_types.begin(), stop_types.end(), type->get<std::string>()) != stop_types.end()) {
      return {};
    }
  }
}

}  // namespace

Status StreamRun(std::string_view ws_base, std::string_view run_id, const EventCallback& callback) {
  return follow(std::string(ws_base) + "/assistant/ws/" + PathEscape(run_id), {"run_finished"}, callback);
}

Status StreamPath(std::string_view ws_base, std::string_view path, const std::vector<std::string>& stop_types,
                  const EventCallback& callback) {
  return follow(std::string(ws_base) + std::string(path), stop_types, callback);
}

std::optional<ActivityEvent> activityEventOf(std::string_view message) {
  auto value = go::json::DecodeFirst(message);
  if (!value.ok()) return std::nullopt;
  WSEvent w;
  if (!kWSEvent.Decode(*value, w).ok()) return std::nullopt;
  ActivityEvent e;
  e.AgentID = w.AgentID;
  e.AgentName = w.AgentName;
  e.Type = w.Type;
  e.Partial = w.Partial;
  e.Questions = w.Questions;
  e.CandidateFiles = w.CandidateFiles;
  e.Hints = w.Hints;
  e.Reason = w.Reason;
  e.OriginalPrompt = w.OriginalPrompt;
  e.Message = !w.Result.empty() ? w.Result : w.Message;
  if (w.Type == "agent_tool" && !w.Query.empty()) {
    std::string tool = w.Tool == "web_search" ? "Searching" : w.Tool;
    e.Message = tool + ": " + w.Query;
  }
  return e;
}

WSClient::WSClient(std::unique_ptr<ws::Connection> conn) : conn_(std::move(conn)) {}

WSClient::~WSClient() {
  Close();
  if (reader_.joinable()) reader_.join();
}

void WSClient::read_loop() {
  for (;;) {
    auto message = conn_->read();
    if (!message.ok()) break;
    if (auto event = activityEventOf(message->data)) {
      events_.try_push(std::move(*event));  // dropped when all slots are taken
    }
  }
  done_.count_down();
}

bool WSClient::Done() const { return done_.wait_for(std::chrono::milliseconds(0)); }

bool WSClient::WaitDone(std::chrono::milliseconds timeout) const { return done_.wait_for(timeout); }

std::optional<ActivityEvent> WSClient::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (auto e = events_.pop_until(slice)) return e;
    if (Done()) return events_.try_pop();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

Status WSClient::SendTask(std::string_view task) {
  Json msg = Json::object();
  msg["task"] = std::string(task);
  msg["type"] = "run_task";
  return SendJSON(msg);
}

Status WSClient::SendDirectTask(std::string_view task) {
  Json msg = Json::object();
  msg["direct"] = true;
  msg["task"] = std::string(task);
  msg["type"] = "run_task";
  return SendJSON(msg);
}

Status WSClient::SendJSON(const Json& object) {
  std::string text = go::json::Marshal(object);
  std::lock_guard lock(mu_);
  return conn_->write_text(text);
}

void WSClient::Close() {
  std::lock_guard lock(mu_);
  conn_->drop();
}

Result<std::unique_ptr<WSClient>> Connect(std::string_view ws_base, std::int64_t project_id) {
  auto conn = dial(std::string(ws_base) + "/ws/" + std::to_string(project_id));
  if (!conn.ok()) return conn.error();
  std::unique_ptr<WSClient> client(new WSClient(std::move(conn).value()));
  WSClient* raw = client.get();
  client->reader_ = std::thread([raw] { raw->read_loop(); });
  return client;
}

}  // namespace qov::api
