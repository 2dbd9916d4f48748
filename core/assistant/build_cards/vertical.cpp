#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "core/assistant/build_cards/needles.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::assistant::build_cards {

using detail::any_in;
using detail::NeedleSet;
using detail::Words;

namespace {

const Words kBuildVerbs = {"make", "build",  "create", "design",    "develop",    "i want", "i need",   "yap",
                           "olustur", "kur", "gelistir", "tasarla", "istiyorum", "lazim",  "hazirla"};
const Words kWebNouns = {"website",   "web site",     "site",       "landing",   "web sitesi",
                         "websitesi", "web app",      "web uygulama", "portfolio", "portfolyo",
                         "blog",      "online shop",  "e-ticaret",  "eticaret",  "sayfa"};
const Words kIosNouns = {"ios app",         "iphone app", "ipad app", "ios uygulama",
                         "iphone uygulama", "swiftui",    "universal app"};
const Words kDesktopWords = {"mac app",  "macos app",    "mac uygulama", "macos uygulama", "desktop app",
                             "desktop application", "masaustu", "for the mac", "for mac", "for macos",
                             "mac icin", "macos icin",   "menu bar app"};
const Words kAiWords = {"tracking",   "tracker",   "track ",     "tracks ",        "object detection",
                        "detect ",    "detects ",  "detection",  "computer vision", "yolo",
                        "counts ",    "counting ", "count cars", "count the cars", "counts cars",
                        "vehicle count", "people count", "count people", "takip", "tespit",
                        "goruntu isleme", "nesne", "bilgisayarli goru", "arac say", "insan say"};
const Words kAiContext = {"video",   "camera",  "kamera", "webcam", "cctv",       "footage", "stream",
                          "drone",   "traffic", "trafik", " ai ",   "yapay zeka", "vision"};
const Words kAndroidNouns = {"android app", "android uygulama", "android"};
const Words kAppNouns = {"mobile app", "mobil uygulama", " app ", "uygulama", "application"};
const Words kGameNouns = {" game", "oyun"};
const Words kRnWords = {"react native",       "react-native",           " expo",           "cross-platform",
                        "cross platform",     "ios and android",        "iphone and android", "android and ios",
                        "android and iphone", "both platforms",         "hem ios hem android",
                        "hem iphone hem android", "capraz platform",    "coklu platform",  "multi-platform",
                        "multiplatform"};
const Words kIosOnlyWords = {"iphone only",   "only for iphone", "only on iphone",  "just for iphone", "ios only",
                             "only ios",      "sadece iphone",   "yalnizca iphone", "yalniz iphone",   "spritekit"};
const Words kBrowserWords = {"browser",  "web game",  "website",  "web site",  "on the web", "on my site",
                             "on a site", "online game", "html5", "phaser",    "itch",       "tarayici",
                             "web oyun", "web sitesi", "sitede",   "sitemde",   "internette"};
const Words kOwnProduct = {" to my ",        " in my ",           " into my ",
                           " on my ",        " mevcut ",          " app map: ",
                           " site map: ",    " app map of the app in ", " site map of the site in ",
                           " world map of ", " in the world map of ", " change only this ",
                           " for my web site", " for my website", " for my site",
                           " for my app",    " my existing",      " my current",
                           " the existing",  " sitem",            " siteme",
                           " sitemde",       " uygulamam",        " uygulamama",
                           " projem",        " projeme",          " projemde"};
const Words kQuestionWords = {" hangi ", " nasil ", " neden ",      " ne zaman ",     " which ",        " how do ",
                              " how can ", " how to ", " how should ", " what should ", " what settings ", " why "};
const Words kAsksToWrite = {" arastir", " research",   " suggest",   " oner",    " brainstorm",
                            " yazar misin", " yazabilir misin", " yazarmisin", " yazsana", " write me ",
                            " write down ", " draft ", " look up ", " find out "};

const py::re::Pattern& article_re() {
  static const py::re::Pattern p = py::re::compile("^\\s*(a|an|one|bir)\\s+\\S", py::re::IGNORECASE);
  return p;
}

const Words kProductNouns = {"uygulama", "app", "application", "site", "website", "oyun", "game", "proje", "project"};
const Words kNewOne = {"new", "another", "second", "yeni", "ikinci", "baska"};

// Every list vertical_of looks for, found in one pass over the folded sentence.
enum Group : size_t {
  kBuild, kWeb, kIos, kDesktop, kAi, kAiSetting, kAndroid, kApp, kGame, kRn, kIosOnly, kBrowser, kOwn, kQuestion,
  kAskToWrite, kMac
};

}  // namespace

