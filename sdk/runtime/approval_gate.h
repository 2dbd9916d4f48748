// Approval checkpoints: a run asks, a person approves or rejects, and the run waits for the answer. Typed gates
// ("design_review", "code_review", "deploy_approval", ...) are switched on per project, or for every project;
// a gate that was never switched on is off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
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
  std::string status = "pending";  // "pending", "approved", "rejected", "cancelled"
  std::string decided_by;
  std::string note;
  std::string created_at;
  std::string decided_at;
};

void to_json(Json& j, const GateRequest& g);

// What a typed gate's request came to.
struct ApprovalDecision {
  int64_t request_id = 0;
  int64_t project_id = 0;
  std::string gate_type;
  bool approved = false;
  std::string decided_by;
  std::string note;
};

void to_json(Json& j, const ApprovalDecision& d);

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

  // ---- Typed gates ----
  // Switches a gate type on or off for one project, or for every project when `project_id` is nullopt (a
  // project's own setting wins).
  void set_enabled(std::optional<int64_t> project_id, const std::string& gate_type, bool enabled);
  bool is_enabled(int64_t project_id, const std::string& gate_type) const;
  // Opens a request titled with the gate type (details {"gate_type", "context"}) and blocks until a person
  // approves or rejects it. When `stop` is requested first the request is closed as "cancelled" (publishing
  // "gate.resolved") and nullopt is returned.
  std::optional<ApprovalDecision> request_gate(int64_t project_id, const std::string& gate_type, Json context,
                                               std::stop_token stop = {});
  // Closes a pending request without a decision. False when the id is unknown or already decided.
  bool cancel(int64_t id, const std::string& note = "");

 private:
  bool decide(int64_t id, const std::string& status, const std::string& by, const std::string& note);

  EventBus* bus_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<std::pair<int64_t, std::string>, bool> enabled_;  // per project
  std::map<std::string, bool> enabled_everywhere_;
  std::map<int64_t, GateRequest> items_;
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
