// core.assistant.run_mode — the project checkpoint that an operation takes before it changes a project folder:
// a restorable snapshot through core.checkpoint, answered with the id that restores it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "sdk/module_context.h"

namespace core::assistant::run_mode {

using qov::Json;

// Snapshots `folder` (core.checkpoint.create_checkpoint, under no project) with `note`; answers {"sha": the id
// that core.checkpoint.restore_checkpoint takes, "ref_type", "ref_value", "note"}. RuntimeError when no checkpoint
// could be taken.
Json checkpoint(const sdk::ModuleContext& ctx, const std::filesystem::path& folder, const Json& note = nullptr);

sdk::Module module();

}  // namespace core::assistant::run_mode
