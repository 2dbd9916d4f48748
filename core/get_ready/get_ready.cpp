/*
 * Holds the fixed package catalogue and reads and rewrites the installer's state file under the
 * runtime home. package_row, package_ready, in_progress and mark first check the id through known,
 * so an unknown id raises KeyError before any file is touched. read_state treats a missing file as
 * an empty state and fills in missing lists, but rejects content that is unreadable, not JSON or
 * wrongly shaped. mark reads that state, moves the id into at most one list and writes the whole
 * file back atomically.
 */
#include "core/get_ready/get_ready.h"

#include <algorithm>

#include "lib/fs.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"

namespace core::get_ready {

namespace {

std::filesystem::path state_file(const std::filesystem::path& home) { return home / "get_ready" / "state.json"; }

const Package& known(const std::string& id) {
  const Package* p = find(id);
  // The KeyError carries the id's repr, as a Python dict lookup would.
  if (p == nullptr) throw py::KeyError(py::repr_str(id));
  return *p;
}

// Below 1000, sizes show in MB; from there, tenths of a GB are rounded half up: 12500 gives 125
// tenths and "12.5 GB", 1000 gives 10 tenths and "1 GB" with no decimal.
std::string size_text(int64_t mb) {
  if (mb < 1000) return std::to_string(mb) + " MB";
  const int64_t tenths = (mb + 50) / 100;  // GB with one decimal
  std::string s = std::to_string(tenths / 10);
  if (tenths % 10 != 0) s += "." + std::to_string(tenths % 10);
  return s + " GB";
}

Json read_state(const std::filesystem::path& home) {
  const auto file = state_file(home);
  // A missing file means nothing is installed; nothing is written here.
  if (!qov::fs::exists(file)) return Json{{"installed", Json::array()}, {"installing", Json::array()}};
  auto text = qov::fs::read_file(file);
  if (!text.ok()) throw py::OSError("the installer state cannot be read");
  Json state;
  try {
    state = qov::parse_json_or_throw(*text);
  } catch (const std::exception&) {
    throw py::ValueError("the installer state is not JSON");
  }
  if (!state.is_object()) throw py::ValueError("the installer state is not an object");
  for (const char* key : {"installed", "installing"}) {
    // Missing lists are filled only in memory; a list of another type raises instead.
    if (!state.contains(key)) state[key] = Json::array();
    if (!state[key].is_array()) throw py::ValueError(std::string("the installer state's ") + key + " is not a list");
  }
  return state;
}

bool listed(const Json& list, const std::string& id) {
  // Entries that are not strings never count as a listed id.
  return std::any_of(list.begin(), list.end(), [&](const Json& v) { return v.is_string() && v == id; });
}

}  // namespace

// Catalogue order here is the order catalog() returns; find scans it linearly.
const std::vector<Package>& BY_ID() {
  static const std::vector<Package> packages = {
      {"web", "Web apps", 450, 6},
      {"apple", "iPhone and Mac apps", 12500, 45},
      {"android", "Android apps", 4200, 25},
      {"pictures", "Free picture drawing", 6800, 30},
      {"games", "Games", 1100, 10},
  };
  return packages;
}

const Package* find(const std::string& id) {
  for (const auto& p : BY_ID()) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Json package_row(const std::string& id) {
  const Package& p = known(id);
  return Json{{"id", p.id}, {"label", p.label}, {"size_text", size_text(p.download_mb)},
              {"download_mb", p.download_mb}, {"minutes", p.minutes}};
}

Json catalog() {
  Json out = Json::array();
  for (const auto& p : BY_ID()) out.push_back(package_row(p.id));
  return out;
}

bool package_ready(const std::filesystem::path& runtime_home, const std::string& id) {
  // Checked before reading the state, so an unknown id raises KeyError even when the state file is
  // broken.
  known(id);
  return listed(read_state(runtime_home)["installed"], id);
}

bool in_progress(const std::filesystem::path& runtime_home, const std::string& id) {
  known(id);
  return listed(read_state(runtime_home)["installing"], id);
}

void mark(const std::filesystem::path& runtime_home, const std::string& id, const std::string& state) {
  known(id);
  if (state != "installed" && state != "installing" && state != "none") {
    throw py::ValueError("state must be installed, installing or none, not " + py::repr_str(state));
  }
  Json s = read_state(runtime_home);
  // The id is removed from both lists and appended to the list named by `state`; "none" leaves it
  // in neither, and duplicates collapse to one entry. Other entries keep their places.
  for (const char* key : {"installed", "installing"}) {
    Json kept = Json::array();
    for (const auto& v : s[key]) {
      if (!(v.is_string() && v == id)) kept.push_back(v);
    }
    if (state == key) kept.push_back(id);
    s[key] = kept;
  }
  const auto file = state_file(runtime_home);
  // The folder is made with mode 0700 and the file written with 0600, so the state is kept private
  // to the user.
  auto made = qov::fs::make_dirs(file.parent_path(), 0700);
  if (!made.ok()) throw py::OSError("the installer state folder cannot be made");
  auto st = qov::fs::write_atomic(file, s.dump(2) + "\n", 0600);
  if (!st.ok()) throw py::OSError("the installer state cannot be written");
}

}  // namespace core::get_ready