namespace detail {

bool any_in(std::string_view t, const Words& words) {
  for (auto w : words) {
    // memmem skips ahead by the needle's shape; find() stops at every byte equal to the needle's first one,
    // which for words starting with a blank is every word of a long prompt.
    if (w.empty() || ::memmem(t.data(), t.size(), w.data(), w.size()) != nullptr) return true;
  }
  return false;
}

std::string first_row(std::string_view t, const std::vector<std::pair<Words, std::string_view>>& rows,
                      std::string_view fallback) {
  for (const auto& [words, value] : rows) {
    if (any_in(t, words)) return std::string(value);
  }
  return std::string(fallback);
}

const VerticalWords& vertical_words() {
  static const VerticalWords words{kBuildVerbs,   kWebNouns,     kIosNouns,   kDesktopWords,  kAiWords,
                                   kAiContext,    kAndroidNouns, kAppNouns,   kGameNouns,     kRnWords,
                                   kIosOnlyWords, kBrowserWords, kOwnProduct, kQuestionWords, kAsksToWrite};
  return words;
}

const py::re::Pattern& mac_re() {
  static const py::re::Pattern p = py::re::compile(
      "(?<![a-z])(macos|macbook( air| pro)?|imac|mac mini|mac studio|mac)(?:'(?:te|ta|de|da|e|a|in|un|i|u|ten|tan|"
      "den|dan|ler|lar|imde|imda|ime|ima|imin|imin))?(?![a-z])");
  return p;
}

}  // namespace detail

using detail::mac_re;

namespace {

// The plain letter that lower case, "ı" -> "i" and the removal of accents leave of a two-byte letter: the accented
// Latin-1 letters and the Turkish ones (Ğ ğ İ ı Ş ş); 0 for any other character (æ, ø, ß, ð, þ keep a letter of
// their own, and everything else takes the full Unicode path).
constexpr char kLatin1[64] = {
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',   // C0-CF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   0,   'u', 'u', 'u', 'u', 'y', 0,   0,     // D0-DF
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',   // E0-EF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   0,   'u', 'u', 'u', 'u', 'y', 0,   'y'};  // F0-FF

constexpr char plain_letter(unsigned char lead, unsigned char next) {
  if (lead == 0xC3) {
    return next >= 0x80 && next <= 0xBF ? kLatin1[next - 0x80] : 0;
  }
  if (lead == 0xC4 && (next == 0x9E || next == 0x9F)) return 'g';  // Ğ ğ
  if (lead == 0xC4 && (next == 0xB0 || next == 0xB1)) return 'i';  // İ ı
  if (lead == 0xC5 && (next == 0x9E || next == 0x9F)) return 's';  // Ş ş
  return 0;
}

// The fold of the plain letters as steps: by the byte before and the byte itself, the byte the step writes, nothing
// (a lead byte of the letters above: the byte after it writes the letter), or the full path.
using ByteFold = detail::NeedleSet::ByteFold;

constexpr ByteFold make_fold_steps() {
  ByteFold f;
  f.kind[0xC3] = 1;
  f.kind[0xC4] = 2;
  f.kind[0xC5] = 3;
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t alone = ByteFold::kCannot;
    if (b < 0x80) alone = static_cast<uint16_t>(ByteFold::kWrites | (b >= 'A' && b <= 'Z' ? b + 32 : b));
    if (f.kind[b] != 0) alone = 0;
    f.step[b] = alone;
    for (unsigned lead = 1; lead <= 3; ++lead) {
      const char letter = plain_letter(static_cast<unsigned char>(0xC2 + lead), static_cast<unsigned char>(b));
      const auto writes = static_cast<uint16_t>(ByteFold::kWrites | static_cast<unsigned char>(letter));
      f.step[lead * 256 + b] = letter == 0 ? ByteFold::kCannot : writes;
    }
  }
  return f;
}

constexpr ByteFold kFoldSteps = make_fold_steps();

const NeedleSet& vertical_needles() {
  static const NeedleSet set({kBuildVerbs, kWebNouns, kIosNouns, kDesktopWords, kAiWords, kAiContext, kAndroidNouns,
                              kAppNouns, kGameNouns, kRnWords, kIosOnlyWords, kBrowserWords, kOwnProduct,
                              kQuestionWords, kAsksToWrite, {"mac"}},
                             &kFoldSteps);
  return set;
}

}  // namespace

