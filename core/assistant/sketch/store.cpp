// The sketch store: one folder per sketch under the runtime home, its record rewritten whole through a temporary
// sibling and a rename, one lock per sketch around every read-modify-write.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/sketch.h"
#include "lib/fs.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch {

namespace fs = std::filesystem;
using qov::Json;

namespace {

// The temporary file sits in the same folder as the record, so the rename in put replaces the
// record within one directory.
const fs::path kRecord = "sketch.json";
const fs::path kTemporary = "sketch.json.tmp";

// The keys that hold what was drawn, and the reading that a change of any of them makes stale.
const char* const kDrawing[] = {"rooms", "tiles", "canvas", "genre", "world"};

// Callers pass errno as it was when the call failed, before close or any other call can change it.
[[noreturn]] void os_failure(const char* op, const fs::path& path, int err) {
  throw py::OSError(std::string(op) + " " + path.string() + ": " + std::strerror(err));
}

// write may accept fewer bytes than asked, so the loop resumes from `done`. On failure it closes
// fd before throwing. On success fd stays open for the caller to close.
void write_whole(int fd, const std::string& text, const fs::path& path) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write cut short by a signal is retried from the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      os_failure("write", path, err);
    }
    done += static_cast<size_t>(n);
  }
}

// Same lookup as sketch.cpp's entry_of: a static null for a non-object record or a missing key.
const Json& entry(const Json& record, const char* key) {
  static const Json none = nullptr;
  if (!record.is_object()) return none;
  auto it = record.find(key);
  return it == record.end() ? none : *it;
}

}  // namespace

fs::path _dir(const sdk::ModuleContext& ctx, const std::string& sid) {
  // The id is checked before any path is built, so "..", "a/b" or an empty id are refused with
  // ValueError.
  if (!py::re::fullmatch("[A-Za-z0-9_-]{1,64}", sid)) {
    throw py::ValueError("not a sketch id: 1 to 64 letters, digits, '_' or '-'");
  }
  return ctx.runtime_home / "data" / "sketches" / sid;
}

Json get(const sdk::ModuleContext& ctx, const std::string& sid) {
  const fs::path file = _dir(ctx, sid) / kRecord;
  // When the read fails, the file's existence is checked afterwards to tell a sketch that was
  // never saved (KeyError) from any other failure (OSError).
  auto text = qov::fs::read_file(file);
  if (!text.ok()) {
    if (!qov::fs::exists(file)) throw py::KeyError("no sketch " + py::repr_str(sid));
    throw py::OSError(text.error().message());
  }
  Json s = py::json::loads(*text);
  // A record that parses but is not an object, such as a list, is refused.
  if (!s.is_object()) throw py::ValueError("the record of sketch " + py::repr_str(sid) + " is not a JSON object");
  return s;
}

