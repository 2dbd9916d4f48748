// Approval checkpoints: a run asks, a person approves or rejects, and the run waits for the answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/runtime/common.h"
#include "sdk/runtime/event_bus.h"

namespace sdk::runtime {

struct GateRequest {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string title;
  Json details;
  std::string requested_by;
  std::string status = "pending";  // "pending", "approved", "rejected"
  std::string decided_by;
  std::string note;
  std::string created_at;
  std::string decided_at;
};

void to_json(Json& j, const GateRequest& g);

class ApprovalGate {
 public:
  explicit ApprovalGate(EventBus* bus);

  // Opens a pending request and publishes "gate.requested".
  GateRequest request(int64_t project_id, const std::string& title, Json details = Json::object(),
                      const std::string& requested_by = "");
  // Decides a pending request and publishes "gate.resolved". False when the id is unknown or already decided.
  bool approve(int64_t id, const std::string& by = "", const std::string& note = "");
  bool reject(int64_t id, const std::string& by = "", const std::string& note = "");

  std::optional<GateRequest> get(int64_t id) const;
  // Pending requests, oldest first; one project's when set.
  std::vector<GateRequest> pending(std::optional<int64_t> project_id = std::nullopt) const;

  // Blocks until the request is decided or `timeout` passes; the request as it then is (nullopt for an unknown id).
  std::optional<GateRequest> wait(int64_t id, std::chrono::milliseconds timeout);

 private:
  bool decide(int64_t id, const std::string& status, const std::string& by, const std::string& note);

  EventBus* bus_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<int64_t, GateRequest> items_;
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
