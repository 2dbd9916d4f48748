/*
 * Updates the qov command from the release site and reports when a newer release is out. runUpdate
 * stops early for a copy inside an app bundle or a development build, reads the newest version
 * through latestRelease, compares it with newerVersion, downloads the verified release archive,
 * takes the program and the server archive out of it with releaseFiles, swaps the executable with
 * replaceExe, saves the server archive beside it and passes it to renewServerFunc. updateNotice
 * makes the same comparison for a banner, keeping the time and answer in update_check.json.
 * runUpdate and updateNotice find the executable only through currentExeFunc, and runUpdate renews
 * the server only through renewServerFunc. The updates check subcommand reads latest.txt itself
 * and words each case.
 */
#include "cmd/update.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cmd/command.h"
#include "cmd/server.h"
#include "internal/config/config.h"
#include "internal/server/bootstrap.h"
#include "internal/server/system.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/go/time.h"
#include "lib/http.h"
#include "lib/json.h"
#include "lib/version.h"

namespace sfs = std::filesystem;

namespace qov::cmd {

namespace {

constexpr char kUnreachable[] = "could not reach Qov's download server (are you online?)";
constexpr char kNoVersion[] = "Qov's download server did not say which version is newest; try again later";

// GET <base>/latest.txt: the text read (at most 256 bytes, trimmed, one "v" dropped) and the status.
struct Latest {
  int status = 0;
  std::string text;
};

// The URL is checked with CheckReleaseURL before any request; the status is returned as it came,
// so each caller decides what a non-200 answer means.
Result<Latest> fetchLatest(std::chrono::milliseconds timeout) {
  const std::string url = server::downloadBase() + "/latest.txt";
  if (auto ok = server::CheckReleaseURL(url); !ok) return ok.error();
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.timeout = timeout;
  auto resp = http::send_direct(req);
  if (!resp) return Error::wrap(kUnreachable, resp.error());
  Latest l;
  l.status = resp->status;
  // E.g. a body "v1.4.2\n" becomes "1.4.2".
  l.text = server::dropV(go::TrimSpace(std::string_view(resp->body).substr(0, 256)));
  return l;
}

// Owns the libarchive reader and frees it on every return from releaseFiles, errors included.
struct ArchiveReader {
  struct archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

// Falls back to a fixed message when libarchive gives no error text.
std::string archiveErr(struct archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "could not read the archive";
}

}  // namespace

bool isDevelopmentBuild(std::string_view version) {
  std::string v = server::dropV(version);
  // E.g. "v1.2.0" is a release, while "nightly" and "" are development builds, since after dropV
  // they do not start with a digit.
  return v.empty() || v == "dev" || v[0] < '0' || v[0] > '9';
}

Result<std::string> latestRelease(std::chrono::milliseconds timeout) {
  auto l = fetchLatest(timeout);
  if (!l) return l.error();
  // Anything but a 200 with non-empty text free of spaces, '<', '>' and '/' is refused, which
  // turns, say, an HTML error page into kNoVersion.
  if (l->status != 200 || l->text.empty() || l->text.find_first_of(" <>/") != std::string::npos) {
    return Error(kNoVersion);
  }
  return l->text;
}

bool newerVersion(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> out;
    // Splits on every dot: "1.2" gives {"1","2"}, and a trailing dot leaves an empty last piece.
    for (;;) {
      auto dot = s.find('.');
      out.push_back(s.substr(0, dot));
      if (dot == std::string_view::npos) break;
      s.remove_prefix(dot + 1);
    }
    return out;
  };
  // The decimal number at the start of a piece; nothing when the piece does not start with one.
  auto number = [](std::string_view p) -> std::optional<unsigned long long> {
    size_t i = 0;
    unsigned long long v = 0;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
      // Once the value passes 10^18 it stops growing, so a long digit run cannot overflow; its
      // value stays between 10^18 and about 10^19.
      v = v > 1'000'000'000'000'000ULL ? v : v * 10 + static_cast<unsigned>(p[i] - '0');
      ++i;
    }
    // A piece with no leading digit (empty, "rc1") gives nothing, which sends the loop to the
    // whole-text comparison.
    if (i == 0) return std::nullopt;
    return v;
  };
  // E.g. "1.10.0" against "1.9.3": the first pieces tie at 1, then 10 > 9 gives true, where a
  // plain text comparison would give false.
  auto pa = split(a), pb = split(b);
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    // A side with no piece at this index keeps 0, so "1.2" and "1.2.0" compare equal and neither
    // is newer.
    std::optional<unsigned long long> na = 0, nb = 0;
    if (i < pa.size()) na = number(pa[i]);
    if (i < pb.size()) nb = number(pb[i]);
    // Whole-text comparison, e.g. "1.x" against "1.2" is true because 'x' sorts after '2'.
    if (!na || !nb) return a > b;
    if (*na != *nb) return *na > *nb;
  }
  return false;
}

