/*
 * Gets a client key for this command-line tool from the local server and keeps it under the home
 * folder. RegisterClientKey posts to the client-key route on the plain transport, which runs no
 * hooks. It adds the token by hand and, when the app bundle is absent and server.json matches the
 * running server, a random proof whose hash is written to a file under home. A 200 answer carries
 * the key at once; a 202 answer starts AwaitApproval, which polls until the request is allowed,
 * denied or expired, or time runs out. The time limits, appInstalled and portOwners are plain
 * globals that can be replaced.
 */
#include "internal/api/clientkey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>

#include "internal/api/client.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/text.h"
#include "lib/http.h"
#include "lib/json.h"

namespace qov::api {

// These are not const, so they can be set to other values at run time; registrationTimeout bounds
// each single request, including each poll.
std::chrono::milliseconds approvalTimeLimit{180000};
std::chrono::milliseconds approvalPollInterval{2000};
std::chrono::milliseconds registrationTimeout{3000};

namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  // stat follows a symbolic link, so a link to a folder counts; any stat failure counts as no
  // folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

const go::json::Record<PendingAccess> kPendingAccess("api.PendingAccess", {
    go::json::Field("status", &PendingAccess::Status),
    go::json::Field("request_id", &PendingAccess::RequestID),
    go::json::Field("poll", &PendingAccess::Poll),
    go::json::Field("code", &PendingAccess::Code),
    go::json::Field("name", &PendingAccess::Name),
    go::json::Field("message", &PendingAccess::Message),
});

struct KeyAnswer {
  std::string Status;
  std::string Key;
};
const go::json::Record<KeyAnswer> kKeyAnswer("api.keyAnswer", {
    go::json::Field("status", &KeyAnswer::Status),
    go::json::Field("key", &KeyAnswer::Key),
});

// Decodes the first JSON value of a body into a record, as a decoder over the body would.
template <class T>
std::optional<T> decode(const std::string& body, const go::json::Record<T>& record) {
  // A body that does not decode, or a value that does not fit the record, gives nothing, so
  // callers treat a malformed answer like no answer.
  auto value = go::json::DecodeFirst(body);
  if (!value.ok()) return std::nullopt;
  T out{};
  if (!record.Decode(*value, out).ok()) return std::nullopt;
  return out;
}

http::Request json_post(std::string url, std::string body) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = std::move(body);
  req.timeout = registrationTimeout;
  req.headers.emplace_back("Content-Type", "application/json");
  return req;
}

}  // namespace

bool defaultAppInstalled() {
  const char* no_app = std::getenv("QOV_NO_APP");
  // Only the exact value "1" turns the check off; any other value, such as "true", leaves it on.
  if (no_app != nullptr && std::string_view(no_app) == "1") return false;
  if (is_dir("/Applications/Qov.app")) return true;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME skips the per-user folder.
  return home != nullptr && *home != '\0' && is_dir(std::string(home) + "/Applications/Qov.app");
}

// An empty function is treated as "not installed" by the callers in this file.
std::function<bool()> appInstalled = defaultAppInstalled;

std::filesystem::path clientKeyFile(const std::filesystem::path& home) { return home / "keys" / "cli_client_key"; }

std::string LoadClientKey(const std::filesystem::path& home) {
  auto content = fs::read_file(clientKeyFile(home));
  if (!content.ok()) return "";
  // A missing or unreadable file gives "", and surrounding whitespace such as a final newline is
  // dropped.
  return go::TrimSpace(*content);
}

Proof LocalProof(const std::filesystem::path& home, const std::optional<ProofTarget>& target) {
  Proof none{"", [] {}};
  // Every early return carries a cleanup that does nothing, so callers can always call it.
  if ((appInstalled && appInstalled()) || home.empty()) return none;
  std::string raw;
  try {
    raw = fs::random_bytes(32);
  } catch (const std::exception&) {
    return none;
  }
  // The 32 random bytes give a 43-character text without padding.
  std::string proof = fs::base64url_nopad(raw);
  Json record = Json::object();
  record["at"] = static_cast<std::int64_t>(std::time(nullptr));
  // Only the SHA-256 hex of the proof text is written to disk; the proof itself travels only in
  // the request header.
  record["sha256"] = fs::sha256_hex(proof);
  if (target) {
    record["instance"] = target->instance;
    record["port"] = target->port;
  }
  std::string bytes = go::json::Marshal(record);
  std::filesystem::path file = home / "keys" / "app_bootstrap.json";
  // 0600 also when an older file was there, in a 0700 folder.
  if (!fs::write_secret(file, bytes).ok()) return none;
  return Proof{proof, [file, bytes] {
                 auto now = fs::read_file(file);
                 // The file is removed only while it still holds exactly these bytes, so a file
                 // rewritten meanwhile by another run is left in place.
                 if (now.ok() && *now == bytes) {
                   std::error_code ec;
                   std::filesystem::remove(file, ec);
                 }
               }};
}

