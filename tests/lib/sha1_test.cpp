#include <gtest/gtest.h>

#include <string>

#include "lib/sha1.h"

namespace {

// The standard's vectors, a text longer than one block, and a NUL inside (git's object headers carry one).
TEST(Sha1, KnownVectors) {
  struct Case {
    std::string data, hex;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string("blob 0\0", 7), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},  // git's empty blob
  };
  for (const auto& c : cases) EXPECT_EQ(qov::sha1_hex(c.data), c.hex) << c.data;
  EXPECT_EQ(qov::sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
