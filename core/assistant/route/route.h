// core.assistant.route — the chat router: from the words of a prompt alone (no model call), the module of the
// catalog it is about, whether to run it at once or ask, and the project or persona it names.
//
// Text folding (_norm), tokens (_tokens) and keyword hits (_hit) are shared with the readiness auditor, which calls
// them by name: both must get identical answers for identical inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::route {

using qov::Json;

// ---- Text folding and keyword hits ------------------------------------------------------------------------------

// "I" -> "ı" and "İ" -> "i", full Unicode lower case (no locale), then the Turkish and circumflex letters to plain
// ASCII (ç ğ ı ö ş ü â î û -> c g i o s u a i u). Nothing else changes.
std::string _norm(std::string_view text);

// The runs of [a-z0-9.] in the folded text, with their outer full stops removed; empty runs dropped.
std::vector<std::string> _tokens(std::string_view text);

// Whether `keyword` (folded here) occurs in a prompt: a phrase (it holds a space) as a whole in `folded_text`,
// with no ASCII letter or digit touching it; a word as a token, or (3 characters or more) a token that is the
// word plus exactly one suffix of the suffix set.
bool _hit(std::string_view keyword, const std::vector<std::string>& tokens, std::string_view folded_text);

// Whether `tail` is one of the 74 Turkish and English endings that a word may carry.
bool is_suffix(std::string_view tail);

// The prompt as the router compares it: its tokens joined with single spaces.
std::string folded_prompt(std::string_view prompt);

// A prompt folded once for every look-up of one decision: the folded text, its words (views into it), and the
// keys the keyword and name tables are probed with.
struct FoldedPrompt {
  explicit FoldedPrompt(std::string_view prompt);
  ~FoldedPrompt();
  FoldedPrompt(const FoldedPrompt&) = delete;
  FoldedPrompt& operator=(const FoldedPrompt&) = delete;

  // No keyword or name shorter than this takes an ending: shorter stems are not made.
  static constexpr uint32_t kMinStem = 3;

  // A piece of words[word]: its first `size` characters (a stem: the word less one ending of the suffix set, of
  // kMinStem characters or more), or the characters from `size` on (a place after a full stop inside the word,
  // where a phrase may start).
  struct Key {
    uint32_t word;
    uint32_t size;
    uint64_t hash;
  };

  std::string text;
  std::vector<std::string_view> words;
  std::vector<uint64_t> hashes;     // the hash of each word
  std::vector<uint64_t> prefixes;   // the first eight bytes of each word, as one number (zeros after a short one)
  std::vector<uint64_t> seconds;    // bytes 8 to 15 of each word, likewise (0 for a word of eight bytes or fewer)
  std::vector<uint32_t> distinct;   // the first occurrence of each different word, in order
  std::vector<int32_t> next_same;   // for each word, its next occurrence, or -1
  std::vector<Key> stems;           // of the different words, in order
  std::vector<Key> inner_heads;     // of every word, in order
};

// While `decide` runs on this thread, the fold of its prompt, for a module it calls with that same prompt (the
// in-app ads check) to take instead of folding the prompt again; null for any other text, or outside a decision.
const FoldedPrompt* folded_in_progress(std::string_view prompt);

// A fixed list of keywords, folded once, matched against prompts in one pass over the prompt's words: hits()[i]
// is _hit(keywords[i], the prompt's tokens, its folded text), for any number of keywords.
class KeywordSet {
 public:
  explicit KeywordSet(const std::vector<std::string>& keywords);
  ~KeywordSet();
  KeywordSet(KeywordSet&&) noexcept;
  KeywordSet& operator=(KeywordSet&&) noexcept;

  size_t size() const;
  std::vector<uint8_t> hits(const FoldedPrompt& prompt) const;