std::optional<ProofTarget> proofTarget(std::string_view base_url, const std::filesystem::path& home) {
  auto runtime_text = fs::read_file(home / "server.json");
  if (!runtime_text.ok()) return std::nullopt;
  Json runtime = qov::parse_json(*runtime_text);
  // Both fields must be present with the right JSON types: a port written as the string "8080" or
  // as 8080.0 gives nothing.
  if (!runtime.is_object() || !runtime.contains("instance") || !runtime["instance"].is_string() ||
      !runtime.contains("port") || !runtime["port"].is_number_integer()) {
    return std::nullopt;
  }
  ProofTarget target{runtime["instance"].get<std::string>(), runtime["port"].get<int>()};
  if (target.instance.empty()) return std::nullopt;

  const std::string base = without_trailing_slashes(base_url);
  auto url = http::parse_url(base);
  if (!url) return std::nullopt;
  std::string port = url->port.empty() ? (url->scheme == "https" ? "443" : "80") : url->port;
  if (port != std::to_string(target.port)) return std::nullopt;

  http::Request req;
  req.method = "GET";
  req.url = base + "/health";
  req.timeout = registrationTimeout;
  // send_direct runs no hooks, so neither the token nor the key goes with this check.
  auto res = http::send_direct(req);
  if (!res.ok() || res->status != 200) return std::nullopt;
  Json health = qov::parse_json(res->body);
  // The health answer must name the same instance as server.json, so a different server on that
  // port gets no proof.
  if (!health.is_object() || !health.contains("instance") || health["instance"] != target.instance) {
    return std::nullopt;
  }
  return target;
}

std::vector<unsigned> listenerUidsIn(std::string_view table, int port) {
  std::vector<unsigned> uids;
  // Lines of "sl local_address rem_address st ... uid ...": an address is hexadecimal words of the address
  // in the machine's byte order, a colon and the port in hexadecimal; state 0A is listening.
  size_t at = table.find('\n');  // the heading
  // at starts on the heading's newline, and each pass reads the line after it; the loop ends once
  // no newline is left.
  while (at != std::string_view::npos && at < table.size()) {
    const size_t end = table.find('\n', at + 1);
    // A last line with no newline runs to the end of the table.
    const std::string_view line = table.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    std::vector<std::string> fields;
    std::istringstream words{std::string(line)};
    for (std::string w; words >> w;) fields.push_back(w);
    // Lines with fewer than 8 fields, or in any state other than listening, are skipped; fields[7]
    // is the uid column.
    if (fields.size() < 8 || fields[3] != "0A") continue;
    const std::string& local = fields[1];
    const size_t colon = local.find(':');
    // Eight hex digits before the colon mean an IPv4 address and 32 mean IPv6; any other width is
    // skipped.
    if (colon == std::string::npos || (colon != 8 && colon != 32)) continue;
    char* stop = nullptr;
    // The port is read as hex, so "0100007F:1F90" matches port 8080; any trailing characters skip
    // the line.
    if (std::strtol(local.c_str() + colon + 1, &stop, 16) != port || *stop != '\0') continue;
    // The address's bytes, in network order.
    std::array<unsigned char, 16> bytes{};
    bool hex = true;
    for (size_t w = 0; w < colon / 8; ++w) {
      const std::string word = local.substr(w * 8, 8);
      const uint32_t value = static_cast<uint32_t>(std::strtoul(word.c_str(), &stop, 16));
      hex = hex && *stop == '\0';
      // Each word is parsed as a number and its bytes are copied as stored; on a little-endian
      // machine "0100007F" becomes 7F 00 00 01, which is 127.0.0.1.
      std::memcpy(bytes.data() + w * 4, &value, 4);
    }
    if (!hex) continue;
    bool reachable;
    if (colon == 8) {
      reachable = bytes[0] == 127 || (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0);
    } else {
      const bool zero10 = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
      const bool zero15 =
          zero10 && std::all_of(bytes.begin() + 10, bytes.begin() + 15, [](unsigned char b) { return b == 0; });
      const bool mapped_loopback = zero10 && bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
      // For IPv6, :: or ::1 counts, as does an IPv4-mapped ::ffff:127.x address.
      reachable = (zero15 && (bytes[15] == 0 || bytes[15] == 1)) || mapped_loopback;
    }
    if (!reachable) continue;
    char* uid_stop = nullptr;
    const unsigned long uid = std::strtoul(fields[7].c_str(), &uid_stop, 10);
    // A uid that is not all digits is skipped.
    if (*uid_stop == '\0') uids.push_back(static_cast<unsigned>(uid));
  }
  return uids;
}

