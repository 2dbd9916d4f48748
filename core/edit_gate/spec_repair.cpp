// Two mechanical repairs of an agent-written XcodeGen spec, run between build attempts: a stub property list for
// every INFOPLIST_FILE that names a missing file inside the project, and a canonical sources block when the Swift
// file holding the app's @main lies outside every declared source folder.
#include <sys/stat.h>

#include <fstream>

#include "core/edit_gate/edit_gate.h"
#include "lib/fs.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/walk.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

namespace {

const py::re::Pattern& plist_key_pattern() {
  static const py::re::Pattern p = py::re::compile(R"re(INFOPLIST_FILE:\s*"?([^"\n]+?)"?\s*$)re", py::re::M);
  return p;
}
const py::re::Pattern& sources_read_pattern() {
  static const py::re::Pattern p =
      py::re::compile("^    sources:\\n(?:      [^\\n]*\\n(?:        [^\\n]*\\n)*)+", py::re::M);
  return p;
}
const py::re::Pattern& sources_replace_pattern() {
  static const py::re::Pattern p =
      py::re::compile("^    sources:\\n(?:      -[^\\n]*\\n(?:        [^\\n]*\\n)*)+", py::re::M);
  return p;
}
const py::re::Pattern& path_entry_pattern() {
  static const py::re::Pattern p = py::re::compile(R"re(^\s*-\s*path:\s*"?([^"\n]+?)"?\s*$)re", py::re::M);
  return p;
}
const py::re::Pattern& name_pattern() {
  static const py::re::Pattern p = py::re::compile(R"re(^name:\s*"?([^"\n]+?)"?\s*$)re", py::re::M);
  return p;
}

// project.yml in the workspace, then in each immediate subfolder, in listing order.
std::vector<fs::path> spec_files(const fs::path& root) {
  std::vector<fs::path> specs;
  std::error_code ec;
  if (fs::exists(root / "project.yml", ec)) specs.push_back(root / "project.yml");
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dir_ec, spec_ec;
    if (!it->is_directory(dir_ec)) continue;
    if (fs::exists(it->path() / "project.yml", spec_ec)) specs.push_back(it->path() / "project.yml");
  }
  return specs;
}

// The spec's text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_spec(const fs::path& spec) {
  std::error_code ec;
  if (fs::is_directory(spec, ec)) return std::nullopt;
  std::ifstream in(spec, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad() || !py::is_valid_utf8(data)) return std::nullopt;
  return data;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  fs::path out = fs::weakly_canonical(ec ? p : abs, ec);
  return ec ? abs.lexically_normal() : out;
}

// `inner` is `outer` or lies below it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Every Swift file below the workspace that holds @main and lies under no .claude, build or DerivedData folder.
std::vector<fs::path> entry_files(const fs::path& root) {
  std::vector<fs::path> out;
  py::walk(root.string(), [&out](py::WalkEntry& e) {
    for (const auto& name : e.filenames) {
      if (!py::endswith(name, ".swift")) continue;
      const fs::path file = fs::path(e.dirpath) / name;
      bool skipped = false;
      for (const auto& part : file) {
        if (part == ".claude" || part == "build" || part == "DerivedData") skipped = true;
      }
      if (skipped) continue;
      if (_safe_read(file).find("@main") != std::string::npos) out.push_back(file);
    }
  });
  return out;
}

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

}  // namespace

std::string _safe_read(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return {};
  return py::decode_utf8(data, py::Errors::Ignore);
}

std::string _sources_block(const std::string& text) {
  auto m = sources_read_pattern().search(text);
  return m ? m->group(0) : std::string();
}

std::string _build_sources_block(const std::vector<std::string>& excludes) {
  std::vector<std::string> lines = {"    sources:", "      - path: .", "        excludes:"};
  for (const auto& e : excludes) lines.push_back("          - " + e);
  return py::join("\n", lines) + "\n";
}

int64_t ensure_infoplist(const std::string& project_path) {
  std::error_code abs_ec;
  fs::path root = fs::absolute(fs::path(project_path), abs_ec);
  if (abs_ec) root = fs::path(project_path);
  int64_t count = 0;
  for (const auto& spec : spec_files(root)) {
    auto text = read_spec(spec);
    if (!text) continue;
    for (const auto& m : plist_key_pattern().finditer(*text)) {
      const fs::path target = spec.parent_path() / py::strip(m.group(1));
      // Only files of the project are written: a value that climbs out of it, or a link that leads out, is
      // refused.
      if (!qov::fs::inside(root, target)) continue;
      if (qov::fs::exists(target)) continue;
      if (!qov::fs::make_dirs(target.parent_path())) continue;
      if (!qov::fs::inside(root, target)) continue;  // the folders just made hold no link out; checked again anyway
      if (!qov::fs::write_file(target, _MIN_INFOPLIST, 0644)) continue;
      ++count;
    }
  }
  return count;
}

int64_t ensure_main_compiled(const std::string& project_path) {
  const fs::path root(project_path);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return 0;
  const std::vector<fs::path> entries = entry_files(root);
  if (entries.empty()) return 0;
  std::vector<fs::path> entries_resolved;
  for (const auto& e : entries) entries_resolved.push_back(resolved(e));

  int64_t count = 0;
  for (const auto& spec : spec_files(root)) {
    auto text = read_spec(spec);
    if (!text) continue;
    const std::string block = _sources_block(*text);
    bool covered = false;
    for (const auto& m : path_entry_pattern().finditer(block)) {
      const fs::path declared = resolved(spec.parent_path() / m.group(1));
      for (const auto& entry : entries_resolved) {
        if (within(entry, declared)) covered = true;
      }
    }
    if (covered) continue;
    if (block.find("- path: .") != std::string::npos) continue;

    std::vector<std::string> excludes = _BASE_SOURCE_EXCLUDES();
    if (auto name = name_pattern().search(*text)) excludes.push_back("\"" + py::strip(name->group(1)) + "/\"");
    const std::string fresh = _build_sources_block(excludes);
    auto target = sources_replace_pattern().search(*text);
    if (!target) continue;
    const std::string rewritten =
        text->substr(0, target->start_byte()) + fresh + text->substr(target->end_byte());
    if (rewritten == *text) continue;
    if (auto st = qov::fs::write_atomic(spec, rewritten, mode_of(spec)); !st) throw py::OSError(st.error().message());
    ++count;
  }
  return count;
}

}  // namespace core::edit_gate
