/*
 * Holds the fixed tables of the sound canon: the chat regex sources, the rig path, loudness and
 * bus levels, the event words with their labels, the file-name and threat words, the recipe
 * renames and the action-RPG set. Each table is built once as a function-local static on its first
 * call and returned by reference, so all callers share one constant copy.
 */
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/gamedev/sound_canon/sound_canon.h"

namespace core::gamedev::sound_canon {

// A regex source for sound words in a chat sentence. Both alternations are bounded by \b, so the
// words match only whole.
const char* const _SOUND =
    "\\b(sounds?|music|audio|sfx|soundtrack|sound effects?)\\b|"
    "\\b(ses(i|ler|leri|lerini|ini)?|muzi[gk]\\w*|efekt\\w*)\\b";
// A regex source for words that ask for code work rather than for sound.
const char* const _CODEWORK = "\\b(implement|wire|code|script|fix the|debug|refactor)\\b";

std::filesystem::path RIG() { return level_plan_cards::BLOCKS_DIR() / "audio" / "qov_audio.gd"; }

const Json& TARGET_LUFS() {
  // Loudness targets in LUFS, where less negative is louder: sfx at -16 is the loudest target and
  // ambience at -30 the quietest.
  static const Json t = {{"music", -20.0}, {"sfx", -16.0}, {"ambience", -30.0}};
  return t;
}

const Json& BUSES() {
  static const Json t = {{"Music", -6.0}, {"SFX", -3.0}, {"Ambience", -8.0}};
  return t;
}

const Json& EVENTS() {
  static const Json t = [] {
    Json e = Json::object();
    // Each row is [words, label], which is why event_of reads the words as row[0].
    auto row = [&e](const char* id, std::initializer_list<const char*> words, const char* label) {
      Json w = Json::array();
      for (const char* word : words) w.push_back(word);
      e[id] = Json::array({w, label});
    };
    row("jump", {"jump"}, "Jump");
    row("land", {"land"}, "Land");
    row("collect", {"collect", "pickup", "pick_up", "coin", "gem"}, "Collect");
    row("hurt", {"hurt", "damage", "take_hit"}, "Hurt");
    row("respawn", {"respawn", "die", "death"}, "Respawn");
    row("stomp", {"stomp", "bounce"}, "Stomp an enemy");
    row("grab", {"grab"}, "Grab (vine, ledge)");
    row("release", {"release", "let_go"}, "Let go / swing");
    row("checkpoint", {"checkpoint"}, "Checkpoint");
    row("goal", {"reach_goal", "goal", "finish", "level_complete"}, "Level goal");
    // "_move" and "_choose" are whole function names, so they rank 0 in event_of; they are the
    // underscore names that event_of lets through.
    row("menu_move", {"_move", "move_cursor", "select_next"}, "Menu move");
    row("menu_select", {"_choose", "confirm", "choose"}, "Menu choose");
    // With no words, bloom is never chosen by function name, only through _FILE_EVENTS for
    // _on_body_entered.
    row("bloom", {}, "Light something up");
    return e;
  }();
  return t;
}

const Json& _FILE_EVENTS() {
  static const Json t = {{"bloom", {"bloom", "glow", "light_up", "brazier", "torch"}}};
  return t;
}

const Json& _RECIPE() {
  // Only goal is synthesized under another recipe name, "win"; every other event id is its own
  // recipe.
  static const Json t = {{"goal", "win"}};
  return t;
}

const Json& _THREAT_WORDS() {
  // The words are matched against the lower-cased file stem, so a multi-word entry such as
  // "lava_rise" needs its underscore.
  static const Json t = {{"boss", {"boss", "guardian", "overlord", "titan", "warden"}},
                         {"danger", {"chase", "shadow", "hunter", "stalker", "pursuer", "flood", "lava_rise"}}};
  return t;
}

const Json& ARPG_SOUNDS() {
  // Twenty-two sound names, kept in this order.
  static const Json t = {"swing",     "swing_heavy", "hit",        "hurt",       "dodge",     "potion",
                         "step",      "enemy_windup", "enemy_die", "bolt",       "gold",      "collect",
                         "gear",      "door_open",   "slam",       "charge",     "boss_phase", "boss_intro",
                         "victory",   "menu_move",   "menu_select", "level_up"};
  return t;
}

}  // namespace core::gamedev::sound_canon
