/*
 * Tests pin the go:: terminal-text helpers. Column alignment of tab-separated text is checked on a
 * string, on a vector of lines and through the buffering TabWriter. Code-point clipping, display
 * width, escape stripping and rune counting are checked too.
 */
#include "lib/go/text.h"

#include <gtest/gtest.h>

namespace {

// Each column is as wide as its widest cell plus two spaces, so ID, ab12 and c give width 6. The
// last cell of a line is never padded.
TEST(GoAlignColumns, PadsEachCellButTheLastToTheWidestPlusTwo) {
  const std::string in =
      "  ID\tSTATUS\tTITLE\n"
      "  ab12\tdone\tFirst\n"
      "  c\tin_progress\tSecond\n";
  EXPECT_EQ(go::AlignColumns(in),
            "  ID    STATUS       TITLE\n"
            "  ab12  done         First\n"
            "  c     in_progress  Second\n");
}

TEST(GoAlignColumns, CountsCodePointsNotBytes) {
  // Width counts code points, so Çağrı is 5 wide although its UTF-8 takes 8 bytes.
  EXPECT_EQ(go::AlignColumns("  Çağrı\tx\n  ab\ty\n"), "  Çağrı  x\n  ab     y\n");
  EXPECT_EQ(go::AlignColumns("  ─────\t──\n  Month\tRevenue\n"), "  ─────  ──\n  Month  Revenue\n");
}

TEST(GoAlignColumns, ColumnsSpanConsecutiveLinesThatHaveThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A line without tabs ends the table above it.
      {"a\tb\nno tabs here\nlonger\tc\n", "a  b\nno tabs here\nlonger  c\n"},
      // The text after a line's last tab is not in a column.
      {"a\tb\tc\nxxxx\ty\n", "a     b  c\nxxxx  y\n"},
      // Empty cells are padded like any other.
      {"\tx\nab\ty\n", "    x\nab  y\n"},
      // Trailing tabs make empty last cells; the column before them is still laid out.
      {"a\t\nbbb\t\n", "a    \nbbb  \n"},
      // No final line break.
      {"a\tb", "a  b"},
      {"", ""},
      {"plain\n\n", "plain\n\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(go::AlignColumns(in), want) << in;
}

TEST(GoAlignColumns, LinesAndTabWriter) {
  EXPECT_EQ(go::AlignColumns(std::vector<std::string>{"k\tv", "key\tvalue"}),
            (std::vector<std::string>{"k    v", "key  value"}));
  // Partial writes are buffered, so a line split across Write calls is aligned as one line. Flush
  // returns the aligned text and empties the buffer, which is why the second Flush is empty.
  go::TabWriter w;
  w.Write("  DAU\t");
  w.Write("12\n");
  w.Write("  Active Subscribers\t3\n");
  EXPECT_EQ(w.Flush(), "  DAU                 12\n  Active Subscribers  3\n");
  EXPECT_EQ(w.Flush(), "");
}

// n counts code points, including the ellipsis, so abcd at 3 keeps two letters. Before counting,
// newlines become spaces and an invalid byte becomes U+FFFD.
TEST(GoClip, CutsToCodePointsWithAnEllipsis) {
  const std::vector<std::tuple<std::string, size_t, std::string>> cases = {
      {"abcd", 3, "ab…"},
      {"abc", 3, "abc"},
      {"a\nb", 5, "a b"},
      {"line\nbreaks\n", 20, "line breaks "},
      {"Çağrı Öztürk", 6, "Çağrı…"},
      {"Çağrı", 5, "Çağrı"},
      {"ab", 1, "…"},
      {"", 3, ""},
      {"\xff" "abc", 3, "\uFFFDa…"},
      {"日本語テキスト", 4, "日本語…"},
  };
  for (const auto& [in, n, want] : cases) EXPECT_EQ(go::Clip(in, n), want) << in << " " << n;
}

TEST(GoDisplayWidth, CountsTerminalCells) {
  // Escape sequences take no cells. Wide East Asian characters, emoji, joined or skin-toned emoji
  // sequences and each flag take two. A combining accent and the zero-width space take none.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"abc", 3},
      {"\x1b[1;32mok\x1b[0m", 2},
      {"\x1b[38;2;0;255;136m●\x1b[0m x", 3},
      {"\x1b]8;;http://x\x07link\x1b]8;;\x07", 4},
      {"日本語", 6},
      {"Ｆ", 2},
      {"한국", 4},
      {"😀", 2},
      {"✓ ✗ →", 5},
      {"✅", 2},
      {"❤️", 2},
      {"e\u0301", 1},
      {"👨‍👩‍👧", 2},
      {"🇫🇷🇩🇪", 4},
      {"👍🏽", 2},
      {"─────", 5},
      {"a\u200bb", 2},
      {"", 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(go::DisplayWidth(in), want) << in;
}

TEST(GoText, StripANSIAndRuneCount) {
  EXPECT_EQ(go::StripANSI("\x1b[31mred\x1b[0m plain\x1b]0;title\x1b\\"), "red plain");
  EXPECT_EQ(go::StripANSI("\x1b" "7saved"), "saved");
  EXPECT_EQ(go::RuneCount("Çağrı"), 5u);
  EXPECT_EQ(go::RuneCount("a\xff" "b"), 3u);
  EXPECT_EQ(go::RuneCount("😀…"), 2u);
}

}  // namespace
