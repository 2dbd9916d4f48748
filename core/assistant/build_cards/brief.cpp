// The build brief: the text the building agent works from, made from the user's answer to a choices card. The
// frame writes the first line, the quoted block of the user's own words, the language line, the writing rules and the
// rule to show a first version early; a branch per vertical writes the rest; the website, Mac app and phone app
// briefs end with the shared Pictures and delivery lines, the game and camera-AI briefs with their own.
//
// The words a user typed, and the words of a custom option, never stand in a fixed line: the picks the lines read
// hold only table ids and the module's own fixed custom ids, and the words reach the agent as cleaned JSON strings
// in the quoted block.
#include <algorithm>
#include <exception>

#include "core/access_role/access_role.h"
#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "core/auth/auth.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::build_cards {

using qov::Json;

namespace {

// Starts the first line of every brief; the prompt follows it, flattened to one line.
const std::string kPrefix = "BUILD BRIEF (the user's picks on Qov's choice card) \u2014 ";
// brief() inserts the quoted block just before the first occurrence of this text. The frame puts
// an empty line between the first line and the language rule, so the marker matches only when the
// rule line starts with "- Language:".
const std::string kMarker = "\n\n- Language:";
// The frame pushes this for every vertical, right after the writing rules.
const std::string kShowEarly =
    "- Show it early: within the first few minutes make a first version that opens and runs (the real layout, real "
    "copy, plain colour blocks where pictures will go), start it (a local server for a site, the simulator for an app "
    "or game), then make the pictures and improve it step by step, keeping it running.";
// Used when the images pick is neither "local" nor "gpt", and also when there is none.
const std::string kNoPictures = "- Pictures: none \u2014 type, colour, shapes and icons only.";
// Closes the website, Mac app and phone app briefs. The game and camera-AI briefs end with their
// own finish text instead.
const std::string kDelivery =
    "Qov runs it after you finish (a preview / the simulator), takes screenshots and records a walkthrough. Finish "
    "only when it builds and every section/screen has real content.";
// Must equal kOwnColours in answer.cpp, which _apply_own writes. Otherwise fixed_custom would take
// the user's own colours for outside words.
const std::string kBriefOwnColours = "the user's own colours, with their words above";
// The fixed own-answer id. _apply_own writes it for a group answered in words, and fixed_picks
// writes it in place of a custom id that carries outside words.
const std::string kOwnPick = std::string(CUSTOM) + std::string(_OWN);

std::string joined(const std::vector<std::string>& lines) { return py::join("\n", lines); }

std::string colours(const std::vector<std::string>& c) { return py::join(", ", c); }

// The pick of `key` as a text, `fallback` when the answer has none.
std::string pick_of(const Json& picks, const std::string& key, const std::string& fallback) {
  auto it = picks.find(key);
  if (it == picks.end()) return fallback;
  // A pick of another type, such as a list under "type", raises TypeError rather than falling
  // back.
  if (!it->is_string()) throw py::TypeError("the pick of " + key + " is not a text");
  return it->get<std::string>();
}

// The ids of a multi-choice pick, in the answer's order; none when absent. Entries that are not texts are no ids.
std::vector<std::string> ids_of(const Json& picks, const std::string& key) {
  std::vector<std::string> out;
  auto it = picks.find(key);
  // A missing key or a non-array value gives an empty list, so the line built from it joins
  // nothing.
  if (it == picks.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool has(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Label (first field) and why (last field) of an entry.
std::string label(const Json& entry) { return py::str(entry.front()); }
// A three-field row from _val is [label, FULL, why], so taking the last field still gives the why.
std::string why(const Json& entry) { return py::str(entry.back()); }

// The labels of the picked ids that `table_name` holds, in the answer's order.
std::vector<std::string> labels_of(const Json& picks, const std::string& key, const std::string& table_name) {
  const Json& t = table(table_name);
  std::vector<std::string> out;
  for (const auto& id : ids_of(picks, key)) {
    auto row = t.find(id);
    // Ids the table lacks, custom ids among them, add no label.
    if (row != t.end()) out.push_back(row->at("label").get<std::string>());
  }
  return out;
}

// Asks core.assistant.agent_tools for the shell command of the named tool; a non-text answer
// raises TypeError.
std::string tool_command(const std::string& name) {
  const Json text = detail::call_other("core.assistant.agent_tools", "command", Json::array({name}));
  if (!text.is_string()) throw py::TypeError("the command of " + name + " is not a text");
  return text.get<std::string>();
}

// Unwraps _image_tool and raises TypeError when it gives no command, so each line that needs
// pictures has a tool to name.
std::string image_tool() {
  auto tool = _image_tool();
  if (!tool) throw py::TypeError("the picture tool has no command");
  return *tool;
}

// Calls a function in another module and requires a text back; the error names both the module and
// the function.
std::string other_text(const std::string& module, const std::string& function, const Json& args) {
  const Json v = detail::call_other(module, function, args);
  if (!v.is_string()) throw py::TypeError(module + "." + function + " did not give a text");
  return v.get<std::string>();
}

// Turns the language pick into a choice with product_language.from_choices, then into the rule
// line. A non-text rule raises the argument-type error for "lang_rule".
std::string language_rule(const Json& picks) {
  const Json choice =
      detail::call_other("core.assistant.product_language", "from_choices", Json::array({picks, "language"}));
  const Json rule = detail::call_other("core.assistant.product_language", "rule", Json::array({choice}));
  if (!rule.is_string()) sdk::raise_argument_type("lang_rule", "str", rule);
  return rule.get<std::string>();
}

// A custom id that the module itself makes, with fixed words only: the own answer and the user's own colours.
bool fixed_custom(const std::string& gid, const std::string& id) {
  if (id == kOwnPick) return true;
  // For the palette, the own-colours prefix alone makes the id fixed, whatever codes follow the
  // "::". _apply_own builds those codes only from matched hex digits.
  return gid == "palette" && id.starts_with(std::string(CUSTOM) + kBriefOwnColours + "::");
}

// Non-text values are never custom.
bool is_custom(const Json& v) { return v.is_string() && v.get<std::string>().starts_with(CUSTOM); }

// The words of a custom id as one clean line: its label, and its why after a dash.
std::string custom_words(const std::string& id) {
  // Label and why split at the first "::" and each is cleaned on its own. They are joined with a
  // dash only when both are non-empty, and the whole is cleaned again so it stays within TEXT_MAX.
  // A label " Cafe " with an empty why gives "Cafe".
  const std::string rest = id.substr(CUSTOM.size());
  const auto at = rest.find("::");
  const std::string lab = at == std::string::npos ? rest : rest.substr(0, at);
  const std::string wy = at == std::string::npos ? "" : rest.substr(at + 2);
  const std::string l = clean_text(lab);
  const std::string w = clean_text(wy);
  return clean_text(l.empty() || w.empty() ? l + w : l + " \u2014 " + w);
}

// The picks with every custom id that carries outside words replaced: a single pick by the fixed own-answer id (a
// palette by its colour codes under a fixed name), a list entry removed. The lines never see those words.
Json fixed_picks(const Json& picks) {
  Json out = Json::object();
  for (const auto& [gid, value] : picks.items()) {
    if (value.is_array()) {
      Json kept = Json::array();
      for (const auto& v : value) {
        // List entries keep their order; a custom entry carrying outside words is dropped.
        if (!is_custom(v) || fixed_custom(gid, v.get<std::string>())) kept.push_back(v);
      }
      out[gid] = kept;
    } else if (is_custom(value) && !fixed_custom(gid, value.get<std::string>())) {
      if (gid == "palette") {
        // The colour codes stay, under the fixed name "Your colours"; without a valid code, the default palette.
        const auto codes = detail::custom_colours(value.get<std::string>());
        // A palette of CUSTOM + "Sea::#112233" becomes CUSTOM + "::#112233", which _palette reads
        // with an empty label.
        if (!codes.empty()) out[gid] = std::string(CUSTOM) + "::" + py::join(",", codes);
        // A palette without valid codes is not written at all, so pick_of later falls back to
        // "ocean".
        continue;
      }
      out[gid] = kOwnPick;
    } else {
      out[gid] = value;
    }
  }
  return out;
}

// Block lines for the words of custom options, in answer order, for the groups that take words.
std::vector<std::string> custom_lines(const Json& picks) {
  std::vector<std::string> lines;
  py::json::DumpOptions as_json;
  as_json.ensure_ascii = false;
  for (const auto& [gid, value] : picks.items()) {
    auto name = _GROUP_NAMES().find(gid);
    if (name == _GROUP_NAMES().end()) continue;
    auto add = [&](const Json& v, const char* kind) {
      // Fixed custom ids are skipped, since their words come from the typed texts that _own_block
      // quotes. Custom ids whose words clean to nothing add no line.
      if (!is_custom(v) || fixed_custom(gid, v.get<std::string>())) return;
      const std::string words = custom_words(v.get<std::string>());
      if (words.empty()) return;
      lines.push_back("  - " + name->get<std::string>() + ", " + kind + ": " + py::json::dumps(words, as_json));
    };
    // Each custom entry of a list becomes its own "more they want" line; a single custom pick
    // becomes "their own answer".
    if (value.is_array()) {
      for (const auto& v : value) add(v, "more they want");
    } else {
      add(value, "their own answer");
    }
  }
  return lines;
}

// The caller holds the owner right: the super-admin role, or the owner's account signed in to the request.
bool owner_right(const core::auth::Session* db) {
  // An exception from the super-admin check counts as no right and falls through to the session
  // check. Without a session the answer is false.
  try {
    if (core::access_role::is_super_admin()) return true;
  } catch (const std::exception&) {
  }
  if (db == nullptr) return false;
  try {
    // A failure while reading the current user also counts as no owner right.
    const auto user = core::auth::get_current_user(*db);
    return user && db->is_owner_account(user->id);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- website --------------------------------------------------------------------------------------------------

void web_lines(std::vector<std::string>& lines, Json picks, const std::pair<std::string, std::vector<std::string>>& pal,
               const core::auth::Session* db) {
  // Each _val falls back to its default row when the pick is not in the table. A custom pick takes
  // its shape from the table's first row.
  const Json typ = _val(table("WEB_TYPES"), pick_of(picks, "type", "landing"), "landing");
  const Json& stacks = table("WEB_STACKS");
  const std::string stack_id = pick_of(picks, "stack", "static");
  // An unknown stack id reads the "static" row's detail.
  const std::string stack = (stacks.contains(stack_id) ? stacks.at(stack_id) : stacks.at("static")).at("detail");
  const Json look = _val(table("WEB_LOOKS"), pick_of(picks, "look", "minimal"), "minimal");
  const std::vector<std::string> sections = ids_of(picks, "sections");
  std::vector<std::string> secs;
  const Json& web_sections = table("WEB_SECTIONS");
  // Sections keep the answer's order and unknown ids are skipped. The ids in WEB_SECTIONS_BRIEF
  // get their longer brief wording instead of the table label.
  for (const auto& id : sections) {
    if (!web_sections.contains(id)) continue;
    secs.push_back(WEB_SECTIONS_BRIEF().contains(id) ? WEB_SECTIONS_BRIEF().at(id).get<std::string>()
                                                     : web_sections.at(id).at("label").get<std::string>());
  }
  lines.insert(lines.end(),
               {"- Site: " + label(typ) + " \u2014 " + why(typ) + ".", "- Stack: " + stack + ".",
                "- Look: " + label(look) + " \u2014 " + why(look) + ".",
                "- Palette (" + pal.first + "): " + colours(pal.second) + ". Use them as CSS variables.",
                "- Sections, in this order: " + py::join(", ", secs) + ".",
                "- Real, specific copy for this business (never lorem ipsum); a nav that scrolls to each section; "
                "responsive from 360 px to 1440 px; accessible contrast; a favicon.",
                "- Put the site in the working directory: index.html at the root for static; for Astro / Next.js a "
                "normal project whose `npm run build` passes."});
  // The placeholder rule is added only when the testimonials section is picked.
  if (has(sections, "testimonials")) {
    lines.push_back(
        "- Reviews section: the business has no reviews from Qov. Show clearly marked placeholders (\"Add your first "
        "review here\") the owner replaces, never invented names, quotes, star ratings or review counts.");
  }
  // Qov's own test database is for the owner only; an answer cannot grant it.
  if (picks.contains("data") && picks.at("data") == "qov" && !owner_right(db)) picks.erase("data");
  // `picks` is taken by value, so the erase above leaves the caller's picks untouched.
  const bool callme = has(sections, "callme");
  std::string data = pick_of(picks, "data", "none");
  // A callme section without "qov" or "own" switches data to "auto". So "none" or "firebase"
  // becomes "auto", and so does a "qov" pick erased for lack of the owner right.
  if (callme && data != "qov" && data != "own") data = "auto";

  // "qov", "own" and "auto" share the Supabase recipes; only "qov" and "own" add an explicit
  // --target to the command.
  const bool supabase_family = data == "qov" || data == "own" || data == "auto";
  if (supabase_family) {
    std::string py = tool_command("qov_backend");
    if (data != "auto") py += " --target " + data;
    lines.push_back(_render("build_web_database", Json{{"py", py}}));
    lines.push_back(_recipe("build_web_database_page"));
    lines.push_back(_render("build_web_database_check", Json{{"py", py}}));
  } else if (data == "pocketbase" || data == "firebase") {
    const std::string py = tool_command("qov_backend") + " --provider " + data;
    const Json labels = detail::call_other("core.assistant.backend_providers", "LABELS");
    auto name = labels.find(data);
    // The provider must have a label in backend_providers.LABELS; otherwise KeyError names the
    // quoted id.
    if (name == labels.end()) throw py::KeyError("'" + data + "'");
    std::string text = _render("build_web_database", Json{{"py", py}});
    text = py::replace(text, "Supabase, in the user's own Supabase project", "in the user's own " + py::str(*name));
    text = py::replace(text, "(window.QOV_BACKEND = {url, key, schema, tables})", "(window.QOV_BACKEND)");
    text = py::replace(text, " and supabase/schema.sql", "");
    text += other_text("core.assistant.backend_providers", "spec_line", Json::array({data}));
    lines.push_back(text);
    lines.push_back(other_text("core.assistant.backend_providers", "web_page_line", Json::array({data})));
    lines.push_back(_render("build_web_database_check", Json{{"py", py}}));
    // The chat note is requested twice: once to test that it is non-empty, once for the line
    // itself.
    if (!other_text("core.assistant.infra_support", "chat_note", Json::array({data})).empty()) {
      lines.push_back("- Say this to the user in your summary: " +
                      other_text("core.assistant.infra_support", "chat_note", Json::array({data})));
    }
  }
  // The call-back recipe is added only with a Supabase-family backend, which the callme rule above
  // ensures. It gets the columns as JSON and the consent text rendered for a "<Business>"
  // placeholder.
  if (supabase_family && callme) {
    const Json columns = detail::call_other("core.assistant.phone_outreach", "CALLME_COLUMNS");
    const std::string consent =
        other_text("core.assistant.phone_outreach", "consent_text", Json::array({"<Business>"}));
    lines.push_back(_render("build_web_callme", Json{{"columns", py::json::dumps(columns)}, {"consent", consent}}));
  }
  const std::string pay = pick_of(picks, "payments", "none");
  // Only Stripe and Lemon Squeezy add payment lines. With Stripe the tool creates each offer;
  // Lemon Squeezy products made by the user are linked instead.
  if (pay == "stripe" || pay == "lemonsqueezy") {
    const std::string py = tool_command("qov_payments");
    const std::string make =
        pay == "stripe"
            ? "Make each offer with `" + py +
                  " create --name \"<name>\" --price <amount> --currency <usd|eur|\u2026> [--interval month|year] "
                  "[--description \"<one line>\"]` (it creates the product, the price and a Stripe checkout in the "
                  "user's account)."
            : "Link the products the user made in Lemon Squeezy with `" + py +
                  " offers --provider lemonsqueezy`; if it lists none, say so in your summary (the user makes products "
                  "in Lemon Squeezy's dashboard).";
    // The provider label is read from the WEB_PAY row of the pick.
    const std::string provider = table("WEB_PAY").at(pay).at("label").get<std::string>();
    lines.push_back(_render("build_web_payments", Json{{"provider", provider}, {"make", make}, {"py", py}}));
    lines.push_back(_render("build_web_payments_check", Json{{"py", py}}));
  }
}

// ---- games ----------------------------------------------------------------------------------------------------

struct Engine {
  // Hero image path passed to both motion recipes.
  const char* hero;
  // Engine wording for a hero built from parts, used by the character-motion recipe.
  const char* group;
  // Engine wording for crisp frames, used by the frame-animation recipe.
  const char* frames_group;
  // Run sprite sheet path for the character-motion recipe.
  const char* sheet;
};
// SpriteKit paths and wording for iPhone games.
constexpr Engine kSpriteKit = {"Sprites/hero.png", "an SKNode with the parts as SKSpriteNode children",
                               "SKTexture filteringMode .nearest", "Sprites/hero_run_sheet.png"};
// Phaser paths and wording for browser games.
constexpr Engine kPhaser = {"assets/hero.png", "a Phaser Container with the parts as Images",
                            "pixelArt: true in the game config", "assets/hero_run_sheet.png"};

// Added only when the features hold "sfx" or "music".
const char* kIosSound =
    "- Sound: make the sound effects and the music loop yourself as WAV files with a small Python script "
    "(synthesised: blips, whooshes, a soft chiptune or ambient loop) \u2014 free, no downloads.";
// The browser version also states that audio waits for the first key press or click; it is added
// under the same feature rule.
const char* kWebSound =
    "- Sound: make the effects and the music loop yourself as small WAV or OGG files with a short Python script "
    "(synthesised: blips, jumps, pickups, a soft chiptune or ambient loop) \u2014 free, no downloads. Audio starts on "
    "the first key press or click, as browsers require.";
// Pushed into every browser game brief right after the platform line, ahead of the shared game
// lines.
const char* kMovement =
    "- Movement: an Arcade body moves only through its velocity. Use `body.reset(x, y)` only to put the body "
    "somewhere once; never call `body.updateFromGameObject()` in `update()` and never write the body's game object "
    "`x` every frame \u2014 either one throws away the physics step, and the hero stands still while its velocity "
    "says it runs. Keep the hero on the ground with a collider (a static floor body or the world bounds) and clamp it "
    "to the screen with `setCollideWorldBounds(true)`.";

// Any art id other than "pixel" gets the painted style; the callers handle "vector" before they
// ask.
std::string art_style(const std::string& art) {
  return art == "pixel" ? "pixel-art, 32-bit, crisp" : "hand-painted, clean outlines, soft shading";
}

// Lines common to both game kinds, in a fixed order: game, controls, features, colours, then the
// game-feel recipe.
void game_shared_lines(std::vector<std::string>& lines, const Json& picks, bool web,
                       const std::pair<std::string, std::vector<std::string>>& pal) {
  const std::string genre_default = web ? "platformer" : "runner";
  const std::string control_default = web ? "keys" : "tap";
  const Json g = _val(table(web ? "WEB_GAME_GENRES" : "GAME_GENRES"), pick_of(picks, "genre", genre_default),
                      genre_default);
  const Json ctl = _val(table(web ? "WEB_GAME_CONTROLS" : "GAME_CONTROLS"),
                        pick_of(picks, "controls", control_default), control_default);
  const auto feats = labels_of(picks, "features", web ? "WEB_GAME_FEATURES" : "GAME_FEATURES");
  // The game line reads the genre row's second field, so a three-field row shows its middle field
  // here.
  lines.push_back("- Game: " + label(g) + " \u2014 " + py::str(g.at(1)) +
                  ". Give it a name and a one-line hook of its own.");
  lines.push_back("- Controls: " + label(ctl) + " \u2014 " + why(ctl) + ".");
  lines.push_back("- In the game: " + py::join(", ", feats) + ".");
  lines.push_back("- Colours (" + pal.first + "): " + colours(pal.second) + ".");
  lines.push_back(_recipe("build_game_feel"));
}

std::string ios_game(std::vector<std::string>& lines, const Json& picks,
                     const std::pair<std::string, std::vector<std::string>>& pal) {
  const std::string art = pick_of(picks, "art", "painted");
  std::string ori = pick_of(picks, "orientation", "portrait");
  if (!table("GAME_ORIENT").contains(ori)) ori = "portrait";  // only an orientation id reaches the recipe
  lines.push_back(_render("build_game_platform", Json{{"ori", ori}}));
  game_shared_lines(lines, picks, false, pal);
  // Vector art uses no images, so neither the art recipe nor _motion is used, and the image tool
  // is never asked for.
  if (art == "vector") {
    lines.push_back("- Art: no images \u2014 SpriteKit shapes, gradients, glow and particle effects, drawn with care.");
    lines.push_back(_recipe("build_game_vector_motion"));
  } else {
    const std::string style = art_style(art);
    lines.push_back(_render("build_game_art", Json{{"style", style}, {"image_tool", image_tool()}}) +
                    (art == "pixel" ? " with nearest-neighbour filtering." : "."));
    lines.push_back(_motion(picks, art, style, kSpriteKit.hero, kSpriteKit.group, kSpriteKit.frames_group,
                            kSpriteKit.sheet));
  }
  const auto raw = ids_of(picks, "features");
  if (has(raw, "sfx") || has(raw, "music")) lines.push_back(kIosSound);
  lines.push_back("- Put the project in the current working directory (it is a fresh folder for this game).");
  lines.push_back("- An app icon (1024 px source) in the asset catalog.");
  lines.push_back(_recipe("build_game_attract_mode"));
  // The empty line sets the finish recipe apart from the lines above it.
  lines.push_back("");
  lines.push_back(_recipe("build_game_finish"));
  // The game brief returns here complete, so _brief's shared Pictures and delivery lines never
  // follow it.
  return joined(lines);
}

std::string web_game(std::vector<std::string>& lines, const Json& picks,
                     const std::pair<std::string, std::vector<std::string>>& pal) {
  const std::string art = pick_of(picks, "art", "pixel");
  const std::string screen = pick_of(picks, "screen", "wide");
  // Any screen other than "wide" gets the tall 540x960 size.
  lines.push_back(_render("build_web_game_platform", Json{{"size", screen == "wide" ? "960x540" : "540x960"}}));
  lines.push_back(kMovement);
  game_shared_lines(lines, picks, true, pal);
  if (art == "vector") {
    lines.push_back("- Art: no images \u2014 Phaser shapes and graphics, gradients, glow and particle effects, drawn "
                    "with care.");
    lines.push_back(_recipe("build_game_vector_motion"));
  } else {
    const std::string style = art_style(art);
    lines.push_back(_render("build_web_game_art", Json{{"style", style},
                                                       {"image_tool", image_tool()},
                                                       {"pixel", art == "pixel" ? "true" : "false"}}));
    lines.push_back(
        _motion(picks, art, style, kPhaser.hero, kPhaser.group, kPhaser.frames_group, kPhaser.sheet));
  }
  const auto raw = ids_of(picks, "features");
  if (has(raw, "sfx") || has(raw, "music")) lines.push_back(kWebSound);
  // The embed recipe follows only when the "embed" feature is ticked.
  if (has(raw, "embed")) lines.push_back(_recipe("build_web_game_embed"));
  lines.push_back(_recipe("build_web_game_contract"));
  lines.push_back("");
  lines.push_back(_recipe("build_web_game_finish"));
  return joined(lines);
}

// ---- Mac app, phone apps ----------------------------------------------------------------------------------------

void mac_lines(std::vector<std::string>& lines, const Json& picks,
               const std::pair<std::string, std::vector<std::string>>& pal) {
  // Mac types and looks fall back to their "productivity" and "native" rows; the look shares
  // APP_LOOKS with the phone apps.
  const Json typ = _val(table("DESKTOP_TYPES"), pick_of(picks, "type", "productivity"), "productivity");
  const Json look = _val(table("APP_LOOKS"), pick_of(picks, "look", "native"), "native");
  const auto feats = labels_of(picks, "features", "DESKTOP_FEATURES");
  lines.insert(lines.end(),
               {_recipe("build_mac_platform"), _recipe("build_mac_desktop_feel"),
                "- App: " + label(typ) + " \u2014 " + py::str(typ.at(1)) + ".",
                "- Look: " + label(look) + " \u2014 " + py::str(look.at(1)) + ".",
                "- Accent palette (" + pal.first + "): " + colours(pal.second) + ".",
                "- Features: " + py::join(", ", feats) + ".",
                "- Accessibility labels on custom controls (Qov's select-to-edit reads them).",
                "- Put the project in the current working directory (it is a fresh folder for this app).",
                "- Seed it with believable sample data so every view shows content on first launch.",
                "- An app icon (1024 px source) in the asset catalog.", _recipe("build_mac_tour")});
}

// "rn_app" gets the React Native recipe and its own tour, "ios_app" a SwiftUI platform line from
// APP_PLATFORMS, and any other vertical the Android line. The shared app lines follow, then the
// app tour for every vertical but React Native.
void app_lines(std::vector<std::string>& lines, const std::string& vertical, const Json& picks,
               const std::pair<std::string, std::vector<std::string>>& pal) {
  // Read only by the "ios_app" branch, where an unknown platform id reads the "iphone" row.
  const std::string platform = pick_of(picks, "platform", "iphone");
  const Json typ = _val(table("APP_TYPES"), pick_of(picks, "type", "tracker"), "tracker");
  const Json look = _val(table("APP_LOOKS"), pick_of(picks, "look", "native"), "native");
  const auto feats = labels_of(picks, "features", "APP_FEATURES");
  if (vertical == "rn_app") {
    lines.push_back(_recipe("build_rn_platform"));
    lines.push_back(
        "- app.json: a unique `scheme` (the app's slug), `ios.bundleIdentifier` and `android.package` "
        "(com.qov.<slug>), the icon and splash from the art you make.");
    lines.push_back(
        "- Do NOT run `expo prebuild`, `pod install`, Xcode or Gradle builds \u2014 Qov does all of that after you "
        "finish. Do check that `npx tsc --noEmit` passes.");
    lines.push_back(_recipe("build_rn_tour"));
  } else if (vertical == "ios_app") {
    const Json& platforms = table("APP_PLATFORMS");
    const Json& row = platforms.contains(platform) ? platforms.at(platform) : platforms.at("iphone");
    lines.push_back("- Platform: " + row.at("label").get<std::string>() +
                    " \u2014 SwiftUI, iOS 17+ / macOS 14+, an XcodeGen project.yml (or a plain .xcodeproj) that "
                    "builds with xcodebuild for the simulator, no signing needed.");
  } else {
    lines.push_back(
        "- Platform: Android \u2014 Kotlin + Jetpack Compose, minSdk 26, targetSdk 35, a Gradle wrapper project whose "
        "`./gradlew assembleDebug` passes.");
  }
  lines.insert(lines.end(), {"- App: " + label(typ) + " \u2014 " + why(typ) + ".",
                             "- Look: " + label(look) + " \u2014 " + why(look) + ".",
                             "- Accent palette (" + pal.first + "): " + colours(pal.second) + ".",
                             "- Features: " + py::join(", ", feats) + ".",
                             "- Put the project in the current working directory (it is a fresh folder for this app).",
                             "- Seed it with believable sample data so every screen shows content on first launch.",
                             "- An app icon (1024 px source) in the asset catalog / mipmaps."});
  if (vertical != "rn_app") lines.push_back(_recipe("build_app_tour"));
}

// ---- camera AI --------------------------------------------------------------------------------------------------

std::string ai_app(std::vector<std::string>& lines, const Json& picks,
                   const std::pair<std::string, std::vector<std::string>>& pal) {
  // A missing target means "vehicles"; a non-text target raises the argument-type error.
  auto it = picks.find("target");
  const Json raw_target = it == picks.end() ? Json("vehicles") : *it;
  if (!raw_target.is_string()) sdk::raise_argument_type("target", "str", raw_target);
  // The sample video is chosen from the raw target text. The Tracks line instead falls back to the
  // "vehicles" row for an id that AI_TARGETS lacks.
  const std::string video = sample_video(raw_target.get<std::string>());
  const Json task = _val(table("AI_TASKS"), pick_of(picks, "task", "count_line"), "count_line");
  const Json target = _val(table("AI_TARGETS"), raw_target.get<std::string>(), "vehicles");
  const auto feats = labels_of(picks, "features", "AI_FEATURES");
  // Any model pick other than "rtdetr" gives YOLO11.
  const bool rtdetr = picks.contains("model") && picks.at("model") == "rtdetr";
  const std::string model = rtdetr ? "RT-DETR (ultralytics `rtdetr-l.pt`)"
                                   : "YOLO11 (ultralytics `yolo11n.pt`, or `yolo11s.pt` if it keeps real time)";
  // Either a "camera" source or a ticked "camera" feature adds the switch to the Mac camera or an
  // RTSP URL.
  const bool camera =
      (picks.contains("source") && picks.at("source") == "camera") || has(ids_of(picks, "features"), "camera");
  const std::string tail = camera ? " and switch to the Mac camera (index 0) or an RTSP URL" : "";
  const std::string vision_py = std::string(VISION_PY);
  lines.insert(
      lines.end(),
      {"- Project: a local AI computer-vision app \u2014 " + label(task) + ": " + why(task) + ".",
       "- Tracks: " + label(target) + " (" + why(target) + ").", _render("build_ai_model", Json{{"model", model}}),
       "- Python: use `" + vision_py +
           "` (ultralytics, opencv, fastapi, uvicorn are installed in it). If you need another package, `pip "
           "install` it into that environment. Do not create another venv.",
       "- Input: start on the sample video `" + video +
           "` (copy it into the project as `samples/` and loop it); the UI can upload another video" + tail + ".",
       _recipe("build_ai_app_interface"), "- In the app: " + py::join(", ", feats) + ".",
       "- Colours (" + pal.first + "): " + colours(pal.second) +
           " \u2014 a dark, calm control-room look; the overlay colours must read on the video.",
       _recipe("build_ai_app_qov_json"),
       "- A README.md: what it does, how to run it, how the counting works, the model and its licence.",
       "- Put the project in the current working directory (it is a fresh folder for this project).",
       _recipe("build_ai_app_self_check"), "",
       "Qov starts it after you finish, records the dashboard counting on the sample video and keeps it running in "
       "the live preview. Finish only when the counts really move."});
  // Like the games, the camera-AI brief returns complete, without the shared Pictures and delivery
  // lines.
  return joined(lines);
}

}  // namespace

// Longer brief wording for four section ids; web_lines uses the table label for any other section.
const Json& WEB_SECTIONS_BRIEF() {
  static const Json t = {{"hero", "Hero (the big welcome at the top)"},
                         {"faq", "FAQ"},
                         {"contact", "Contact + map"},
                         {"callme", "Call me (an AI caller rings them back)"}};
  return t;
}

// Recipe text by name from core::recipes.
std::string _recipe(const std::string& name) { return core::recipes::get(name); }

// The named recipe rendered with `values` filled in.
std::string _render(const std::string& name, const Json& values) { return core::recipes::render(name, values); }

// The frame-animation recipe is used only when motion is "frames" and the art is pixel. Any other
// combination, frames with painted art included, gets the character-motion recipe, which also
// names the image tool.
std::string _motion(const Json& picks, const std::string& art, const std::string& style, const std::string& hero,
                    const std::string& group, const std::string& frames_group, const std::string& sheet) {
  if (!picks.is_object()) sdk::raise_argument_type("picks", "dict", picks);
  auto it = picks.find("motion");
  if (it != picks.end() && *it == "frames" && art == "pixel") {
    return _render("build_game_frame_animation",
                   Json{{"py", tool_command("qov_animate")}, {"hero", hero}, {"engine_group", frames_group}});
  }
  return _render("build_game_character_motion",
                 Json{{"style", style}, {"image_tool", image_tool()}, {"engine_group", group}, {"sheet", sheet}});
}

// Builds the brief from picks that should already hold only fixed words. With no language rule
// given, the rule is worked out from these picks.
std::string _brief(const std::string& vertical, const Json& picks_in, const std::string& prompt,
                   const std::string& repo, const std::optional<std::string>& lang_rule,
                   const core::auth::Session* db) {
  (void)repo;
  if (!picks_in.is_object()) sdk::raise_argument_type("picks", "dict", picks_in);
  // The picks are cleaned again here, so custom ids carrying outside words never reach the
  // vertical lines, even when _brief is called directly.
  const Json picks = fixed_picks(picks_in);
  // Any images pick other than "local" or "gpt", or no pick at all, ends in the no-pictures line.
  const std::string img = picks.contains("images") ? py::str(picks.at("images")) : "none";
  auto pal = _palette(pick_of(picks, "palette", "ocean"));
  // A palette still OTHER here means the typed words held no hex code. The agent is then told to
  // make five shades from the quoted words instead of using the palette read above.
  if (picks.contains("palette") && picks.at("palette") == OTHER) {
    pal = {"the user's own colours, quoted above", {"make five shades from their words, darkest to lightest"}};
  }
  // The sentence stands on the first line as one line, so that it can neither add lines of its own nor move the
  // quoted block.
  std::vector<std::string> lines = {kPrefix + detail::one_line(prompt), ""};
  lines.push_back(lang_rule ? *lang_rule : language_rule(picks));
  const std::string rules = other_text("core.assistant.writing_style", "RULES", Json::array());
  // The writing rules form one "- " bullet; replacing "\n- " with "\n  - " indents the rules' own
  // bullets beneath it.
  lines.push_back("- " + py::replace(rules, "\n- ", "\n  - "));
  lines.push_back(kShowEarly);

  // Games and camera-AI projects return their own finished brief. The website, Mac and phone
  // branches fall through to the shared Pictures and delivery lines.
  if (vertical == "web") {
    web_lines(lines, picks, pal, db);
  } else if (vertical == "ios_game") {
    return ios_game(lines, picks, pal);
  } else if (vertical == "web_game") {
    return web_game(lines, picks, pal);
  } else if (vertical == "ai_app") {
    return ai_app(lines, picks, pal);
  } else if (vertical == "mac_app") {
    mac_lines(lines, picks, pal);
  } else {
    app_lines(lines, vertical, picks, pal);
  }
  if (img == "local") {
    lines.push_back(_render("build_web_pictures", Json{{"image_tool", image_tool()}}));
  } else if (img == "gpt") {
    lines.push_back(_render("build_web_pictures_gpt", Json{{"image_tool", image_tool()}}));
  } else {
    lines.push_back(kNoPictures);
  }
  lines.push_back("");
  lines.push_back(kDelivery);
  return joined(lines);
}

// Typed words are read from the raw picks, and the body is built from the picks with those words
// replaced. The quoted block is then spliced in before the language line.
std::string brief(const std::string& vertical, const Json& picks, const std::string& prompt, const std::string& repo,
                  const core::auth::Session* db) {
  if (!picks.is_object()) sdk::raise_argument_type("picks", "dict", picks);
  const Json texts = texts_of(picks);
  // The language rule is read from the raw picks, where the language pick may still be OTHER with
  // its words beside it.
  const std::string lang_rule = language_rule(picks);
  const std::string body = _brief(vertical, _apply_own(picks, texts), prompt, repo, lang_rule, db);
  std::vector<std::string> block = _own_block(picks, texts);
  const std::vector<std::string> custom = custom_lines(picks);
  // The words of custom options join the typed words' block, under the same header.
  if (!custom.empty()) {
    if (block.empty()) block.push_back(detail::kOwnBlockHeader);
    block.insert(block.end(), custom.begin(), custom.end());
  }
  // The first occurrence is the language line, since one_line keeps the prompt on the first line.
  const auto at = body.find(kMarker);
  if (block.empty() || at == std::string::npos) return body;
  // A body "P\n\n- Language: English\n…" becomes "P\n\n<header>\n  - …\n- Language: English\n…".
  // With no block or no marker, the body comes back unchanged.
  return body.substr(0, at) + "\n\n" + joined(block) + "\n- Language:" + body.substr(at + kMarker.size());
}

}  // namespace core::assistant::build_cards
