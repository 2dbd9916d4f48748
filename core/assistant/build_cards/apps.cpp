// The cards of the phone apps, the games, the Mac app and the camera-AI project.
#include <algorithm>

#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "lib/py/re.h"

namespace core::assistant::build_cards {

using detail::any_in;
using detail::options_of;
using detail::Words;
using qov::Json;

namespace {

// Each row pairs words, English and Turkish without diacritics, with an APP_TYPES id. phone_groups
// hands these rows to detail::first_row with "tracker" as the default.
const std::vector<std::pair<Words, std::string_view>> kAppGuess = {
    {{"habit", "aliskanlik", "water", "su ", "workout", "egzersiz", "expense", "harcama", "track", "takip"}, "tracker"},
    {{"note", "not", "list", "liste", "todo", "yapilacak"}, "list"},
    {{"timer", "zamanlayici", "convert", "donustur", "calculator", "hesap"}, "utility"},
    {{"recipe", "tarif", "guide", "rehber", "places", "mekan"}, "content"},
};

// Rows map words to game genre ids for game_groups. "angry bird" sits in the launcher row, ahead
// of the flyer row that also lists "bird". The stem "surviv" covers survive, survival and
// survivor.
const std::vector<std::pair<Words, std::string_view>> kGameGuess = {
    {{"slingshot", "catapult", "launch", "throw", "fling", "aim and", "angry bird", "sapan", "firlat", "mancinik",
      "at ve", "nisan al"},
     "launcher"},
    {{"shoot", "space", "laser", "alien", "uzay", "ates", "nisanci"}, "shooter"},
    {{"surviv", "horde", "zombie", "swarm", "hayatta", "zombi"}, "survivor"},
    {{"fly", "flap", "bird", "balloon", "kus", "uc"}, "flyer"},
    {{"match", "puzzle", "tile", "candy", "bulmaca", "esle"}, "puzzle"},
    {{"run", "dash", "jump", "kos", "ziplay"}, "runner"},
};
// Checked before kGameGuess, and only for browser games, so a web prompt that mentions "jump" or
// "level" becomes a platformer rather than a runner.
const Words kPlatformerWords = {"platform", "rooftop", "jump", "ziplay", "cati", "level"};

// Rows map words to DESKTOP_TYPES ids for mac_groups, which defaults to "productivity".
const std::vector<std::pair<Words, std::string_view>> kDesktopGuess = {
    {{"task", "todo", "project", "note", "gorev", "proje", "not "}, "productivity"},
    {{"photo", "image", "music", "audio", "video", "media", "foto", "muzik"}, "media"},
    {{"monitor", "dashboard", "stats", "server", "network", "battery", "cpu", "izle"}, "dashboard"},
    {{"markdown", "write", "editor", "document", "yazi", "belge"}, "editor"},
    {{"convert", "rename", "timer", "pomodoro", "calculator", "donustur", "zamanlayici"}, "utility"},
};

// Rows map words to AI_TARGETS ids, so "bird" sends a camera project to drones.
const std::vector<std::pair<Words, std::string_view>> kAiTargetGuess = {
    {{"car", "vehicle", "traffic", "truck", "araba", "arac", "trafik"}, "vehicles"},
    {{"people", "person", "pedestrian", "human", "insan", "kisi", "yaya"}, "people"},
    {{"drone", "uav", "ucan", "kus", "bird"}, "drones"},
};

// Predicate for options_of that marks the one option whose id equals `want`. The lambda keeps its
// own copy of the id.
auto eq(const std::string& want) {
  return [want](const std::string& id) { return id == want; };
}

// Predicate that marks each option whose id appears in `ids`. The lambda captures a copy of the
// JSON list, so it does not depend on the caller's value staying alive.
auto listed(const Json& ids) {
  return [ids](const std::string& id) { return std::find(ids.begin(), ids.end(), Json(id)) != ids.end(); };
}

// The default features of a browser game genre. A genre without a row of its own (the launcher) takes its iPhone
// row's features that the browser has, with the phone's touch buttons and the embed code.
Json web_game_features(const std::string& genre) {
  // A genre that has its own DEFAULT_WEB_GAME_FEATURES row returns that row unchanged.
  const Json& rows = table("DEFAULT_WEB_GAME_FEATURES");
  if (rows.contains(genre)) return rows.at(genre);
  Json out = Json::array();
  const Json& phone = table("DEFAULT_GAME_FEATURES").at(genre);
  // Ids follow the order of WEB_GAME_FEATURES. An id is kept when the genre's phone defaults list
  // it, or when it is "touch" or "embed". Ids that only the phone table has are never added.
  for (const auto& [id, unused] : table("WEB_GAME_FEATURES").items()) {
    const bool on_phone = std::find(phone.begin(), phone.end(), Json(id)) != phone.end();
    if (on_phone || id == "touch" || id == "embed") out.push_back(id);
  }
  return out;
}

}  // namespace

// Builds the choice groups for the React Native, iPhone and Android verticals; any vertical other
// than "rn_app" and "ios_app" gets the Android stack group. The guessed type picks the default app
// type and, through DEFAULT_FEATURES, which features start ticked.
Json phone_groups(const std::string& vertical, const std::string& prompt) {
  const std::string t = _fold(prompt);
  const std::string type = detail::first_row(t, kAppGuess, "tracker");
  // The third of _guess's values seeds the palette options.
  const std::string palette = _guess(prompt)[2];
  Json groups = Json::array();
  if (vertical == "rn_app") {
    groups.push_back(detail::group("stack", "Built with", "single",
                            Json::array({_opt("expo", "React Native + Expo",
                                              "one TypeScript codebase for iPhone and Android, native UI",
                                              std::string(FULL), true)}),
                            "Flutter and Kotlin Multiplatform are not wired into Qov yet."));
    groups.push_back(detail::group("platform", "Runs on", "single", options_of(table("RN_TARGETS"), eq("both"), true, true)));
  } else if (vertical == "ios_app") {
    std::string platform = "iphone";
    // A Mac match wins over the iPad and "universal" words; with neither, the platform stays
    // "iphone".
    if (detail::mac_re().search(t)) {
      platform = "mac";
    } else if (any_in(t, {"ipad", "universal"})) {
      platform = "universal";
    }
    groups.push_back(
        detail::group("platform", "Runs on", "single", options_of(table("APP_PLATFORMS"), eq(platform), true, true)));
  } else {
    // The predicate passes every Android stack, so it never narrows the options.
    groups.push_back(detail::group("platform", "Built with", "single",
                            options_of(table("ANDROID_STACKS"), [](const std::string&) { return true; }, true, true)));
  }
  groups.push_back(detail::group("type", "What kind of app", "single", options_of(table("APP_TYPES"), eq(type), true, false)));
  groups.push_back(detail::group("look", "Look", "single", options_of(table("APP_LOOKS"), eq("native"), true, false)));
  groups.push_back(detail::group("palette", "Accent colours", "single", detail::palette_options(palette)));
  // DEFAULT_FEATURES is read at the guessed type, so each type that kAppGuess or its default can
  // give is looked up there.
  groups.push_back(detail::group("features", "Features", "multi",
                          options_of(table("APP_FEATURES"), listed(table("DEFAULT_FEATURES").at(type)), false, false)));
  groups.push_back(detail::group("images", "App icon and pictures", "single", _image_options()));
  return groups;
}

// Browser and iPhone games share one group list that differs in tables, defaults and a few groups.
// The web gets "screen" and a deploy group, the phone gets "orientation", and brief.cpp reads
// those same keys.
Json game_groups(const std::string& vertical, const std::string& prompt, const Json& deploy) {
  const bool web = vertical == "web_game";
  const std::string t = _fold(prompt);
  std::string genre;
  if (web && any_in(t, kPlatformerWords)) {
    genre = "platformer";
  } else {
    // Without a match, browser games default to "platformer" and iPhone games to "runner".
    genre = detail::first_row(t, kGameGuess, web ? "platformer" : "runner");
  }
  const std::string palette = _guess(prompt)[2];
  const char* engine_hint = "For bigger 2D and 3D worlds with a level editor, use Vava Zuz.";
  Json groups = Json::array();
  groups.push_back(detail::group("genre", "What kind of game", "single",
                          options_of(table(web ? "WEB_GAME_GENRES" : "GAME_GENRES"), eq(genre), true, false)));
  groups.push_back(detail::group(
      "engine", "Built with", "single",
      Json::array({web ? _opt("phaser", "Plays in any browser",
                              "a small folder of files: works on any web host and fits inside a page",
                              std::string(FULL), true)
                       : _opt("spritekit", "A real iPhone game",
                              "made the way Apple's own games are: smooth on every iPhone", std::string(FULL), true)}),
      engine_hint));
  groups.push_back(detail::group("art", "Art style", "single", _art_options(web ? "pixel" : "painted")));
  // The default control is read from the guessed genre's row, so each genre the guess can return
  // is looked up in DEFAULT_WEB_CONTROL or DEFAULT_CONTROL.
  const std::string control = table(web ? "DEFAULT_WEB_CONTROL" : "DEFAULT_CONTROL").at(genre).get<std::string>();
  groups.push_back(detail::group("controls", "Controls", "single",
                          options_of(table(web ? "WEB_GAME_CONTROLS" : "GAME_CONTROLS"), eq(control), true, true)));
  if (web) {
    groups.push_back(detail::group("screen", "Screen", "single", options_of(table("WEB_GAME_SCREEN"), eq("wide"), true, true)));
  } else {
    groups.push_back(
        detail::group("orientation", "Screen", "single", options_of(table("GAME_ORIENT"), eq("portrait"), true, true)));
  }
  groups.push_back(_anim_group());
  groups.push_back(detail::group("palette", "Colours", "single", detail::palette_options(palette)));
  // Browser genres may lack a default feature row, so web_game_features derives one; iPhone genres
  // read theirs directly.
  const Json features = web ? web_game_features(genre) : table("DEFAULT_GAME_FEATURES").at(genre);
  groups.push_back(detail::group("features", "In the game", "multi",
                          options_of(table(web ? "WEB_GAME_FEATURES" : "GAME_FEATURES"), listed(features), false,
                                     false)));
  // Only browser games get the deploy group, built from `deploy`.
  if (web) groups.push_back(_deploy_group(deploy));
  return groups;
}

// Mac apps reuse the phone app looks and image options; only the platform, type and feature tables
// are desktop ones.
Json mac_groups(const std::string& prompt) {
  const std::string kind = detail::first_row(_fold(prompt), kDesktopGuess, "productivity");
  const std::string palette = _guess(prompt)[2];
  Json groups = Json::array();
  groups.push_back(detail::group("platform", "Runs on", "single", options_of(table("DESKTOP_PLATFORMS"), eq("macos"), true, true),
                          "Windows and Linux builds come next; today Qov builds, runs and films the Mac version."));
  groups.push_back(
      detail::group("type", "What kind of app", "single", options_of(table("DESKTOP_TYPES"), eq(kind), true, false)));
  groups.push_back(detail::group("look", "Look", "single", options_of(table("APP_LOOKS"), eq("native"), true, false)));
  groups.push_back(detail::group("palette", "Accent colours", "single", detail::palette_options(palette)));
  groups.push_back(detail::group(
      "features", "Features", "multi",
      options_of(table("DESKTOP_FEATURES"), listed(table("DEFAULT_DESKTOP_FEATURES").at(kind)), false, false)));
  groups.push_back(detail::group("images", "App icon and pictures", "single", _image_options()));
  return groups;
}

// The target comes from kAiTargetGuess. The task comes from fixed word checks in the order zone,
// speed, heatmap, so a prompt naming both an area and speed gets the zone task. With none of them,
// the task stays line counting.
Json ai_groups(const std::string& prompt) {
  const std::string t = _fold(prompt);
  const std::string target = detail::first_row(t, kAiTargetGuess, "vehicles");
  std::string task = "count_line";
  if (any_in(t, {"zone", "area", "occupancy", "bolge", "alan"})) {
    task = "zone";
  } else if (any_in(t, {"speed", "hiz"})) {
    task = "speed";
  } else if (any_in(t, {"heatmap", "isi haritasi"})) {
    task = "heatmap";
  }
  Json groups = Json::array();
  groups.push_back(detail::group("task", "What it does", "single", options_of(table("AI_TASKS"), eq(task), true, false)));
  groups.push_back(
      detail::group("target", "What it tracks", "single", options_of(table("AI_TARGETS"), eq(target), true, false)));
  groups.push_back(detail::group("model", "Model", "single", options_of(table("AI_MODELS"), eq("yolo"), true, true),
                          "Everything runs on this computer: no cloud, nothing to pay."));
  groups.push_back(detail::group("source", "Input", "single", options_of(table("AI_SOURCES"), eq("video"), true, true)));
  groups.push_back(detail::group("ui", "Interface", "single",
                          Json::array({_opt("web", "Web dashboard",
                                            "a local page: the live annotated video, counters, a chart, controls",
                                            std::string(FULL), true)}),
                          "It opens in Qov's live preview and in its own window."));
  // The default features come from one list shared by every task and target.
  groups.push_back(detail::group("features", "In the app", "multi",
                          options_of(table("AI_FEATURES"), listed(table("DEFAULT_AI_FEATURES")), false, false)));
  // The palette options always start from "mono", whatever the prompt says.
  groups.push_back(detail::group("palette", "Colours", "single", detail::palette_options("mono")));
  return groups;
}

}  // namespace core::assistant::build_cards
