#include "host/client_keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "host/home.h"
#include "sdk/problems.h"
#include "sdk/database.h"
#include "lib/ascii.h"
#include "lib/log.h"

namespace host {

namespace {

const qov::log::Logger& keys_logger() { return qov::log::get("qov.host"); }

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string iso_utc(int64_t t) {
  if (t <= 0) return "";
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string base64url(const unsigned char* data, size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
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
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no secure random bytes available");
  return b;
}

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
    if (i == 3) out += '-';
    out += abc[b[i] % 32];
  }
  return out;
}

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

bool is_lower_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

ClientKeys::Outcome refusal(int status, const std::string& kind, const std::string& detail) {
  return {status, problem_body(kind, detail)};
}

}  // namespace

std::string random_token(size_t n) {
  auto b = random_bytes(n);
  return base64url(b.data(), b.size());
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ClientKeys::ClientKeys(std::filesystem::path home) : home_(std::move(home)) {
  std::filesystem::path dir = home_ / "keys";
  if (!ensure_private_dir(dir, 0700)) {
    throw std::runtime_error("cannot create the private folder " + dir.string());
  }
  db_ = Database::open(dir / "clients.db");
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
                 " created_at INTEGER NOT NULL, used_at INTEGER);"}});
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
    case Proof::Mismatch:
      return "the proof does not match the proof file";
  }
  return "unknown";
}

ClientKeys::Proof ClientKeys::check_proof(const std::string& proof) {
  std::lock_guard lock(proof_mu_);  // one check at a time: a proof serves one request only
  if (proof.empty() || proof.size() > 256) return Proof::Malformed;
  std::filesystem::path dir = home_ / "keys";
  std::filesystem::path file = dir / "app_bootstrap.json";

  struct stat ds {};
  if (::lstat(dir.c_str(), &ds) != 0) return Proof::NoFile;
  if (!S_ISDIR(ds.st_mode) || ds.st_uid != ::geteuid() || (ds.st_mode & 022) != 0) return Proof::BadFolder;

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
  if (st.st_size > 4096) {
    ::close(fd);
    return Proof::Malformed;
  }
  char buf[4097];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return Proof::Malformed;
  content.assign(buf, static_cast<size_t>(n));

  qov::Json record = qov::Json::parse(content, nullptr, false);
  if (!record.is_object() || !record.contains("at") || !record["at"].is_number_integer() ||
      !record.contains("sha256") || !record["sha256"].is_string() ||
      !is_lower_hex64(record["sha256"].get<std::string>())) {
    return Proof::Malformed;
  }
  int64_t at = record["at"].get<int64_t>();
  int64_t now = now_seconds();
  // Recent: made at most kProofMaxAgeSeconds ago, and not from the future beyond a little clock slack.
  if (now - at > kProofMaxAgeSeconds || at - now > 5) return Proof::Stale;
  if (!constant_time_equal(sha256_hex(proof), record["sha256"].get<std::string>())) return Proof::Mismatch;
  // Used once: gone before anyone can present it again.
  if (::unlink(file.c_str()) != 0) return Proof::NoFile;
  return Proof::Ok;
}

std::string ClientKeys::issue_key(const std::string& name) {
  std::string key = random_token(32);
  std::string id = "key_" + random_hex(8);
  db_->exec("INSERT INTO client_keys (id, key_hash, name, created_at) VALUES (?, ?, ?, ?)",
            {id, sha256_hex(key), name, now_seconds()});
  keys_logger().info("client key " + id + " issued to \"" + name + "\"");
  return key;
}

ClientKeys::Outcome ClientKeys::request_key(const qov::Json& body, const std::string& bootstrap_header) {
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
    return refusal(422, "invalid_input", "The request needs a name: {\"name\": \"...\"}.");
  }
  std::string name = trim(body["name"].get<std::string>());
  if (name.empty() || name.size() > 120) {
    return refusal(422, "invalid_input", "The name must be 1 to 120 characters long.");
  }
  // The name is shown in `qov-server keys list`: no control characters that could rewrite the terminal.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return refusal(422, "invalid_input", "The name must not hold control characters.");
  }
  if (!bootstrap_header.empty()) {
    Proof p = check_proof(bootstrap_header);
    if (p != Proof::Ok) {
      keys_logger().warning(std::string("client key refused for \"") + name + "\": " + describe(p));
      return refusal(403, "not_allowed", std::string("The local proof was not accepted: ") + describe(p) + ".");
    }
    return {200, qov::Json{{"key", issue_key(name)}}};
  }

  int64_t now = now_seconds();
  qov::Json waiting = db_->query_one("SELECT count(*) AS n FROM key_requests WHERE status = 'pending' AND created_at > ?",
                                     {now - kRequestLifetimeSeconds});
  if (waiting["n"].get<int64_t>() >= 20) {
    return refusal(429, "rate_limit", "Too many requests for a client key are waiting for approval.");
  }
  std::string id = "req_" + random_hex(8);
  std::string poll = random_token(32);
  std::string code = short_code();
  db_->exec("INSERT INTO key_requests (id, name, code, poll_hash, status, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {id, name, code, sha256_hex(poll), "pending", now});
  keys_logger().info("client key request " + id + " from \"" + name + "\" (code " + code +
                ") waits for approval: qov-server keys approve " + code);
  return {202, qov::Json{{"status", "pending"},
                         {"request_id", id},
                         {"poll", poll},
                         {"code", code},
                         {"name", name},
                         {"message", "Waiting for approval. On this computer, run: qov-server keys approve " + code}}};
}

