/*
 * Walks a directory tree top-down for py::walk. walk_one lists one folder into a WalkEntry, hands
 * it to the visitor, then recurses into the dirnames the visitor left, skipping names that are
 * symbolic links. The vector overload collects copies of the entries in visiting order.
 */
#include "lib/py/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace py {
namespace {

std::string join(const std::string& a, const std::string& b) {
  // A trailing slash on top is not doubled: "/tmp/" and "a" give "/tmp/a".
  if (a.empty() || a.back() == '/') return a + b;
  return a + "/" + b;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

void walk_one(const std::string& top, const std::function<void(WalkEntry&)>& visit) {
  WalkEntry entry;
  entry.dirpath = top;
  {
    // The handle is closed at the end of this block, before the visitor and recursion run, so open
    // handles do not pile up with depth.
    std::unique_ptr<DIR, DirCloser> dir(opendir(top.c_str()));
    if (!dir) return;  // os.walk ignores folders it cannot list
    while (dirent* e = readdir(dir.get())) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      // Links and entries whose type the file system leaves unknown are resolved with stat.
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        // DirEntry.is_dir() follows links; a broken link is not a folder.
        struct stat st {};
        is_dir = stat(join(top, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      (is_dir ? entry.dirnames : entry.filenames).push_back(std::move(name));
    }
  }
  visit(entry);
  for (const auto& name : entry.dirnames) {
    std::string path = join(top, name);
    struct stat st {};
    // lstat does not follow the link, so a link to a folder stays listed in dirnames but is never
    // descended into.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;  // followlinks=False
    walk_one(path, visit);
  }
}

}  // namespace

void walk(const std::string& top, const std::function<void(WalkEntry&)>& visit) { walk_one(top, visit); }

std::vector<WalkEntry> walk(const std::string& top) {
  std::vector<WalkEntry> out;
  walk_one(top, [&](WalkEntry& e) { out.push_back(e); });
  return out;
}

}  // namespace py
