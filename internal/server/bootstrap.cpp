// Where the server is and where it goes, its Python environment, and installing it.
#include "internal/server/bootstrap.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "internal/server/system.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/os.h"
#include "lib/go/text.h"

namespace sfs = std::filesystem;

namespace qov::server {

namespace {

constexpr std::string_view kPythonSite = "https://www.python.org/downloads/";

}  // namespace

std::string dropV(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

std::string_view BuildOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string ServerHome() { return RuntimeHome() + "/server"; }
std::string InstalledSourceDir() { return ServerHome() + "/src"; }
std::string InstalledVenvDir() { return ServerHome() + "/venv"; }

std::string VenvPython(std::string_view venv, std::string_view os) {
  if (os == "windows") return std::string(venv) + "/Scripts/python.exe";
  return std::string(venv) + "/bin/python3";
}

std::string VenvPip(std::string_view venv, std::string_view os) {
  if (os == "windows") return std::string(venv) + "/Scripts/pip.exe";
  return std::string(venv) + "/bin/pip";
}

bool IsPackaged(const std::string& dir) { return fs::exists(dir + "/.qov_packaged"); }

namespace {
constexpr std::string_view kCopiedMarker = "copied by the qov CLI";
constexpr std::string_view kChosenArchiveMarker = "set up from your archive";
}  // namespace

bool ChosenByUser(const std::string& dir) {
  std::ifstream marker(dir + "/.qov_packaged");
  std::string line;
  for (bool first = true; std::getline(marker, line); first = false) {
    const std::string t = go::TrimSpace(line);
    if ((first && t == kCopiedMarker) || t == kChosenArchiveMarker) return true;
  }
  return false;
}

Status MarkChosenByUser(const std::string& dir) {
  if (ChosenByUser(dir)) return {};
  const std::string path = dir + "/.qov_packaged";
  auto text = fs::read_file(path);
  if (!text) return text.error();
  std::string marker = *text;
  if (!marker.empty() && marker.back() != '\n') marker += '\n';
  return fs::write_file(path, marker + std::string(kChosenArchiveMarker) + "\n", 0644);
}

std::string VenvFor(const std::string& dir) { return IsPackaged(dir) ? InstalledVenvDir() : dir + "/.venv"; }

bool hasMain(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  return sfs::exists(dir + "/main.py", ec);
}

std::vector<std::string> SourceCandidates(const std::string& explicit_dir, const std::string& exe_dir,
                                          const std::string& home) {
  std::vector<std::string> out;
  if (const char* env = std::getenv("QOV_SERVER_DIR"); env != nullptr && *env != '\0') out.emplace_back(env);
  if (!explicit_dir.empty()) out.push_back(explicit_dir);
  if (!exe_dir.empty()) {
    out.push_back(exe_dir + "/server");
    out.push_back(exe_dir + "/Server");
    out.push_back(sfs::path(exe_dir).parent_path().string() + "/share/qov/server");
  }
  out.push_back(InstalledSourceDir());
  if (!home.empty()) {
    for (const char* rel : {"Qov/Server", "qov/Server", "Projects/Qov/Server", "Documents/Projects/Qov/Server",
                            "Projects/Apps/macOS/Qov/Server"}) {
      out.push_back(home + "/" + rel);
    }
  }
  return out;
}

std::string FindSource(const std::string& explicit_dir) {
  std::string exe_dir;
  if (auto exe = ExecutablePath(); !exe.empty()) {
    std::error_code ec;
    sfs::path resolved = sfs::canonical(exe, ec);
    exe_dir = (ec ? sfs::path(exe) : resolved).parent_path().string();
  }
  for (const auto& dir : SourceCandidates(explicit_dir, exe_dir, go::Getenv("HOME"))) {
    if (hasMain(dir)) return dir;
  }
  return "";
}

std::string LocalArchive() {
  std::string exe = ExecutablePath();
  if (exe.empty()) return "";
  std::string dir = sfs::path(exe).parent_path().string();
  std::vector<std::string> names;
  std::error_code ec;
  for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.size() >= 18 && n.rfind("qov-server_", 0) == 0 && n.compare(n.size() - 7, 7, ".tar.gz") == 0) {
      names.push_back(n);
    }
  }
  if (names.empty()) return "";
  std::sort(names.begin(), names.end());
  return dir + "/" + names.back();
}

