// Self-update (`qov update`), the release check (`qov updates check`) and the once-a-day update notice.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace qov::cmd {

class Command;

// True for a build that never updates itself: an empty version, "dev", or one that does not begin with a digit
// (after an optional "v").
bool isDevelopmentBuild(std::string_view version);

// The newest release's version from <base>/latest.txt (trimmed, one leading "v" dropped).
Result<std::string> latestRelease(std::chrono::milliseconds timeout);

// Is `a` a newer version than `b`? Dotted numbers compared piece by piece (a missing piece is 0, "3rc1" reads 3);
// a piece that is not a number decides by comparing the whole texts.
bool newerVersion(std::string_view a, std::string_view b);

// The running executable's path (absolute, links resolved when possible).
Result<std::string> currentExe();
bool appBundled(std::string_view path);

// The program ("qov" / "qov.exe") and the server archive `server_name` from a release archive `name`
// (a .zip or a .tar.gz), each taken from the archive's top.
struct ReleaseFiles {
  std::string program;
  std::string server_archive;
};
Result<ReleaseFiles> releaseFiles(std::string_view data, std::string_view name, std::string_view server_name);

// Puts a new executable in place of `path` in one rename.
Status replaceExe(const std::string& path, std::string_view bytes);

// The program's release archive for a version: qov_<version>_<os>_<arch>.tar.gz (.zip on Windows).
std::string programAsset(std::string_view version);

// Replaceable so that the update can be tried without touching the real executable or server.
extern std::function<Result<std::string>()> currentExeFunc;
extern std::function<void(std::ostream& out, const std::string& archive, const std::string& version)> renewServerFunc;
void renewServer(std::ostream& out, const std::string& archive, const std::string& version);

// Installs the newest release (or, with check_only, says whether there is one); returns the version installed.
Result<std::string> runUpdate(std::ostream& out, bool check_only);

// The chat's start banner: "qov X is out (you have Y). /update installs it." or empty. Asks the release site at
// most once a day (a failed look counts), waiting at most 2 s.
std::string updateNotice();

// `qov update` and `qov updates check`.
void addUpdateCommands(Command& root);

}  // namespace qov::cmd
