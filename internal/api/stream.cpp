/*
 * Connects to the local server's WebSocket streams in two ways. follow() reads one stream on the
 * caller's thread: it decodes each message into a JSON object, hands it to the callback, and stops
 * on a stop type, a normal close or any error. Connect() builds a WSClient that owns the
 * connection and a reader thread. The thread turns messages into ActivityEvents and offers them to
 * FeedEvents, while Next/Wait take events from the queue under its mutex. Writes and Close share a
 * separate mutex, and the destructor closes the connection before it joins the thread.
 */
#include "internal/api/stream.h"

#include <algorithm>

#include "internal/api/client.h"
#include "lib/go/json.h"
#include "lib/ws.h"

namespace qov::api {
namespace {

// Upper bound on the WebSocket opening handshake, passed to every dial.
constexpr std::chrono::seconds kHandshakeTimeout{30};

// Maps the activity feed's wire keys to WSEvent members; activityEventOf decodes feed messages
// through it.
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
  // The headers come from AuthHeader for this URL, and a failed dial keeps its cause under the
  // "websocket dial: " prefix.
  auto conn = ws::Connection::dial(url, AuthHeader(url), kHandshakeTimeout);
  if (!conn.ok()) return Error::wrap("websocket dial: %w", conn.error());
  return conn;
}

// Only reached for values that are neither null nor objects, so the final "number" covers what is
// left.
const char* json_type_name(const Json& j) {
  if (j.is_array()) return "array";
  if (j.is_string()) return "string";
  if (j.is_boolean()) return "bool";
  return "number";
}

// One message as a JSON object, as a decoder reading the message would give it.
Result<Json> decode_object(const std::string& data) {
  // Only the first JSON value of the message is decoded, and a decoder error whose text is just
  // "EOF" is reported as "unexpected EOF".
  auto value = go::json::DecodeFirst(data);
  if (!value.ok()) {
    if (value.error().message() == "EOF") return Error("unexpected EOF");
    return value.error();
  }
  // A message of "null" becomes {}, so the callback always receives an object.
  if (value->is_null()) return Json::object();
  // A message of "[1]", for example, fails with "json: cannot unmarshal array into …" and ends the
  // stream.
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
    // Blocks until the next message arrives or the connection fails.
    auto message = (*conn)->read();
    if (!message.ok()) {
      // Only a received close frame with code Normal or NoStatus counts as a clean end; any other
      // failure, including a close without a frame, is returned.
      const auto* close = message.error().find<ws::CloseFailure>();
      if (close != nullptr && close->close_frame &&
          (close->code == ws::kCloseNormal || close->code == ws::kCloseNoStatus)) {
        return {};
      }
      return message.error();
    }
    // A message that does not decode ends the whole stream with that error; later messages are
    // never read.
    auto event = decode_object(message->data);
    if (!event.ok()) return event.error();
    // The callback runs before the stop check, so the event that stops the stream is still
    // delivered.
    if (Status s = callback(*event); !s.ok()) return s;
    // Only a string `type` can stop the stream; events without one, or with a type of another
    // kind, are passed on and reading goes on.
    auto type = event->find("type");
    if (type != event->end() && type->is_string() &&
        std::find(stop_types.begin(), stop_types.end(), type->get<std::string>()) != stop_types.end()) {
      return {};
    }
  }
}

}  // namespace

Status StreamRun(std::string_view ws_base, std::string_view run_id, const EventCallback& callback) {
  // The run id is path-escaped, and the stream ends after the "run_finished" event.
  return follow(std::string(ws_base) + "/assistant/ws/" + PathEscape(run_id), {"run_finished"}, callback);
}

Status StreamPath(std::string_view ws_base, std::string_view path, const std::vector<std::string>& stop_types,
                  const EventCallback& callback) {
  // `path` is appended verbatim with no escaping, so the caller supplies its leading slash.
  return follow(std::string(ws_base) + std::string(path), stop_types, callback);
}

std::optional<ActivityEvent> activityEventOf(std::string_view message) {
  // Any decode failure yields nothing, and read_loop then skips the message silently.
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
  // A non-empty result wins: {"message":"a","result":"b"} gives "b".
  e.Message = !w.Result.empty() ? w.Result : w.Message;
  // For example, tool "web_search" with query "x" reads "Searching: x", and tool "grep" reads
  // "grep: x"; an empty query keeps the text chosen above.
  if (w.Type == "agent_tool" && !w.Query.empty()) {
    std::string tool = w.Tool == "web_search" ? "Searching" : w.Tool;
    e.Message = tool + ": " + w.Query;
  }
  return e;
}

bool vitalEvent(const ActivityEvent& e) {
  return e.Type == "task_complete" || e.Type == "clarification_needed" || e.Type == "design_approval_pending" ||
         e.Type == "error";
}