std::vector<unsigned> listenerUids(int port) {
  std::vector<unsigned> uids;
  // A table that cannot be read adds nothing, so on a system without these files the result is
  // empty and no warning is shown.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = fs::read_file(table);
    if (!text.ok()) continue;
    for (unsigned uid : listenerUidsIn(*text, port)) uids.push_back(uid);
  }
  return uids;
}

std::function<std::vector<unsigned>(int)> portOwners = listenerUids;

std::string AwaitApproval(std::string_view base_url, const PendingAccess& pending, std::chrono::milliseconds limit,
                          std::ostream& out) {
  // Without a request id and a poll token there is nothing to poll, so "" is returned and nothing
  // is printed.
  if (pending.RequestID.empty() || pending.Poll.empty()) return "";
  // A program of another user answering on this port may be relaying the request to the real server: the user
  // would approve the code printed here, and the key would go to that program.
  if (auto url = http::parse_url(without_trailing_slashes(base_url)); url && portOwners) {
    const std::string port = url->port.empty() ? (url->scheme == "https" ? "443" : "80") : url->port;
    // Only owners whose uid differs from this process's uid warn, and the break limits this to one
    // warning.
    for (unsigned uid : portOwners(std::atoi(port.c_str()))) {
      if (uid == ::getuid()) continue;
      out << go::Sprintf(
          "Warning: the program answering on port %s runs as another user (uid %d), not as you. If you approve this "
          "request, that user may get a key to your Qov server.\n",
          port, static_cast<int>(uid));
      break;
    }
  }
  out << go::Sprintf("Waiting for approval in the Qov app. Open Qov and allow %q (code %s).\n", pending.Name,
                     pending.Code);
  out.flush();
  Json body = Json::object();
  body["poll"] = pending.Poll;
  const std::string url = without_trailing_slashes(base_url) + "/assistant/client-key/requests/" +
                          PathEscape(pending.RequestID) + "/poll";
  // The deadline is checked only after a poll, so even a zero limit makes one attempt.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto res = http::send_direct(json_post(url, go::json::Marshal(body)));
    // Failed sends, other statuses, undecodable bodies and any status besides approved, denied or
    // expired all keep the loop going.
    if (res.ok() && res->status == 200) {
      if (auto answer = decode(res->body, kKeyAnswer)) {
        if (answer->Status == "approved") return answer->Key;
        if (answer->Status == "denied" || answer->Status == "expired") {
          out << "Qov did not allow this app. Ask again and allow it in the Qov app.\n";
          out.flush();
          return "";
        }
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      out << "No answer from the Qov app yet. Run the command again after you allow it in Qov.\n";
      out.flush();
      return "";
    }
    // With the default values, about 90 polls fit in the limit, or fewer when the requests
    // themselves take time.
    std::this_thread::sleep_for(approvalPollInterval);
  }
}

std::string RegisterClientKey(std::string_view base_url, const std::filesystem::path& home, std::ostream& out) {
  const std::string base = without_trailing_slashes(base_url);
  // A base that is not http or https, or whose host is not loopback, gives "" without any request
  // being sent.
  auto parsed = http::parse_url(base + "/assistant/client-key");
  // The key and the proof are for this computer's server only.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !isLoopback(parsed->host)) return "";

  Json body = Json::object();
  body["name"] = "qov-cli";
  http::Request req = json_post(base + "/assistant/client-key", go::json::Marshal(body));
  // The token is added by hand because send_direct runs no hooks.
  if (std::string token = CurrentToken(); !token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  // A proof goes only to the server it is made for; another server at this address asks for approval instead.
  Proof proof{"", [] {}};
  if (!(appInstalled && appInstalled())) {
    // A proof is made only when proofTarget confirms that the server at this base is the one
    // described in server.json.
    if (auto target = proofTarget(base, home)) proof = LocalProof(home, target);
  }
  if (!proof.text.empty()) req.headers.emplace_back("X-Qov-Bootstrap", proof.text);

  // The plain transport: no automatic headers, never recorded.
  auto res = http::send_direct(req);
  std::string key;
  // A 202 answer means approval is needed; the request id and poll token come from its body.
  if (res.ok() && res->status == 202) {
    if (auto pending = decode(res->body, kPendingAccess)) {
      key = AwaitApproval(base, *pending, approvalTimeLimit, out);
    }
  } else if (res.ok() && res->status == 200) {
    if (auto answer = decode(res->body, kKeyAnswer)) key = answer->Key;
  }
  // The cleanup runs once the request has been answered or has failed, before the key is stored,
  // whatever the outcome.
  proof.cleanup();
  if (!key.empty()) {
    // Kept for this run even when it cannot be stored; registration then runs again next time.
    (void)fs::write_secret(clientKeyFile(home), key);
  }
  return key;
}

std::string RegisterClientKey(std::string_view base_url, const std::filesystem::path& home) {
  // Messages to the user go to standard error.
  return RegisterClientKey(base_url, home, std::cerr);
}

}  // namespace qov::api
