/*
 * Builds what index_codebase reports by walking the project folder with POSIX directory calls.
 * index_codebase first checks that the folder exists and can be read. walk then fills one Walk
 * with an indented tree text and a list of relative file paths, stopping once the cap is reached.
 * Each listed path then goes through language_of for the per-language tally and through
 * count_lines for the line total. Folders are pruned through skipped_folder, names starting with a
 * dot are dropped, and links are never followed below the project folder.
 */
#include "core/tools/codebase_indexer/codebase_indexer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::tools::codebase_indexer {

namespace {

// Matched by exact, case-sensitive name; only entries below the project folder are checked, so a
// project folder itself named "build" is still indexed.
constexpr std::array<std::string_view, 22> kSkipped = {
    "node_modules", "build",  "dist",   "out",         "target", "DerivedData", "Pods",    "Carthage",
    "__pycache__",  "venv",   "env",    "coverage",    "vendor", "xcuserdata",  ".build",  ".next",
    ".git",         ".venv",  ".gradle", ".swiftpm",   ".turbo", ".expo"};

struct Lang {
  std::string_view ext;
  std::string_view name;
};
// Looked up by the lowercased text from the last dot on, so "App.TSX" and "types.d.ts" both count
// as TypeScript; ".h" always counts as C.
constexpr std::array<Lang, 34> kLanguages = {{
    {".ts", "TypeScript"},  {".tsx", "TypeScript"}, {".js", "JavaScript"}, {".jsx", "JavaScript"},
    {".mjs", "JavaScript"}, {".cjs", "JavaScript"}, {".py", "Python"},     {".swift", "Swift"},
    {".kt", "Kotlin"},      {".kts", "Kotlin"},     {".java", "Java"},     {".go", "Go"},
    {".rs", "Rust"},        {".rb", "Ruby"},        {".php", "PHP"},       {".c", "C"},
    {".h", "C"},            {".cc", "C++"},         {".cpp", "C++"},       {".hpp", "C++"},
    {".m", "Objective-C"},  {".cs", "C#"},          {".dart", "Dart"},     {".gd", "GDScript"},
    {".html", "HTML"},      {".css", "CSS"},        {".scss", "CSS"},      {".vue", "Vue"},
    {".svelte", "Svelte"},  {".sql", "SQL"},        {".sh", "Shell"},      {".json", "JSON"},
    {".yml", "YAML"},       {".yaml", "YAML"},
}};

// State shared by every level of walk: the cap (never negative, since index_codebase clamps it),
// file paths joined with '/', and tree text with two spaces of indent per level.
struct Walk {
  int64_t max_files;
  std::vector<std::string> files;  // relative paths, in walk order
  std::string tree;
};

// Walks `dir` (relative `rel`), folders before files, each group in name order; false once the cap is reached.
bool walk(const std::string& dir, const std::string& rel, int depth, Walk& w) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return true;  // an unreadable folder below the project is left out
  std::vector<std::string> folders;
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;  // ".", "..", hidden files and folders
    unsigned char type = e->d_type;
    // Some file systems report DT_UNKNOWN. In that case fstatat on the open folder's descriptor
    // decides, without following a link. An entry that cannot be stat-ed, or is neither a folder
    // nor a regular file, is dropped.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (!skipped_folder(name)) folders.push_back(name);
    } else if (type == DT_REG) {
      files.push_back(name);
    }  // links are not followed: a link may lead out of the project
  }
  ::closedir(d);
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  for (const auto& f : folders) {
    // The cap is checked before each entry. With max_files 2 and three files in the root, the
    // third is never listed, and the false result stops every enclosing level too.
    if (static_cast<int64_t>(w.files.size()) >= w.max_files) return false;
    // Position before the folder's own line, so that line and everything written below it can be
    // cut back if no file gets listed inside.
    const size_t mark = w.tree.size();
    w.tree += indent + f + "/\n";
    const size_t before = w.files.size();
    // rel stays empty at the top so root files get no leading slash: "src", then "src/app".
    const bool go_on = walk(dir + "/" + f, rel.empty() ? f : rel + "/" + f, depth + 1, w);
    if (w.files.size() == before) w.tree.resize(mark);  // a folder with no file shows nothing
    if (!go_on) return false;
  }
  for (const auto& f : files) {
    if (static_cast<int64_t>(w.files.size()) >= w.max_files) return false;
    w.tree += indent + f + "\n";
    w.files.push_back(rel.empty() ? f : rel + "/" + f);
  }
  return true;
}

