/*
 * Finds run-log folders whose names start with an eight-digit date older than the keep window and,
 * when asked, deletes them. apply_windows scans, sorts and removes under a given root at a given
 * time. run finds the run log's root by name through the registry, reads the module clock, and
 * passes both to apply_windows. module exposes run with apply defaulting to false, so a plain call
 * only reports what would be removed.
 */
#include "core/retention/retention.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "lib/py/errors.h"
#include "lib/py/time.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::retention {

namespace {

namespace fs = std::filesystem;

// True when the first eight characters are all digits; names shorter than eight characters are
// rejected before any character is read.
bool dated(const std::string& name) {
  return name.size() >= 8 && std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

qov::Json apply_windows(const std::string& root, double now, bool apply) {
  // The cutoff is the day RUN_DAYS back, 180 × 86400 = 15,552,000 seconds before now, written as
  // eight digits so it compares directly with folder-name prefixes.
  const std::string cutoff = py::fromtimestamp(now - RUN_DAYS * 86400.0).strftime("%Y%m%d");
  std::vector<std::string> old;
  std::error_code ec;
  // An error opening root or advancing the iterator ends the loop with whatever was collected; an
  // unreadable root gives an empty list.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    // A link is never followed: only real folders of the run log count.
    if (!dated(name) || it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
    // Both sides are eight digits, so string order matches calendar order; a folder dated exactly
    // on the cutoff day is kept.
    if (name.substr(0, 8) < cutoff) old.push_back(name);
  }
  // Sorting makes the reported names, and the removal order, run oldest first.
  std::sort(old.begin(), old.end());
  int64_t removed = 0;
  if (apply) {
    for (const std::string& name : old) {
      std::error_code rm_ec;
      fs::remove_all(fs::path(root) / name, rm_ec);
      // Only folders removed without error are counted, so removed can be lower than the size of
      // old.
      if (!rm_ec) ++removed;
    }
  }
  const std::string window = " older than " + std::to_string(RUN_DAYS) + " days";
  std::string summary = apply ? "Removed " + std::to_string(removed) + " run folders" + window
                              : std::to_string(old.size()) + " run folders" + window + " would be removed";
  return qov::Json{{"summary", summary}, {"old", old}, {"removed", removed}};
}

qov::Json run(const sdk::ModuleContext& ctx, bool apply) {
  const qov::Json root = sdk::import_function("core.assistant.run_log", "runs_root")(sdk::Args{});
  if (!root.is_string()) throw py::TypeError("runs_root gave a " + sdk::py_type_name(root) + ", not a path");
  const double now = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
  return apply_windows(root.get<std::string>(), now, apply);
}

sdk::Module module() {
  return {"core.retention", {sdk::def("run", &run, sdk::arg("apply") = false)}, nullptr, nullptr};
}

}  // namespace core::retention
