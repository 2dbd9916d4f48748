// Folding, tokens and keyword hits, and the scoring built on them, held against a plain Python version of the
// same rules (bench/route_reference.py) on a table of awkward texts and on generated prompts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "core/assistant/modules/modules.h"
#include "core/assistant/route/route.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/module_calls.h"

namespace {

namespace route = core::assistant::route;
using qov::Json;
using Strings = std::vector<std::string>;

std::string py_join(const Strings& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(RouteText, Norm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"İSTANBUL", "istanbul"},         {"IŞIK", "isik"},       {"Satış Görseli", "satis gorseli"},
      {"Café", "café"},                 {"ÇĞÖŞÜ âîû", "cgosu aiu"}, {"  a\tB  ", "  a\tb  "},
      {"Straße ß", "straße ß"},         {"\u212a", "k"},        {"I\u0307", "i\u0307"},
      {"ΣΑΣ", "σας"},                   {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(route::_norm(in), want) << in;
  // No combining dot is left behind by "İ".
  EXPECT_EQ(route::_norm("İ").size(), 1u);
}

TEST(RouteText, Tokens) {
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"Hello, World!", {"hello", "world"}},
      {"...1.5...", {"1.5"}},
      {"a . b", {"a", "b"}},
      {"Café", {"caf"}},
      {"snake_case", {"snake", "case"}},
      {"Proje'ye", {"proje", "ye"}},
      {"", {}},
      {"next.js my.app.", {"next.js", "my.app"}},
      {"ÇİÇEK\u212aelvin", {"cicekkelvin"}},
      {"x\xff\xfey", {"x", "y"}},  // broken UTF-8 separates, as its replacement character does
      {"e\u0301t\u00e9", {"e", "t"}}};
  for (const auto& [in, want] : cases) EXPECT_EQ(route::_tokens(in), want) << in;
}

// Letters outside ASCII that fold to a token letter; any other character outside ASCII separates.
const std::vector<std::pair<std::string, char>> kFoldedLetters = {
    {"ç", 'c'}, {"Ç", 'c'}, {"ğ", 'g'}, {"Ğ", 'g'}, {"ı", 'i'}, {"İ", 'i'}, {"ö", 'o'}, {"Ö", 'o'}, {"ş", 's'},
    {"Ş", 's'}, {"ü", 'u'}, {"Ü", 'u'}, {"â", 'a'}, {"î", 'i'}, {"û", 'u'}, {"\u212a", 'k'}};

// The tokens by the plain rule: runs of [a-z0-9.] after lower-casing and folding, less their outer full stops.
Strings plain_tokens(const std::string& text) {
  Strings out;
  std::string run;
  auto flush = [&] {
    const size_t a = run.find_first_not_of('.');
    if (a != std::string::npos) out.push_back(run.substr(a, run.find_last_not_of('.') - a + 1));
    run.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const auto it = std::find_if(kFoldedLetters.begin(), kFoldedLetters.end(),
                                   [&](const auto& f) { return text.compare(i, f.first.size(), f.first) == 0; });
      if (it != kFoldedLetters.end()) {
        run.push_back(it->second);
        i += it->first.size();
      } else {
        flush();
        ++i;
      }
      continue;
    }
    const char l = static_cast<char>(std::tolower(b));
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.') {
      run.push_back(l);
    } else {
      flush();
    }
    ++i;
  }
  flush();
  return out;
}

