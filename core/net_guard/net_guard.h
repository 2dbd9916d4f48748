// core.net_guard — whether an address is a public site this server may fetch for a user. Loopback, private,
// link-local, shared, unspecified and cloud metadata addresses are refused, by literal or by what the name resolves
// to. Tests and local setups open a hole only through the server's environment: QOV_NET_GUARD_ALLOW holds
// comma-separated IP addresses, each optionally with ":port" ("127.0.0.9", "127.0.0.1:8443", "[::1]:8080").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sdk {
struct Module;
}

namespace core::net_guard {

struct Verdict {
  std::string reason;   // empty when the address may be fetched
  std::string address;  // the IP address it was approved on (connect there); empty when refused or unresolved
};

// The full verdict on `url` (scheme included). A name that does not resolve is not refused: the verdict then has
// neither a reason nor an address, and a caller that pins its connection fetches nothing.
Verdict check(std::string_view url);
// Nothing when `url` may be fetched, else a short reason ("loopback address 127.0.0.1").
std::optional<std::string> why_blocked(std::string_view url);
// The reason an IP address (text) is not public, empty when it is; also empty for text that is no address.
std::string address_problem(std::string_view address);

sdk::Module module();

}  // namespace core::net_guard
