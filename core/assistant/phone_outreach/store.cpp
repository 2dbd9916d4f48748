// The sales store: four JSON documents under <runtime home>/data/sales/, the lock, the settings and the keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace fs = std::filesystem;

namespace {

// The only four document names the store will read or write.
constexpr std::array<const char*, 4> kStoreFiles = {"agents.json", "leads.json", "calls.json", "settings.json"};

// Returns its argument unchanged only when it is one of the four names. Any other name, such as
// "../x.json", raises ValueError before any path is built under the store folder.
const std::string& store_name(const std::string& name) {
  for (const char* f : kStoreFiles) {
    if (name == f) return name;
  }
  throw py::ValueError("not a file of the sales store: " + py::repr_str(name));
}

// The document's JSON, or nothing when the file is absent, unreadable, not UTF-8 or not JSON.
std::optional<Json> parsed(const fs::path& file) {
  // A missing or unreadable file, or text that is not valid UTF-8, gives nothing. The caller then
  // uses its default.
  auto text = qov::fs::read_file(file);
  if (!text || !py::is_valid_utf8(*text)) return std::nullopt;
  // Both a parse error and nesting too deep to read are treated as an unreadable document.
  try {
    return py::json::loads(*text);
  } catch (const py::ValueError&) {
    return std::nullopt;
  } catch (const py::RecursionError&) {
    return std::nullopt;
  }
}

// Whether the document at `file` would read back: a plain JSON check first (no values built, so a large store file
// costs one scan), the full reading only for what that check refuses (texts only Python's reader takes, as NaN).
bool still_reads(const fs::path& file) {
  auto text = qov::fs::read_file(file);
  if (!text || !py::is_valid_utf8(*text)) return false;
  // Text that starts with a byte-order mark skips the quick check, because only the full reading
  // decides whether it parses.
  if (!text->starts_with("\xEF\xBB\xBF") && Json::accept(*text)) return true;  // a BOM: only the full reading decides
  return parsed(file).has_value();
}

[[noreturn]] void os_failure(const char* op, const fs::path& path, int err) {
  throw py::OSError(qov::fs::os_error(op, path, err).message());
}

// Writes `text` to `path` (created or truncated, 0600, never through a link) and flushes it to the disk.
void write_flushed(const fs::path& path, const std::string& text) {
  // O_NOFOLLOW refuses a symlink in the final path component. The 0600 mode applies only when the
  // file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) os_failure("open", path, errno);
  auto fail = [&](const char* op) {
    const int err = errno;
    ::close(fd);
    os_failure(op, path, err);
  };
  // Forces 0600 on a file that already existed with a wider mode.
  if (::fchmod(fd, 0600) != 0) fail("chmod");
  size_t done = 0;
  // `write` may store fewer bytes than asked. The loop continues from `done` and retries a write
  // interrupted by a signal.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before `_write` renames the file over the target, so the renamed file does
  // not appear empty after a crash.
  if (::fsync(fd) != 0) fail("fsync");
  // A failed close is reported without a second close of the same descriptor.
  if (::close(fd) != 0) os_failure("close", path, errno);
}

// The whole-number reading of a cap value, clamped to 0..top; nothing when it cannot be read as one.
std::optional<int64_t> cap_value(const Json& v, int64_t top) {
  // Clamps a value to 0..top. For example, -3 gives 0, and with top 50 the value 80 gives 50.
  auto clamp = [top](long double x) -> int64_t {
    if (x < 0) return 0;
    if (x > static_cast<long double>(top)) return top;
    return static_cast<int64_t>(x);
  };
  // true gives 1 (or `top` if top is below 1), and false gives 0.
  if (v.is_boolean()) return v.get<bool>() ? std::min<int64_t>(1, top) : 0;
  if (v.is_number_integer()) return clamp(static_cast<long double>(v.get<int64_t>()));
  if (v.is_number_unsigned()) return top;
  // A float is truncated toward zero: 7.9 gives 7 and -0.5 gives 0. NaN and infinity give nothing.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return clamp(std::trunc(static_cast<long double>(d)));
  }
  if (!v.is_string()) return std::nullopt;
  // A string is trimmed, then read as an optional sign followed only by digits. " 12 " gives 12
  // and "+3" gives 3. "12.0", "1e2", "" and "-" all give nothing.
  const std::string s = py::strip(v.get<std::string>());
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long double x = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // The running value is capped at 1e30, so a very long digit string cannot overflow before it
    // is clamped.
    x = std::min<long double>(x * 10 + (s[i] - '0'), 1e30L);
  }
  return clamp(negative ? -x : x);
}

