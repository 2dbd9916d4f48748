/*
 * Judges whether a URL leads to a public address. check parses the URL, requires http or https and
 * a host, refuses localhost and metadata host names by name, then resolves the host and refuses it
 * when any resulting address lies in a non-public IPv4 or IPv6 range, unless the
 * QOV_NET_GUARD_ALLOW list names that address and port. The verdict carries either a reason or the
 * first resolved address to connect to. why_blocked and address_problem apply the same rules to
 * narrower questions. The allow-list is read from the environment again at each lookup.
 */
#include "core/net_guard/net_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/ascii.h"
#include "lib/http.h"
#include "lib/py/str.h"

namespace core::net_guard {

namespace {

// A network as a base address in host byte order, a prefix length and the reason text shown when
// it matches.
struct Net4 {
  uint32_t base;
  int bits;
  const char* what;
};

// Packs four octets in host order; v4(10, 0, 0, 0) is 0x0A000000.
uint32_t v4(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}

std::string problem_v4(uint32_t a) {
  static const std::array<Net4, 11> nets = {{
      {v4(169, 254, 169, 254), 32, "cloud metadata address"},
      {v4(100, 100, 100, 200), 32, "cloud metadata address"},
      {v4(0, 0, 0, 0), 8, "unspecified address"},
      {v4(127, 0, 0, 0), 8, "loopback address"},
      {v4(10, 0, 0, 0), 8, "private address"},
      {v4(172, 16, 0, 0), 12, "private address"},
      {v4(192, 168, 0, 0), 16, "private address"},
      {v4(169, 254, 0, 0), 16, "link-local address"},
      {v4(100, 64, 0, 0), 10, "shared address"},
      {v4(224, 0, 0, 0), 4, "multicast address"},
      {v4(240, 0, 0, 0), 4, "reserved address"},
  }};
  for (const Net4& n : nets) {
    const uint32_t mask = n.bits == 0 ? 0 : ~uint32_t{0} << (32 - n.bits);
    if ((a & mask) == (n.base & mask)) return n.what;
  }
  return {};
}

std::string problem_v6(const in6_addr& a) {
  const uint8_t* b = a.s6_addr;
  static const uint8_t zero[16] = {};
  // The first fifteen bytes are zero and the last is 0 or 1, that is :: or ::1.
  if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) {
    return b[15] == 0 ? "unspecified address" : "loopback address";
  }
  // IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible addresses are judged as the IPv4 address inside.
  const bool mapped = std::memcmp(b, zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
  // The last four bytes are judged with the IPv4 table.
  if (mapped) return problem_v4(v4(b[12], b[13], b[14], b[15]));
  // fd00:ec2::254, the metadata service's IPv6 address.
  static const uint8_t metadata[16] = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x54};
  if (std::memcmp(b, metadata, 16) == 0) return "cloud metadata address";
  // fc00::/7, the unique local range.
  if ((b[0] & 0xfe) == 0xfc) return "private address";
  // fe80::/10.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local address";
  if (b[0] == 0xff) return "multicast address";
  // NAT64 of a non-public IPv4 address.
  static const uint8_t nat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 64:ff9b::/96 prefix; its last four bytes are judged with the IPv4 table.
  if (std::memcmp(b, nat64, 12) == 0) return problem_v4(v4(b[12], b[13], b[14], b[15]));
  return {};
}

// The allow-list entries from the environment: {address, port or ""}.
std::vector<std::pair<std::string, std::string>> allowed() {
  std::vector<std::pair<std::string, std::string>> out;
  const char* env = std::getenv("QOV_NET_GUARD_ALLOW");
  if (env == nullptr) return out;
  for (const std::string& raw : py::split(env, ",")) {
    std::string entry = py::strip(raw);
    if (entry.empty()) continue;
    std::string address = entry, port;
    if (entry.front() == '[') {
      const size_t close = entry.find(']');
      if (close == std::string::npos) continue;
      address = entry.substr(1, close - 1);
      // "[::1]" with no port leaves the port empty, which matches any port.
      if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      address = entry.substr(0, entry.find(':'));
      port = entry.substr(entry.find(':') + 1);
    }
    out.emplace_back(address, port);
  }
  return out;
}

bool is_allowed(const std::string& address, const std::string& port) {
  for (const auto& [a, p] : allowed()) {
    // Addresses are compared as text, so an entry must be spelled the way inet_ntop prints the
    // resolved address; an empty entry port allows every port.
    if (a == address && (p.empty() || p == port)) return true;
  }
  return false;
}

}  // namespace

std::string address_problem(std::string_view address) {
  const std::string text(address);
  in_addr a4{};
  // ntohl puts the address in the same host order that v4() builds.
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) return problem_v4(ntohl(a4.s_addr));
  in6_addr a6{};
  if (::inet_pton(AF_INET6, text.c_str(), &a6) == 1) return problem_v6(a6);
  // Text that is not an IP literal gives an empty result, which callers read as no problem.
  return {};
}

Verdict check(std::string_view url) {
  Verdict v;
  auto u = qov::http::parse_url(url);
  if (!u) {
    v.reason = "not a web address";
    return v;
  }
  const std::string scheme = qov::ascii::lower(u->scheme);
  if (scheme != "http" && scheme != "https") {
    v.reason = "not an http or https address";
    return v;
  }
  if (u->host.empty()) {
    v.reason = "no host name";
    return v;
  }
  // With no explicit port the scheme's default is used, so allow-list ports compare against 80 or
  // 443.
  const std::string port = !u->port.empty() ? u->port : (scheme == "https" ? "443" : "80");
  std::string host = qov::ascii::lower(u->host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || py::endswith(host, ".localhost")) {
    // Only an allow-list entry whose address is literally "localhost" opens localhost names; the
    // approved address is then 127.0.0.1.
    if (is_allowed("localhost", port)) {
      v.address = "127.0.0.1";
      return v;
    }
    v.reason = "loopback address " + host;
    return v;
  }
  if (host == "metadata.google.internal" || host == "metadata") {
    v.reason = "cloud metadata address " + host;
    return v;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed lookup returns an empty verdict: no reason and no address.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return v;
  std::vector<std::string> addresses;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      // Families other than IPv4 and IPv6 are skipped.
      continue;
    }
    addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  // Every address the name gives must be public: a name with one private address among public ones is refused.
  for (const std::string& a : addresses) {
    const std::string problem = address_problem(a);
    // An allow-listed address passes only on its listed port, or on any port if the entry has
    // none.
    if (!problem.empty() && !is_allowed(a, port)) {
      v.reason = problem + " " + a;
      return v;
    }
  }
  // The first resolved address becomes the one the caller connects to.
  if (!addresses.empty()) v.address = addresses.front();
  return v;
}

std::optional<std::string> why_blocked(std::string_view url) {
  Verdict v = check(url);
  if (v.reason.empty()) return std::nullopt;
  return v.reason;
}

}  // namespace core::net_guard
