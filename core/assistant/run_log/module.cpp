/*
 * Keeps one record per run on disk, in the directory runtime_home/runs/<run_id>. begin creates
 * that directory and writes prompt.md and meta.json, update and annotate merge fields into
 * meta.json, meta reads the record back, and list_runs returns records in descending
 * directory-name order. Every file is written through write_atomic. Each read-modify-write of
 * meta.json is serialized by one process-wide mutex, so concurrent updates do not drop each
 * other's fields. Run ids are checked by _dir before any path is built.
 */
#include "core/assistant/run_log/run_log.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module.h"

namespace core::assistant::run_log {

namespace fs = std::filesystem;

namespace {

// One read-modify-write of a run's meta.json at a time.
std::mutex& meta_mu() {
  // A function-local static, built on first use and shared by every caller in the process.
  static std::mutex mu;
  return mu;
}

std::string dumped(const Json& value) {
  py::json::DumpOptions o;
  // Indents by one space and writes non-ASCII characters as they are, not as escapes.
  o.indent = 1;
  o.ensure_ascii = false;
  return py::json::dumps(value, o);
}

void write(const fs::path& path, const std::string& text) {
  if (auto st = qov::fs::write_atomic(path, text); !st.ok()) throw py::OSError(st.error().message());
}

// The record in `dir`, or null when it cannot be read or is no object.
Json read_meta(const fs::path& dir) {
  auto text = qov::fs::read_file(dir / "meta.json");
  // A missing or unreadable file gives null, just as bad JSON or a non-object does, so callers
  // turn all three into the same KeyError.
  if (!text.ok()) return nullptr;
  try {
    Json j = py::json::loads(*text);
    return j.is_object() ? j : Json(nullptr);
  } catch (const py::ValueError&) {
    return nullptr;
  }
}

}  // namespace

fs::path runs_root(const sdk::ModuleContext& ctx) {
  const fs::path root = ctx.runtime_home / "runs";
  // Creates the root and its parents with mode 0700 on every call, so callers never see the root
  // missing.
  if (auto st = qov::fs::make_dirs(root, 0700); !st.ok()) throw py::OSError(st.error().message());
  return root;
}

fs::path _dir(const sdk::ModuleContext& ctx, const std::string& run_id) {
  // Refusing empty, ".", "..", any slash and any NUL keeps the joined path a direct child of the
  // runs root.
  if (run_id.empty() || run_id == "." || run_id == ".." || run_id.find('/') != std::string::npos ||
      run_id.find('\0') != std::string::npos) {
    throw py::ValueError("bad run id");
  }
  return runs_root(ctx) / run_id;
}

void begin(const sdk::ModuleContext& ctx, const std::string& run_id, const std::string& prompt, const Json& meta) {
  const fs::path dir = _dir(ctx, run_id);
  if (auto st = qov::fs::make_dirs(dir, 0700); !st.ok()) throw py::OSError(st.error().message());
  // A non-object meta is replaced by an empty object, and the run_id key overrides any run_id
  // already in meta.
  Json record = meta.is_object() ? meta : Json::object();
  record["run_id"] = run_id;
  write(dir / "prompt.md", prompt);
  std::lock_guard lock(meta_mu());
  write(dir / "meta.json", dumped(record));
}

void update(const sdk::ModuleContext& ctx, const std::string& run_id, const Json& fields) {
  if (!fields.is_object()) sdk::raise_argument_type("fields", "dict", fields);
  const fs::path dir = _dir(ctx, run_id);
  std::lock_guard lock(meta_mu());
  Json record = read_meta(dir);
  if (record.is_null()) throw py::KeyError("No run log has the id " + run_id + ".");
  // Fields overwrite existing keys: for example, a record {"a":1} updated with {"a":2,"b":3} ends
  // with a=2 and b=3, and its other keys are kept.
  for (const auto& [key, value] : fields.items()) record[key] = value;
  write(dir / "meta.json", dumped(record));
}

void annotate(const sdk::ModuleContext& ctx, const std::string& run_id, const std::string& key, const Json& value) {
  update(ctx, run_id, Json{{key, value}});
}

Json meta(const sdk::ModuleContext& ctx, const std::string& run_id) {
  Json record = read_meta(_dir(ctx, run_id));
  if (record.is_null()) throw py::KeyError("No run log has the id " + run_id + ".");
  return record;
}

Json list_runs(const sdk::ModuleContext& ctx, int64_t limit) {
  // A limit of zero or below is raised to 1, so at least one record is sought.
  if (limit < 1) limit = 1;
  const fs::path root = runs_root(ctx);
  std::vector<std::string> names;
  std::error_code ec;
  // An error opening or stepping through the directory ends the listing quietly, keeping the names
  // gathered so far.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Names sort in reverse byte order, so "b" comes before "a". Runs whose meta cannot be read are
  // skipped and do not count toward the limit.
  std::sort(names.begin(), names.end(), std::greater<>());
  Json out = Json::array();
  for (const auto& name : names) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    Json record = read_meta(root / name);
    if (!record.is_null()) out.push_back(std::move(record));
  }
  return out;
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // list_runs defaults to 20 records, and the module has no routes.
  return {"core.assistant.run_log",
          {def("runs_root", [](const sdk::ModuleContext& ctx) { return Json(runs_root(ctx).string()); }),
           def("_dir", [](const sdk::ModuleContext& ctx, const std::string& run_id) { return Json(_dir(ctx, run_id).string()); },
               arg("run_id")),
           def("begin", &begin, arg("run_id"), arg("prompt"), arg("meta")),
           def("update", &update, arg("run_id"), arg("fields")),
           def("annotate", &annotate, arg("run_id"), arg("key"), arg("value")),
           def("meta", &meta, arg("run_id")),
           def("list_runs", &list_runs, arg("limit") = 20)},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::run_log