bool FeedEvents::offer(ActivityEvent e) {
  {
    std::lock_guard lock(mu_);
    // Checked under the lock: a full queue refuses an ordinary event and counts it as dropped.
    if (items_.size() >= capacity_) {
      if (!vitalEvent(e)) {
        ++dropped_;
        return false;
      }
      // The search runs from the front, so the oldest ordinary event is pushed out. If all 64
      // slots hold vital events, none is removed and the queue grows to 65 without counting a
      // drop.
      auto ordinary = std::find_if(items_.begin(), items_.end(), [](const ActivityEvent& x) { return !vitalEvent(x); });
      if (ordinary != items_.end()) {
        items_.erase(ordinary);
        ++dropped_;
      }
    }
    items_.push_back(std::move(e));
  }
  // The notify happens after the lock is released, so woken waiters do not contend for the mutex.
  cv_.notify_all();
  return true;
}

// Never blocks; an empty queue gives nothing.
std::optional<ActivityEvent> FeedEvents::try_pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  std::optional<ActivityEvent> e(std::move(items_.front()));
  items_.pop_front();
  return e;
}

size_t FeedEvents::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

size_t FeedEvents::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

WSClient::WSClient(std::unique_ptr<ws::Connection> conn) : conn_(std::move(conn)) {}

// Close makes the reader's blocking read fail, so the join below can return. The join must come
// before the members are destroyed because the thread uses `this`.
WSClient::~WSClient() {
  Close();
  if (reader_.joinable()) reader_.join();
}

void WSClient::read_loop() {
  for (;;) {
    auto message = conn_->read();
    // Any read error, a normal close included, ends the loop the same way.
    if (!message.ok()) break;
    if (auto event = activityEventOf(message->data)) events_.offer(std::move(*event));
  }
  {
    // ended_ is set under the queue mutex so a waiter's predicate cannot miss it. The latch is
    // counted down last, so Done() turns true only after waiters can see the end.
    std::lock_guard lock(events_.mu_);
    events_.ended_ = true;
  }
  events_.cv_.notify_all();
  done_.count_down();
}

// A zero-length wait on the latch acts as a poll.
bool WSClient::Done() const { return done_.wait_for(std::chrono::milliseconds(0)); }

bool WSClient::WaitDone(std::chrono::milliseconds timeout) const { return done_.wait_for(timeout); }

std::optional<ActivityEvent> WSClient::Next(std::chrono::milliseconds timeout) {
  // Next measures its relative timeout on the steady clock.
  const Clock& clock = steadyClock();
  ActivityEvent e;
  if (Wait(clock, clock.now() + timeout, e) == Wake::Event) return e;
  return std::nullopt;
}

WSClient::Wake WSClient::Wait(const Clock& clock, Clock::time_point deadline, ActivityEvent& event) {
  std::unique_lock lock(events_.mu_);
  for (;;) {
    // Queued events are handed out before the end is reported, so events left behind after the
    // loop ends are still delivered.
    if (!events_.items_.empty()) {
      event = std::move(events_.items_.front());
      events_.items_.pop_front();
      return Wake::Event;
    }
    if (events_.ended_) return Wake::Ended;
    const auto now = clock.now();
    if (now >= deadline) return Wake::Deadline;
    // The poke count is snapshot before sleeping, and a Poke() changes it and wakes the wait so
    // the loop re-reads `clock` and re-checks the deadline.
    const uint64_t pokes = events_.pokes_;
    events_.cv_.wait_for(lock, deadline - now,
                         [&] { return !events_.items_.empty() || events_.ended_ || events_.pokes_ != pokes; });
  }
}

void WSClient::Poke() {
  {
    std::lock_guard lock(events_.mu_);
    // The increment happens under the mutex, so it cannot fall between a waiter's snapshot and its
    // sleep.
    ++events_.pokes_;
  }
  events_.cv_.notify_all();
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
  // Marshalling happens outside the lock; only the write itself is serialised with other writes
  // and Close.
  std::string text = go::json::Marshal(object);
  std::lock_guard lock(mu_);
  return conn_->write_text(text);
}

void WSClient::Close() {
  // Holds the same mutex as writes, so a close never cuts into a half-sent message.
  std::lock_guard lock(mu_);
  conn_->drop();
}

Result<std::unique_ptr<WSClient>> Connect(std::string_view ws_base, std::int64_t project_id) {
  // Project id 7, for example, gives "<ws base>/ws/7".
  auto conn = dial(std::string(ws_base) + "/ws/" + std::to_string(project_id));
  if (!conn.ok()) return conn.error();
  // Built with new because the constructor is private and Connect is its friend.
  std::unique_ptr<WSClient> client(new WSClient(std::move(conn).value()));
  WSClient* raw = client.get();
  // The thread starts only after the connection is in place. The raw pointer stays valid because
  // the destructor joins the thread before the client is freed.
  client->reader_ = std::thread([raw] { raw->read_loop(); });
  return client;
}

}  // namespace qov::api
