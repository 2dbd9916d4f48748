/*
 * Tests Error and the Result and Status wrappers around it. Error::wrap puts the cause's message
 * where "%w" appears and keeps the cause as a linked chain. Exit codes, payloads and identity
 * checks are looked up along that chain.
 */
#include "lib/error.h"

#include <gtest/gtest.h>

namespace qov {
namespace {

struct Marker : ErrorPayload {
  int value = 0;
};

// root() follows the cause links to the innermost error, so after one wrap it is the cause itself.
TEST(Error, WrapFormatsCauseAndKeepsChain) {
  Error cause("connection refused");
  Error wrapped = Error::wrap("could not download the server: %w", cause);
  EXPECT_EQ(wrapped.message(), "could not download the server: connection refused");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "connection refused");
  EXPECT_EQ(&wrapped.root(), wrapped.cause());

  Error twice = Error::wrap("setup: %w", wrapped);
  EXPECT_EQ(twice.message(), "setup: could not download the server: connection refused");
  EXPECT_EQ(twice.root().message(), "connection refused");
}

// Only "%w" is replaced. Other percent sequences, a format with no "%w", and a trailing "%" are
// all copied through unchanged.
TEST(Error, WrapInterpretsOnlyPercentW) {
  Error cause("boom");
  EXPECT_EQ(Error::wrap("100% sure %d: %w", cause).message(), "100% sure %d: boom");
  EXPECT_EQ(Error::wrap("no cause shown", cause).message(), "no cause shown");
  EXPECT_EQ(Error::wrap("trailing %", cause).message(), "trailing %");
}

// Without any code set, exit_code() falls back to 1 and has_exit_code() is false. A wrapper with
// no code of its own reports the nearest code down the chain. with_exit_code returns a new Error
// and leaves the one it was called on unchanged.
TEST(Error, ExitCodeComesFromNearestLink) {
  Error plain("x");
  EXPECT_EQ(plain.exit_code(), 1);
  EXPECT_FALSE(plain.has_exit_code());

  Error coded("card waiting", 2);
  Error outer = Error::wrap("ask: %w", coded);
  EXPECT_EQ(outer.exit_code(), 2);
  EXPECT_TRUE(outer.has_exit_code());
  EXPECT_EQ(outer.with_exit_code(3).exit_code(), 3);
  EXPECT_EQ(outer.exit_code(), 2) << "with_exit_code on an lvalue must not change the original";
}

// find<T> searches the chain for a payload of that type and returns null when none is found. is()
// matches by identity along the chain, so a separate Error with the same text does not match.
TEST(Error, PayloadAndIdentitySurviveWrapping) {
  Marker m;
  m.value = 42;
  Error typed = Error("problem").with_payload(m);
  Error outer = Error::wrap("while calling: %w", typed);
  ASSERT_NE(outer.find<Marker>(), nullptr);
  EXPECT_EQ(outer.find<Marker>()->value, 42);
  EXPECT_EQ(Error("other").find<Marker>(), nullptr);

  const Error sentinel("not found");
  Error wrapped = Error::wrap("lookup: %w", sentinel);
  EXPECT_TRUE(wrapped.is(sentinel));
  EXPECT_FALSE(wrapped.is(Error("not found"))) << "identity, not text, decides";
}

// Result converts to bool like ok(), and value_or gives the fallback only when an error is held. A
// default-constructed Status is success.
TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "nope");
  EXPECT_EQ(bad.value_or(3), 3);

  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error("down", 4);
  EXPECT_EQ(failed.error().exit_code(), 4);
}

}  // namespace
}  // namespace qov