Result<std::string> currentExe() {
  std::string p = server::ExecutablePath();
  if (p.empty()) return Error("cannot find executable path");
  std::error_code ec;
  // If canonical fails, for instance on a path that no longer exists, the unresolved path is
  // returned instead of an error.
  auto resolved = sfs::canonical(p, ec);
  return ec ? p : resolved.string();
}

// True for a path inside a macOS app bundle's Contents folder; such copies are left to the app to
// update.
bool appBundled(std::string_view path) { return path.find(".app/Contents/") != std::string_view::npos; }

std::string programAsset(std::string_view version) {
  std::string os(server::BuildOS());
  // E.g. version "v1.4.2" on a build whose OS is linux and arch arm64 gives
  // qov_1.4.2_linux_arm64.tar.gz.
  std::string name = "qov_" + server::dropV(version) + "_" + os + "_" + std::string(server::BuildArch());
  return name + (os == "windows" ? ".zip" : ".tar.gz");
}

Result<ReleaseFiles> releaseFiles(std::string_view data, std::string_view name, std::string_view server_name) {
  // The archive kind and the program's name both follow the name's suffix alone: .zip means zip
  // with qov.exe, anything else gzip-compressed tar with qov.
  const bool zip = name.size() >= 4 && name.substr(name.size() - 4) == ".zip";
  const std::string program = zip ? "qov.exe" : "qov";
  ArchiveReader r;
  if (zip) {
    archive_read_support_format_zip(r.a);
  } else {
    archive_read_support_filter_gzip(r.a);
    archive_read_support_format_tar(r.a);
  }
  // Reads straight from the caller's bytes, which stay valid until this function returns.
  if (archive_read_open_memory(r.a, data.data(), data.size()) != ARCHIVE_OK) return Error(archiveErr(r.a));
  ReleaseFiles out;
  bool have_program = false, have_server = false;
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    // Warnings let the loop go on; only results worse than ARCHIVE_WARN fail.
    if (rc < ARCHIVE_WARN) return Error(archiveErr(r.a));
    const char* raw = archive_entry_pathname(e);
    std::string entry = raw != nullptr ? raw : "";
    // Only regular files are kept; directories, links and hard-link entries are skipped even when
    // their name matches.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr) continue;
    std::string* target = nullptr;
    // Names must match exactly, and only the first entry of each name is taken; later duplicates
    // are skipped.
    if (entry == program && !have_program) {
      target = &out.program;
      have_program = true;
    } else if (entry == server_name && !have_server) {
      target = &out.server_archive;
      have_server = true;
    } else {
      continue;
    }
    // Data is copied in 64 KiB chunks through a stack buffer until archive_read_data returns 0.
    char buf[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) return Error(archiveErr(r.a));
      target->append(buf, static_cast<size_t>(n));
    }
  }
  // Both files are required; either one missing fails the whole extraction.
  if (!have_program || !have_server) {
    return Error(go::Sprintf("the release archive %s does not hold %s and %s", name, program, server_name));
  }
  return out;
}

Status replaceExe(const std::string& path, std::string_view bytes) {
  // Writes <path>.new with mode 0755, then renames it over path, so path holds either the old or
  // the new program, never a partial one.
  const std::string fresh = path + ".new";
  if (auto ok = fs::write_atomic(fresh, bytes, 0755); !ok) return ok;
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    // The error is built before unlink so errno still describes the rename; the leftover .new file
    // is then removed.
    Error e(go::Sprintf("rename %s %s: %s", fresh, path, errno_text(errno)));
    ::unlink(fresh.c_str());
    return e;
  }
  return {};
}

// Default to the real functions; runUpdate and updateNotice call through these.
std::function<Result<std::string>()> currentExeFunc = currentExe;
std::function<void(std::ostream&, const std::string&, const std::string&)> renewServerFunc = renewServer;