// The table lock is held only while finding or creating the sketch's mutex, so waiting on one
// sketch never blocks the lookup of another. Entries are never removed, so the pointer stays valid
// after the table lock is released.
std::unique_lock<std::mutex> hold(const std::string& sid) {
  // Never destroyed: a build thread may still hold a sketch's lock when the process exits.
  static auto* table_mu = new std::mutex;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::mutex* mu = nullptr;
  {
    std::lock_guard lock(*table_mu);
    // On the first use of an id, operator[] inserts an empty pointer, which the next line fills.
    auto& slot = (*locks)[sid];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  return std::unique_lock<std::mutex>(*mu);
}

void put(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s) {
  const fs::path dir = _dir(ctx, sid);
  if (auto made = qov::fs::make_dirs(dir, 0755); !made.ok()) throw py::OSError(made.error().message());
  const std::string text = py::json::dumps(s);
  const fs::path tmp = dir / kTemporary;
  // O_TRUNC clears anything left by an earlier failed write. O_NOFOLLOW makes the open fail when
  // the temporary name is a symbolic link. O_CLOEXEC keeps the descriptor out of spawned
  // processes.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) os_failure("open", tmp, errno);
  write_whole(fd, text, tmp);
  // close is checked because a write error can be reported only when the file is closed.
  if (::close(fd) != 0) os_failure("close", tmp, errno);
  // On POSIX, rename replaces `sketch.json` in one step, so a reader sees the whole old text or
  // the whole new one.
  if (::rename(tmp.c_str(), (dir / kRecord).c_str()) != 0) os_failure("rename", tmp, errno);
}

Json save(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  // The id is validated before hold, so a bad id raises ValueError without adding an entry to the
  // lock table.
  _dir(ctx, sid);
  auto lock = hold(sid);
  Json old = Json::object();
  // A sketch saved for the first time compares against an empty record; any error other than
  // KeyError propagates.
  try {
    old = get(ctx, sid);
  } catch (const py::KeyError&) {
  }
  Json kept = Json::object();
  for (const auto& [key, value] : s.items()) {
    // Any `game` or `understood` the page sends is dropped here and restored from the stored
    // record below.
    if (key != "game" && key != "understood") kept[key] = value;
  }
  Json understood = entry(old, "understood");
  // A key absent on both sides compares null to null and keeps the reading fresh. If old has rooms
  // and the new drawing has none, list differs from null, and the reading turns stale. A reading
  // already stale stays stale.
  if (understood.is_object() && !understood.empty()) {
    for (const char* key : kDrawing) {
      if (entry(old, key) != entry(kept, key)) understood["stale"] = true;
    }
    kept["understood"] = understood;
  }
  // The build's `game` is carried over only when the stored record has one.
  if (old.contains("game")) kept["game"] = old["game"];
  put(ctx, sid, kept);
  // The returned record is exactly the text that was written.
  return kept;
}

Json read(const sdk::ModuleContext& ctx, const std::string& sid) {
  auto lock = hold(sid);
  Json s = get(ctx, sid);
  // The new reading replaces any earlier one whole.
  Json reading = game::read(ctx, s);
  s["understood"] = reading;
  put(ctx, sid, s);
  return reading;
}

Json approve(const sdk::ModuleContext& ctx, const std::string& sid) {
  auto lock = hold(sid);
  Json s = get(ctx, sid);
  // operator[] inserts null when the key is absent. The refusal then throws before put, so the
  // inserted null is never written.
  Json& u = s["understood"];
  if (!u.is_object() || u.empty()) throw Refusal("read the rooms first");
  u["approved"] = true;
  u["approved_at"] = read_at(ctx);
  put(ctx, sid, s);
  // u is returned by value, so the caller gets a copy of the approved reading.
  return u;
}

namespace platformer {

// The table is built once, on first call, and shared by every later call.
const Json& STEP_WORDS() {
  static const Json t = {
      {"read", {{"en", "Reading your drawing"}, {"tr", "Çiziminiz okunuyor"}}},
      {"ground", {{"en", "Laying out the ground"}, {"tr", "Zemin yerleştiriliyor"}}},
      {"parts", {{"en", "Placing the moving parts"}, {"tr", "Hareketli parçalar yerleştiriliyor"}}},
      {"paint", {{"en", "Painting the room"}, {"tr", "Oda boyanıyor"}}},
      {"check", {{"en", "Checking it plays"}, {"tr", "Oynanabilirliği deneniyor"}}}};
  return t;
}

// Placeholders are named, so each language can place the numbers in its own order.
const Json& DETAIL_WORDS() {
  static const Json t = {
      {"read", {{"en", "{marks} marks and {strokes} strokes read"}, {"tr", "{marks} işaret ve {strokes} çizgi okundu"}}},
      {"ground", {{"en", "{n} pieces of ground laid"}, {"tr", "{n} zemin parçası yerleştirildi"}}},
      {"parts",
       {{"en", "{n} parts placed, {moving} of them moving"}, {"tr", "{n} parça yerleştirildi, {moving} tanesi hareketli"}}},
      {"paint_theme", {{"en", "Painted in the {theme} theme"}, {"tr", "{theme} temasıyla boyandı"}}},
      {"paint_art", {{"en", "Pictures and sounds painted"}, {"tr", "Resimler ve sesler hazırlandı"}}},
      {"paint_blocks", {{"en", "Shapes and sounds made"}, {"tr", "Şekiller ve sesler hazırlandı"}}},
      {"check_run", {{"en", "The hero is playing your room"}, {"tr", "Kahraman odanızı oynuyor"}}},
      {"check_win", {{"en", "The hero won in {s} seconds"}, {"tr", "Kahraman {s} saniyede kazandı"}}},
      {"check_fail", {{"en", "The hero could not finish the room"}, {"tr", "Kahraman odayı bitiremedi"}}}};
  return t;
}

}  // namespace platformer

}  // namespace core::assistant::sketch
