// Installing the local server's code and its Python environment.
//
// `qov` keeps its own copy of the server under <home>/server: the code in src/ (marked by .qov_packaged), a
// Python environment in venv/ and downloaded release archives in downloads/. The code comes from a folder, from
// a qov-server_<version>.tar.gz beside the executable, or from the release site (checked against the release's
// sha256sum-style checksums.txt). A new copy is built in a sibling folder and swapped in whole, so the installed
// folder is always either the old code or the complete new code.
//
// bootstrap.cpp finds and installs the server and builds its environment; download.cpp talks to the release site;
// archive.cpp unpacks server archives; tree.cpp swaps a new copy into place and copies a server folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace qov::server {

// The operating system and processor this program was built for, spelled as Go's GOOS and GOARCH
// ("linux"/"darwin"/"windows"/"freebsd", "amd64"/"arm64"/"386"/"arm"; "unknown" elsewhere), as the release site
// names its archives and `qov version` prints them.
std::string_view BuildOS();
std::string_view BuildArch();

// A version without one leading "v" ("v1.2.0" -> "1.2.0"); release folders and archive names carry none.
std::string dropV(std::string_view v);

// Base address of the release site: QOV_DOWNLOAD_BASE (trimmed, trailing "/" removed) or the built-in one (an
// address on the reserved .invalid domain when this build has none).
std::string downloadBase();
// This build has a release site built in, or QOV_DOWNLOAD_BASE names one.
bool HasReleaseSite();
// <base>/<version>/<file>, one leading "v" of the version dropped.
std::string ReleaseURL(std::string_view version, std::string_view file);
// Release addresses must be https, or plain http to a loopback host (tests run a release site on 127.0.0.1).
Status CheckReleaseURL(std::string_view url);

std::string ServerHome();          // <home>/server
std::string InstalledSourceDir();  // <home>/server/src
std::string InstalledVenvDir();    // <home>/server/venv

std::string VenvPython(std::string_view venv, std::string_view os = BuildOS());
std::string VenvPip(std::string_view venv, std::string_view os = BuildOS());

bool IsPackaged(const std::string& dir);
// A server the user set up from a folder or an archive of their own (qov server setup --from): its marker says so
// ("copied by the qov CLI" first, or a line "set up from your archive"). It is never renewed at a start; it stays
// until the user sets up another.
bool ChosenByUser(const std::string& dir);
// Adds the archive line to the marker of a server unpacked from the user's archive (nothing when already chosen).
Status MarkChosenByUser(const std::string& dir);
std::string VenvFor(const std::string& dir);
bool hasMain(const std::string& dir);

// The ordered folders to try for the server code (see FindSource).
std::vector<std::string> SourceCandidates(const std::string& explicit_dir, const std::string& exe_dir,
                                          const std::string& home);
// The first candidate that holds main.py, or empty.
std::string FindSource(const std::string& explicit_dir);

// A qov-server_*.tar.gz beside the running executable (the last in name order), or empty.
std::string LocalArchive();

// The checksum of `name` in a checksum list ("<64 hex>  <name>" lines), lower-cased, or empty.
std::string ChecksumFor(std::string_view list, std::string_view name);

// A GET of a release file: the body on status 200, else "<url> answered <status>".
Result<std::string> fetch(const std::string& url, std::chrono::milliseconds timeout);
// Downloads a release file and checks it against the release's checksum list.
Result<std::string> FetchVerified(std::string_view version, std::string_view file);
// Downloads and verifies the server archive of a version into dest_dir; returns its path.
Result<std::string> Download(std::string_view version, const std::string& dest_dir);

// The version in a server archive's file name (qov-server_<version>.tar.gz), or empty.
std::string archiveVersion(std::string_view path);
// The version recorded in the installed folder's marker, or empty.
std::string InstalledVersion();

// The most one install may unpack: QOV_INSTALL_MAX_MB megabytes (default 2048) of file content, counted at the
// files' full sizes (holes of sparse files included), and QOV_INSTALL_MAX_ENTRIES archive entries (default
// 100000). An unset, empty or unreadable value keeps the default.
struct UnpackLimits {
  int64_t max_bytes;
  int64_t max_entries;
};
UnpackLimits unpackLimits();

// Installs a server archive into dest (built in dest.new, then swapped in); an archive beyond unpackLimits() is
// refused before its excess is written and leaves dest as it was.
Status Unpack(const std::string& archive, const std::string& dest);
// Installs a server folder's code into dest (secrets, caches, tests and data left out).
Status CopyTree(const std::string& src, const std::string& dest);

// Files a server folder copy never takes (.env, keys, databases, logs, caches).
bool skipFile(std::string_view name);
// Copies one file; the new file gets `mode`'s permission bits plus owner read and write.
Status copyFile(const std::string& src, const std::string& dst, unsigned mode);

// How swapDir renames; tests replace it to make a rename fail.
using RenameFn = std::function<int(const std::string& from, const std::string& to)>;
struct SwapOptions {
  std::chrono::milliseconds deadline{10000};
  std::chrono::milliseconds retry{500};
  RenameFn rename;  // empty: ::rename
};
// Puts new_dir in place of dest; on failure dest is left as it was and new_dir is removed.
Status swapDir(const std::string& new_dir, const std::string& dest, const SwapOptions& options = {});

// <dir>/requirements-beta.txt, else <dir>/requirements.txt, else empty.
std::string RequirementsFile(const std::string& dir);

// Builds or refreshes a server's Python environment; progress lines go to `out`.
Status EnsureVenv(const std::string& server_dir, const std::string& venv_dir, const std::string& python,
                  std::ostream& out);

// Installs the server (from a folder or archive `from`, the archive beside the executable, or the release of
// `version`) and its environment into <home>/server; returns the installed code folder.
Result<std::string> Install(const std::string& from, std::string_view version, const std::string& python,
                            std::ostream& out);

}  // namespace qov::server