// Tokens and separator runs of every length around the 16 and 64 bytes the fold reads at a time, full stops at
// both ends and inside, letters outside ASCII (folded or separating) at every place, at the start and the end of
// the text: the tokens, the prompt's words and the keywords fired agree with the plain rule.
TEST(RouteText, TokensOfEveryLengthAndGap) {
  std::mt19937 rng(8);
  const Strings letters = {"a", "b", "k", "q", "z", "A", "Z", "I", "0", "7", "ç", "İ", "ı", "Ş", "û", "\u212a",
                           "é", "ß", "…", "\xff"};
  const Strings gaps = {" ", ", ", "\n", "  -  ", "!?", std::string(7, ' '), std::string(8, ' '), std::string(9, '_'),
                        std::string(17, '-')};
  for (int round = 0; round < 1500; ++round) {
    std::string text = rng() % 3 == 0 ? gaps[rng() % gaps.size()] : "";
    const size_t count = rng() % 12;
    for (size_t k = 0; k < count; ++k) {
      const size_t len = 1 + rng() % 20;
      std::string word;
      for (size_t j = 0; j < len; ++j) word += letters[rng() % 10 == 0 ? rng() % letters.size() : rng() % 10];
      const int dots = static_cast<int>(rng() % 8);
      if (dots == 1) word = "." + word;
      if (dots == 2) word += std::string(1 + rng() % 9, '.');
      if (dots == 3 && word.size() > 2) word.insert(1 + rng() % (word.size() - 1), ".");
      if (dots == 4) word = std::string(1 + rng() % 10, '.');
      text += word;
      if (k + 1 < count || rng() % 2 == 0) text += gaps[rng() % gaps.size()];
    }
    SCOPED_TRACE(text);
    const Strings want = plain_tokens(text);
    EXPECT_EQ(route::_tokens(text), want);
    const route::FoldedPrompt folded(text);
    EXPECT_EQ(Strings(folded.words.begin(), folded.words.end()), want);
    EXPECT_EQ(folded.text, py_join(want));
    // Each different word's first place, and the chain of its repeats (the lists of one fold are kept, emptied, for
    // the next: nothing of the texts before may show).
    std::vector<uint32_t> firsts;
    std::vector<int32_t> next(want.size(), -1);
    for (uint32_t i = 0; i < want.size(); ++i) {
      uint32_t j = 0;
      while (j < i && want[j] != want[i]) ++j;
      if (j == i) firsts.push_back(i);
      for (uint32_t k = i + 1; k < want.size(); ++k) {
        if (want[k] == want[i]) {
          next[i] = static_cast<int32_t>(k);
          break;
        }
      }
    }
    EXPECT_EQ(folded.distinct, firsts);
    EXPECT_EQ(folded.next_same, next);
  }
  // Keywords of eight letters and more are found whole, after a full stop, and less an ending.
  const route::KeywordSet set(Strings{"supabase", "rewarded video", "typescript", "js", "abcdefghijklmnop"});
  auto fired = [&](const std::string& text) { return set.hits(route::FoldedPrompt(text)); };
  EXPECT_EQ(fired("Supabase"), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(fired("rewarded video ads"), (std::vector<uint8_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(fired("typescriptler next.js"), (std::vector<uint8_t>{0, 0, 1, 0, 0}));
  EXPECT_EQ(fired("x.rewarded video abcdefghijklmnop"), (std::vector<uint8_t>{0, 1, 0, 0, 1}));
  // A phrase at a later occurrence of its first word; a word that is a keyword and a phrase's first word too.
  EXPECT_EQ(fired("rewarded users, rewarded ads and rewarded video"), (std::vector<uint8_t>{0, 1, 0, 0, 0}));
  const route::KeywordSet both(Strings{"app", "app store", "apps"});
  EXPECT_EQ(both.hits(route::FoldedPrompt("my app is in the app store")), (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(both.hits(route::FoldedPrompt("apps in app stores")), (std::vector<uint8_t>{1, 0, 1}));
}

// Long texts are folded thirty-two bytes at a time where the processor allows (the byte after a block read with
// it), the Kelvin sign and what is left byte by byte: a letter outside ASCII, a broken sequence or a lone byte at
// every place around a block's end (its two bytes split between two blocks, or the text's last bytes), and texts
// made densely of such letters, give the tokens of the plain rule.
TEST(RouteText, LettersOutsideAsciiAtEveryPlaceOfALongText) {
  const Strings odd = {"ç",     "Ç",        "ğ",        "Ğ",       "ı",       "İ",        "ö",
                       "Ö",     "ş",        "Ş",        "ü",       "Ü",       "â",        "î",
                       "û",     "é",        "ß",        "\u212a",  "🚀",      "Σ",        "İ.",
                       ".ş",    "ıI",       "\xc3",     "\xc4",    "\xc5",    "\xc3z",    "\xc4\xc4\xb1",
                       "\xb1",  "\x9e",     "\xe2",     "\xe2\x84", "\xc3\xa7\xa7", "\xc5\x9e\x9e", "\u212a\u212a",
                       "\xe2\x84\xaaz", "™",       "’",        "\xe2\x84\xaa\xaa"};
  const std::string base = "abc defgh.ij KLMn 0p.q rstuvwxyzab cd..ef GHIJKLMNOPQRSTU v-w x'y z 0123456789 ab";
  auto check = [](const std::string& text) {
    SCOPED_TRACE(text);
    const Strings want = plain_tokens(text);
    ASSERT_EQ(route::_tokens(text), want);
    const route::FoldedPrompt folded(text);
    ASSERT_EQ(Strings(folded.words.begin(), folded.words.end()), want);
    ASSERT_EQ(folded.text, py_join(want));
  };
  for (const auto& letter : odd) {
    for (const size_t size : {33, 64, 65, 70, 96}) {
      const std::string head = base.substr(0, size);
      for (size_t at = 0; at <= head.size(); ++at) check(head.substr(0, at) + letter + head.substr(at));
    }
  }
  std::mt19937 rng(32);
  const Strings ascii = {"a", "z", "I", "Q", "0", ".", " ", "-"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t size = 33 + rng() % 200;
    const unsigned share = rng() % 4;  // in four: none to three of every four characters outside ASCII
    while (text.size() < size) text += rng() % 4 < share ? odd[rng() % odd.size()] : ascii[rng() % ascii.size()];
    check(text);
  }
}

// Long words told apart by their bytes past the first eight, at every size that reads them in one, two or three
// pieces; and keywords found among them.
TEST(RouteText, LongWordsDifferingLate) {
  const Strings words = {"abcdefghx",        "abcdefghy",        "abcdefghijklmnox", "abcdefghijklmnoy",
                         "abcdefghijklmnopx", "abcdefghijklmnopy", "abcdefghijklmnopqrstuvwx",
                         "abcdefghijklmnopqrstuvwy", "xbcdefghijklmnopqrstuvwy"};
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (const auto& w : words) text += w + " ";
  }
  const route::FoldedPrompt folded(text);
  ASSERT_EQ(folded.distinct.size(), words.size());
  for (size_t d = 0; d < words.size(); ++d) {
    EXPECT_EQ(folded.words[folded.distinct[d]], words[d]);
    EXPECT_EQ(folded.next_same[folded.distinct[d]], static_cast<int32_t>(folded.distinct[d] + words.size()));
  }
  const route::KeywordSet set(Strings{"abcdefghijklmnoz", "abcdefghijklmnopy", "abcdefghijklmnopqrstuvwz"});
  EXPECT_EQ(set.hits(folded), (std::vector<uint8_t>{0, 1, 0}));
}

// Texts outside plain ASCII (Turkish dotted and dotless I, German sharp s, Greek final sigma, the Kelvin sign,
// combining marks, emoji, broken UTF-8) and words of every size around the eight and sixteen bytes a word is read
// and hashed in, repeated, with endings, long and short: the folded prompt's words, repeats and stems, the keywords
// fired and the entity found agree with the plain rules (_tokens, _hit, the row-by-row look-up), and several phrases
// that start with one word are all found (their first word is one key of the tables).
TEST(RouteText, FoldedPromptAgreesWithThePlainRulesOutsideAscii) {
  const Strings odd = {"İ", "I", "ı", "ß", "ẞ", "Σ", "ς", "ΣΑΣ", "🚀", "\xff", "\xc3", "\xe2\x84", "\xc4",
                       "\u212a", "e\u0301", "Ç", "ğ", "Ş", "ü", "Â", "…", ".", "'e", "lerini", "sinde", "x"};
  Strings words;
  for (size_t n = 1; n <= 26; ++n) words.push_back(std::string("abcdefghijklmnopqrstuvwxyz").substr(0, n));
  for (const auto& m : core::assistant::modules::MODULES()) {
    for (size_t k = 0; k < m.keywords().size(); k += 3) words.push_back(m.keywords()[k]);
  }
  for (const std::string w : {"İstanbul", "IŞIK", "Straße", "ΟΔΟΣ", "kullanıcılarımız", "app", "app store",
                              "app icon", "app name", "app review", "app size", "apps", "Green Leaf", "Çiçek", "Nova 7",
                              "Nova Prime", "nova.prime", "x.nova 7 prime", "Nova Primes"}) {
    words.push_back(w);
  }
  const Strings phrases = {"app", "app store", "app icon", "app name", "app review", "app size", "apps", "app ic"};
  Strings keywords = phrases;
  for (size_t k = 0; k < words.size(); k += 2) keywords.push_back(words[k]);
  const route::KeywordSet set(keywords);
  const Json rows = Json::array({Json{{"name", "Green Leaf"}, {"id", 1}},
                                 Json{{"name", "abcdefghijklmnopq"}, {"aliases", Json::array({"Çiçek"})}, {"id", 2}},
                                 Json{{"name", "Straße Nova"}, {"id", 3}}, Json{{"name", "ıİ Işık"}, {"id", 4}},
                                 Json{{"name", "Nova 7 Prime"}, {"aliases", Json::array({"nova prime"})}, {"id", 5}},
                                 Json{{"name", "Nova 7"}, {"aliases", Json::array({"Nova Primes", "Nova P"})}, {"id", 6}}});
  const route::EntityIndex index(rows);
  const Strings glue = {" ", " ", ", ", ".", "-", "\n", "'", "", "  "};
  std::mt19937 rng(1547);
  size_t fired = 0, named = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t target = round % 2 ? 20 + rng() % 60 : 100 + rng() % 900;
    while (text.size() < target) {
      std::string w = rng() % 3 == 0 ? odd[rng() % odd.size()] : words[rng() % words.size()];
      if (rng() % 4 == 0) w += odd[rng() % odd.size()];
      text += w + glue[rng() % glue.size()];
    }
    SCOPED_TRACE(text);
    const Strings tokens = route::_tokens(text);
    const std::string joined = route::folded_prompt(text);
    const route::FoldedPrompt folded(text);
    ASSERT_EQ(Strings(folded.words.begin(), folded.words.end()), tokens);
    EXPECT_EQ(folded.text, joined);
    for (size_t i = 0; i < tokens.size(); ++i) {
      size_t first = 0;
      while (tokens[first] != tokens[i]) ++first;
      size_t next = i + 1;
      while (next < tokens.size() && tokens[next] != tokens[i]) ++next;
      EXPECT_EQ(folded.next_same[i], next < tokens.size() ? static_cast<int32_t>(next) : -1);
      if (first == i) {
        EXPECT_TRUE(std::find(folded.distinct.begin(), folded.distinct.end(), i) != folded.distinct.end());
      }
    }
    std::set<std::pair<std::string, size_t>> stems, want_stems;
    for (const auto& st : folded.stems) stems.emplace(std::string(folded.words[st.word]), st.size);
    for (const uint32_t i : folded.distinct) {
      const std::string w(folded.words[i]);
      for (size_t k = 1; k <= 6 && k + route::FoldedPrompt::kMinStem <= w.size(); ++k) {
        if (route::is_suffix(w.substr(w.size() - k))) want_stems.emplace(w, w.size() - k);
      }
    }
    EXPECT_EQ(stems, want_stems);
    const std::vector<uint8_t> hits = set.hits(folded);
    for (size_t k = 0; k < keywords.size(); ++k) {
      EXPECT_EQ(hits[k] != 0, route::_hit(keywords[k], tokens, joined)) << keywords[k];
      fired += hits[k];
    }
    const Json* best = route::find_entity(text, rows);
    EXPECT_EQ(index.find(folded), best);
    named += best != nullptr;
  }
  EXPECT_GT(fired, 1000u);
  EXPECT_GT(named, 100u);
}

// The ending set: its 74 endings, and no other text of one or two letters, nor their look-alikes.
TEST(RouteText, IsSuffix) {
  const std::set<std::string> endings = {
      "a",     "e",     "i",     "k",      "m",      "n",      "s",      "u",      "ci",     "cu",    "da",
      "de",    "ed",    "es",    "im",     "in",     "ki",     "la",     "le",     "na",     "ne",    "ni",
      "nu",    "si",    "su",    "ta",     "te",     "um",     "un",     "ya",     "ye",     "yi",    "yu",
      "dan",   "den",   "imi",   "ina",    "ine",    "ing",    "ini",    "lar",    "ler",    "lik",   "luk",
      "nin",   "nun",   "tan",   "ten",    "umu",    "una",    "une",    "unu",    "yla",    "yle",   "lari",
      "leri",  "sina",  "sine",  "sini",   "sunu",   "larda",  "larin",  "lerde",  "lerin",  "sinde", "siyla",
      "siyle", "sunda", "lardan", "larina", "larini", "lerden", "lerine", "lerini"};
  ASSERT_EQ(endings.size(), 74u);
  for (const auto& e : endings) {
    EXPECT_TRUE(route::is_suffix(e)) << e;
    EXPECT_FALSE(route::is_suffix(e + "x")) << e;
    EXPECT_FALSE(route::is_suffix("x" + e)) << e;
    EXPECT_FALSE(route::is_suffix(e.substr(0, e.size() - 1) + "A")) << e;
  }
  std::string text = "  ";
  for (int a = 0; a < 128; ++a) {
    text[0] = static_cast<char>(a);
    EXPECT_EQ(route::is_suffix(text.substr(0, 1)), endings.count(text.substr(0, 1)) == 1) << a;
    for (int b = 0; b < 128; ++b) {
      text[1] = static_cast<char>(b);
      EXPECT_EQ(route::is_suffix(text), endings.count(text) == 1) << a << " " << b;
    }
  }
  for (const std::string& other : Strings{"", "lerinix", "larinin", "lerinde", std::string("la\0", 3), "\xc4\xb1"}) {
    EXPECT_FALSE(route::is_suffix(other)) << other;
  }
}

// The stems a folded prompt offers are exactly its words less one ending of the suffix set (of one to six letters,
// leaving three or more), for words short and long, with endings and look-alikes.
TEST(RouteText, StemsAreTheWordsLessOneEnding) {
  std::mt19937 rng(74);
  const Strings bases = {"a", "ev", "gorsel", "supabase", "abcdefghijkl", "kullanici", "x1", "lar", "ler"};
  const Strings tails = {"", "a", "lar", "leri", "lerini", "larina", "sinde", "ing", "ed", "z", "lerinix", "q"};
  std::string text;
  for (const auto& b : bases) {
    for (const auto& t : tails) text += b + t + " ";
  }
  for (int k = 0; k < 200; ++k) {
    std::string w;
    const size_t len = 1 + rng() % 14;
    for (size_t j = 0; j < len; ++j) w.push_back("aeiklmnrsuydg"[rng() % 13]);
    text += w + " ";
  }
  const route::FoldedPrompt folded(text);
  std::set<std::pair<std::string, size_t>> got;
  for (const auto& s : folded.stems) got.emplace(std::string(folded.words[s.word]), s.size);
  std::set<std::pair<std::string, size_t>> want;
  for (const uint32_t i : folded.distinct) {
    const std::string w(folded.words[i]);
    for (size_t k = 1; k <= 6 && k + route::FoldedPrompt::kMinStem <= w.size(); ++k) {
      if (route::is_suffix(w.substr(w.size() - k))) want.emplace(w, w.size() - k);
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(want.size(), 100u);
}

TEST(RouteText, Hit) {
  struct Case {
    std::string keyword;
    Strings tokens;
    std::string folded;
    bool want;
  };
  const std::vector<Case> cases = {
      {"post", {"posts"}, "", true},
      {"post", {"postlar"}, "", true},
      {"post", {"postgres"}, "", false},
      {"görsel", {"gorselleri"}, "", true},
      {"animasyon", {"animasyonu"}, "", true},
      {"video", {"videolarimizi"}, "", false},
      {"ad", {"ads"}, "", false},
      {"ad", {"ad"}, "", true},
      {"app", {"apps"}, "", true},
      {"GÖRSEL", {"gorsel"}, "", true},
      {"gorsel", {"Görsel"}, "", false},
      {"video", {}, "video", false},
      {"e-posta", {"e", "posta"}, "e-posta", false},
      {"a/b", {"a", "b"}, "a/b", false},
      {".net", {"net"}, "", false},
      {"next.js", {"next.js"}, "", true},
      {"next.js", {"nextjs"}, "", false},
      {"app", {"my.app"}, "", false},
      {"app store", {}, "open the app store page", true},
      {"app store", {}, "the app store.", true},
      {"app store", {}, "app stores", false},
      {"app store", {}, "myapp store", false},
      {"App Store", {}, "x app store", true},
      {"app store", {"app", "store"}, "app  store", false},
      {"", {"x"}, "x", false},
      {"üretim hattı", {}, "uretim hatti", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route::_hit(c.keyword, c.tokens, c.folded), c.want) << c.keyword << " in " << c.folded;
  }
  // How "app-store" and "app  store" read depends on the folded text the caller passes.
  for (const std::string prompt : {"open app-store", "open app  store"}) {
    EXPECT_TRUE(route::_hit("app store", route::_tokens(prompt), route::folded_prompt(prompt)));
    EXPECT_FALSE(route::_hit("app store", route::_tokens(prompt), route::_norm(prompt)));
  }
}

TEST(RouteText, CallsCheckTheirArguments) {
  qov::testing::ModuleCalls call{route::module()};
  EXPECT_EQ(call("_norm", Json::array({"IŞIK"})), "isik");
  EXPECT_EQ(call("_tokens", Json{{"text", "Hello, World!"}}), Json::array({"hello", "world"}));
  EXPECT_EQ(call("_hit", Json::array({"post", Json::array({"posts"}), ""})), true);
  EXPECT_NE(call.type_error("_norm", Json::array({1})).find("'text'"), std::string::npos);
  EXPECT_NE(call.type_error("_hit", Json::array({"post", "posts", ""})).find("'tokens'"), std::string::npos);
  EXPECT_NE(call.type_error("_hit", Json::array({"post", Json::array({1}), ""})).find("'tokens'"),
            std::string::npos);
  EXPECT_NE(call.type_error("_hit", Json::array({"post", Json::array(), nullptr})).find("'folded_text'"),
            std::string::npos);
}

// ---- Against the Python version ----------------------------------------------------------------------------------

std::string reference_script() {
  auto path = std::filesystem::path(QOV_SOURCE_DIR) / "bench/route_reference.py";
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Json modules_json() {
  Json out = Json::array();
  for (const auto& m : core::assistant::modules::MODULES()) out.push_back(m.to_json());
  return out;
}

// Prompts put together from the catalog's own words, their endings, Turkish letters in either case, punctuation
// that touches words, and names of projects.
std::vector<Json> generated_cases(size_t count) {
  std::mt19937 rng(20261216);
  Strings pieces;
  for (const auto& m : core::assistant::modules::MODULES()) {
    for (const auto& k : m.keywords()) pieces.push_back(k);
  }
  const Strings endings = {"", "", "", "s", "lar", "leri", "ing", "x", "'e", "'te", ".", "lerini", "ed", "ler'i"};
  const Strings glue = {" ", " ", " ", ", ", ".", "-", "  ", "\n", "/", " — ", "'", "_"};
  const Strings extra = {"İstanbul", "IŞIK", "GÖRSEL", "Çiçek", "Green Leaf", "green-leaf", "Brightwell'e",
                         "App Store", "my.app", "1.5", "…", "naïve", "ÜRETİM HATTI", "Zeno", "the", "a",
                         "post", "postgres", "in-app ads", "APP-STORE"};
  std::uniform_int_distribution<size_t> words(0, 14);
  std::vector<Json> out;
  for (size_t i = 0; i < count; ++i) {
    std::string prompt;
    const size_t n = words(rng);
    for (size_t w = 0; w < n; ++w) {
      const bool from_catalog = rng() % 3 != 0;
      std::string word = from_catalog ? pieces[rng() % pieces.size()] : extra[rng() % extra.size()];
      if (rng() % 5 == 0) {
        for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      prompt += word + endings[rng() % endings.size()] + glue[rng() % glue.size()];
    }
    Json c{{"prompt", prompt}};
    if (rng() % 4 == 0) c["context_module"] = core::assistant::modules::MODULES()[rng() % 19].id();
    if (rng() % 4 == 0) c["project_type"] = std::string(rng() % 2 ? "Game" : "ios");
    if (rng() % 4 == 0) c["entity_module"] = core::assistant::modules::MODULES()[rng() % 19].id();
    c["entities"] = Json::array({Json{{"name", "Green Leaf"}, {"id", 1}, {"module", "app"}},
                                 Json{{"name", "Green Leaf Care"}, {"aliases", Json::array({"Leafy"})}, {"id", 2}},
                                 Json{{"name", "Brightwell"}, {"aliases", nullptr}, {"id", 3}},
                                 Json{{"name", "Zeno"}, {"id", 4}},
                                 Json{{"name", "Çiçek Bahçesi"}, {"aliases", Json::array({"", "post"})}, {"id", 5}},
                                 Json{{"name", "brightwell"}, {"id", 6}, {"kind", "persona"}},
                                 Json{{"name", "App Store"}, {"id", 7}}});
    out.push_back(std::move(c));
  }
  return out;
}

TEST(RouteText, MatchesThePythonRulesOnGeneratedPrompts) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const std::string script = reference_script();
  ASSERT_FALSE(script.empty());
  std::vector<Json> cases = generated_cases(600);
  for (const std::string fixed : {"", "...", "Vava Zuz: add music", "add a paywall to green leaf care",
                                  "Brightwell'e bir ekran ekle", "green leafte", "brightwell.app",
                                  "the game the game the game", "ÇİÇEK BAHÇESİ için görseller"}) {
    cases.push_back(Json{{"prompt", fixed}, {"entities", cases[0]["entities"]}});
  }
  Json input{{"modules", modules_json()}, {"cases", cases}};
  auto out = py_test::run_python(script, input.dump());
  ASSERT_TRUE(out.has_value());
  Json expected = Json::parse(*out);
  ASSERT_EQ(expected.size(), cases.size());
  // The generated prompts reach the interesting paths: names found, several modules scored.
  size_t named = 0, scored = 0;
  for (const auto& e : expected) {
    named += !e["entity"].is_null();
    scored += e["score"][1]["score"].get<double>() > 0;
  }
  EXPECT_GT(named, cases.size() / 10);
  EXPECT_GT(scored, cases.size() / 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& c = cases[i];
    const std::string prompt = c["prompt"];
    auto opt = [&](const char* key) {
      return c.contains(key) ? std::optional<std::string>(c[key].get<std::string>()) : std::nullopt;
    };
    SCOPED_TRACE(prompt);
    EXPECT_EQ(route::_norm(prompt), expected[i]["norm"]);
    EXPECT_EQ(Json(route::_tokens(prompt)), expected[i]["tokens"]);
    Json rows = Json::array();
    for (const auto& r : route::score(prompt, opt("context_module"), opt("project_type"), opt("entity_module"))) {
      rows.push_back(r.to_json());
    }
    EXPECT_EQ(rows, expected[i]["score"]);
    const Json* best = route::find_entity(prompt, c["entities"]);
    EXPECT_EQ(best ? *best : Json(nullptr), expected[i]["entity"]);
    Json all = Json::array();
    for (const Json* e : route::find_entities(prompt, c["entities"])) all.push_back(*e);
    EXPECT_EQ(all, expected[i]["entities"]);
  }
}

}  // namespace
