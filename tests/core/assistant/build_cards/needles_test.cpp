// The one-pass matcher of word lists against a search for every word.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/assistant/build_cards/needles.h"

namespace {

using core::assistant::build_cards::detail::NeedleSet;
using Groups = std::vector<std::vector<std::string_view>>;

uint64_t searched(const std::vector<std::vector<std::string>>& groups, std::string_view text) {
  uint64_t found = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const auto& w : groups[g]) {
      if (w.empty() || ::memmem(text.data(), text.size(), w.data(), w.size()) != nullptr) found |= NeedleSet::bit(g);
    }
  }
  return found;
}

Groups views(const std::vector<std::vector<std::string>>& groups) {
  Groups out;
  for (const auto& g : groups) out.emplace_back(g.begin(), g.end());
  return out;
}

std::string random_text(std::mt19937& rng, std::string_view alphabet, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
  return s;
}

TEST(BuildCardsNeedles, MatchesASearchForEveryNeedle) {
  // A small alphabet makes needles overlap, share prefixes and sit inside one another; the text lengths cross the
  // point where the text is walked in parts side by side, and the parts' edges fall at every offset of an
  // occurrence.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const std::string alphabet = round % 2 == 0 ? "ab " : "abcd -";
    std::vector<std::vector<std::string>> groups(1 + rng() % 64);
    for (auto& g : groups) {
      const size_t count = 1 + rng() % 4;
      for (size_t k = 0; k < count; ++k) g.push_back(random_text(rng, alphabet, 1 + rng() % (round < 30 ? 6 : 14)));
    }
    const NeedleSet set(views(groups));
    for (int t = 0; t < 40; ++t) {
      const size_t n = t < 20 ? rng() % 40 : 600 + rng() % 2000;
      // Needles (the long ones too, which random text would seldom hold) among bytes of the alphabet and bytes no
      // needle holds.
      std::string text;
      while (text.size() < n) {
        const auto& g = groups[rng() % groups.size()];
        text += rng() % 2 == 0 ? g[rng() % g.size()] : random_text(rng, alphabet + "xyz\xC3\xFF", rng() % 8);
      }
      ASSERT_EQ(set.groups_in(text), searched(groups, text)) << "round " << round << " text " << text;
    }
  }
}

TEST(BuildCardsNeedles, EmptyNeedlesGroupLimitAndLargeSets) {
  const NeedleSet set(Groups{{"abc"}, {""}, {"zz", "b"}, {}});
  EXPECT_EQ(set.groups_in(""), NeedleSet::bit(1));
  EXPECT_EQ(set.groups_in("xabcx"), NeedleSet::bit(0) | NeedleSet::bit(1) | NeedleSet::bit(2));
  EXPECT_EQ(NeedleSet(Groups{}).groups_in("anything"), 0u);

  EXPECT_THROW(NeedleSet(Groups(65, std::vector<std::string_view>{"a"})), std::invalid_argument);
  const NeedleSet most(Groups(64, std::vector<std::string_view>{"a"}));
  EXPECT_EQ(most.groups_in("a"), ~uint64_t{0});

  // More needles than the table's states allow: the same answers, by search.
  std::mt19937 rng(11);
  std::vector<std::vector<std::string>> groups(40);
  for (auto& g : groups) {
    for (int k = 0; k < 100; ++k) g.push_back(random_text(rng, "abcdefghijklmnopqrstuvwxyz", 20));
  }
  const NeedleSet big(views(groups));
  for (int t = 0; t < 20; ++t) {
    std::string text = random_text(rng, "abcdefghijklmnopqrstuvwxyz ", 500);
    const auto& g = groups[rng() % groups.size()];
    text.insert(rng() % text.size(), g[rng() % g.size()]);
    EXPECT_EQ(big.groups_in(text), searched(groups, text));
  }
  EXPECT_EQ(big.groups_in_folded("abc"), std::nullopt);
}

// A fold of the test's own: capitals lower-cased, '#' writes nothing and makes the next byte an 'a' ("#a" -> "a",
// "#b" -> "a"), '~' writes nothing, and '!' (or '#' before anything but a letter, or at the end) cannot be folded.
NeedleSet::ByteFold toy_fold() {
  NeedleSet::ByteFold f;
  f.kind['#'] = 1;
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t alone = static_cast<uint16_t>(NeedleSet::ByteFold::kWrites | (b >= 'A' && b <= 'Z' ? b + 32 : b));
    if (b == '#' || b == '~') alone = 0;
    if (b == '!') alone = NeedleSet::ByteFold::kCannot;
    f.step[b] = alone;
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    f.step[256 + b] = letter ? NeedleSet::ByteFold::kWrites | 'a' : NeedleSet::ByteFold::kCannot;
  }
  f.ends = '|';
  return f;
}