ClientKeys::Outcome ClientKeys::poll(const std::string& request_id, const qov::Json& body) {
  std::string token = body.is_object() && body.contains("poll") && body["poll"].is_string()
                          ? body["poll"].get<std::string>()
                          : "";
  return db_->transaction([&]() -> Outcome {
    qov::Json row = db_->query_one("SELECT * FROM key_requests WHERE id = ?", {request_id});
    if (row.is_null() || row["status"] == "delivered") {
      return refusal(404, "not_found", "There is no waiting request for a client key with this id.");
    }
    if (token.empty() || !constant_time_equal(sha256_hex(token), row["poll_hash"].get<std::string>())) {
      return refusal(403, "not_allowed", "The poll token does not belong to this request.");
    }
    std::string status = row["status"].get<std::string>();
    if (status == "pending" && now_seconds() - row["created_at"].get<int64_t>() > kRequestLifetimeSeconds) {
      status = "expired";
    }
    if (status != "approved") return {200, qov::Json{{"status", status}, {"key", ""}}};
    std::string key = issue_key(row["name"].get<std::string>());
    db_->exec("UPDATE key_requests SET status = 'delivered' WHERE id = ?", {request_id});
    return {200, qov::Json{{"status", "approved"}, {"key", key}}};
  });
}

std::optional<ClientIdentity> ClientKeys::verify(const std::string& key) {
  if (key.empty() || key.size() > 512) return std::nullopt;
  qov::Json row =
      db_->query_one("SELECT id, name, last_used_at FROM client_keys WHERE key_hash = ? AND revoked_at IS NULL",
                     {sha256_hex(key)});
  if (row.is_null()) return std::nullopt;
  int64_t now = now_seconds();
  // Noting the last use once a minute is enough for `keys list`, and keeps writes off the hot path.
  if (row["last_used_at"].is_null() || now - row["last_used_at"].get<int64_t>() >= 60) {
    try {
      db_->exec("UPDATE client_keys SET last_used_at = ? WHERE id = ?", {now, row["id"]});
    } catch (const std::exception& e) {
      keys_logger().debug(std::string("could not note the key's use: ") + e.what());
    }
  }
  return ClientIdentity{row["id"].get<std::string>(), row["name"].get<std::string>()};
}

std::vector<ClientKeys::Request> ClientKeys::requests() {
  std::vector<Request> out;
  int64_t now = now_seconds();
  for (const auto& r : db_->query("SELECT * FROM key_requests ORDER BY created_at, id")) {
    std::string status = r["status"].get<std::string>();
    if (status == "pending" && now - r["created_at"].get<int64_t>() > kRequestLifetimeSeconds) status = "expired";
    out.push_back({r["id"].get<std::string>(), r["name"].get<std::string>(), r["code"].get<std::string>(), status,
                   iso_utc(r["created_at"].get<int64_t>())});
  }
  return out;
}

std::vector<ClientKeys::Key> ClientKeys::keys() {
  std::vector<Key> out;
  for (const auto& r : db_->query("SELECT * FROM client_keys ORDER BY created_at, id")) {
    auto t = [&](const char* k) { return r[k].is_null() ? std::string() : iso_utc(r[k].get<int64_t>()); };
    out.push_back({r["id"].get<std::string>(), r["name"].get<std::string>(), t("created_at"), t("last_used_at"),
                   t("revoked_at")});
  }
  return out;
}

bool ClientKeys::decide(const std::string& id_or_code, bool approve) {
  int64_t now = now_seconds();
  std::string wanted = normalise_code(id_or_code);
  return db_->transaction([&] {
    for (const auto& r : db_->query("SELECT id, code, created_at FROM key_requests WHERE status = 'pending'")) {
      if (now - r["created_at"].get<int64_t>() > kRequestLifetimeSeconds) continue;
      if (r["id"] != id_or_code && normalise_code(r["code"].get<std::string>()) != wanted) continue;
      db_->exec("UPDATE key_requests SET status = ?, decided_at = ? WHERE id = ?",
                {approve ? "approved" : "denied", now, r["id"]});
      return true;
    }
    return false;
  });
}

bool ClientKeys::revoke(const std::string& key_id) {
  return db_->exec("UPDATE client_keys SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
                   {now_seconds(), key_id}) > 0;
}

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
