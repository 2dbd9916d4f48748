// os.walk: top-down, each folder's entries in the order the file system lists them (as os.scandir does),
// symbolic links to folders listed among the folders but not followed, unreadable folders skipped.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace py {

struct WalkEntry {
  std::string dirpath;                 // os.path.join(top, ...), as os.walk gives it
  std::vector<std::string> dirnames;   // may be pruned or reordered by a visitor, as in Python
  std::vector<std::string> filenames;
};

// Calls visit for each folder before its subfolders; the subfolders walked are the visitor's dirnames after it
// returns (remove names to prune, sort them to walk in name order).
void walk(const std::string& top, const std::function<void(WalkEntry&)>& visit);
// Every entry, as list(os.walk(top)).
std::vector<WalkEntry> walk(const std::string& top);

}  // namespace py