// Line breaks in the file's first 4 MB (a last line without a break counts too).
int64_t count_lines(const std::string& path) {
  // O_NOFOLLOW makes open fail on a link. That file, like any file that cannot be opened, counts
  // as 0 lines.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char buf[65536];
  int64_t lines = 0;
  size_t total = 0;
  char last = '\n';
  ssize_t n;
  // Reading stops after 4 << 20 = 4,194,304 bytes (checked between 64 KiB reads), at end of file,
  // or on a read error.
  while (total < (size_t{4} << 20) && (n = ::read(fd, buf, sizeof buf)) > 0) {
    lines += std::count(buf, buf + n, '\n');
    last = buf[n - 1];
    total += static_cast<size_t>(n);
  }
  ::close(fd);
  // last starts as '\n', so an empty file counts 0; "a\nb" has one break and ends in 'b', giving
  // 2.
  if (last != '\n') ++lines;
  return lines;
}

}  // namespace

bool skipped_folder(const std::string& name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

std::string language_of(const std::string& filename) {
  const size_t dot = filename.rfind('.');
  // A dot at position 0, as in ".env", means no extension here, and "Makefile" has no dot at all;
  // both give empty.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = filename.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& l : kLanguages) {
    if (l.ext == ext) return std::string(l.name);
  }
  return {};
}

qov::Json index_codebase(const std::string& project_path, int64_t max_files) {
  struct stat st {};
  // stat follows links, so the project path itself may be a link to a folder, unlike anything
  // below it.
  if (project_path.empty() || ::stat(project_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return qov::Json{{"success", false}, {"error", "not a folder: " + project_path}};
  }
  // Both read and search permission are needed to list and enter the folder; errno from access
  // supplies the reason text.
  if (::access(project_path.c_str(), R_OK | X_OK) != 0) {
    return qov::Json{{"success", false}, {"error", std::string("cannot read the folder: ") + std::strerror(errno)}};
  }
  // A negative cap becomes 0, which lists nothing because walk stops before its first entry.
  Walk w{std::max<int64_t>(max_files, 0), {}, {}};
  // Its false result (cap reached) needs no handling: the files gathered up to then are still
  // counted.
  walk(project_path, "", 0, w);
  // Languages in the order they were first met, so that equal counts keep a stable order.
  std::vector<std::pair<std::string, int64_t>> counts;
  int64_t lines = 0;
  for (const auto& rel : w.files) {
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    const std::string lang = language_of(rel.substr(rel.rfind('/') + 1));
    if (!lang.empty()) {
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == lang; });
      if (it == counts.end()) {
        counts.emplace_back(lang, 1);
      } else {
        ++it->second;
      }
    }
    // Lines are counted for every listed file, including files of no known language.
    lines += count_lines(project_path + "/" + rel);
  }
  qov::Json languages = qov::Json::object();
  for (const auto& [lang, n] : counts) languages[lang] = n;
  return qov::Json{{"success", true},
                   {"languages", languages},
                   {"total_files", static_cast<int64_t>(w.files.size())},
                   {"total_lines", lines},
                   {"tree", w.tree}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // Exposes the three functions under the module name, with max_files defaulting to 100 as in the
  // header.
  return {"core.tools.codebase_indexer",
          {
              def("index_codebase", &index_codebase, arg("project_path"), arg("max_files") = 100),
              def("skipped_folder", &skipped_folder, arg("name")),
              def("language_of", &language_of, arg("filename")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::tools::codebase_indexer
