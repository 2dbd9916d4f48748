// The choices card: its records, the own-answer fields and the frame every vertical's branch runs in.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "lib/py/errors.h"
#include "sdk/registry.h"

namespace core::assistant::build_cards {

using qov::Json;

namespace {

const char* kNote = "Qov builds it, runs it and records a walkthrough. Change anything, or keep Qov's picks.";

// Linear search over a fixed id list; used for OTHER_GROUPS and NOTE_GROUPS.
template <size_t N>
bool in(const std::array<std::string_view, N>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Returns the label and placeholder of a group's own-answer field. Palette, language, and sections
// or features get their own wording. Any other group id gets the generic pair.
std::pair<const char*, const char*> other_words(const std::string& gid) {
  if (gid == "palette") return {"Use my own colours", "Names or codes, like navy and gold or #1d3557"};
  if (gid == "language") return {"Another language\u2026", "Which language?"};
  if (gid == "sections" || gid == "features") return {"Something else\u2026", "What else should it have?"};
  return {"Something else\u2026", "Say it in your own words"};
}

}  // namespace

namespace detail {

// The positional and keyword values are moved into sdk::Args. The looked-up function's result
// comes back unchanged.
Json call_other(const std::string& module, const std::string& function, Json positional, Json keywords) {
  sdk::Args args;
  args.positional = std::move(positional);
  args.keywords = std::move(keywords);
  return sdk::import_function(module, function)(args);
}

// Null passes, since deploy defaults to nullptr. Any other non-object raises an argument-type
// error that names the parameter and expects a dict.
void require_record(const Json& value, const std::string& name) {
  if (!value.is_null() && !value.is_object()) sdk::raise_argument_type(name, "dict", value);
}

// A non-object record or a missing key yields a reference to one static null, so callers can read
// nested fields without checking each level.
const Json& get(const Json& record, std::string_view key) {
  static const Json none;
  if (!record.is_object()) return none;
  auto it = record.find(std::string(key));
  return it == record.end() ? none : *it;
}

// A card is made on every turn, and most of its options come from the data tables unchanged: each table's options
// (none picked) are made once, and a card copies them and marks its picks.
Json options_of(const Json& t, const std::function<bool(const std::string&)>& is_picked, bool with_why,
                bool with_badge, bool swatch) {
  // The cache is keyed by the table's address plus the three flags, so it relies on table()
  // handing out tables that stay put. The mutex guards the first build when turns run
  // concurrently. Map nodes never move, so the pointer taken inside the lock stays valid after
  // unlocking.
  static std::mutex mu;
  static std::map<std::tuple<const Json*, bool, bool, bool>, const Json> made;
  const Json* options = nullptr;
  {
    std::lock_guard lock(mu);
    auto it = made.find({&t, with_why, with_badge, swatch});
    if (it == made.end()) {
      Json out = Json::array();
      for (const auto& [id, row] : t.items()) {
        std::optional<std::vector<std::string>> colours;
        // at() throws if a row lacks "colours", "label", "why" or "badge" when that field is asked
        // for.
        if (swatch) colours = row.at("colours").get<std::vector<std::string>>();
        out.push_back(_opt(id, row.at("label").get<std::string>(), with_why ? row.at("why").get<std::string>() : "",
                           with_badge ? row.at("badge").get<std::string>() : std::string(FULL), false, colours));
      }
      it = made.emplace(std::tuple{&t, with_why, with_badge, swatch}, std::move(out)).first;
    }
    options = &it->second;  // never changed nor removed once made
  }
  // Copied so the cached list keeps every option unpicked. Each card marks only its own copy.
  Json out = *options;
  for (Json& o : out) {
    // _opt puts "picked" fifth, after the id, the label, the why and the badge.
    auto members = o.get_ref<Json::object_t&>().begin();
    // Relies on the object keeping _opt's insertion order. Adding or moving a member in _opt
    // before "picked" would make this line overwrite the wrong field.
    members[4].second = is_picked(members[0].second.get_ref<const std::string&>());
  }
  return out;
}

// Palette options carry no why, the FULL badge, and a swatch from the row's colours. Only the row
// whose id equals `picked` is marked; an id matching no row marks none.
Json palette_options(const std::string& picked) {
  return options_of(table("PALETTES"), [&](const std::string& id) { return id == picked; }, false, false, true);
}

// Cards are made on every turn: their records are filled member by member (a braced list builds a pair array for
// each member first) and the lists are moved in, not copied.
Json group(const std::string& gid, const std::string& label, const std::string& kind, Json options,
           const std::string& hint) {
  // Seven slots: the five members set here plus "other" and "note", which _own_words may add
  // later.
  Json g = Json::object();
  g.get_ref<Json::object_t&>().reserve(7);  // with the own-answer field and the note flag
  g.emplace("id", gid);
  g.emplace("label", label);
  g.emplace("kind", kind);
  g.emplace("hint", hint);
  g.emplace("options", std::move(options));
  return g;
}

}  // namespace detail

Json _group(const std::string& gid, const std::string& label, const std::string& kind, const Json& options,
            const std::string& hint) {
  return detail::group(gid, label, kind, options, hint);
}

Json _opt(const std::string& oid, const std::string& label, const std::string& why, const std::string& badge,
          bool picked, const std::optional<std::vector<std::string>>& swatch) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(8);  // room for the members a group adds (needs, readiness, detail)
  o.emplace("id", oid);
  o.emplace("label", label);
  o.emplace("why", why);
  o.emplace("badge", badge);
  o.emplace("picked", picked);
  // The swatch member is left out entirely when there are no colours, rather than stored as an
  // empty list.
  if (swatch && !swatch->empty()) o.emplace("swatch", *swatch);
  return o;
}

// Takes the group by value so propose can move each group through. For example, a single-choice
// "palette" group gets the "Use my own colours" field but no note, because palette is not in
// NOTE_GROUPS. A single-choice "type" group gets both, and "images" gets only the note.
Json _own_words(Json g) {
  // A group without an id reads as "", which is in neither list, so the group is returned
  // unchanged.
  const std::string id = g.value("id", "");
  if (in(OTHER_GROUPS, id)) {
    auto [label, placeholder] = other_words(id);
    g["other"] = Json{{"label", label}, {"placeholder", placeholder}};
  }
  if (in(NOTE_GROUPS, id) && g.value("kind", "") == "single") g["note"] = true;
  return g;
}

// The branches, one per vertical (web.cpp, apps.cpp).
Json web_groups(const std::string& prompt, const Json& deploy);
Json phone_groups(const std::string& vertical, const std::string& prompt);
Json game_groups(const std::string& vertical, const std::string& prompt, const Json& deploy);
Json mac_groups(const std::string& prompt);
Json ai_groups(const std::string& prompt);

Json propose(const std::string& vertical, const std::string& prompt, const Json& deploy,
             const std::optional<std::string>& chat_lang, const std::optional<std::string>& app_lang) {
  // The deploy argument is checked before any branch uses it.
  detail::require_record(deploy, "deploy");
  Json groups;
  std::string title;
  if (vertical == "web") {
    groups = web_groups(prompt, deploy);
    title = "Qov's plan for your website";
  } else if (vertical == "rn_app") {
    groups = phone_groups(vertical, prompt);
    title = "Qov's plan for your iPhone and Android app";
  } else if (vertical == "ios_app" || vertical == "android_app") {
    groups = phone_groups(vertical, prompt);
    title = "Qov's plan for your app";
  } else if (vertical == "mac_app") {
    groups = mac_groups(prompt);
    title = "Qov's plan for your desktop app";
  } else if (vertical == "ai_app") {
    groups = ai_groups(prompt);
    title = "Qov's plan for your camera AI project";
  } else if (vertical == "ios_game") {
    groups = game_groups(vertical, prompt, deploy);
    title = "Qov's plan for your iPhone game";
  } else if (vertical == "web_game") {
    groups = game_groups(vertical, prompt, deploy);
    title = "Qov's plan for your browser game";
  } else {
    // Each of the eight VERTICALS has a branch above, so only other strings reach this.
    throw py::ValueError("no choice card for " + vertical);
  }

  // The app language stays null when the caller gives none.
  const Json app = app_lang ? Json(*app_lang) : Json();
  const bool before_last = vertical == "web" || vertical == "web_game";
  // For web and web_game, the language group goes before the last group: with five groups it lands
  // at index 4. Other verticals append it at the end, and an empty list puts it at 0.
  const size_t at = before_last && !groups.empty() ? groups.size() - 1 : groups.size();
  // A non-empty chat_lang is used as given. Otherwise product_language infers it from the sentence
  // and the app language.
  const Json chat = chat_lang && !chat_lang->empty()
                        ? Json(*chat_lang)
                        : detail::call_other("core.assistant.product_language", "chat_language",
                                             Json::array({prompt, app}));
  Json language = detail::call_other("core.assistant.product_language", "group", Json::array({vertical, chat, app}),
                                     Json{{"gid", "language"}});
  groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(at), std::move(language));
  Json finished = Json::array();
  finished.get_ref<Json::array_t&>().reserve(groups.size());
  // _own_words runs after the insert so that the language group also receives its "Another
  // language…" field.
  for (auto& g : groups) finished.push_back(_own_words(std::move(g)));
  Json card = Json::object();
  card.get_ref<Json::object_t&>().reserve(5);
  card.emplace("vertical", vertical);
  card.emplace("title", title);
  card.emplace("prompt", prompt);
  card.emplace("groups", std::move(finished));
  // Every card ends with the same fixed note, kNote.
  card.emplace("note", kNote);
  return card;
}

}  // namespace core::assistant::build_cards