std::optional<std::string> toy_folded(std::string_view s) {
  std::string out = "|";
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '!') return std::nullopt;
    if (c == '~') continue;
    if (c == '#') {
      if (i + 1 == s.size() || !std::isalpha(static_cast<unsigned char>(s[i + 1]))) return std::nullopt;
      out.push_back('a');
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out + "|";
}

TEST(BuildCardsNeedles, FoldsWhileItReads) {
  const NeedleSet::ByteFold fold = toy_fold();
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<std::string>> groups(1 + rng() % 20);
    for (auto& g : groups) {
      for (int k = 0; k < 3; ++k) g.push_back(random_text(rng, "ab|", 1 + rng() % 5));
    }
    const NeedleSet set(views(groups), &fold);
    for (int t = 0; t < 60; ++t) {
      const size_t n = t < 30 ? rng() % 30 : 700 + rng() % 1500;
      std::string base;
      while (base.size() < n) {
        static const std::vector<std::string> pieces = {"a", "A", "b", "B", "~", "x", "#b", "#X"};
        base += pieces[rng() % pieces.size()];
      }
      base.resize(n);
      if (!base.empty() && base.back() == '#') base.back() = 'a';
      std::vector<std::string> texts = {base};
      if (n > 0) {
        // One byte that cannot be folded, anywhere; a '#' anywhere, with a letter or something else after it.
        texts.push_back(texts[0]);
        texts.back()[rng() % n] = '!';
        if (n >= 2) {
          const size_t at = 1 + rng() % (n - 1);
          texts.push_back(texts[0]);
          texts.back()[at - 1] = '#';
          texts.back()[at] = "bx~"[rng() % 3];
        }
      }
      for (const std::string& text : texts) {
        const std::optional<std::string> folded = toy_folded(text);
        const std::optional<uint64_t> got = set.groups_in_folded(text);
        ASSERT_EQ(got.has_value(), folded.has_value()) << text;
        if (folded) {
          const uint64_t all = searched(groups, *folded);
          ASSERT_EQ(*got, all) << text;
          // Told that group 0 settles its answer, the reading may stop at its first needle: group 0 is then in the
          // answer, which holds nothing the text lacks; without group 0 the answer is whole.
          const std::optional<uint64_t> settled = set.groups_in_folded(text, NeedleSet::bit(0));
          ASSERT_TRUE(settled.has_value()) << text;
          if ((all & NeedleSet::bit(0)) != 0) {
            ASSERT_NE(*settled & NeedleSet::bit(0), 0u) << text;
            ASSERT_EQ(*settled & ~all, 0u) << text;
          } else {
            ASSERT_EQ(*settled, all) << text;
          }
        }
      }
    }
  }
  // Wherever a long text is split into parts walked side by side, the byte before a part still counts for the
  // part's first byte, and a byte that cannot be folded counts in every part.
  const NeedleSet pairs(Groups{{"bx"}, {"ax"}}, &fold);
  for (size_t at = 1; at < 1999; ++at) {
    std::string text(2000, 'x');
    text[at - 1] = '#';
    text[at] = 'b';
    ASSERT_EQ(pairs.groups_in_folded(text), NeedleSet::bit(1)) << at;
    text[at] = '~';
    ASSERT_EQ(pairs.groups_in_folded(text), std::nullopt) << at;
    text[at - 1] = 'x';
    text[at] = '!';
    ASSERT_EQ(pairs.groups_in_folded(text), std::nullopt) << at;
  }
  // An occurrence spread over more bytes than the needle has, by bytes the fold drops, across a part's edge.
  const NeedleSet spread(Groups{{"abab"}, {"xx"}}, &fold);
  const std::string occurrence = "a~~~~~b~~~~~A~~~~~b";
  for (size_t at = 560; at < 700; ++at) {
    std::string text(2000, 'x');
    text.replace(at, occurrence.size(), occurrence);
    ASSERT_EQ(spread.groups_in_folded(text), NeedleSet::bit(0) | NeedleSet::bit(1)) << at;
  }
  EXPECT_EQ(NeedleSet(Groups{{"a"}}).groups_in_folded("a"), std::nullopt);
  EXPECT_EQ(NeedleSet(Groups{{"|a"}, {"b|"}}, &fold).groups_in_folded("A~b"), NeedleSet::bit(0) | NeedleSet::bit(1));
  EXPECT_EQ(NeedleSet(Groups{{"|a"}}, &fold).groups_in_folded("x#"), std::nullopt);
}

}  // namespace
