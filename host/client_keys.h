// Client keys, host side. A program that talks to the host holds a client key and sends it in X-Qov-Client.
//
// Getting a key (POST /assistant/client-key, {"name": ...}):
// - with X-Qov-Bootstrap: the caller proves that it runs as the same user on this computer by having written
//   keys/app_bootstrap.json ({"at": unix seconds, "sha256": hex digest of the proof}) in the runtime home. The file
//   must be a regular file of ours (owner uid, mode 0600, in a folder of ours that nobody else can write), recent,
//   and its digest must equal the proof's (compared in constant time). Once the server is bound to its instance
//   and port (bind_server), the file must also name both ({"instance": ..., "port": ...}): a proof made for
//   another server, or handed on to us by a program on another port, is refused. It serves once: it is removed
//   when it matches. The answer is 200 {"key": ...}.
// - without it: the request waits for the user's approval (202 with request_id, poll, code, name, message). There
//   is no desktop app here to approve it, so the user approves on the command line:
//     qov-server keys list              the waiting requests (with their codes) and the keys
//     qov-server keys approve <id|code> allow a waiting request
//     qov-server keys deny <id|code>    refuse it
//     qov-server keys revoke <key id>   withdraw a key
//   The client polls POST /assistant/client-key/requests/<id>/poll with {"poll": token} and gets its key once.
//   A request that is not polled for kUnpolledSeconds, or not decided within kRequestLifetimeSeconds, expires. Each
//   peer (the user id at the other end of the connection, where the system tells it) may have
//   kMaxPendingPerPeer requests waiting; requests of other users than the server's own share kMaxPending, so that
//   they never crowd out the user's own.
//
// A key that was never used lapses once a newer key of the same name has been used and it is more than
// kUnusedKeyGraceSeconds old: it was handed to a registration that never stored it.
//
// Keys, poll tokens and launch codes are stored only as SHA-256 digests, in keys/clients.db (SQLite, 0600, in the
// 0700 keys folder, out of the agents' reach).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/router.h"
#include "lib/fs.h"
#include "lib/json_fwd.h"

namespace sdk {
class Database;
}  // namespace sdk

namespace host {

using sdk::Database;
class ChangeWatch;

// Lower-case hexadecimal SHA-256 of a text.
using qov::fs::sha256_hex;
// `n` bytes from the system's secure random source, as unpadded Base64url. Throws std::runtime_error on failure.
std::string random_token(size_t n);
// `name` as one safe line for a terminal: control characters (C0, DEL, C1), bidirectional controls and bytes
// that are not UTF-8 are written as \u escapes (\xNN for bad bytes), and backslashes and double quotes get a
// backslash.
std::string display_name(const std::string& name);
// True when `name` holds a character that display_name() would escape (other than a backslash or quote).
bool has_unsafe_characters(const std::string& name);

// Constant-time comparison of two texts (the time depends only on their lengths).
bool constant_time_equal(const std::string& a, const std::string& b);

class ClientKeys {
 public:
  // How long a proof file counts as recent, and how long a request waits for approval.
  static constexpr int64_t kProofMaxAgeSeconds = 120;
  static constexpr int64_t kRequestLifetimeSeconds = 240;
  static constexpr int64_t kUnpolledSeconds = 30;
  static constexpr int kMaxPendingPerPeer = 3;
  static constexpr int kMaxPending = 20;
  static constexpr int64_t kUnusedKeyGraceSeconds = 600;
  static constexpr std::chrono::milliseconds kChangeCheckInterval{100};
  static constexpr int64_t kLaunchCodeSeconds = 120;

  explicit ClientKeys(std::filesystem::path home);
  ~ClientKeys();

  const std::filesystem::path& home() const { return home_; }

  // What a check of the local proof found.
  enum class Proof { Ok, NoFile, NotOurs, BadMode, BadFolder, Malformed, Stale, NotYetValid, OtherServer, Mismatch };
  // From now on a proof must name this server's instance and port.
  void bind_server(std::string instance, int port);
  // Checks `proof` against keys/app_bootstrap.json and removes the file when it matches.
  Proof check_proof(const std::string& proof);
  static const char* describe(Proof p);

  struct Outcome {
    int status;
    qov::Json body;
  };
  // POST /assistant/client-key. `peer` names who asks ("uid:501"); empty when the system cannot tell, and then
  // only the shared cap applies.
  Outcome request_key(const qov::Json& body, const std::string& bootstrap_header, const std::string& peer = {});
  // POST /assistant/client-key/requests/<id>/poll.
  Outcome poll(const std::string& request_id, const qov::Json& body);

  // The client a key belongs to, or nothing for an unknown or revoked key. Only reads, so it may run where
  // nothing may block on a writer.
  std::optional<ClientIdentity> verify(const std::string& key);
  // Notes that the client used its key (written at most once a minute per key). With `may_write` false nothing
  // is written: false comes back when a write is due, so the caller can make the call again where it may block.
  bool note_use(const ClientIdentity& client, bool may_write = true);

  struct Request {
    std::string id, name, code, status, created_at;
    // Who asked ("uid:1001"; empty when the system could not tell), and whether that is someone other than the
    // user this program runs as: such a request may have been relayed by another user's program listening on the
    // port that the user's client was pointed at.
    std::string peer;
    bool other_user = false;
  };
  struct Key {
    std::string id, name, created_at, last_used_at, revoked_at;
  };
  std::vector<Request> requests();
  std::vector<Key> keys();
  // Approve or deny a waiting request named by id or code. Approving a request of another (or an unknown) user
  // needs `other_user`: without it nothing changes and OtherUser comes back. `peer`, when given, receives the
  // matching request's peer.
  enum class Decision { Done, NoMatch, OtherUser };
  Decision decide(const std::string& id_or_code, bool approve, bool other_user = false, std::string* peer = nullptr);
  // The user a request's peer names, for a sentence: "uid 1001", or "an unknown user".
  static std::string describe_peer(const std::string& peer);
  // Revoke a key by id; false when there is no such active key.
  bool revoke(const std::string& key_id);

  // A one-time launch code for the web app (valid kLaunchCodeSeconds), issued to a client.
  std::string issue_launch_code(const ClientIdentity& client);
  // Uses the code once; the client it was issued to, or nothing when unknown, used or expired.
  std::optional<ClientIdentity> redeem_launch_code(const std::string& code);

 private:
  void migrate();
  // Reloads the table of active keys when the database changed since the last look (also by another process,
  // such as `qov-server keys revoke`).
  void refresh_keys_locked();
  void keys_changed();
  std::string issue_key(const std::string& name);
  void retire_unstored_keys(const std::string& used_key_id);

  std::filesystem::path home_;
  std::shared_ptr<Database> db_;
  std::mutex proof_mu_;
  std::string bound_instance_;  // guarded by proof_mu_
  int bound_port_ = 0;
  // Active keys by digest, read from the database whenever it changed: a key check costs no query.
  std::mutex table_mu_;
  std::unordered_map<std::string, ClientIdentity> active_;
  std::unique_ptr<ChangeWatch> watch_;
  int64_t seen_version_ = -1;
  // Changes of this process reload the table at the next check; changes of other processes are looked for at
  // most every kChangeCheckInterval.
  bool dirty_ = true;
  std::chrono::steady_clock::time_point next_check_{};
  std::mutex use_mu_;
  std::map<std::string, int64_t> last_noted_;  // key id -> when its use was last written
};

}  // namespace host
