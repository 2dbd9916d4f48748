// What the conductor's files share among themselves.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/orchestrator/conductor/conductor.h"
#include "lib/log.h"

namespace core::orchestrator::conductor {

// "qov.orchestrator".
const qov::log::Logger& logger();

// ROLE_PRIORITY in table order (phase by phase).
const std::vector<std::pair<std::string, int64_t>>& role_priority_rows();
// The roles with instruction texts but no place in ROLE_PRIORITY, and the phase of their work.
const std::vector<std::pair<std::string, int64_t>>& work_phase_rows();
extern const std::map<std::string, int64_t> _WORK_PHASES;

// FALLBACK_ORDER as it comes from a value of QOV_FALLBACK_ORDER.
std::vector<std::string> fallback_order_from(const std::string& value);

void from_json(const Json& j, ReinvokeRequest& r);
void from_json(const Json& j, DelegateRequest& r);
void from_json(const Json& j, ReplyRecord& r);
inline const char* arg_type_name(const ReinvokeRequest*) { return "ReinvokeRequest"; }
inline const char* arg_type_name(const DelegateRequest*) { return "DelegateRequest"; }
inline const char* arg_type_name(const ReplyRecord*) { return "ReplyRecord"; }

// One marker found in a response and matched to the team.
struct MarkerHit {
  const Agent* agent;
  std::string name;
  std::string payload;
};

// The shared marker extraction: every match of `pattern` in `response`, name and payload trimmed, its target
// looked up by lower-cased name (first in list order). Unmatched targets are logged with `warning` (one %s, the
// name) and skipped.
std::vector<MarkerHit> find_markers(const char* pattern, const std::string& response, const std::vector<Agent>& team,
                                    const char* warning);

// "Agent timed out after 10 minutes" and the time limit of one guarded agent.
inline constexpr const char* kTimedOut = "Agent timed out after 10 minutes";
inline constexpr std::chrono::milliseconds kAgentTimeLimit{600'000};
inline constexpr std::chrono::milliseconds kSingleProviderPause{3'000};
inline constexpr std::chrono::milliseconds kGroupPause{2'000};

// The error's text as str(e) shows it.
std::string error_text(const std::exception& e);

}  // namespace core::orchestrator::conductor