std::string _fold(std::string_view s) {
  // Most prompts hold only ASCII and the letters above: folded here, eight bytes at a time through a run of ASCII,
  // else a step of the table above per byte; anything else takes the full path (Unicode lower case, then the accents
  // removed). The folded text is never longer than the sentence and the two spaces.
  std::string out(s.size() + 2, ' ');
  char* o = out.data() + 1;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  unsigned kind = 0;
  uint16_t seen = 0;
  const auto step = [&](unsigned char b) {
    const uint16_t st = kFoldSteps.step[kind * 256 + b];
    *o = static_cast<char>(st);
    o += (st & ByteFold::kWrites) >> 8;
    seen |= st;
    kind = kFoldSteps.kind[b];
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (((w & 0x8080808080808080u) | kind) == 0) {
      // No sum carries into the next byte below 0x80: the top bit of a byte of `from_a` is set from 'A' up, of
      // `past_z` from '[' up; a capital gets 0x20 more.
      const uint64_t from_a = w + 0x3F3F3F3F3F3F3F3Fu;
      const uint64_t past_z = w + 0x2525252525252525u;
      w |= ((from_a & ~past_z) & 0x8080808080808080u) >> 2;
      std::memcpy(o, &w, 8);
      o += 8;
    } else {
      for (size_t j = 0; j < 8; ++j) step(p[i + j]);
    }
  }
  for (; i < n; ++i) step(p[i]);
  if ((seen & ByteFold::kCannot) != 0 || kind != 0) {
    return " " + py::strip_accents(py::replace(py::lower(s), "\u0131", "i")) + " ";
  }
  *o++ = ' ';
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

bool _names_a_thing(std::string_view prompt) {
  // A printable ASCII first character that can begin neither an article nor the white space before one settles it
  // without the pattern.
  if (!prompt.empty()) {
    const char c = prompt.front();
    if (c > ' ' && c < 0x7F && std::string_view("aAoObB").find(c) == std::string_view::npos) return false;
  }
  return prompt.find('?') == std::string_view::npos && article_re().match(prompt).has_value();
}

bool _asks_how(std::string_view t, std::string_view prompt) {
  if (prompt.find('?') != std::string_view::npos && any_in(t, kQuestionWords)) return true;
  return any_in(t, kAsksToWrite);
}

bool asks_for_new(std::string_view prompt) {
  const std::string t = _fold(prompt);
  if (t.find(" from scratch ") != std::string::npos || t.find(" sifirdan ") != std::string::npos) return true;
  std::vector<std::string> words;
  for (const auto& w : py::split(t)) words.push_back(py::strip(w, ".,;:!?()\"'"));
  for (size_t i = 0; i < words.size(); ++i) {
    if (std::find(kNewOne.begin(), kNewOne.end(), words[i]) == kNewOne.end()) continue;
    for (size_t j = i + 1; j <= i + 4 && j < words.size(); ++j) {
      if (words[j] == "apple") continue;
      for (auto noun : kProductNouns) {
        if (words[j].starts_with(noun)) return true;
      }
    }
  }
  return false;
}

bool folder_has_product(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  try {
    std::string p = *path;
    if (p == "~" || p.starts_with("~/")) {
      const char* home = std::getenv("HOME");
      if (home != nullptr && *home != '\0') p = std::string(home) + p.substr(1);
    }
    if (!std::filesystem::is_directory(p)) return false;
    const qov::Json found = detail::call_other("core.appmap", "detect", qov::Json::array({p}));
    if (!found.is_object()) return false;
    const qov::Json& kind = detail::get(found, "kind");
    return kind == "app" || kind == "site";
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> vertical_of(std::string_view prompt, const std::optional<std::string>& module) {
  // The lists are looked for in the sentence as the fold reads it; the folded text itself is made only for the Mac
  // pattern, or for a sentence with characters the byte steps do not fold.
  const NeedleSet& needles = vertical_needles();
  std::optional<std::string> folded;
  // Words of these groups make the answer "none" whatever else the sentence holds: the reading stops at the first.
  const bool asks = prompt.find('?') != std::string_view::npos;
  const uint64_t settled = NeedleSet::bit(kOwn) | NeedleSet::bit(kAskToWrite) | (asks ? NeedleSet::bit(kQuestion) : 0);
  const std::optional<uint64_t> quick = needles.groups_in_folded(prompt, settled);
  if (!quick) folded = _fold(prompt);
  const uint64_t in = quick ? *quick : needles.groups_in(*folded);
  const auto text = [&]() -> const std::string& {
    if (!folded) folded = _fold(prompt);
    return *folded;
  };
  const auto has = [in](Group g) { return (in & NeedleSet::bit(g)) != 0; };
  // The article pattern is looked at only where its answer counts (each test is a pure function of the sentence).
  if (!has(kBuild) && !_names_a_thing(prompt)) return std::nullopt;
  if ((has(kQuestion) && asks) || has(kAskToWrite)) return std::nullopt;
  if (has(kOwn)) return std::nullopt;
  if (has(kGame)) {
    if (has(kBrowser)) return "web_game";
    if (has(kIosOnly)) return "ios_game";
    return std::nullopt;
  }
  if (has(kAi) && has(kAiSetting)) return "ai_app";
  if (has(kRn)) return "rn_app";
  const bool web_noun = has(kWeb);
  const bool app_noun = has(kApp);
  // Every word of the Mac pattern holds "mac": without it the pattern finds nothing.
  if (has(kDesktop) || (app_noun && !web_noun && has(kMac) && mac_re().search(text()).has_value())) {
    return "mac_app";
  }
  if (has(kAndroid)) return "android_app";
  if (has(kIos)) return "ios_app";
  const bool no_module = !module.has_value();
  if (web_noun && (no_module || *module == "web")) return "web";
  if (app_noun && (no_module || *module == "app")) return "ios_app";
  if (module && (*module == "app" || *module == "web") && _names_a_thing(prompt)) {
    return *module == "app" ? "ios_app" : "web";
  }
  return std::nullopt;
}

}  // namespace core::assistant::build_cards
