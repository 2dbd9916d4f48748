// Event streams of the local server over WebSocket.
//
// StreamRun / StreamPath follow one stream of JSON events on the caller's thread until an event of a stop type,
// a normal close (1000, or a close frame without a code), an error, or the callback's own error. Connect opens the
// project activity feed: a reader thread turns each message into an ActivityEvent and offers it to `Events`
// (64 slots; an event that does not fit is dropped, so a slow reader never stalls the connection, but an event that
// ends or holds up a task is never lost), and the caller sends tasks over the same connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <condition_variable>
#include <deque>

#include "lib/clock.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "lib/queue.h"

namespace qov::ws {
class Connection;
}

namespace qov::api {

// Receives each event (a fresh JSON object per message); an error ends the stream with that error.
using EventCallback = std::function<Status(const Json& event)>;

// Follows <ws base>/assistant/ws/<run id> until "run_finished".
Status StreamRun(std::string_view ws_base, std::string_view run_id, const EventCallback& callback);
// Follows <ws base> + path until an event whose `type` is one of `stop_types`.
Status StreamPath(std::string_view ws_base, std::string_view path, const std::vector<std::string>& stop_types,
                  const EventCallback& callback);

// One message of the activity feed as it comes over the wire.
struct WSEvent {
  std::string Type;
  std::optional<std::int64_t> AgentID;
  std::string AgentName;
  std::string Message;
  std::string Result;
  bool Partial = false;
  std::string Tool;
  std::string Query;
  std::vector<std::string> Questions;
  std::vector<std::string> CandidateFiles;
  std::vector<std::string> Hints;
  std::string Reason;
  std::string OriginalPrompt;
};

// What readers of the activity feed get.
struct ActivityEvent {
  std::optional<std::int64_t> AgentID;
  std::string AgentName;
  std::string Type;
  std::string Message;
  bool Partial = false;
  std::vector<std::string> Questions;
  std::vector<std::string> CandidateFiles;
  std::vector<std::string> Hints;
  std::string Reason;
  std::string OriginalPrompt;
};

// A feed message as an event: the result wins over the message, and a tool event with a query reads
// "<tool>: <query>" ("Searching: <query>" for web searches). Nothing when the message does not decode.
std::optional<ActivityEvent> activityEventOf(std::string_view message);

inline constexpr size_t kActivitySlots = 64;

// Whether an event ends or holds up a task (task_complete, clarification_needed, design_approval_pending, error):
// such an event is never dropped from a full queue.
bool vitalEvent(const ActivityEvent& e);

// The feed's event queue: `capacity` slots, never closed. When it is full an ordinary event is dropped, while a
// vital one takes the place of the oldest ordinary event (or, when every slot holds a vital event, one slot more).
class FeedEvents {
 public:
  explicit FeedEvents(size_t capacity) : capacity_(capacity) {}
  FeedEvents(const FeedEvents&) = delete;
  FeedEvents& operator=(const FeedEvents&) = delete;

  // Adds the event; false when it was dropped.
  bool offer(ActivityEvent e);
  std::optional<ActivityEvent> try_pop();
  size_t size() const;
  size_t capacity() const { return capacity_; }
  // Ordinary events refused or pushed out so far.
  size_t dropped() const;
  bool closed() const { return false; }

 private:
  friend class WSClient;
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ActivityEvent> items_;
  size_t dropped_ = 0;
  bool ended_ = false;   // the read loop has ended
  uint64_t pokes_ = 0;   // Poke() calls, so that a wait reads its clock again
};

class WSClient {
 public:
  enum class Wake { Event, Ended, Deadline };
  ~WSClient();
  WSClient(const WSClient&) = delete;
  WSClient& operator=(const WSClient&) = delete;

  // Events for the caller; never closed (see Done).
  FeedEvents& Events() { return events_; }
  // True once the read loop has ended: no more events come.
  bool Done() const;
  bool WaitDone(std::chrono::milliseconds timeout) const;
  // The next event, waiting up to `timeout`; nothing on time-out, or when the loop has ended and no event is left.
  std::optional<ActivityEvent> Next(std::chrono::milliseconds timeout);
  // One wait for the first of: an event (moved into `event`), the end of the read loop with no event left, or
  // `deadline` on `clock`. The wait sleeps until something happens or the deadline's time is due on the steady
  // clock; Poke() wakes it to read `clock` again (a test's clock that was moved on).
  Wake Wait(const Clock& clock, Clock::time_point deadline, ActivityEvent& event);
  void Poke();

  // {"task": task, "type": "run_task"}
  Status SendTask(std::string_view task);
  // {"direct": true, "task": task, "type": "run_task"}
  Status SendDirectTask(std::string_view task);
  // The object as compact JSON with its members in key order.
  Status SendJSON(const Json& object);
  // Ends the network connection without a closing handshake; the read loop then ends.
  void Close();

 private:
  friend Result<std::unique_ptr<WSClient>> Connect(std::string_view ws_base, std::int64_t project_id);
  explicit WSClient(std::unique_ptr<ws::Connection> conn);
  void read_loop();

  std::unique_ptr<ws::Connection> conn_;
  std::mutex mu_;  // every write and the close
  FeedEvents events_{kActivitySlots};
  Latch done_{1};
  std::thread reader_;
};

// Opens <ws base>/ws/<project id> with the authentication headers and starts the read loop.
Result<std::unique_ptr<WSClient>> Connect(std::string_view ws_base, std::int64_t project_id);

}  // namespace qov::api