void renewServer(std::ostream& out, const std::string& archive, const std::string& version) {
  auto m = getServerManager();
  // Only a server installed from the default source folder is renewed; one run from another folder
  // is left untouched.
  if (m->resolveServerDir() != server::InstalledSourceDir()) {
    out << "  The server runs from your own folder, so it was left as it is.\n" << std::flush;
    return;
  }
  // Read before stopping, since only a server this CLI started is stopped and later started again.
  const bool ours = m->StartedByCLI();
  // A server that is still running keeps its old code: renewing the folder under it would be reported as done
  // while the old version goes on answering.
  if (ours) {
    // If stopping fails nothing is installed, and the user is pointed at qov server setup.
    if (auto stopped = m->Stop(); !stopped) {
      out << go::Sprintf("  ! The server is not renewed yet: %s\n", stopped.error().message())
          << "    Run: qov server setup\n"
          << std::flush;
      return;
    }
  }
  out << "  Renewing the server...\n" << std::flush;
  if (auto installed = server::Install(archive, version, "", out); !installed) {
    out << go::Sprintf("  ! The server is not renewed yet: %s\n", installed.error().message())
        << "    Run: qov server setup\n"
        << std::flush;
  }
  // Also reached after a failed Install, so a server this CLI stopped is started again either way.
  if (!ours) return;
  out << "  Starting the server again..." << std::flush;
  if (auto ok = m->Start(); !ok) {
    out << " failed\n" << go::Sprintf("  ! %s. Run: qov server start\n", ok.error().message()) << std::flush;
  } else {
    out << " done\n" << std::flush;
  }
}

// Returns an empty string when nothing was installed (bundled copy, development build, up to date,
// or check_only) and the new version otherwise.
Result<std::string> runUpdate(std::ostream& out, bool check_only) {
  auto exe = currentExeFunc();
  if (!exe) return exe.error();
  ::unlink((*exe + ".old").c_str());
  // Any <exe>.old has already been removed just above, with a failure ignored.
  if (appBundled(*exe)) {
    out << "  This qov comes with the Qov app and updates with it: in the menu bar choose Qov, Check for Updates.\n"
        << std::flush;
    return std::string();
  }
  const std::string current = kVersion;
  if (isDevelopmentBuild(current)) {
    out << "  This is a development build; there is no release to update it to.\n" << std::flush;
    return std::string();
  }
  // The release site gets 15 seconds here, against 2 seconds for the banner check.
  auto latest = latestRelease(std::chrono::seconds(15));
  if (!latest) return latest.error();
  if (!newerVersion(*latest, current)) {
    out << go::Sprintf("  You're up to date (qov %s).\n", current) << std::flush;
    return std::string();
  }
  if (check_only) {
    out << go::Sprintf("  qov %s is out (you have %s). qov update installs it.\n", *latest, current) << std::flush;
    return std::string();
  }
  const std::string asset = programAsset(*latest);
  out << go::Sprintf("  Downloading qov %s...\n", *latest) << std::flush;
  auto data = server::FetchVerified(*latest, asset);
  if (!data) return data.error();
  out << "  ✓ Checksum verified\n" << std::flush;
  // The server archive's name inside the release, e.g. qov-server_1.4.2.tar.gz for 1.4.2.
  const std::string server_name = "qov-server_" + *latest + ".tar.gz";
  auto files = releaseFiles(*data, asset, server_name);
  if (!files) return files.error();
  // A failed swap leaves the old executable in place and stops before any server work.
  if (auto ok = replaceExe(*exe, files->program); !ok) {
    return Error::wrap(go::Sprintf("could not replace %s: ", *exe) + "%w", ok.error());
  }
  out << go::Sprintf("  ✓ qov %s installed at %s\n", *latest, *exe) << std::flush;

  const std::string dir = sfs::path(*exe).parent_path().string();
  {
    std::error_code ec;
    for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      // Removes every qov-server_*.tar.gz beside the executable before saving the new one; 18 is
      // the length of the prefix plus ".tar.gz", and removal errors are ignored.
      if (n.rfind("qov-server_", 0) == 0 && n.size() >= 18 && n.compare(n.size() - 7, 7, ".tar.gz") == 0) {
        std::error_code rm;
        sfs::remove(it->path(), rm);
      }
    }
  }
  const std::string archive = dir + "/" + server_name;
  // Saved with mode 0644 beside the executable; a failure is reported as partial, since the
  // program is already new.
  if (auto ok = fs::write_atomic(archive, files->server_archive, 0644); !ok) {
    return Error::wrap("the new qov is installed, but its server archive could not be saved: %w", ok.error());
  }
  // Renewal reports its own problems to out and never fails the update.
  renewServerFunc(out, archive, *latest);
  out << "  Your projects, keys and sign in stay where they are.\n" << std::flush;
  return *latest;
}

