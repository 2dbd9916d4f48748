// Client keys: the key this program sends in X-Qov-Client, how it is stored, and how it is obtained from the local
// server — at once with a one-time local proof when the desktop app is not installed, or after the user allows
// the request in the app.
//
// Files live in <home>/keys/ (0700): `cli_client_key` (0600, the key) and, only while a registration runs,
// `app_bootstrap.json` (0600, {"at": Unix seconds, "sha256": digest of the proof}).
// Registration only ever talks to a loopback server: the key and the proof never leave this computer. A proof is
// made only for the server that `server.json` in the runtime home describes, and only when the server at the base
// URL is that one (same port, same instance in its health answer); the proof file names that instance and port,
// so the server refuses a proof that a program listening elsewhere hands on to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qov::api {

// The answer 202 of the registration route: the request waits for the user's approval in the app.
struct PendingAccess {
  std::string Status;
  std::string RequestID;
  std::string Poll;
  std::string Code;
  std::string Name;
  std::string Message;
};

// Package-level settings (tests shorten them).
extern std::chrono::milliseconds approvalTimeLimit;     // 180 s: how long AwaitApproval waits
extern std::chrono::milliseconds approvalPollInterval;  // 2 s between polls
extern std::chrono::milliseconds registrationTimeout;   // 3 s per registration or poll request
// True when the desktop app is installed (and QOV_NO_APP is not "1"); replaceable.
extern std::function<bool()> appInstalled;
bool defaultAppInstalled();

std::filesystem::path clientKeyFile(const std::filesystem::path& home);

// The stored key without surrounding white space, or "" when it cannot be read.
std::string LoadClientKey(const std::filesystem::path& home);

// Asks the server at `base_url` for a key and stores it; "" on any failure (what the user must know is printed on
// `out`, only while waiting for the app's approval).
std::string RegisterClientKey(std::string_view base_url, const std::filesystem::path& home,
                              std::ostream& out);
std::string RegisterClientKey(std::string_view base_url, const std::filesystem::path& home);

// A fresh proof (43 characters of unpadded base64url) whose digest is written to app_bootstrap.json, and the
// clean-up that removes that file if it still holds what was written. No proof (empty text, a clean-up that does
// nothing) when the app is installed, `home` is empty, or the file cannot be written.
struct Proof {
  std::string text;
  std::function<void()> cleanup;
};
// The server a proof is made for.
struct ProofTarget {
  std::string instance;
  int port = 0;
};
// With a target, the proof file also holds {"instance", "port"}.
Proof LocalProof(const std::filesystem::path& home, const std::optional<ProofTarget>& target = std::nullopt);

// The server that `server.json` in `home` describes, when the server answering at `base_url` is that one: the
// URL's port is its port, and its health answer names its instance. Nothing otherwise.
std::optional<ProofTarget> proofTarget(std::string_view base_url, const std::filesystem::path& home);

// The users owning the sockets that listen on `port` at a loopback or wildcard address, read from the kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6); empty where none is found or the system cannot tell.
std::vector<unsigned> listenerUids(int port);
// The same from the text of one such table.
std::vector<unsigned> listenerUidsIn(std::string_view table, int port);
// listenerUids; replaceable in tests.
extern std::function<std::vector<unsigned>(int)> portOwners;

// Polls the waiting request until the user allows it (the key), denies it or lets it expire (""), or the time
// limit passes (""). Prints the request's name and code first, and the outcome when it is not a key. When the
// program listening on the URL's port runs as another user than this one, says so first: that program may be
// relaying the request, and the key would go to its user.
std::string AwaitApproval(std::string_view base_url, const PendingAccess& pending, std::chrono::milliseconds limit,
                          std::ostream& out);

}  // namespace qov::api
