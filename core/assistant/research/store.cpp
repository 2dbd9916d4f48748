// The research store: the folders, the record, its id rule and the report every save renews.
#include <algorithm>
#include <chrono>
#include <vector>

#include "core/assistant/research/research.h"
#include "core/assistant/service/service.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::research {

namespace fs = std::filesystem;

namespace {

bool is_hex_id(const std::string& rid) {
  if (rid.size() != 10) return false;
  return std::all_of(rid.begin(), rid.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Ten random lower-case hexadecimal digits (the random part of a version-4 UUID is longer; its first ten are all
// random, as these are).
std::string new_id() {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : qov::fs::random_bytes(5)) {
    // Each random byte gives two digits, its high four bits and then its low four, so five bytes
    // give exactly the ten digits is_hex_id accepts; the byte 0xA7 gives "a7".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// One-space indent; ensure_ascii off, so non-ASCII text in a topic or finding is written as is
// rather than escaped.
std::string dumped(const Json& value) {
  py::json::DumpOptions o;
  o.indent = 1;
  o.ensure_ascii = false;
  return py::json::dumps(value, o);
}

// Writes `text` through a temporary sibling and a rename: a link planted at `path` is replaced, never followed.
void write_whole(const fs::path& path, const std::string& text) {
  if (auto st = qov::fs::write_atomic(path, text); !st.ok()) throw py::OSError(st.error().message());
}

// A missing key gives one shared null instead of adding the key, so callers can read optional
// fields of a const record.
const Json& field(const Json& object, const char* key) {
  static const Json none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// A finding's value for the report: absent as empty text, else its text form.
std::string shown(const Json& finding, const char* key) {
  // Checked first because operator[] on a const object must not be given a key it lacks.
  if (!finding.is_object() || !finding.contains(key)) return "";
  return text_of(finding[key]);
}

// Only a string is shortened to n; any other value keeps its whole text form.
std::string cut_text(const Json& value, size_t n) { return value.is_string() ? py::cut(value.get<std::string>(), n) : text_of(value); }

}  // namespace

// Any entry of the research folder, file or folder, is listed; an iteration error ends the list
// quietly, and readable_item sorts out what is a record.
std::vector<fs::path> folders(const sdk::ModuleContext& ctx) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(root(ctx), ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// Empty when "running" is absent, null (as create writes it) or not an object, or when its run_id
// is not a string.
std::optional<std::string> marked_run(const Json& item) {
  auto it = item.find("running");
  if (it == item.end() || !it->is_object()) return std::nullopt;
  auto id = it->find("run_id");
  if (id == it->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// One mutex for the whole process, held around each load-change-save of a record so that a
// schedule change and a run marker cannot overwrite each other.
std::mutex& record_lock() {
  static std::mutex mu;
  return mu;
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : py::str(value); }

// The context's clock, not the system clock, so the time follows whatever clock the module context
// supplies; shown to whole seconds.
std::string local_now(const sdk::ModuleContext& ctx) {
  const double t = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
  return py::fromtimestamp(t).isoformat("seconds");
}

// Made on each call; a failure to make it is raised, not ignored.
fs::path root(const sdk::ModuleContext& ctx) {
  const fs::path r = core::assistant::service::workspaces_root(ctx) / "research";
  std::error_code ec;
  fs::create_directories(r, ec);
  if (ec) throw py::OSError("The research folder " + r.string() + " cannot be made: " + ec.message());
  return r;
}

fs::path _path(const sdk::ModuleContext& ctx, const std::string& rid) {
  // Only ten lower-case hex digits pass, so an id with slashes or dots never reaches the path and
  // the folder always sits directly under research.
  if (!is_hex_id(rid)) throw py::ValueError("bad research id");
  return core::assistant::service::workspaces_root(ctx) / "research" / rid;
}

// A read that fails while the file is absent is FileNotFoundError, which run() catches to tell a
// deleted research; any other read failure is OSError. Bad JSON is left to the parser's error, and
// a non-object record gives TypeError.
Json _load(const sdk::ModuleContext& ctx, const std::string& rid) {
  const fs::path file = _path(ctx, rid) / "item.json";
  auto text = qov::fs::read_file(file);
  if (!text.ok()) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw py::FileNotFoundError("No research has the id " + rid + ".");
    throw py::OSError(text.error().message());
  }
  Json item = py::json::loads(*text);
  if (!item.is_object()) throw py::TypeError("the record of research " + rid + " is not an object");
  return item;
}

// Returns null rather than throwing, so one bad folder does not stop the listing.
Json readable_item(const fs::path& folder) {
  auto text = qov::fs::read_file(folder / "item.json");
  if (!text.ok()) return nullptr;
  Json item;
  try {
    item = py::json::loads(*text);
  } catch (const py::Exception&) {
    return nullptr;
  }
  // A record of another shape is passed by like an unreadable one.
  // The record names its own folder.
  if (!item.is_object() || field(item, "id") != Json(folder.filename().string()) || !field(item, "topic").is_string() ||
      !field(item, "created").is_string() || !field(item, "runs").is_array()) {
    return nullptr;
  }
  // A run that is not an object also rejects the record, since list_all reads fields of the last
  // run directly.
  for (const Json& r : item["runs"]) {
    if (!r.is_object()) return nullptr;
  }
  return item;
}

// The record is written before the report, so if the report write fails, item.json already holds
// the new record.
void _save(const sdk::ModuleContext& ctx, const Json& item) {
  if (!item.is_object()) sdk::raise_argument_type("item", "dict", item);
  if (!item.contains("id")) throw py::KeyError("'id'");
  if (!item["id"].is_string()) throw py::ValueError("bad research id");
  const fs::path folder = _path(ctx, item["id"].get<std::string>());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw py::OSError("The research folder " + folder.string() + " cannot be made: " + ec.message());
  write_whole(folder / "item.json", dumped(item));
  _write_report(ctx, item);
}

// Runs are shown newest first. A finding gets "(new)" when its url is in the run's "new" list:
// with new = ["a"] and findings with urls a and b, only the first is marked.
std::string report_text(const Json& item) {
  if (!item.is_object() || !item.contains("topic")) throw py::KeyError("'topic'");
  std::vector<std::string> lines;
  lines.push_back("# Research: " + text_of(item["topic"]));
  lines.emplace_back();
  if (const Json& q = field(item, "question"); sdk::py_truth(q)) {
    lines.push_back("Question: " + text_of(q));
    lines.emplace_back();
  }
  const Json& runs = field(item, "runs");
  if (runs.is_array()) {
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
      const Json& run = *r;
      lines.push_back("## Run of " + text_of(field(run, "at")));
      lines.emplace_back();
      lines.push_back(text_of(field(run, "summary")));
      lines.emplace_back();
      const Json& fresh = field(run, "new");
      const Json& findings = field(run, "findings");
      if (findings.is_array()) {
        for (const Json& f : findings) {
          const Json& url = f.is_object() ? field(f, "url") : Json();
          bool is_new = false;
          if (fresh.is_array()) is_new = std::find(fresh.begin(), fresh.end(), url) != fresh.end();
          lines.push_back("- **" + shown(f, "title") + "**" + (is_new ? " (new)" : "") + " \u00b7 " + shown(f, "source") +
                          " " + shown(f, "date"));
          lines.push_back("  " + shown(f, "snippet") + " " + shown(f, "why"));
          lines.push_back("  " + shown(f, "url"));
        }
      }
      lines.emplace_back();
    }
  }
  return py::join("\n", lines);
}

// Checks the id again on its own, since it may also be called apart from _save.
void _write_report(const sdk::ModuleContext& ctx, const Json& item) {
  if (!item.is_object()) sdk::raise_argument_type("item", "dict", item);
  if (!item.contains("id")) throw py::KeyError("'id'");
  if (!item["id"].is_string()) throw py::ValueError("bad research id");
  const fs::path folder = _path(ctx, item["id"].get<std::string>());
  const std::string text = report_text(item);
  write_whole(folder / "report.md", text);
}

// Topic and question are stripped first; a topic that is empty after stripping throws before
// _save, so no folder is made.
Json create(const sdk::ModuleContext& ctx, const std::string& topic, const std::string& question) {
  Json item = Json::object();
  item["id"] = new_id();
  item["topic"] = py::strip(topic);
  item["question"] = py::strip(question);
  item["created"] = local_now(ctx);
  item["runs"] = Json::array();
  item["schedule_id"] = nullptr;
  item["running"] = nullptr;
  if (item["topic"].get<std::string>().empty()) throw py::ValueError("a research needs a topic");
  _save(ctx, item);
  return item;
}

// Folders are ordered by their modification time, newest first; stable_sort keeps the directory
// order among equal times. A vanished entry or one whose time cannot be read gets the default
// time.
Json list_all(const sdk::ModuleContext& ctx) {
  struct Entry {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Entry> list;
  for (const auto& p : folders(ctx)) {
    std::error_code ec;
    auto t = fs::symlink_status(p, ec).type() == fs::file_type::not_found ? fs::file_time_type{}
                                                                           : fs::last_write_time(p, ec);
    list.push_back({p, ec ? fs::file_time_type{} : t});
  }
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
  Json out = Json::array();
  for (const auto& e : list) {
    Json item = readable_item(e.path);
    if (item.is_null()) continue;
    Json s = Json::object();
    s["id"] = item["id"];
    s["topic"] = item["topic"];
    s["created"] = item["created"];
    // The number of runs, not the runs; only the last run is summed up, its summary cut to 220
    // characters.
    s["runs"] = item["runs"].size();
    s["running"] = field(item, "running");
    s["schedule_id"] = field(item, "schedule_id");
    if (item["runs"].empty()) {
      s["last"] = nullptr;
    } else {
      const Json& last = item["runs"].back();
      const Json& fresh = field(last, "new");
      const Json& findings = field(last, "findings");
      s["last"] = Json{{"at", field(last, "at")},
                       {"summary", cut_text(field(last, "summary"), 220)},
                       {"findings", findings.is_array() ? findings.size() : 0},
                       {"new", fresh.is_array() ? fresh.size() : 0}};
    }
    out.push_back(std::move(s));
  }
  return out;
}

Json get(const sdk::ModuleContext& ctx, const std::string& rid) {
  // The folder path is added only to this copy and is never saved.
  Json item = _load(ctx, rid);
  item["folder"] = _path(ctx, rid).string();
  return item;
}

Json delete_(const sdk::ModuleContext& ctx, const std::string& rid) {
  // The id is checked before the lock, so a bad id throws and nothing is removed; taking the lock
  // keeps the removal from falling inside a load and save.
  const fs::path folder = _path(ctx, rid);
  std::lock_guard lock(record_lock());
  (void)qov::fs::remove_tree(folder);  // every error of the removal is ignored
  return nullptr;
}

Json attach_schedule(const sdk::ModuleContext& ctx, const std::string& rid, const Json& sid) {
  // Null detaches the schedule; any other type than a string is refused before the record is
  // touched.
  if (!sid.is_null() && !sid.is_string()) sdk::raise_argument_type("sid", "str", sid);
  std::lock_guard lock(record_lock());
  Json item = _load(ctx, rid);
  item["schedule_id"] = sid;
  _save(ctx, item);
  return nullptr;
}

}  // namespace core::assistant::research
