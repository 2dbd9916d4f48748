// vertical_of and _fold against a plain reference: the full Unicode fold, then a search for every word of every
// list, tried in the documented order. Sentences are made of the lists' words, pieces of them, their letters
// written in capitals, Turkish and accented letters, characters only the full fold handles, and broken UTF-8.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace {

namespace cards = core::assistant::build_cards;
using cards::detail::Words;

std::string reference_fold(std::string_view s) {
  return " " + py::strip_accents(py::replace(py::lower(s), "\u0131", "i")) + " ";
}

bool occurs(const std::string& t, const Words& words) {
  for (auto w : words) {
    if (t.find(w) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> reference(std::string_view prompt, const std::optional<std::string>& module) {
  const auto& w = cards::detail::vertical_words();
  const std::string t = reference_fold(prompt);
  const bool question = prompt.find('?') != std::string_view::npos;
  const bool names_a_thing =
      py::re::match("^\\s*(a|an|one|bir)\\s+\\S", prompt, py::re::IGNORECASE).has_value() && !question;
  if (!occurs(t, w.build_verbs) && !names_a_thing) return std::nullopt;
  if ((question && occurs(t, w.question_words)) || occurs(t, w.asks_to_write)) return std::nullopt;
  if (occurs(t, w.own_product)) return std::nullopt;
  if (occurs(t, w.game_nouns)) {
    if (occurs(t, w.browser_words)) return "web_game";
    if (occurs(t, w.ios_only_words)) return "ios_game";
    return std::nullopt;
  }
  if (occurs(t, w.ai_words) && occurs(t, w.ai_context)) return "ai_app";
  if (occurs(t, w.rn_words)) return "rn_app";
  const bool web = occurs(t, w.web_nouns);
  const bool app = occurs(t, w.app_nouns);
  if (occurs(t, w.desktop_words) || (cards::detail::mac_re().search(t).has_value() && app && !web)) return "mac_app";
  if (occurs(t, w.android_nouns)) return "android_app";
  if (occurs(t, w.ios_nouns)) return "ios_app";
  if (web && (!module || *module == "web")) return "web";
  if (app && (!module || *module == "app")) return "ios_app";
  if (names_a_thing && module == "app") return "ios_app";
  if (names_a_thing && module == "web") return "web";
  return std::nullopt;
}

// Sentences from the lists' words and their pieces, with letters swapped for capitals or for accented and Turkish
// letters that fold back to them.
class Sentences {
 public:
  Sentences() {
    const auto& w = cards::detail::vertical_words();
    for (const Words* list : {&w.build_verbs, &w.web_nouns, &w.ios_nouns, &w.desktop_words, &w.ai_words,
                              &w.ai_context, &w.android_nouns, &w.app_nouns, &w.game_nouns, &w.rn_words,
                              &w.ios_only_words, &w.browser_words, &w.own_product, &w.question_words,
                              &w.asks_to_write}) {
      for (auto word : *list) words_.emplace_back(word);
    }
    for (const char* extra : {"mac", "macbook pro", "imac", "mac'te", "macos'ta", "mac\xE2\x80\x99te", "the", "for",
                              "and", "my", "a", "bir", "one", "an", "apple", "page", "yeni", "bakery", "x"}) {
      words_.emplace_back(extra);
    }
  }

  std::string operator()(std::mt19937& rng, size_t min_bytes) {
    static const std::vector<std::string> starts = {"",   "a ",      "A ",    "an ",  "An  x", "one ",  "bir ",
                                                    "BİR ", "Bır ",   " \t a ", "a",    "a?",    "ab ",   "\xC2\xA0" "a b",
                                                    "a\xC2\xA0", "one\n", "İki ",  "bir\t"};
    static const std::vector<std::string> glue = {" ",  " ",  "  ", ", ", ". ", "\n", "\t", "?", "-", ":",
                                                  "'",  "!", " (", ") ", "",   "  ", " ", " ", " ", " "};
    // Characters the byte steps fold, then characters only the full fold handles, and broken UTF-8.
    static const std::vector<std::string> odd = {"İ",  "ı",  "Ş",  "ş",  "Ğ",  "ğ", "Ü", "ü", "Ö", "ö", "Ç",
                                                 "ç",  "é",  "É",  "ñ",  "à",  "ÿ", "Ý", "ß", "æ", "Ø", "€",
                                                 "日本", "ﬁ", "e\xCC\x81", "\xC3", "\xFF", "\xA9", "\xC3(", "\xC2\xA0"};
    std::string s = starts[rng() % starts.size()];
    const bool rare = rng() % 4 == 0;  // one sentence in four may hold characters only the full fold handles
    while (s.size() < min_bytes || rng() % 3 != 0) {
      const unsigned pick = rng() % 10;
      if (pick < 6) {
        s += vary(rng, words_[rng() % words_.size()]);
      } else if (pick < 8) {
        const std::string& w = words_[rng() % words_.size()];
        const size_t from = rng() % w.size();
        s += vary(rng, w.substr(from, 1 + rng() % (w.size() - from)));
      } else {
        s += odd[rng() % (rare ? odd.size() : 18)];
      }
      s += glue[rng() % glue.size()];
      if (s.size() > min_bytes + 4000) break;
    }
    return s;
  }

 private:
  static std::string vary(std::mt19937& rng, const std::string& w) {
    static const std::map<char, std::vector<std::string>> letters = {
        {'i', {"I", "İ", "ı", "í", "Î"}}, {'s', {"S", "Ş", "ş"}},  {'g', {"G", "Ğ", "ğ"}}, {'u', {"U", "Ü", "ü", "ú"}},
        {'o', {"O", "Ö", "ö", "ô"}},      {'c', {"C", "Ç", "ç"}},  {'e', {"E", "é", "È"}}, {'a', {"A", "à", "Å"}},
        {'n', {"N", "ñ"}},                {'y', {"Y", "ÿ", "ý"}}};
    const unsigned mode = rng() % 4;
    if (mode == 0) return w;
    std::string out;
    for (char c : w) {
      const auto it = letters.find(c);
      if (it != letters.end() && rng() % (mode == 3 ? 2 : 5) == 0) {
        out += it->second[rng() % it->second.size()];
      } else if (c >= 'a' && c <= 'z' && mode == 2) {
        out += static_cast<char>(c - 32);
      } else {
        out += c;
      }
    }
    return out;
  }

  std::vector<std::string> words_;
};

TEST(BuildCardsVerticalReference, SameAnswersAsASearchForEveryWord) {
  std::mt19937 rng(2024);
  Sentences sentence;
  std::map<std::string, int> answers;
  for (int i = 0; i < 4000; ++i) {
    // Mostly short sentences; one in eight about 2 KB, as a chat prompt may be.
    const std::string prompt = sentence(rng, i % 8 == 0 ? 2048 : 0);
    ASSERT_EQ(cards::_fold(prompt), reference_fold(prompt)) << prompt;
    for (const std::optional<std::string>& module :
         {std::optional<std::string>(), std::optional<std::string>("app"), std::optional<std::string>("web")}) {
      const std::optional<std::string> want = reference(prompt, module);
      ASSERT_EQ(cards::vertical_of(prompt, module), want) << prompt << " / " << module.value_or("null");
      ++answers[want.value_or("null")];
    }
  }
  // The sentences reach every answer, so every step of the order is exercised.
  for (const char* v : {"null", "web", "web_game", "ios_app", "ios_game", "rn_app", "android_app", "mac_app",
                        "ai_app"}) {
    EXPECT_GT(answers[v], 0) << v;
  }
}

// A word of the lists written with as many two-byte letters as it can hold spans more bytes than the longest word
// has; the sentence is read in parts side by side, and the word is found wherever a part ends inside it.
TEST(BuildCardsVerticalReference, SpreadWordAcrossEveryPartEdge) {
  const std::string spread = "B\u0130L\u011E\u0130\u015E\u00C2Y\u00C2RLI \u011E\u00D6R\u00DC";  // bilgisayarli goru
  ASSERT_GT(spread.size(), 25u);
  const std::string head = "build a tool for the traffic camera ";
  const std::string filler(2100, 'x');
  for (const size_t third : {size_t{1}, size_t{2}}) {
    const size_t n = head.size() + filler.size() + spread.size() + 1;
    const size_t edge = n / 3 * third;
    for (size_t back = 0; back <= spread.size(); ++back) {
      std::string prompt = head + filler + " ";
      prompt.insert(edge - back, " " + spread + " ");
      prompt.resize(n);
      ASSERT_EQ(reference(prompt, std::nullopt), std::optional<std::string>("ai_app")) << back;
      EXPECT_EQ(cards::vertical_of(prompt), std::optional<std::string>("ai_app")) << third << " " << back;
    }
  }
}

TEST(BuildCardsVerticalReference, NamesAThingAsThePattern) {
  // Every ASCII first character, and a few others, before texts that make or miss an article.
  std::vector<std::string> firsts;
  for (int c = 0; c < 128; ++c) firsts.emplace_back(1, static_cast<char>(c));
  for (const char* other : {"İ", "ı", "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE2\x80\xA8", "\xFF", "é"}) {
    firsts.emplace_back(other);
  }
  for (const std::string& first : firsts) {
    for (const char* rest : {"", " b", "n x", "ne y", "ir z", " a b", "a b", "\tbir x", "?", " a b?", "N  x", "IR q"}) {
      const std::string prompt = first + rest;
      const bool want = py::re::match("^\\s*(a|an|one|bir)\\s+\\S", prompt, py::re::IGNORECASE).has_value() &&
                        prompt.find('?') == std::string::npos;
      EXPECT_EQ(cards::_names_a_thing(prompt), want) << prompt;
    }
  }
}

TEST(BuildCardsVerticalReference, FoldAtEveryOffset) {
  // A letter of two bytes, a broken one and a character of the full path at every offset of the eight-byte runs.
  for (const std::string piece : {"Ş", "ı", "\xC3", "ß", "\xA9", "\xC3" "A", "Ö!"}) {
    for (size_t at = 0; at <= 20; ++at) {
      for (size_t len : {size_t{20}, size_t{24}, size_t{31}}) {
        std::string s(len, 'X');
        s.insert(at <= len ? at : len, piece);
        EXPECT_EQ(cards::_fold(s), reference_fold(s)) << s;
        EXPECT_EQ(cards::vertical_of("make a mac app " + s), reference("make a mac app " + s, std::nullopt)) << s;
      }
    }
  }
}

}  // namespace
