/*
 * Keeps the host's client keys in a SQLite database under <home>/keys: it issues them, hands them
 * out after a local proof or an approval, checks them on requests, and issues single-use launch
 * codes tied to a key. Only sha256_hex digests of keys, poll tokens and launch codes are stored,
 * so each check hashes the presented secret and compares digests. A client either presents a proof
 * that matches a file in the keys folder (checked once, then deleted), or files a request that
 * waits until it is decided by code or id, then collects its key by polling with its poll token.
 * verify answers from an in-memory table of unrevoked key digests, reloaded after writes made here
 * or when ChangeWatch sees commits from elsewhere. Separate mutexes guard the proof check, the key
 * table and the last-use times.
 */
#include "host/client_keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "host/home.h"
#include "lib/ascii.h"
#include "lib/json.h"
#include "lib/log.h"
#include "sdk/database.h"
#include "sdk/problems.h"

namespace host {

namespace {

// Uses the same logger name as the host, so key events appear in the host's log.
const qov::log::Logger& keys_logger() { return qov::log::get("qov.host"); }

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Zero or negative times give an empty string, so a column that was never set reads as blank; for
// example 86400 gives 1970-01-02T00:00:00Z.
std::string iso_utc(int64_t t) {
  if (t <= 0) return "";
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// URL-safe base64 without padding. For example, 32 bytes make ten full groups of 40 characters
// plus two leftover bytes as 3 characters, 43 in all.
std::string base64url(const unsigned char* data, size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Writing the bound as i + 2 < n rather than i < n - 2 keeps the loop right for n below 2, where
  // n - 2 would wrap around.
  for (; i + 2 < n; i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = data[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
  }
  return out;
}

std::vector<unsigned char> random_bytes(size_t n) {
  std::vector<unsigned char> b(n);
  // Throwing here stops a key or code from being made when no secure bytes could be drawn.
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no secure random bytes available");
  return b;
}

// n random bytes become 2n lowercase hex characters; the ids use 8 bytes, so "key_" or "req_" is
// followed by 16 hex characters.
std::string random_hex(size_t n) {
  auto b = random_bytes(n);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Six characters from an alphabet without look-alikes (no 0/O, 1/I), shown as "ABC-DEF".
std::string short_code() {
  static const char* abc = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 letters: no modulo bias on a byte
  auto b = random_bytes(6);
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    // A dash goes in after the third letter, giving the form "ABC-DEF".
    if (i == 3) out += '-';
    // 256 is a multiple of 32, so each letter is equally likely; for example byte 200 gives 200 %
    // 32 = 8, which is 'J'.
    out += abc[b[i] % 32];
  }
  return out;
}

// How a request of the user this program runs as names its peer.
std::string own_peer() { return "uid:" + std::to_string(::geteuid()); }

// Drops dashes and spaces and upper-cases the rest, so "abc-def", "ABC DEF" and "abcdef" all match
// the code "ABC-DEF".
std::string normalise_code(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    out += qov::ascii::upper(c);
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Only exactly 64 lowercase hex characters pass; a digest written in uppercase makes the proof
// file Malformed.
bool is_lower_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An error outcome with the given status and a problem body of the given kind.
ClientKeys::Outcome refusal(int status, const std::string& kind, const std::string& detail) {
  return {status, problem_body(kind, detail)};
}

// A waiting request ends when it is not decided within its lifetime, or when its client stopped polling.
bool expired(const qov::Json& row, int64_t now) {
  // A row that was never polled falls back to its creation time, so a fresh request counts as just
  // polled.
  int64_t created = row["created_at"].get<int64_t>();
  int64_t polled = row.contains("polled_at") && row["polled_at"].is_number_integer() ? row["polled_at"].get<int64_t>()
                                                                                      : created;
  return now - created > ClientKeys::kRequestLifetimeSeconds || now - polled > ClientKeys::kUnpolledSeconds;
}

// Decodes one UTF-8 character at `i`; -1 (and one byte) for a byte that does not start a well-formed character.
int32_t next_code_point(const std::string& s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
  // 11110xxx gives 4. Any other lead byte, or a sequence that runs past the end, gives -1.
  // Advancing one byte lets the caller go on from the next byte.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  int32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    // A byte that is not of the form 10xxxxxx ends the character early, and only the lead byte is
    // consumed.
    if ((b(i + k) & 0xc0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // The smallest value each length may encode. For example, C0 80 decodes to 0, which is below
  // 0x80, so it is refused as an overlong form; surrogates and values past U+10FFFF are refused
  // too.
  static const int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(len);
  return cp;
}

// Characters that change how a terminal shows a line: controls, and the marks that reorder text.
bool unsafe_code_point(int32_t cp) {
  // Invalid bytes (-1) count as unsafe, as do the C0 and C1 controls, DEL, the direction marks,
  // embeddings and isolates, and the line and paragraph separators.
  return cp < 0 || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string display_name(const std::string& name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t start = i;
    int32_t cp = next_code_point(name, i);
    char buf[12];
    if (cp < 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(name[start]));
      out += buf;
    } else if (unsafe_code_point(cp)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      if (cp == '\\' || cp == '"') out += '\\';
      // Copies the character's original bytes, so well-formed text, including non-ASCII, is shown
      // unchanged.
      out.append(name, start, i - start);
    }
  }
  return out;
}

// Uses the same decoding as display_name, and an invalid byte counts as unsafe, so a name that is
// not well-formed UTF-8 is refused as well.
bool has_unsafe_characters(const std::string& name) {
  size_t i = 0;
  while (i < name.size()) {
    if (unsafe_code_point(next_code_point(name, i))) return true;
  }
  return false;
}

std::string random_token(size_t n) {
  auto b = random_bytes(n);
  return base64url(b.data(), b.size());
}

// A length mismatch returns at once; otherwise CRYPTO_memcmp takes the same time wherever the
// bytes differ.
bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A connection of its own that tells whether the database changed since it last asked (PRAGMA data_version
// counts the commits of every other connection, in this process or another).
class ChangeWatch {
 public:
  // A second connection rather than db_, because data_version changes only for commits made by
  // other connections, and db_'s own commits count as such here. It opens without
  // SQLITE_OPEN_CREATE, so the file must already exist. NOMUTEX is used because its only use,
  // refresh_keys_locked, runs under table_mu_.
  explicit ChangeWatch(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &conn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(conn_, "PRAGMA data_version", -1, &stmt_, nullptr) != SQLITE_OK) {
      std::string msg = conn_ != nullptr ? sqlite3_errmsg(conn_) : "out of memory";
      close();
      throw std::runtime_error("cannot watch " + file.string() + ": " + msg);
    }
    // Waits up to a second on a locked database; if the step still fails, version() returns -1 and
    // the table is reloaded.
    sqlite3_busy_timeout(conn_, 1000);
  }
  ~ChangeWatch() { close(); }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // The current version, or -1 when it cannot be read (the caller then reloads).
  int64_t version() {
    int64_t v = -1;
    // The statement is prepared once and reset after every step, so it can be stepped again on the
    // next call.
    if (sqlite3_step(stmt_) == SQLITE_ROW) v = sqlite3_column_int64(stmt_, 0);
    sqlite3_reset(stmt_);
    return v;
  }

 private:
  void close() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    sqlite3_close_v2(conn_);
    conn_ = nullptr;
  }
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The keys folder is made private (0700) before the database inside it is opened. A failure to
// open, migrate or watch is rethrown with the file path.
ClientKeys::ClientKeys(std::filesystem::path home) : home_(std::move(home)) {
  std::filesystem::path dir = home_ / "keys";
  if (!ensure_private_dir(dir, 0700)) {
    throw std::runtime_error("cannot create the private folder " + dir.string());
  }
  std::filesystem::path file = dir / "clients.db";
  try {
    db_ = Database::open(file);
    migrate();
    // The watch comes after Database::open has created the file, because ChangeWatch cannot create
    // it.
    watch_ = std::make_unique<ChangeWatch>(file);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot use the client keys database " + file.string() + ": " + e.what());
  }
}

void ClientKeys::migrate() {
  // Version 1 creates the three tables. Version 2 adds the requester's peer and the last poll
  // time, and the index that the counts of waiting requests filter on.
  db_->migrate("host.client_keys",
               {{1,
                 "CREATE TABLE client_keys ("
                 " id TEXT PRIMARY KEY, key_hash TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
                 " created_at INTEGER NOT NULL, last_used_at INTEGER, revoked_at INTEGER);"
                 "CREATE TABLE key_requests ("
                 " id TEXT PRIMARY KEY, name TEXT NOT NULL, code TEXT NOT NULL, poll_hash TEXT NOT NULL,"
                 " status TEXT NOT NULL, created_at INTEGER NOT NULL, decided_at INTEGER);"
                 "CREATE TABLE launch_codes ("
                 " code_hash TEXT PRIMARY KEY, key_id TEXT NOT NULL, name TEXT NOT NULL,"
                 " created_at INTEGER NOT NULL, used_at INTEGER);"},
                {2,
                 "ALTER TABLE key_requests ADD COLUMN peer TEXT NOT NULL DEFAULT '';"
                 "ALTER TABLE key_requests ADD COLUMN polled_at INTEGER;"
                 "CREATE INDEX key_requests_pending ON key_requests (status, created_at);"}});
}

ClientKeys::~ClientKeys() = default;

const char* ClientKeys::describe(Proof p) {
  switch (p) {
    case Proof::Ok:
      return "the proof matches";
    case Proof::NoFile:
      return "there is no proof file (keys/app_bootstrap.json)";
    case Proof::NotOurs:
      return "the proof file is not a regular file of the user this server runs as";
    case Proof::BadMode:
      return "the proof file must have mode 0600";
    case Proof::BadFolder:
      return "the keys folder must belong to this user and be writable by nobody else";
    case Proof::Malformed:
      return "the proof file or the proof is not in the expected form";
    case Proof::Stale:
      return "the proof file is too old";
    case Proof::NotYetValid:
      return "the proof file is not valid yet (it is dated in the future)";
    case Proof::OtherServer:
      return "the proof was made for another server";
    case Proof::Mismatch:
      return "the proof does not match the proof file";
  }
  return "unknown";
}

// Once an instance is bound, check_proof also requires the proof file to name this instance and
// port; before then that check is skipped.
void ClientKeys::bind_server(std::string instance, int port) {
  std::lock_guard lock(proof_mu_);
  bound_instance_ = std::move(instance);
  bound_port_ = port;
}

// Checks run in this order: the proof's size; the keys folder, which must be a directory of this
// user that group and others cannot write; the file, which must be a regular file of this user
// with mode exactly 0600 and hold at most 4096 bytes of JSON with an integer "at" and a
// 64-character lowercase hex "sha256"; the age; the proof's digest; the bound server; and finally
// deletion.
ClientKeys::Proof ClientKeys::check_proof(const std::string& proof) {
  std::lock_guard lock(proof_mu_);  // one check at a time: a proof serves one request only
  if (proof.empty() || proof.size() > 256) return Proof::Malformed;
  std::filesystem::path dir = home_ / "keys";
  std::filesystem::path file = dir / "app_bootstrap.json";

  struct stat ds {};
  if (::lstat(dir.c_str(), &ds) != 0) return Proof::NoFile;
  // 022 masks the group and other write bits: mode 0700 or 0755 passes, while 0775 gives
  // BadFolder.
  if (!S_ISDIR(ds.st_mode) || ds.st_uid != ::geteuid() || (ds.st_mode & 022) != 0) return Proof::BadFolder;

  // O_NOFOLLOW makes a symlink fail with ELOOP, which is reported as NotOurs. O_NONBLOCK keeps the
  // open from hanging on a FIFO placed there, and fstat on the descriptor then refuses anything
  // that is not a regular file.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? Proof::NotOurs : Proof::NoFile;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Proof::NotOurs;
  }
  if ((st.st_mode & 07777) != 0600) {
    ::close(fd);
    return Proof::BadMode;
  }
  std::string content;
  // A file over 4096 bytes is refused before anything is read.
  if (st.st_size > 4096) {
    ::close(fd);
    return Proof::Malformed;
  }
  char buf[4097];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return Proof::Malformed;
  content.assign(buf, static_cast<size_t>(n));

  qov::Json record = qov::parse_json(content);
  if (!record.is_object() || !record.contains("at") || !record["at"].is_number_integer() ||
      !record.contains("sha256") || !record["sha256"].is_string() ||
      !is_lower_hex64(record["sha256"].get<std::string>())) {
    return Proof::Malformed;
  }
  int64_t at = record["at"].get<int64_t>();
  int64_t now = now_seconds();
  // Recent: made at most kProofMaxAgeSeconds ago, and not from the future beyond a little clock slack.
  if (at - now > 5) return Proof::NotYetValid;
  if (now - at > kProofMaxAgeSeconds) return Proof::Stale;
  // Compares the digest of the presented proof with the recorded one, never the proof itself.
  if (!constant_time_equal(sha256_hex(proof), record["sha256"].get<std::string>())) return Proof::Mismatch;
  if (!bound_instance_.empty()) {
    // Made for this server: a program that relays the proof from another port gets nothing for it.
    const qov::Json* instance = record.contains("instance") ? &record["instance"] : nullptr;
    const qov::Json* port = record.contains("port") ? &record["port"] : nullptr;
    if (instance == nullptr || !instance->is_string() || port == nullptr || !port->is_number_integer() ||
        !constant_time_equal(instance->get<std::string>(), bound_instance_) || port->get<int64_t>() != bound_port_) {
      return Proof::OtherServer;
    }
  }
  // Used once: gone before anyone can present it again.
  if (::unlink(file.c_str()) != 0) return Proof::NoFile;
  return Proof::Ok;
}

// The key itself is returned only here; only its digest is stored, so it cannot be shown again.
// keys_changed makes the next verify reload, so the new key works at once.
std::string ClientKeys::issue_key(const std::string& name) {
  std::string key = random_token(32);
  std::string id = "key_" + random_hex(8);
  db_->exec("INSERT INTO client_keys (id, key_hash, name, created_at) VALUES (?, ?, ?, ?)",
            {id, sha256_hex(key), name, now_seconds()});
  keys_changed();
  keys_logger().info("client key " + id + " issued to \"" + display_name(name) + "\"");
  return key;
}

// There are two paths. A bootstrap proof issues a key right away (200); otherwise a pending
// request is stored, and 202 returns its id, poll token and approval code. The name checks come
// first and apply to both.
ClientKeys::Outcome ClientKeys::request_key(const qov::Json& body, const std::string& bootstrap_header,
                                            const std::string& peer) {
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
    return refusal(422, "invalid_input", "The request needs a name: {\"name\": \"...\"}.");
  }
  std::string name = trim(body["name"].get<std::string>());
  if (name.empty() || name.size() > 120) {
    return refusal(422, "invalid_input", "The name must be 1 to 120 characters long.");
  }
  // The name is shown in `qov-server keys list` and in the log: nothing that could rewrite or reorder a line.
  if (has_unsafe_characters(name)) {
    return refusal(422, "invalid_input", "The name must not hold control or text-direction characters.");
  }
  if (!bootstrap_header.empty()) {
    Proof p = check_proof(bootstrap_header);
    if (p != Proof::Ok) {
      keys_logger().warning(std::string("client key refused for \"") + display_name(name) + "\": " + describe(p));
      return refusal(403, "not_allowed", std::string("The local proof was not accepted: ") + describe(p) + ".");
    }
    return {200, qov::Json{{"key", issue_key(name)}}};
  }

  int64_t now = now_seconds();
  const std::string own = own_peer();
  std::string id = "req_" + random_hex(8);
  std::string poll = random_token(32);
  std::string code = short_code();
  // The limit counts and the insert happen inside one transaction; a refusal leaves the table as
  // it was.
  std::optional<Outcome> refused = db_->transaction([&]() -> std::optional<Outcome> {
    // Waiting: pending, polled lately, and not past its lifetime.
    const char* waiting =
        "status = 'pending' AND created_at > ? AND coalesce(polled_at, created_at) > ?";
    qov::Json mine = db_->query_one(std::string("SELECT count(*) AS n FROM key_requests WHERE ") + waiting +
                                        " AND peer = ?",
                                    {now - kRequestLifetimeSeconds, now - kUnpolledSeconds, peer});
    // An empty peer is not limited per peer; it is held only by the overall cap below.
    if (!peer.empty() && mine["n"].get<int64_t>() >= kMaxPendingPerPeer) {
      return refusal(429, "rate_limit", "Too many of your requests for a client key are waiting for approval.");
    }
    // This user's own requests skip the overall cap, and the cap counts only other peers' waiting
    // requests, so others filling the queue cannot block this user.
    if (peer != own) {
      qov::Json others = db_->query_one(std::string("SELECT count(*) AS n FROM key_requests WHERE ") + waiting +
                                            " AND peer != ?",
                                        {now - kRequestLifetimeSeconds, now - kUnpolledSeconds, own});
      if (others["n"].get<int64_t>() >= kMaxPending) {
        return refusal(429, "rate_limit", "Too many requests for a client key are waiting for approval.");
      }
    }
    db_->exec(
        "INSERT INTO key_requests (id, name, code, poll_hash, status, created_at, peer, polled_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, name, code, sha256_hex(poll), "pending", now, peer, now});
    return std::nullopt;
  });
  if (refused) return *refused;
  // Requests from this user are logged as info with the approve command; any other peer gets a
  // warning naming it.
  if (peer == own) {
    keys_logger().info("client key request " + id + " from \"" + display_name(name) + "\" (code " + code + ", " +
                       peer + ") waits for approval: qov-server keys approve " + code);
  } else {
    keys_logger().warning("client key request " + id + " from \"" + display_name(name) + "\" (code " + code +
                          ") comes from " + describe_peer(peer) + ", not from the user this server runs as");
  }
  return {202, qov::Json{{"status", "pending"},
                         {"request_id", id},
                         {"poll", poll},
                         {"code", code},
                         {"name", name},
                         {"message", "Waiting for approval. On this computer, run: qov-server keys approve " + code}}};
}

// An unknown or already delivered id gets 404, and a missing or wrong token gets 403. A pending,
// expired or denied request gets 200 with that status and an empty key. An approved one issues the
// key and is marked delivered, so a second poll gets 404.
ClientKeys::Outcome ClientKeys::poll(const std::string& request_id, const qov::Json& body) {
  std::string token = body.is_object() && body.contains("poll") && body["poll"].is_string()
                          ? body["poll"].get<std::string>()
                          : "";
  Outcome outcome = db_->transaction([&]() -> Outcome {
    qov::Json row = db_->query_one("SELECT * FROM key_requests WHERE id = ?", {request_id});
    if (row.is_null() || row["status"] == "delivered") {
      return refusal(404, "not_found", "There is no waiting request for a client key with this id.");
    }
    if (token.empty() || !constant_time_equal(sha256_hex(token), row["poll_hash"].get<std::string>())) {
      return refusal(403, "not_allowed", "The poll token does not belong to this request.");
    }
    std::string status = row["status"].get<std::string>();
    int64_t now = now_seconds();
    // Expiry is worked out on read; the row itself stays pending in the table.
    if (status == "pending" && expired(row, now)) status = "expired";
    // Each poll of a pending request refreshes polled_at, which keeps it from expiring as
    // unpolled.
    if (status == "pending") db_->exec("UPDATE key_requests SET polled_at = ? WHERE id = ?", {now, request_id});
    if (status != "approved") return {200, qov::Json{{"status", status}, {"key", ""}}};
    std::string key = issue_key(row["name"].get<std::string>());
    db_->exec("UPDATE key_requests SET status = 'delivered' WHERE id = ?", {request_id});
    return {200, qov::Json{{"status", "approved"}, {"key", key}}};
  });
  // A key issued inside the transaction counts from its commit on.
  keys_changed();
  return outcome;
}

void ClientKeys::keys_changed() {
  std::lock_guard lock(table_mu_);
  dirty_ = true;
}

// Must run with table_mu_ held. It reloads when the table is marked dirty, or when a check is due
// (at most once per kChangeCheckInterval) and data_version differs or cannot be read. Between
// checks the cached table is used without touching the database.
void ClientKeys::refresh_keys_locked() {
  auto now = std::chrono::steady_clock::now();
  if (!dirty_ && now < next_check_) return;
  next_check_ = now + kChangeCheckInterval;
  int64_t version = watch_->version();
  if (!dirty_ && version >= 0 && version == seen_version_) return;
  dirty_ = false;
  // The table is keyed by digest, so verify is a single hash lookup; revoked keys are left out.
  std::unordered_map<std::string, ClientIdentity> fresh;
  for (const auto& r : db_->query("SELECT id, key_hash, name FROM client_keys WHERE revoked_at IS NULL")) {
    fresh.emplace(r["key_hash"].get<std::string>(),
                  ClientIdentity{r["id"].get<std::string>(), r["name"].get<std::string>()});
  }
  active_ = std::move(fresh);
  // A stored -1 never equals a version that was read, so the next due check reloads again.
  seen_version_ = version;
}

std::optional<ClientIdentity> ClientKeys::verify(const std::string& key) {
  // An empty key or one over 512 bytes is refused before hashing or locking.
  if (key.empty() || key.size() > 512) return std::nullopt;
  std::string digest = sha256_hex(key);
  std::lock_guard lock(table_mu_);
  refresh_keys_locked();
  auto it = active_.find(digest);
  if (it == active_.end()) return std::nullopt;
  return it->second;
}

// Returns false only when a write is due and may_write is false, so the caller can hand the
// request to a worker. For example, a key's first use finds last at 0 and writes, and a use 30 s
// later returns true at once. The time is recorded before the write, so a failed write is not
// retried for a minute.
bool ClientKeys::note_use(const ClientIdentity& client, bool may_write) {
  int64_t now = now_seconds();
  {
    // Noting the last use once a minute is enough for `keys list`, and keeps writes off the hot path.
    std::lock_guard lock(use_mu_);
    int64_t& last = last_noted_[client.key_id];
    if (now - last < 60) return true;
    if (!may_write) return false;
    last = now;
  }
  try {
    db_->exec("UPDATE client_keys SET last_used_at = ? WHERE id = ?", {now, client.key_id});
    // The retirement runs only alongside this write, so at most once a minute per key.
    retire_unstored_keys(client.key_id);
  } catch (const std::exception& e) {
    keys_logger().debug(std::string("could not note the key's use: ") + e.what());
  }
  return true;
}

void ClientKeys::retire_unstored_keys(const std::string& used_key_id) {
  // Older keys of the same name that nobody ever used, while this newer one is in use: their registration never
  // stored them (it ended before the answer, or another registration of the same program won).
  int64_t now = now_seconds();
  // For example, take keys A (made at t=0, never used) and B (made at t=100, used) with the same
  // name. Once A is older than the grace period, a use of B revokes A, while a key C made after B
  // is left alone.
  int64_t n = db_->exec(
      "UPDATE client_keys SET revoked_at = ? WHERE revoked_at IS NULL AND last_used_at IS NULL AND created_at < ?"
      " AND id != ? AND name = (SELECT name FROM client_keys WHERE id = ?)"
      " AND created_at <= (SELECT created_at FROM client_keys WHERE id = ?)",
      {now, now - kUnusedKeyGraceSeconds, used_key_id, used_key_id, used_key_id});
  if (n > 0) {
    keys_changed();
    keys_logger().info(std::to_string(n) + " client key(s) that were never used have lapsed");
  }
}

std::vector<ClientKeys::Request> ClientKeys::requests() {
  std::vector<Request> out;
  int64_t now = now_seconds();
  for (const auto& r : db_->query("SELECT * FROM key_requests ORDER BY created_at, id")) {
    std::string status = r["status"].get<std::string>();
    // As in poll, a pending request past its lifetime is listed as expired.
    if (status == "pending" && expired(r, now)) status = "expired";
    std::string peer = r["peer"].get<std::string>();
    // other marks requests from any peer but this user, so the listing can flag them.
    const bool other = peer != own_peer();
    out.push_back({r["id"].get<std::string>(), r["name"].get<std::string>(), r["code"].get<std::string>(), status,
                   iso_utc(r["created_at"].get<int64_t>()), std::move(peer), other});
  }
  return out;
}

std::string ClientKeys::describe_peer(const std::string& peer) {
  // "uid:1000" becomes "uid 1000"; any other peer string, including an empty one, reads as an
  // unknown user.
  if (peer.rfind("uid:", 0) == 0) return "uid " + peer.substr(4);
  return "an unknown user";
}

std::vector<ClientKeys::Key> ClientKeys::keys() {
  std::vector<Key> out;
  for (const auto& r : db_->query("SELECT * FROM client_keys ORDER BY created_at, id")) {
    // Null time columns come out as empty strings, and set ones in ISO UTC form.
    auto t = [&](const char* k) { return r[k].is_null() ? std::string() : iso_utc(r[k].get<int64_t>()); };
    out.push_back({r["id"].get<std::string>(), r["name"].get<std::string>(), t("created_at"), t("last_used_at"),
                   t("revoked_at")});
  }
  return out;
}

// Matches a pending request that has not expired, by its exact id or by its code ignoring dashes,
// spaces and case; the first match in query order is decided. Approving another peer's request
// without other_user returns OtherUser and changes nothing, but *peer is still filled so the
// caller can say who asked.
ClientKeys::Decision ClientKeys::decide(const std::string& id_or_code, bool approve, bool other_user,
                                        std::string* peer) {
  int64_t now = now_seconds();
  std::string wanted = normalise_code(id_or_code);
  return db_->transaction([&] {
    for (const auto& r :
         db_->query("SELECT id, code, created_at, polled_at, peer FROM key_requests WHERE status = 'pending'")) {
      if (expired(r, now)) continue;
      if (r["id"] != id_or_code && normalise_code(r["code"].get<std::string>()) != wanted) continue;
      if (peer != nullptr) *peer = r["peer"].get<std::string>();
      // Approving gives a key to whoever asked: only knowingly when that is not this user.
      if (approve && !other_user && r["peer"] != own_peer()) return Decision::OtherUser;
      db_->exec("UPDATE key_requests SET status = ?, decided_at = ? WHERE id = ?",
                {approve ? "approved" : "denied", now, r["id"]});
      return Decision::Done;
    }
    return Decision::NoMatch;
  });
}

// True only when an active key was revoked; a second revoke, or an unknown id, returns false.
bool ClientKeys::revoke(const std::string& key_id) {
  bool done = db_->exec("UPDATE client_keys SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
                        {now_seconds(), key_id}) > 0;
  keys_changed();
  return done;
}

// Each issue also deletes codes older than kLaunchCodeSeconds, pruning the table. The code is
// returned only here, and only its digest is stored.
std::string ClientKeys::issue_launch_code(const ClientIdentity& client) {
  std::string code = random_token(24);
  int64_t now = now_seconds();
  db_->transaction([&] {
    db_->exec("DELETE FROM launch_codes WHERE created_at < ?", {now - kLaunchCodeSeconds});
    db_->exec("INSERT INTO launch_codes (code_hash, key_id, name, created_at) VALUES (?, ?, ?, ?)",
              {sha256_hex(code), client.key_id, client.name, now});
  });
  return code;
}

// A code redeems only if it is known, unused, within kLaunchCodeSeconds, and its key is unrevoked;
// the inner join also finds nothing once the key row is gone. Setting used_at in the same
// transaction makes a second redeem of the code fail.
std::optional<ClientIdentity> ClientKeys::redeem_launch_code(const std::string& code) {
  if (code.empty() || code.size() > 256) return std::nullopt;
  int64_t now = now_seconds();
  return db_->transaction([&]() -> std::optional<ClientIdentity> {
    // The code is bound to the key it was issued to: a key revoked since then redeems nothing.
    qov::Json row = db_->query_one(
        "SELECT l.code_hash, l.key_id, l.name, l.created_at, l.used_at, k.revoked_at FROM launch_codes l"
        " JOIN client_keys k ON k.id = l.key_id WHERE l.code_hash = ?",
        {sha256_hex(code)});
    if (row.is_null() || !row["used_at"].is_null() || !row["revoked_at"].is_null() ||
        now - row["created_at"].get<int64_t>() > kLaunchCodeSeconds) {
      return std::nullopt;
    }
    db_->exec("UPDATE launch_codes SET used_at = ? WHERE code_hash = ?", {now, row["code_hash"]});
    return ClientIdentity{row["key_id"].get<std::string>(), row["name"].get<std::string>()};
  });
}

}  // namespace host
