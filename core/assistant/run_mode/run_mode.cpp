/*
 * Takes a restorable snapshot of a folder through core.checkpoint under a task id made fresh for
 * every call. It answers the snapshot's id, its reference and the note, and raises when no
 * snapshot comes back.
 */
#include "core/assistant/run_mode/run_mode.h"

#include <atomic>
#include <chrono>

#include "core/checkpoint/checkpoint.h"
#include "lib/py/errors.h"
#include "sdk/registry.h"

namespace core::assistant::run_mode {

namespace {

// Checkpoints of one task id are reused while active: every call gets its own.
std::string task_id() {
  // A process-wide counter shared by every call, so two calls in the same millisecond still
  // differ, as in run-mode-<ms>-1 and run-mode-<ms>-2.
  static std::atomic<int64_t> n{0};
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return "run-mode-" + std::to_string(ms.count()) + "-" + std::to_string(++n);
}

}  // namespace

Json checkpoint(const sdk::ModuleContext& ctx, const std::filesystem::path& folder, const Json& note) {
  // The note is checked as null or text before any snapshot is attempted.
  if (!note.is_null() && !note.is_string()) sdk::raise_argument_type("note", "str", note);
  const auto r = core::checkpoint::create_checkpoint(ctx, 0, task_id(), folder.string(), note);
  // A result that is not ok, or is ok but has no id, counts as a failure, and the error text falls
  // back to "unknown reason".
  if (!r.ok || !r.checkpoint_id) {
    throw py::RuntimeError("no checkpoint of " + folder.string() + ": " + r.error.value_or("unknown reason"));
  }
  return Json{{"sha", *r.checkpoint_id},
              {"ref_type", r.ref_type ? Json(*r.ref_type) : Json(nullptr)},
              {"ref_value", r.ref_value ? Json(*r.ref_value) : Json(nullptr)},
              {"note", note}};
}

}  // namespace core::assistant::run_mode
