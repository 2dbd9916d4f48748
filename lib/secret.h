// Passwords and one-time codes: salted scrypt hashes and constant-time comparison.
#pragma once

#include <string>
#include <string_view>

namespace qov::secret {

// A salted scrypt hash of `password` in one text: "scrypt$<N>$<r>$<p>$<salt>$<hash>" (salt and hash base64url).
// A fresh random salt every call. Throws std::runtime_error only when the crypto library fails.
std::string hash_password(std::string_view password);
// Whether `password` matches a text from hash_password; false for a text in any other form. The hashes are
// compared in constant time.
bool verify_password(std::string_view password, std::string_view stored);
// Whether the two texts are equal, in a time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);
// Whether `signature` (64 bytes) is the Ed25519 signature of `message` by the key `public_key` (its 32 raw bytes);
// false for a key or signature of any other length.
bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace qov::secret
