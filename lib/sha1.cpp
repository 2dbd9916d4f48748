#include "lib/sha1.h"

#include <cstdio>

#include <boost/uuid/detail/sha1.hpp>

namespace qov {

// Boost's SHA-1, which every program has at hand: loading OpenSSL for it, with its clean-up at exit, costs a short
// process more than the hash.
std::string sha1_hex(std::string_view data) {
  boost::uuids::detail::sha1 sha;
  sha.process_bytes(data.data(), data.size());
  unsigned int words[5];
  sha.get_digest(words);
  char hex[41];
  for (int i = 0; i < 5; ++i) std::snprintf(hex + 8 * i, 9, "%08x", words[i]);
  return std::string(hex, 40);
}

}  // namespace qov