// The module clock's UTC time as 20261217-051500.
std::string utc_stamp(const sdk::ModuleContext& ctx) {
  // Uses the module's clock, not the system clock directly, and formats it in UTC.
  const auto t = std::chrono::system_clock::to_time_t(ctx.now());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Null is accepted. Otherwise the rules must be an object whose every value is an object, so an
// empty object passes and {"CA": 1} fails.
void check_rules(const Json& rules) {
  if (rules.is_null()) return;
  bool ok = rules.is_object();
  if (ok) {
    for (const auto& [state, row] : rules.items()) ok = ok && row.is_object();
  }
  if (!ok) throw py::ValueError("rules must map each state code to a record of rule fields");
}

}  // namespace

const qov::log::Logger& logger() { return qov::log::get("qov.sales"); }

fs::path DIR(const sdk::ModuleContext& ctx) { return ctx.runtime_home / "data" / "sales"; }

// The mutex is not recursive, so a second lock from the owning thread would deadlock. This check
// raises instead.
void StoreLock::lock() {
  if (held_here()) throw py::RuntimeError("the sales store lock is already held by this thread");
  mu_.lock();
  owner_.store(std::this_thread::get_id());
}

// The owner is cleared before the mutex is released. If it were cleared after, another thread
// could take the lock and record itself in between, and this line would then erase that new owner.
void StoreLock::unlock() {
  owner_.store(std::thread::id());
  mu_.unlock();
}

// One lock per process, created on first use, shared by every read-modify-write of the store.
StoreLock& _LOCK() {
  static StoreLock lock;
  return lock;
}

// Returns the given default for an absent or unreadable file, without checking the document's
// type. `read_kind` adds that check.
Json _read(const sdk::ModuleContext& ctx, const std::string& name, const Json& default_) {
  auto doc = parsed(DIR(ctx) / store_name(name));
  return doc ? std::move(*doc) : default_;
}

// Steps in order: create the folder at 0700, serialise the data, write and flush a temporary file,
// set aside a target that no longer parses, rename the temporary file over the target, then flush
// the folder.
void _write(const sdk::ModuleContext& ctx, const std::string& name, const Json& data) {
  const fs::path dir = DIR(ctx);
  const fs::path target = dir / store_name(name);
  if (auto made = qov::fs::make_dirs(dir, 0700); !made) throw py::OSError(made.error().message());
  // Also tightens a folder that already existed with a wider mode.
  if (::chmod(dir.c_str(), 0700) != 0) os_failure("chmod", dir, errno);
  py::json::DumpOptions options;
  // Indent of 1, with non-ASCII text kept as is rather than escaped.
  options.indent = 1;
  options.ensure_ascii = false;
  const std::string text = py::json::dumps(data, options);
  fs::path tmp = target;
  // The temporary name replaces the extension, so "agents.json" is staged as "agents.tmp" in the
  // same folder and the rename stays on one filesystem.
  tmp.replace_extension(".tmp");
  write_flushed(tmp, text);
  struct stat st {};
  // Only an existing regular file that no longer reads back is kept aside, for example as
  // "leads.json.bad-20261217-051500". Its unreadable content would otherwise be lost when the new
  // data replaces it. A missing target or a symlink is not kept aside.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !still_reads(target)) {
    const fs::path bad = target.string() + ".bad-" + utc_stamp(ctx);
    if (std::rename(target.c_str(), bad.c_str()) != 0) os_failure("rename", target, errno);
    logger().warning("the sales store's " + name + " did not parse; it was kept as " + bad.filename().string() +
                     " before it was replaced");
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) os_failure("rename", tmp, errno);
  // Flushing the folder makes the rename itself durable. A failure to open or flush the folder is
  // ignored.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Fills in defaults only for keys that are missing. Values that are present are returned exactly
// as stored. `read_kind` raises if the file holds something other than an object.
Json settings(const sdk::ModuleContext& ctx) {
  Json s = internal::read_kind(ctx, "settings.json", false);
  if (!s.contains("cold_enabled")) s["cold_enabled"] = false;
  if (!s.contains("daily_cap")) s["daily_cap"] = 5;
  if (!s.contains("test_numbers")) s["test_numbers"] = Json::array();
  if (!s.contains("rules")) s["rules"] = Json::object();
  if (!s.contains("requested_daily_cap")) s["requested_daily_cap"] = 20;
  return s;
}

