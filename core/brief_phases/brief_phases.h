// A large build brief cut into ordered phases before the agents start: each phase a self-contained sub-brief with
// its own roles and verify gate. The model writes the phases as JSON (partition_brief); a fixed iOS plan exists for
// the rules (_rule_based_partition). Nothing here keeps state, touches files or calls the network; the model call
// is the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/record.h"

namespace sdk {
struct Module;
}

namespace core::brief_phases {

using qov::Json;

// One ordered chunk of work with its own verify gate.
struct BriefPhase {
  std::string title;
  std::string description;
  std::vector<std::string> roles;
  std::string verify_type = "compile";
  std::vector<int64_t> depends_on;
  std::vector<std::string> must_contain;
  std::string model_tier = "standard";

  Json as_dict() const;
};
const sdk::Record<BriefPhase>& record_of(const BriefPhase*);
void to_json(Json& j, const BriefPhase& p);
void from_json(const Json& j, BriefPhase& p);

inline constexpr int64_t PARTITION_MIN_BRIEF_CHARS = 1500;
inline constexpr std::array<std::string_view, 15> _MULTIPHASE_HINTS = {
    "phase 0", "phase 1", "phase 2", "scaffold", "build + ship", "build & ship", "archive", "testflight",
    "tf upload", "redesign", "rewrite from scratch", "from scratch", "migrations", "rls", "pgvector"};

// The opt-in switch: QOV_ENABLE_PARTITIONER, trimmed, is "1", "true", "yes" or "on" (case-sensitive).
bool is_partitioner_enabled();
// Whether the brief is big enough to cut: 1500 characters or more, or two of the hint phrases. `project_type` does
// not change the answer.
bool should_partition_brief(const std::string& brief, const std::optional<std::string>& project_type = std::nullopt);

// The model's call: (system prompt, user message) -> its whole answer; failure is an exception.
using CallLlm = std::function<std::string(const std::string& system, const std::string& user)>;

// Raised out of partition_brief when the caller's stop token ended it: never read as a failed model call.
class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

const std::string& _PARTITION_SYSTEM();
extern const std::string_view _USER_TEMPLATE;

// The phases the model wrote for the brief, their roles fitted to `available_roles`; an empty list when the call
// failed or the answer held no usable phase (the brief then runs in one pass).
std::vector<BriefPhase> partition_brief(const std::string& brief, const std::optional<std::string>& project_type,
                                        const std::vector<std::string>& available_roles, const CallLlm& call_llm_fn,
                                        std::stop_token stop = {});
// A tolerant reader of the model's answer: the JSON between the first "{" and the last "}", its `phases` array.
std::vector<BriefPhase> _parse_phases_json(const std::string& raw);

// The fixed five-phase iOS plan (scaffold, database, core features, views and paywall, polish), or an empty list for
// a project type that is neither iOS nor Xcode.
std::vector<BriefPhase> _rule_based_partition(const std::optional<std::string>& project_type,
                                              const std::vector<std::string>& available_roles);
extern const std::string_view _IOS_SCAFFOLD_DESC;
extern const std::string_view _IOS_DB_DESC;
extern const std::string_view _IOS_CORE_DESC;
extern const std::string_view _IOS_AUX_DESC;
extern const std::string_view _IOS_POLISH_DESC;

sdk::Module module();

}  // namespace core::brief_phases
