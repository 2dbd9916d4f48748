// The quality pass run over a project folder once all agents of a build have finished: branding assets,
// localisation, layout fixes, a security audit, analytics, accessibility, store metadata, push, an optional sign-in,
// a CI workflow and legal pages, in that order. Every step is a call into the project tool chain (core.tools.auto_*),
// looked up when the step starts; one step's failure never stops the next. A trivial brief runs lean: the steps
// that add services and scaffolding are left out.
#pragma once

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/json_fwd.h"
#include "sdk/registry.h"

namespace sdk {
struct Module;
}

namespace core::quality_pass {

using qov::Json;

// A progress report (step, detail), as the caller wants it.
using Notify = std::function<void(const std::string& step, const std::string& detail)>;
// Finds a tool of the chain by module and function; raises as sdk::import_function does when it is missing.
using ToolLookup = std::function<sdk::Function(const std::string& module, const std::string& function)>;
// The tools as the server has them loaded.
ToolLookup registry_tools();

// Raised out of the run when the caller's stop token was requested: no step's guard takes it for a failure.
class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

// The words of a brief that ask for sign-in, matched as substrings of the lower-cased brief.
inline constexpr std::array<std::string_view, 8> AUTH_WORDS = {"sign in", "sign-in", "signin", "login",
                                                               "log in", "auth",    "account", "sso"};

// The run: the results record {step key: the step's record, or {"error": message}} in step order (`lean_mode`
// first when the run is lean), or {"skipped": true, "reason": "workspace not found"} when nothing is at `workspace`.
// A failing `notify_callback` is swallowed; every report is logged either way.
Json run_quality_pass_pipeline(const std::filesystem::path& workspace, const std::string& project_name,
                               const Notify& notify_callback = nullptr, const std::string& brief = "",
                               const ToolLookup& tools = registry_tools(), std::stop_token stop = {});

sdk::Module module();

}  // namespace core::quality_pass
