// The release site: its addresses, the checksum list, verified downloads of release files and server archives.
#include "internal/server/bootstrap.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "lib/ascii.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/http.h"

namespace qov::server {

namespace {

// The release site: a published build is compiled with -DQOV_RELEASE_BASE="https://<download host>/cli";
// QOV_DOWNLOAD_BASE points elsewhere at run time (a mirror, or a test site). A build without either has no release
// site: its addresses use the reserved .invalid name, so that nothing asks some stranger's host for releases, and
// the server download says so before it tries.
#ifdef QOV_RELEASE_BASE
constexpr std::string_view kBuiltInBase = QOV_RELEASE_BASE;
#else
constexpr std::string_view kBuiltInBase = "";
#endif
constexpr std::string_view kNoSiteBase = "https://download.qov.invalid/cli";

// QOV_DOWNLOAD_BASE trimmed, without trailing "/"; empty when unset or nothing is left.
std::string envBase() {
  const char* env = std::getenv("QOV_DOWNLOAD_BASE");
  if (env == nullptr) return "";
  std::string v = go::TrimSpace(env);
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

}  // namespace

std::string downloadBase() {
  if (std::string v = envBase(); !v.empty()) return v;
  return std::string(kBuiltInBase.empty() ? kNoSiteBase : kBuiltInBase);
}

bool HasReleaseSite() { return !kBuiltInBase.empty() || !envBase().empty(); }

std::string ReleaseURL(std::string_view version, std::string_view file) {
  return downloadBase() + "/" + dropV(version) + "/" + std::string(file);
}

Status CheckReleaseURL(std::string_view url) {
  if (auto u = http::parse_url(url)) {
    std::string scheme = ascii::lower(u->scheme);
    if (scheme == "https" && !u->host.empty()) return {};
    if (scheme == "http" && http::is_loopback_host(u->host)) return {};
  }
  return Error(go::Sprintf("the release site must be an https address (plain http only to this computer): %s",
                       std::string(url)));
}

std::string ChecksumFor(std::string_view list, std::string_view name) {
  std::istringstream in{std::string(list)};
  std::string line;
  while (std::getline(in, line)) {
    // Lines longer than 64 KiB are not checksum lines.
    if (line.size() > 64 * 1024) continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    if (f.size() == 2 && f[1] == name && f[0].size() == 64) return ascii::lower(f[0]);
  }
  return "";
}

Result<std::string> fetch(const std::string& url, std::chrono::milliseconds timeout) {
  if (auto ok = CheckReleaseURL(url); !ok) return ok.error();
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.timeout = timeout;
  req.max_body = std::size_t{2} << 30;  // release archives carry the host programs; there is no size rule
  // Straight to the release site: the server client's hooks (its token, call recording) have no business here.
  auto resp = http::send_direct(req);
  if (!resp) return resp.error();
  if (resp->status != 200) return Error(go::Sprintf("%s answered %d", url, resp->status));
  return std::move(resp->body);
}

namespace {

Result<std::string> fetchVerified(std::string_view version, std::string_view file, std::string_view fail_format) {
  constexpr std::chrono::milliseconds kTimeout{600 * 1000};
  auto list = fetch(ReleaseURL(version, "checksums.txt"), kTimeout);
  if (!list) return Error::wrap("could not read the release's checksums: %w", list.error());
  std::string sum = ChecksumFor(*list, file);
  if (sum.empty()) return Error(go::Sprintf("the release has no checksum for %s", std::string(file)));
  auto data = fetch(ReleaseURL(version, file), kTimeout);
  if (!data) return Error::wrap(fail_format, data.error());
  if (fs::sha256_hex(*data) != sum) {
    return Error("the download did not match the release's checksum; nothing was installed");
  }
  return std::move(*data);
}

}  // namespace

Result<std::string> FetchVerified(std::string_view version, std::string_view file) {
  return fetchVerified(version, file, go::Sprintf("could not download %s: ", file) + "%w");
}

Result<std::string> Download(std::string_view version, const std::string& dest_dir) {
  std::string v = dropV(version);
  if (v.empty() || v == "dev") {
    return Error(
        "this is a development build of the CLI, so there is no release server to download; point it at a server "
        "folder or archive with: qov server setup --from <folder or archive>");
  }
  if (!HasReleaseSite()) {
    return Error(
        "this qov has no release site built in, so it cannot download the server: install it from a server folder "
        "or archive with qov server setup --from <folder or archive>, or name a release site in QOV_DOWNLOAD_BASE");
  }
  std::string name = "qov-server_" + v + ".tar.gz";
  auto data = fetchVerified(v, name, "could not download the server: %w");
  if (!data) return data.error();
  if (auto ok = fs::make_dirs(dest_dir); !ok) return ok.error();
  std::string path = dest_dir + "/" + name;
  if (auto ok = fs::write_file(path, *data, 0644); !ok) return ok.error();
  return path;
}

}  // namespace qov::server