std::string updateNotice() {
  auto exe = currentExeFunc();
  // Returns empty, asking nothing, for an unknown executable path, an app-bundled copy, a
  // development build, or a non-empty QOV_NO_UPDATE_CHECK.
  if (!exe || appBundled(*exe) || isDevelopmentBuild(kVersion)) return "";
  if (const char* off = std::getenv("QOV_NO_UPDATE_CHECK"); off != nullptr && *off != '\0') return "";
  ::unlink((*exe + ".old").c_str());

  const std::string path = config::RuntimeHome() + "/update_check.json";
  std::optional<go::TimePoint> checked_at;
  std::string latest;
  if (auto text = fs::read_file(path)) {
    // A missing or malformed cache leaves checked_at empty, which forces a check below.
    Json j = qov::parse_json(*text);
    if (j.is_object()) {
      if (auto it = j.find("checked_at"); it != j.end() && it->is_string()) {
        if (auto t = go::ParseRFC3339(it->get<std::string>())) checked_at = t->instant;
      }
      if (auto it = j.find("latest"); it != j.end() && it->is_string()) latest = it->get<std::string>();
    }
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // E.g. a look 25 hours ago is refreshed and one 3 hours ago reuses the cached latest; a
  // checked_at later than now also counts as fresh.
  if (!checked_at || now - *checked_at > std::chrono::hours(24)) {
    // A look that failed (offline, a site that does not answer) counts as the day's look too: the release site
    // is asked at most once a day, and the answer known from before is kept.
    if (auto fresh = latestRelease(std::chrono::seconds(2))) latest = *fresh;
    // The cache is rewritten with the new time even when the fetch failed, keeping the latest
    // known from before.
    Json j = Json::object();
    j["checked_at"] = go::FormatRFC3339Nano(now, go::LocalOffset(now));
    j["latest"] = latest;
    std::error_code ec;
    // Directory and write failures are ignored; with no cache saved, the next start checks again.
    sfs::create_directories(config::RuntimeHome(), ec);
    (void)fs::write_atomic(path, j.dump(), 0644);
  }
  if (!latest.empty() && newerVersion(latest, kVersion)) {
    return go::Sprintf("qov %s is out (you have %s). /update installs it.", latest, std::string(kVersion));
  }
  return "";
}

namespace {

// Reads latest.txt through fetchLatest directly, so it can word cases runUpdate does not.
Status runUpdatesCheck(Command&, const Args&) {
  auto l = fetchLatest(std::chrono::seconds(15));
  if (!l) return l.error();
  if (l->status != 200 || l->text.empty() || l->text.find_first_of(" <>") != std::string::npos) {
    return Error(kNoVersion);
  }
  const std::string& latest = l->text;
  // The running version without its "v", so "v1.4.2" and "1.4.2" are equal below.
  const std::string current = server::dropV(kVersion);
  std::string text = "\n";
  // Equality is tested before the development case and before newerVersion; a running version
  // newer than the release ends in the last branch.
  if (latest == current) {
    text += go::Sprintf("  You're up to date (qov %s).\n", current);
  } else if (current == "dev" || current.empty()) {
    text += go::Sprintf("  This is a development build. The newest release is %s.\n", latest);
  } else if (newerVersion(latest, current)) {
    text += go::Sprintf("  qov %s is out (you have %s).\n", latest, current);
    text += "  Update:  qov update   (it renews the server too)\n";
    text += "  Your projects, keys and sign in stay where they are.\n";
  } else {
    text += go::Sprintf("  You're up to date (qov %s; the newest release is %s).\n", current, latest);
  }
  text += "\n";
  go::WriteAll(stdout, text);
  std::fflush(stdout);
  return {};
}

const char* kUpdateLong =
    "Downloads the newest release from Qov's release site, checks it against the release's checksums,\n"
    "replaces this qov command and renews the server. A server that this CLI started is restarted.\n"
    "The qov that comes with the Mac app updates with the app.\n"
    "\n"
    "Usage:\n"
    "  qov update           install the newest release\n"
    "  qov update --check   only say whether a newer one is out";

}  // namespace

void addUpdateCommands(Command& root) {
  root.add({.use = "update",
            .short_help = "Install the newest qov command and server (your projects, keys and sign in stay)",
            .long_help = kUpdateLong,
            .args = NoArgs,
            .flags = {flags::Bool("check", "Only say whether a newer release is out")},
            .run = [](Command& c, const Args&) -> Status {
              // Flushed before and after so earlier buffered output comes first and all progress
              // is out before an error is returned.
              std::cout.flush();
              auto r = runUpdate(std::cout, c.GetBool("check"));
              std::cout.flush();
              if (!r) return r.error();
              return {};
            }});
  // The updates group has no run of its own; check is its only subcommand.
  Command& updates = root.add({.use = "updates", .short_help = "Check for Qov updates"});
  updates.add({.use = "check",
               .short_help = "Check if a newer qov command and server are out",
               .args = ArbitraryArgs,
               .run = runUpdatesCheck});
}

}  // namespace qov::cmd
