// The small shared helpers the command line and the library use in place of per-file copies: Go's
// strings.TrimSpace, os.Getenv and the system error text.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/error.h"
#include "lib/go/os.h"
#include "lib/go/text.h"

namespace {

TEST(GoTrimSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  8080\n", "8080"},
      {"a b\tc", "a b\tc"},                                   // inner space is kept
      {"\xc2\x85" "x" "\xc2\xa0", "x"},                        // U+0085 and U+00A0 count as space
      {"\xe3\x80\x80key\xe2\x80\xa8", "key"},                  // U+3000 ideographic space, U+2028 line separator
      {"\xe2\x80\x8bkey", "\xe2\x80\x8bkey"},                  // U+200B zero width space is not white space
      {" \xff ", "\xff"},                                      // an invalid byte is text, not space
      {"\xc2", "\xc2"},                                        // a truncated sequence is kept
      {" \xc2\x85\xc2", "\xc2"},                               // space before a truncated sequence is trimmed
      {"é ", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(go::TrimSpace(c.in), c.want) << "input: " << c.in;
}

TEST(GoGetenv, UnsetAndEmptyBothReadAsEmpty) {
  ::unsetenv("QOV_GETENV_PROBE");
  EXPECT_EQ(go::Getenv("QOV_GETENV_PROBE"), "");
  ::setenv("QOV_GETENV_PROBE", "", 1);
  EXPECT_EQ(go::Getenv("QOV_GETENV_PROBE"), "");
  ::setenv("QOV_GETENV_PROBE", " value with spaces ", 1);
  EXPECT_EQ(go::Getenv("QOV_GETENV_PROBE"), " value with spaces ");
  ::unsetenv("QOV_GETENV_PROBE");
}

TEST(ErrnoText, LowerCasesTheFirstLetterAsGoPrintsIt) {
  EXPECT_EQ(qov::errno_text(ENOENT), "no such file or directory");
  EXPECT_EQ(qov::errno_text(EACCES), "permission denied");
  EXPECT_EQ(qov::errno_text(ENOTDIR), "not a directory");
  // An unknown number still gives a text rather than an empty one.
  EXPECT_FALSE(qov::errno_text(987654).empty());
}

}  // namespace
