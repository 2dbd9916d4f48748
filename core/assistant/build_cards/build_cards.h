// core.assistant.build_cards — whether a chat sentence asks for a new build, and of which vertical; and the card of
// recommended choices for that vertical (groups of options, Qov's pick marked, a reason and a support badge on each).
// Every test is a plain word or pattern match on the folded sentence: nothing is learned, scored or stored. The
// module keeps no state: its callers pass the connection statuses it needs, and the helper modules it uses
// (languages, support levels, publishing places, the picture maker) are found by name at each call.
#pragma once

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}
namespace core::auth {
class Session;
}

namespace core::assistant::build_cards {

inline constexpr std::array<std::string_view, 8> VERTICALS = {"web",         "web_game", "ios_app", "ios_game",
                                                              "android_app", "rn_app",   "mac_app", "ai_app"};

// Lower case, "ı" as "i", accents dropped (NFKD without combining marks), one space added at each end.
std::string _fold(std::string_view s);
// The sentence is a noun phrase that names a product ("A one-page site for ...") and no question.
bool _names_a_thing(std::string_view prompt);
// A question about how or why, or a request to research, suggest or write. `t` is the folded sentence.
bool _asks_how(std::string_view t, std::string_view prompt);
// The vertical a sentence asks to build, or null (a fix, a question, a deploy, the user's own product).
std::optional<std::string> vertical_of(std::string_view prompt, const std::optional<std::string>& module = std::nullopt);

// A new product is asked for: a "new" word within four words of a product noun, or "from scratch".
bool asks_for_new(std::string_view prompt);
// The folder (a leading "~" expanded) holds an app or a site, as core.appmap's detection says; false on any error.
bool folder_has_product(const std::optional<std::string>& path);

// ---- The choices card ---------------------------------------------------------------------------------------------

inline constexpr std::string_view FULL = "full";
inline constexpr std::string_view PARTIAL = "partial";
inline constexpr std::string_view OTHER = "other";
inline constexpr std::string_view TEXTS = "_text";
inline constexpr std::string_view CUSTOM = "custom:";
inline constexpr std::array<std::string_view, 10> OTHER_GROUPS = {"type",  "look",     "palette", "sections", "features",
                                                                  "genre", "controls", "task",    "target",   "language"};
inline constexpr std::array<std::string_view, 10> NOTE_GROUPS = {"type", "look",   "genre",  "controls", "art",
                                                                 "task", "target", "images", "data",     "payments"};
// Content-language codes to names, in this order.
const qov::Json& LANGUAGES();

// One of the option tables of data/build_cards.json ("PALETTES", "WEB_TYPES", ...), checked when first read.
const qov::Json& table(std::string_view name);
// The names of those tables, in file order.
std::vector<std::string> table_names();
// Reads `json` as the file of those tables and checks it (sdk::DataError naming the bad place).
void check_data(std::string_view json);

// The card for `vertical`; ValueError "no choice card for <vertical>" for a vertical without one.
qov::Json propose(const std::string& vertical, const std::string& prompt, const qov::Json& deploy = nullptr,
                  const std::optional<std::string>& chat_lang = std::nullopt,
                  const std::optional<std::string>& app_lang = std::nullopt);
qov::Json _group(const std::string& gid, const std::string& label, const std::string& kind, const qov::Json& options,
                 const std::string& hint = "");
qov::Json _opt(const std::string& oid, const std::string& label, const std::string& why = "",
               const std::string& badge = std::string(FULL), bool picked = false,
               const std::optional<std::vector<std::string>>& swatch = std::nullopt);
// Adds the own-answer field and the note flag that the group's id calls for.
qov::Json _own_words(qov::Json g);

// (site type, look, palette) guessed from the sentence's words.
std::array<std::string, 3> _guess(std::string_view prompt);

// Website card.
bool _wants_callback(const std::string& prompt);
bool _wants_data(const std::string& prompt, const std::vector<std::string>& sections);
bool _wants_pay(const std::string& prompt);
qov::Json _data_group(const std::string& prompt, const std::string& typ, const qov::Json& supa,
                      const qov::Json& others = nullptr);
qov::Json _pay_group(const std::string& prompt, const qov::Json& pay);
qov::Json _deploy_group(const qov::Json& deploy);

// Pictures and animation.
bool _local_pictures();
qov::Json _image_options();
qov::Json _art_options(const std::string& default_);
qov::Json _anim_group();
std::optional<std::string> _image_tool();

// The Python of the shared local vision environment, quoted in the camera-AI brief (the tilde is for the agent's shell).
inline constexpr std::string_view VISION_PY = "~/.qov/venvs/vision/bin/python";
// The path of the sample video for a tracked kind of object, fetched once into ~/.qov/samples.
std::string sample_video(const std::string& target);
// How long one wait on the sample video's connection may last (120 s; tests shorten it). A download that goes on
// steadily is never cut, however long it takes.
extern std::chrono::milliseconds sample_wait_limit;

// ---- The card answer ----------------------------------------------------------------------------------------------
// An answer maps a single-choice group's id to one option id and a multi-choice group's id to a list of them; "_text"
// maps group ids to the words the user typed. An option id is a row id, "other" (the user's own answer) or a custom
// id, "custom:" + label + "::" + why.

inline constexpr size_t TEXT_MAX = 200;
inline constexpr std::string_view _HEX = "#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})\\b";
inline constexpr std::string_view _OWN = "their own answer (quoted above)::as the user wrote it in their own words above";
// Group id -> the name under which the brief quotes the words typed for it (the groups that take words).
const qov::Json& _GROUP_NAMES();

// Qov's own picks of `card` as an answer (no typed words).
qov::Json picks_of(const qov::Json& card);
// One clean line of at most TEXT_MAX characters; "" for a value that is not a text.
std::string clean_text(const qov::Json& text);
// Group id -> cleaned words, for the typed words of the answer's groups that take words.
qov::Json texts_of(const qov::Json& picks);
// The picks the brief's fixed lines read: no typed words, an own answer as a custom pick with fixed words.
qov::Json _apply_own(const qov::Json& picks, const qov::Json& texts);
// The quoted block of the typed words (header line first), or nothing.
std::vector<std::string> _own_block(const qov::Json& picks, const qov::Json& texts);
std::string custom_id(const std::string& label, const std::string& why);
// The table's entry for `key` as a list of its fields (label first, why last), the default's entry for a key the
// table lacks, or an entry made from a custom id's words.
qov::Json _val(const qov::Json& table, const std::string& key, const std::string& default_);
// A table row as the list of its fields, in order.
qov::Json entry_of(const qov::Json& row);
// (name, colour codes) of a palette pick: a row of PALETTES (ocean by default), or the user's own colours.
std::pair<std::string, std::vector<std::string>> _palette(const std::string& key);

// ---- The build brief ----------------------------------------------------------------------------------------------

// The text the building agent works from, for the answer `picks` to the card of `vertical` and the user's sentence.
// `repo` changes nothing in the text. `db` is the request's session, when there is one: Qov's own test database is
// used only when the caller holds the owner right (checked here, never read from the answer).
std::string brief(const std::string& vertical, const qov::Json& picks, const std::string& prompt,
                  const std::string& repo, const core::auth::Session* db = nullptr);
// The brief without the quoted block of typed words; `picks` are those that _apply_own returned.
std::string _brief(const std::string& vertical, const qov::Json& picks, const std::string& prompt,
                   const std::string& repo, const std::optional<std::string>& lang_rule = std::nullopt,
                   const core::auth::Session* db = nullptr);
// The hero's motion block of a game brief: real frames (pixel art and the "frames" pick) or the prototype motion.
std::string _motion(const qov::Json& picks, const std::string& art, const std::string& style, const std::string& hero,
                    const std::string& group, const std::string& frames_group, const std::string& sheet);
// The recipe store's text of `name`, and the same with `values` filled in.
std::string _recipe(const std::string& name);
std::string _render(const std::string& name, const qov::Json& values);
// Section id -> the name the website brief uses instead of the card label.
const qov::Json& WEB_SECTIONS_BRIEF();

sdk::Module module();

}  // namespace core::assistant::build_cards