std::string InstalledVersion() {
  std::ifstream in(InstalledSourceDir() + "/.qov_packaged");
  std::string line;
  while (std::getline(in, line)) {
    std::string t = go::TrimSpace(line);
    if (t.rfind("version ", 0) == 0) return go::TrimSpace(t.substr(8));
  }
  return "";
}

// ---- Python environment ----------------------------------------------------------------------------------------

std::string RequirementsFile(const std::string& dir) {
  for (const char* n : {"requirements-beta.txt", "requirements.txt"}) {
    std::string p = dir + "/" + n;
    if (fs::exists(p)) return p;
  }
  return "";
}

Status EnsureVenv(const std::string& server_dir, const std::string& venv_dir, const std::string& python,
                  std::ostream& out) {
  const std::string vpy = VenvPython(venv_dir);
  if (fs::exists(vpy)) {
    auto v = pythonVersionOutput(vpy);
    if (!v || pythonMinor(*v) < 10) {
      out << "  Rebuilding the server's Python environment on a newer Python...\n" << std::flush;
      if (auto ok = fs::remove_tree(venv_dir); !ok) {
        return Error::wrap("could not remove the old Python environment: %w", ok.error());
      }
    }
  }
  if (!fs::exists(vpy)) {
    out << "  Creating the server's Python environment...\n" << std::flush;
    if (auto ok = runTo({python, "-m", "venv", venv_dir}, "", out); !ok) {
      return Error::wrap("could not create the Python environment: %w", ok.error());
    }
  }
  const std::string req = RequirementsFile(server_dir);
  if (req.empty()) return {};
  auto content = fs::read_file(req);
  if (!content) return content.error();
  const std::string h = fs::sha256_hex(*content);
  const std::string stamp = venv_dir + "/.qov_requirements";
  if (auto old = fs::read_file(stamp); old && go::TrimSpace(*old) == h) return {};
  out << "  Installing the server's Python packages (first run, a few minutes)...\n" << std::flush;
  if (auto ok = runTo({vpy, "-m", "pip", "install", "--disable-pip-version-check", "-q", "-r", req},
                            server_dir, out);
      !ok) {
    return Error::wrap("installing the server's packages failed: %w", ok.error());
  }
  return fs::write_file(stamp, h + "\n", 0644);
}

// ---- installing ------------------------------------------------------------------------------------------------

Result<std::string> Install(const std::string& from, std::string_view version, const std::string& python,
                            std::ostream& out) {
  const std::string home = ServerHome();
  if (auto ok = fs::make_dirs(home); !ok) return ok.error();
  const std::string src = InstalledSourceDir();

  if (!from.empty()) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return fs::os_error("stat", from, errno);
    if (S_ISDIR(st.st_mode)) {
      out << "  Copying the server from that folder...\n" << std::flush;
      if (auto ok = CopyTree(from, src); !ok) return ok.error();
    } else {
      if (auto ok = Unpack(from, src); !ok) return ok.error();
    }
  } else if (std::string local = LocalArchive(); !local.empty()) {
    out << "  Unpacking the server that came with the CLI...\n" << std::flush;
    if (auto ok = Unpack(local, src); !ok) return ok.error();
  } else {
    out << go::Sprintf("  Downloading the Qov server %s...\n", std::string(version)) << std::flush;
    auto path = Download(version, home + "/downloads");
    if (!path) return path.error();
    if (auto ok = Unpack(*path, src); !ok) return ok.error();
  }

  std::string py = python.empty() ? findPython() : python;
  if (py.empty()) {
    return Error(go::Sprintf(
        "Python 3.10 or newer is needed for the Qov server; install it from %s (on Debian or Ubuntu: "
        "apt-get install python3 python3-venv) and run this again",
        std::string(kPythonSite)));
  }
  if (auto ok = EnsureVenv(src, InstalledVenvDir(), py, out); !ok) return ok.error();
  return src;
}

}  // namespace qov::server