  struct Impl;  // the folded keywords and their tables

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- Entity matching --------------------------------------------------------------------------------------------

inline constexpr size_t _ENTITY_MIN_LEN = 4;
// Folded names that never match, however long.
bool is_entity_stop(std::string_view folded_name);

// The row's name, then its aliases; absent, null or empty entries dropped. TypeError for a row that is not a
// mapping, aliases that are not a list, or a present non-empty name or alias that is not text.
std::vector<std::string> _names(const Json& ent);
// The longest folded name of the row that `folded` (the prompt's tokens joined with single spaces) contains.
std::optional<std::string> _matched_name(const Json& ent, std::string_view folded);
// The row whose matched name is the longest (the first on a tie), or null. `entities` is a list or null.
const Json* find_entity(std::string_view prompt, const Json& entities);
// Every row, in list order, one of whose folded names equals the best row's matched name; the best row first.
std::vector<const Json*> find_entities(std::string_view prompt, const Json& entities);

// The same look-ups for a caller that routes many prompts against one set of rows (the user's projects and
// personas change far less often than prompts come in): every name is folded once, when the index is made, and a
// prompt then costs one pass over its words, whatever the number of rows. Answers equal find_entity's and
// find_entities'. The rows are not copied: `entities` must outlive the index. Made from rows of the wrong shape it
// raises as find_entity does.
class EntityIndex {
 public:
  explicit EntityIndex(const Json& entities);
  ~EntityIndex();
  EntityIndex(EntityIndex&&) noexcept;
  EntityIndex& operator=(EntityIndex&&) noexcept;

  const Json* find(const FoldedPrompt& prompt) const;
  std::vector<const Json*> find_all(const FoldedPrompt& prompt) const;

  struct Impl;  // the folded names and their tables

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- Module scoring ---------------------------------------------------------------------------------------------

inline constexpr double CONTEXT_BONUS = 0.5;
inline constexpr double PROJECT_TYPE_BONUS = 1.0;
inline constexpr double ENTITY_BONUS = 1.0;

struct ModuleScore {
  std::string id;
  std::string label;
  std::string icon;
  double score = 0.0;
  std::vector<std::string> matched;  // the keywords that fired, as the catalog spells them, in keyword order

  Json to_json() const;  // {"id", "label", "icon", "score", "matched"}
};

// One row per catalog module, best first (catalog order among equal scores).
std::vector<ModuleScore> score(std::string_view prompt, const std::optional<std::string>& context_module = std::nullopt,
                               const std::optional<std::string>& project_type = std::nullopt,
                               const std::optional<std::string>& entity_module = std::nullopt);
// The same for a prompt already folded.
std::vector<ModuleScore> score(const FoldedPrompt& prompt, const std::optional<std::string>& context_module,
                               const std::optional<std::string>& project_type,
                               const std::optional<std::string>& entity_module);

// ---- Route decision ---------------------------------------------------------------------------------------------

inline constexpr double DIRECT_MIN_SCORE = 2.0;
inline constexpr double DIRECT_MIN_LEAD = 1.6;
inline constexpr int64_t DEFAULT_MAX_CANDIDATES = 3;

// The id of the module named at the head of the prompt ("Web: ..."), or null.
std::optional<std::string> named_module(std::string_view prompt);

// At most `n` candidates {"id", "label", "icon", "score"}: the scored rows first, then the fill order.
Json _menu(const std::vector<ModuleScore>& rows, int64_t n);

// The decision {"decision", "module", "confidence", "candidates", "entity", "reason"}. `entities` is a list of
// entity rows or null. The build card's vertical_of and the in-app ads check are looked up by module name in the
// process's registry when their step is reached.
Json decide(std::string_view prompt, const std::optional<std::string>& context_module = std::nullopt,
            const std::optional<std::string>& project_type = std::nullopt,
            const std::optional<std::string>& forced_module = std::nullopt, const Json& entities = nullptr,
            int64_t max_candidates = DEFAULT_MAX_CANDIDATES);
// The same decision against rows indexed beforehand (see EntityIndex).
Json decide(std::string_view prompt, const std::optional<std::string>& context_module,
            const std::optional<std::string>& project_type, const std::optional<std::string>& forced_module,
            const EntityIndex& entities, int64_t max_candidates = DEFAULT_MAX_CANDIDATES);

sdk::Module module();

}  // namespace core::assistant::route
