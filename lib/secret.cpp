/*
 * Hashes and checks passwords with scrypt, and checks Ed25519 signatures through OpenSSL.
 * hash_password writes "scrypt$N$r$p$salt$hash" with unpadded base64url fields and a fresh 16-byte
 * salt. verify_password splits that text on '$', accepts only the fixed parameters, recomputes the
 * hash and compares it with constant_time_equal.
 */
#include "lib/secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "lib/fs.h"

namespace qov::secret {

namespace {

constexpr uint64_t kN = 1 << 15;
constexpr uint64_t kR = 8;
constexpr uint64_t kP = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Room for N = 2^15, r = 8 (128 * N * r bytes) with some to spare.
constexpr uint64_t kMaxMem = 64ull << 20;

// Throws runtime_error when OpenSSL reports failure. The hash is always kHashBytes long.
std::string scrypt(std::string_view password, std::string_view salt, uint64_t n, uint64_t r, uint64_t p) {
  std::string out(kHashBytes, '\0');
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), n, r, p, kMaxMem, reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    throw std::runtime_error("scrypt failed");
  }
  return out;
}

bool parse_u64(std::string_view s, uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole field must be digits: "32768x" and an empty field both fail, so trailing text is
  // never ignored.
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string hash_password(std::string_view password) {
  const std::string salt = fs::random_bytes(kSaltBytes);
  return "scrypt$" + std::to_string(kN) + "$" + std::to_string(kR) + "$" + std::to_string(kP) + "$" +
         fs::base64url_nopad(salt) + "$" + fs::base64url_nopad(scrypt(password, salt, kN, kR, kP));
}

bool verify_password(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // i runs up to size() inclusive so that the field after the last '$' is also pushed. For
  // example, "a$$b" yields three parts with an empty middle.
  for (size_t i = 0; i <= stored.size(); ++i) {
    if (i == stored.size() || stored[i] == '$') {
      parts.push_back(stored.substr(start, i - start));
      start = i + 1;
    }
  }
  uint64_t n = 0, r = 0, p = 0;
  if (parts.size() != 6 || parts[0] != "scrypt" || !parse_u64(parts[1], n) || !parse_u64(parts[2], r) ||
      !parse_u64(parts[3], p) || n != kN || r != kR || p != kP) {
    return false;  // only the parameters this program writes: a stored text cannot ask for a costly hash
  }
  auto salt = fs::base64url_decode(parts[4]);
  auto hash = fs::base64url_decode(parts[5]);
  // A hash of the wrong length could never match, so it is rejected before scrypt runs.
  if (!salt || !hash || hash->size() != kHashBytes) return false;
  return constant_time_equal(scrypt(password, *salt, n, r, p), *hash);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Lengths are compared plainly. Only the contents are compared in a time that does not depend on
  // where they differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature) {
  // Raw Ed25519 public keys are 32 bytes and signatures are 64; any other size is rejected before
  // OpenSSL sees it.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 is verified in one call with no digest type, so the whole message goes to
  // EVP_DigestVerify. A failed context allocation short-circuits the check to false.
  const bool ok = md != nullptr && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace qov::secret
