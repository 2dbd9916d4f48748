/*
 * Guesses the language a prompt is written in and builds the choices-card question about a
 * product's language. chat_language's result can be passed to group as the chat language. group
 * offers English first and picked, then that language and the app's, skipping empty or repeated
 * codes. from_choices reads the card's answer into a code and name, or the "own" marker. rule
 * turns that into the brief's language line. Codes are validated by is_code, and label_of names
 * them through NAMES, falling back to the raw code.
 */
#include "core/assistant/product_language/product_language.h"

#include <array>
#include <cctype>
#include <set>
#include <string_view>

#include "sdk/registry.h"

namespace core::assistant::product_language {

using qov::Json;

namespace {

// Letters only Turkish uses among the languages this module names: ğ Ğ ş Ş ı İ (UTF-8).
constexpr std::array<std::string_view, 6> kTurkishLetters = {"\xC4\x9F", "\xC4\x9E", "\xC5\x9F",
                                                             "\xC5\x9E", "\xC4\xB1", "\xC4\xB0"};

const std::set<std::string, std::less<>>& turkish_words() {
  // Both dotted and plain spellings such as "için"/"icin" are listed, so words typed without
  // Turkish letters still count.
  static const std::set<std::string, std::less<>> w = {"bir", "ve", "icin", "için", "istiyorum", "yap", "yapar",
                                                      "misin", "sitesi", "site", "uygulama", "uygulamasi",
                                                      "uygulaması", "oyun", "oyunu", "benim", "bana", "ile"};
  return w;
}

const std::set<std::string, std::less<>>& english_words() {
  static const std::set<std::string, std::less<>> w = {"a",    "an",   "the",  "for",   "my",   "with", "and",
                                                      "i",    "want", "make", "build", "of",   "to",   "me",
                                                      "our",  "that", "this", "please", "need", "app",  "website"};
  return w;
}

// Lower-cased ASCII letters, other bytes (UTF-8 letters) kept, everything else a split.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  // std::isalnum is false for bytes at or above 0x80, so these are kept explicitly and "için"
  // survives as one word. std::tolower changes only ASCII letters. For example, "Make my app!"
  // gives ["make", "my", "app"].
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80) {
      cur.push_back(static_cast<char>(std::tolower(c)));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string label_of(const std::string& code) {
  auto it = NAMES().find(code);
  // A code missing from NAMES is shown as itself, so "pt-BR" is labelled "pt-BR".
  return it == NAMES().end() ? code : it->get<std::string>();
}

}  // namespace

const Json& NAMES() {
  static const Json n = {{"en", "English"}, {"tr", "Turkish"},    {"de", "German"},  {"es", "Spanish"},
                         {"fr", "French"},  {"it", "Italian"},    {"pt", "Portuguese"}, {"nl", "Dutch"},
                         {"ru", "Russian"}, {"ar", "Arabic"},     {"ja", "Japanese"}, {"zh", "Chinese"}};
  return n;
}

std::string chat_language(const std::string& prompt, const std::optional<std::string>& app_lang) {
  // A single Turkish-only letter anywhere decides "tr" before any words are counted.
  for (auto letter : kTurkishLetters) {
    if (prompt.find(letter) != std::string::npos) return "tr";
  }
  int tr = 0;
  int en = 0;
  for (const auto& w : words_of(prompt)) {
    tr += turkish_words().count(w) > 0 ? 1 : 0;
    en += english_words().count(w) > 0 ? 1 : 0;
  }
  if (tr > 0 && tr >= en) return "tr";
  if (en > 0) return "en";
  return app_lang.value_or("");
}

Json group(const std::string& vertical, const std::optional<std::string>& chat_lang,
           const std::optional<std::string>& app_lang, const std::string& gid) {
  (void)vertical;  // every card asks the same question
  Json options = Json::array();
  std::set<std::string> seen;
  auto add = [&](const std::string& code, const std::string& why, bool picked) {
    // Empty codes and repeats are skipped. With chat "en" and app "tr", the options are English
    // then Turkish, and English stays the only picked option.
    if (code.empty() || !seen.insert(code).second) return;
    options.push_back(
        Json{{"id", code}, {"label", label_of(code)}, {"why", why}, {"badge", "full"}, {"picked", picked}});
  };
  add("en", "reaches the most people; Qov's pick", true);
  if (chat_lang) add(*chat_lang, "the language you write to Qov in", false);
  if (app_lang) add(*app_lang, "the language you chose for the app", false);
  return Json{{"id", gid},
              {"label", "Product language"},
              {"kind", "single"},
              {"hint", "The words people see in the product; you can add more languages later."},
              {"options", options}};
}

namespace {

// A language code as the card writes them ("en", "pt-BR"): two or three letters and an optional region.
bool is_code(const std::string& s) {
  // The whole code is 2 to 10 characters: two or three lowercase letters, then optionally "-" and
  // at least one alphanumeric. "en" and "pt-BR" pass, while "EN", "en-", "en_US" and "english"
  // fail.
  if (s.size() < 2 || s.size() > 10) return false;
  size_t i = 0;
  while (i < s.size() && std::islower(static_cast<unsigned char>(s[i]))) ++i;
  if (i < 2 || i > 3) return false;
  if (i == s.size()) return true;
  if (s[i] != '-' || i + 1 == s.size()) return false;
  for (++i; i < s.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Typed words live under picks["_text"][gid] and count only if they contain at least one
// non-whitespace character.
bool has_words(const Json& picks, const std::string& gid) {
  auto texts = picks.find("_text");
  if (texts == picks.end() || !texts->is_object()) return false;
  auto words = texts->find(gid);
  if (words == texts->end() || !words->is_string()) return false;
  for (unsigned char c : words->get<std::string>()) {
    if (!std::isspace(c)) return true;
  }
  return false;
}

const char* kWhat = "write all of the product's own text (headings, buttons, labels, messages, sample content) in ";

}  // namespace

Json from_choices(const Json& picks, const std::string& gid) {
  if (!picks.is_object()) sdk::raise_argument_type("picks", "dict", picks);
  auto it = picks.find(gid);
  // A missing or non-string pick falls back to English.
  if (it == picks.end() || !it->is_string()) return Json{{"code", "en"}, {"name", label_of("en")}};
  const std::string pick = it->get<std::string>();
  // "other" means "own" only with typed words. Without them it fails is_code and becomes English.
  // Any "custom:" pick is always "own".
  if ((pick == "other" && has_words(picks, gid)) || pick.starts_with("custom:")) return Json{{"code", "own"}};
  if (!is_code(pick)) return Json{{"code", "en"}, {"name", label_of("en")}};
  return Json{{"code", pick}, {"name", label_of(pick)}};
}

std::string rule(const Json& choice) {
  if (!choice.is_object()) sdk::raise_argument_type("choice", "dict", choice);
  // A choice with no "code" is treated as English. "own" gets a line that points at the user's
  // quoted words instead of naming a language.
  const Json code = choice.value("code", Json("en"));
  if (code == "own") {
    return std::string("- Language: ") + kWhat +
           "the language the user named on the card (their words are quoted above); if that is unclear, in English.";
  }
  // A non-string or malformed code falls back to English. For example, {"code": "tr"} ends the
  // line with "Turkish.".
  const std::string c = code.is_string() && is_code(code.get<std::string>()) ? code.get<std::string>() : "en";
  return std::string("- Language: ") + kWhat + label_of(c) + ".";
}

}  // namespace core::assistant::product_language
