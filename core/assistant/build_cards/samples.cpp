// Sample videos for the camera-AI projects: fetched once per kind of object into ~/.qov/samples, so that a new
// project starts on real footage. A file is kept only when its download is whole; a failed or cut download leaves
// nothing behind, and the next call tries again.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "lib/fs.h"
#include "lib/http.h"

namespace core::assistant::build_cards {

using qov::Json;

namespace {

constexpr int kMaxRedirects = 10;

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h != nullptr && *h != '\0' ? std::filesystem::path(h) : std::filesystem::path("/");
}

// The address a redirect points to, resolved against the address that answered it.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  if (location.starts_with("http://") || location.starts_with("https://")) return location;
  const auto url = qov::http::parse_url(base);
  if (!url) return std::nullopt;
  if (location.starts_with("//")) return url->scheme + ":" + location;
  if (location.starts_with("/")) return url->scheme + "://" + url->host_port + location;
  std::string path = url->target.substr(0, url->target.find('?'));
  path = path.substr(0, path.rfind('/') + 1);
  return url->scheme + "://" + url->host_port + path + location;
}

// The whole body of a GET, following redirects; none on any failure or on a body shorter than announced.
std::optional<std::string> fetch(std::string url) {
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    qov::http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", "Mozilla/5.0"}};
    req.timeout = std::chrono::milliseconds::zero();  // the transfer as a whole has no limit
    req.idle_timeout = sample_wait_limit;
    req.max_body = std::size_t{1} << 30;
    auto answer = qov::http::send_direct(req);
    if (!answer) return std::nullopt;
    const int status = answer->status;
    if (status >= 300 && status < 400) {
      const std::string location = answer->header("Location");
      if (location.empty()) return std::nullopt;
      auto next = resolve(url, location);
      if (!next) return std::nullopt;
      url = *next;
      continue;
    }
    if (status < 200 || status >= 300) return std::nullopt;
    const std::string length = answer->header("Content-Length");
    if (!length.empty() && length != std::to_string(answer->body.size())) return std::nullopt;
    return std::move(answer->body);
  }
  return std::nullopt;
}

// The source of a row: its own address, or the file's name under QOV_SAMPLE_VIDEOS_URL when that is set.
std::string source_of(const Json& row) {
  const char* base = std::getenv("QOV_SAMPLE_VIDEOS_URL");
  if (base != nullptr && *base != '\0') {
    std::string b = base;
    while (b.ends_with("/")) b.pop_back();
    return b + "/" + row.at("file").get<std::string>();
  }
  return row.at("source").get<std::string>();
}

}  // namespace

std::chrono::milliseconds sample_wait_limit{std::chrono::seconds(120)};

std::string sample_video(const std::string& target) {
  const Json& videos = table("SAMPLE_VIDEOS");
  const Json& row = videos.contains(target) ? videos.at(target) : videos.at("vehicles");
  const std::filesystem::path dest = home() / ".qov" / "samples" / row.at("file").get<std::string>();
  std::error_code ec;
  if (std::filesystem::exists(dest, ec)) return dest.string();
  std::filesystem::create_directories(dest.parent_path(), ec);
  if (!ec) {
    if (auto body = fetch(source_of(row))) (void)qov::fs::write_atomic(dest, *body);
  }
  return dest.string();
}

}  // namespace core::assistant::build_cards