// The patch type and its rules are checked before the lock is taken. The read, merge and write
// then happen under the lock, so two saves cannot lose each other's changes. Keys outside the list
// below, such as phone_ids, are ignored.
Json save_settings(const sdk::ModuleContext& ctx, const Json& patch) {
  if (!patch.is_object()) sdk::raise_argument_type("patch", "dict", patch);
  if (auto it = patch.find("rules"); it != patch.end()) check_rules(*it);
  std::lock_guard<StoreLock> hold(_LOCK());
  Json s = settings(ctx);
  for (const char* key : {"cold_enabled", "daily_cap", "test_numbers", "rules", "phone_number_id",
                          "requested_daily_cap"}) {
    if (auto it = patch.find(key); it != patch.end()) s[key] = *it;
  }
  // The daily cap is clamped to 0..50 and falls back to 5 when unreadable. For example, "80" gives
  // 50 and "abc" gives 5. The requested cap uses 0..100 with a fallback of 20.
  s["daily_cap"] = cap_value(s["daily_cap"], 50).value_or(5);
  s["requested_daily_cap"] = cap_value(s["requested_daily_cap"], 100).value_or(20);
  const Json& numbers = s["test_numbers"];
  if (!numbers.is_array()) throw py::ValueError("test_numbers must be a list of phone numbers");
  Json kept = Json::array();
  // Each entry must be text or null. Entries that `e164` gives no form for are dropped, and kept
  // entries are stored in E.164 form.
  for (const Json& n : numbers) {
    if (!n.is_string() && !n.is_null()) throw py::ValueError("test_numbers must be a list of phone numbers");
    if (auto e = e164(n)) kept.push_back(*e);
  }
  s["test_numbers"] = std::move(kept);
  _write(ctx, "settings.json", s);
  return s;
}

// Delegates to the watchers module's `_get` with the environment name and the config key. The
// result must be text or null, and anything else raises TypeError.
Json _key(const sdk::ModuleContext&, const std::string& env, const std::string& cfg) {
  sdk::Args args;
  args.positional = Json::array({env, cfg});
  Json v = sdk::import_function("core.assistant.watchers", "_get")(args);
  if (!v.is_string() && !v.is_null()) throw py::TypeError("the key " + env + " is not a text");
  return v;
}

namespace {

struct KeyRow {
  const char* field;
  const char* env;
  const char* cfg;
  const char* label;
};
constexpr std::array<KeyRow, 4> kKeys = {{
    {"elevenlabs", "ELEVENLABS_API_KEY", "elevenlabs_api_key", "ElevenLabs API key"},
    {"sid", "TWILIO_ACCOUNT_SID", "twilio_account_sid", "Twilio account SID"},
    {"token", "TWILIO_AUTH_TOKEN", "twilio_auth_token", "Twilio auth token"},
    {"number", "TWILIO_PHONE_NUMBER", "twilio_phone_number", "Twilio phone number"},
}};

}  // namespace

// Always returns all four fields, each either text or null.
Json keys(const sdk::ModuleContext& ctx) {
  Json out = Json::object();
  for (const KeyRow& k : kKeys) out[k.field] = _key(ctx, k.env, k.cfg);
  return out;
}

// Lists the label of each key that is null or the empty string. A key holding only spaces does not
// count as missing.
std::vector<std::string> missing(const sdk::ModuleContext& ctx) {
  const Json k = keys(ctx);
  std::vector<std::string> out;
  for (const KeyRow& row : kKeys) {
    const Json& v = k[row.field];
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) out.push_back(row.label);
  }
  return out;
}

namespace internal {

// An unreadable file yields the empty default of the requested kind. A document that parses to the
// wrong kind raises TypeError instead of being replaced.
Json read_kind(const sdk::ModuleContext& ctx, const std::string& name, bool list) {
  Json doc = _read(ctx, name, list ? Json::array() : Json::object());
  if (list ? !doc.is_array() : !doc.is_object()) {
    throw py::TypeError("the sales store's " + name + " holds a " + sdk::py_type_name(doc) + ", not a " +
                        (list ? "list" : "dict"));
  }
  return doc;
}

}  // namespace internal

}  // namespace core::assistant::phone_outreach
