/*
 * Keeps the schedules in one JSON object file under a "schedules" list. The path comes from
 * QOV_TIMED_AGENTS or the runtime home's data folder. Every access goes through _locked: it takes
 * a sibling lock file, reads and parses the store, hands a Box to the caller, and writes back only
 * when the caller marks the box dirty, writing a temporary file and renaming it over the store.
 * _read copies the list out without marking the box dirty, and list_schedules adds the computed
 * fields from _public.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::assistant::timed_agents {

namespace fs = std::filesystem;

namespace {

// How long an operation waits for the other holder of the store before it gives up.
constexpr auto kLockWait = std::chrono::seconds(30);

// Swaps the store's extension: "timed_agents.json" gives "timed_agents.lock". That is why STORE
// refuses .lock and .tmp paths, since the lock or temporary file would then be the store itself.
fs::path sibling(const fs::path& store, const char* ext) {
  fs::path p = store;
  p.replace_extension(ext);
  return p;
}


}  // namespace

fs::path STORE(const sdk::ModuleContext& ctx) {
  fs::path store;
  // An unset or empty variable falls back to the runtime home's path.
  const char* env = std::getenv("QOV_TIMED_AGENTS");
  if (env != nullptr && *env != '\0') {
    store = env;
  } else {
    store = ctx.runtime_home / "data" / "timed_agents.json";
  }
  const std::string ext = store.extension().string();
  if (ext == ".lock" || ext == ".tmp") {
    throw py::ValueError("the schedule store cannot be a " + ext + " file: " + store.string());
  }
  return store;
}

void _locked(const sdk::ModuleContext& ctx, const std::function<void(Box&)>& holder) {
  const fs::path store = STORE(ctx);
  fs::path dir = store.parent_path();
  if (dir.empty()) dir = ".";
  // The store's folder is created with mode 0700 when it is missing.
  if (auto made = qov::fs::make_dirs(dir, 0700); !made) throw py::OSError(made.error().message());

  // The lock waits up to kLockWait. A lock still held after that raises TimeoutError; any other
  // failure raises OSError.
  auto lock = qov::fs::FileLock::acquire(sibling(store, ".lock"), kLockWait);
  if (!lock) {
    if (lock.error().is(qov::fs::lock_busy())) {
      throw py::TimeoutError("the schedule store is busy: " + sibling(store, ".lock").string() +
                             " stayed locked for " + std::to_string(kLockWait.count()) + " s");
    }
    throw py::OSError(lock.error().message());
  }

  std::string text;
  bool unreadable = false;
  Json data = Json::object();
  // A missing store, or one whose read fails, starts as an empty object and is not marked
  // unreadable.
  if (qov::fs::exists(store)) {
    auto read = qov::fs::read_file(store);
    if (read) {
      text = *read;
      try {
        data = py::json::loads(text);
      } catch (const py::ValueError&) {
        data = Json::object();
        unreadable = !text.empty();
      } catch (const py::RecursionError&) {
        data = Json::object();
        unreadable = true;
      }
    }
  }
  // Valid JSON that is not an object, such as a top-level list, stops the operation before the
  // caller sees anything.
  if (!data.is_object()) {
    throw py::ValueError("the schedule store " + store.string() + " holds JSON that is not an object");
  }
  if (!data.contains("schedules")) data["schedules"] = Json::array();

  Box box{std::move(data), false};
  holder(box);
  // Without a change nothing is written, so an unreadable store is left as it is.
  if (!box.dirty) return;

  if (unreadable) {
    // Before an unreadable store is overwritten, its text is saved beside it with a local
    // timestamp suffix such as ".bad-20240101-093000".
    const fs::path bad = store.string() + ".bad-" + local_now(ctx).strftime("%Y%m%d-%H%M%S");
    if (auto kept = qov::fs::write_file(bad, text, 0600); !kept) throw py::OSError(kept.error().message());
    internal::logger().warning("the schedule store " + store.string() + " did not parse; its text was kept in " +
                         bad.string() + " before it was rewritten");
  }
  py::json::DumpOptions options;
  options.indent = 1;
  options.ensure_ascii = false;
  const fs::path tmp = sibling(store, ".tmp");
  if (auto wrote = qov::fs::write_file(tmp, py::json::dumps(box.data, options), 0600); !wrote) {
    throw py::OSError(wrote.error().message());
  }
  // The complete text goes to the .tmp file first, and rename then replaces the store, so the
  // store is not left half-written if the write fails.
  if (std::rename(tmp.c_str(), store.c_str()) != 0) {
    throw py::OSError(qov::fs::os_error("rename", tmp, errno).message());
  }
}

// Copies out each schedule under the lock, with no change and so no write. A "schedules" value
// that is not a list, or an entry that is not an object, raises TypeError.
Json _read(const sdk::ModuleContext& ctx) {
  Json out = Json::array();
  _locked(ctx, [&](Box& box) {
    const Json& schedules = box.data["schedules"];
    if (!schedules.is_array()) throw py::TypeError("the stored schedules are not a list");
    for (const Json& s : schedules) {
      if (!s.is_object()) throw py::TypeError("a stored schedule is not an object");
      out.push_back(s);
    }
  });
  return out;
}

// Returns a copy of the schedule with two added fields. when_text describes the stored `when`, or
// an empty object when it is missing, null or empty. next_in_s is the number of seconds from local
// now to next_run, truncated toward zero, so 90.7 s gives 90 and a past run gives a negative
// value; it is null when next_run is absent or empty.
Json _public(const sdk::ModuleContext& ctx, const Json& s) {
  if (!s.is_object()) throw py::TypeError("a schedule must be an object, not " + std::string(s.type_name()));
  const Json next = s.value("next_run", Json(nullptr));
  Json out = s;
  const auto when = s.find("when");
  const bool has_when = when != s.end() && !when->is_null() && !(when->is_object() && when->empty());
  out["when_text"] = describe(has_when ? *when : Json::object());
  if (next.is_string() && !next.get<std::string>().empty()) {
    const double diff = py::fromisoformat(next.get<std::string>()) - local_now(ctx);
    out["next_in_s"] = static_cast<int64_t>(std::trunc(diff));
  } else {
    out["next_in_s"] = nullptr;
  }
  return out;
}

Json list_schedules(const sdk::ModuleContext& ctx) {
  Json out = Json::array();
  for (const Json& s : _read(ctx)) out.push_back(_public(ctx, s));
  return out;
}

}  // namespace core::assistant::timed_agents
