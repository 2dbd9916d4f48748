// core.gamedev.sound_canon — a game's sound as part of its canon: the sound vocabulary, the sound record
// (res://audio.json) and its canon copy, the scan of the game's scripts for events, the sound plan (plain and
// action-RPG), rendering the free synthesized set into the Godot project, the catalogue of sound sources, the
// agents' sound line and the chat test for sound requests.
//
// Every function raises Python-named errors (lib/py/errors.h): TypeError naming the argument of a wrong kind,
// KeyError for a missing slot, ValueError for a name that would leave its folder, the file system's OSError.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "lib/json_fwd.h"
#include "sdk/module_context.h"

namespace core::gamedev::sound_canon {

using qov::Json;

// ---- Tables ------------------------------------------------------------------------------------------------------

// The sound rig script copied into every game: <blocks>/audio/qov_audio.gd.
std::filesystem::path RIG();
// Role -> base loudness in LUFS (music, sfx, ambience).
const Json& TARGET_LUFS();
// Bus -> volume in dB (Music, SFX, Ambience).
const Json& BUSES();
// Event id -> [words, label], in scan order.
const Json& EVENTS();
// Event id -> words looked for in a script's file name (for _on_body_entered).
const Json& _FILE_EVENTS();
// Event id -> synthesizer recipe, where the recipe has another name.
const Json& _RECIPE();
// Music state -> words that mark a threat script by its file name, "boss" first.
const Json& _THREAT_WORDS();
// The action-RPG sound set, in order.
const Json& ARPG_SOUNDS();
extern const char* const _SOUND;
extern const char* const _CODEWORK;

// ---- The sound record and canon files ------------------------------------------------------------------------------

// The sound record of the game whose Godot project is `g`: audio.json parsed; an empty record when it is missing,
// unreadable or not JSON, or holds null; TypeError when it holds another kind of value.
Json _existing(const std::filesystem::path& g);
// Writes `cfg` as audio.json in `g` (indent 1, keys in order, non-ASCII escaped), replaced whole.
void _save_cfg(const std::filesystem::path& g, const Json& cfg);
// The (table, name) a slot key ("music:level_1", "sfx:jump"...) names in `cfg`; KeyError carrying the key when the
// record lacks it.
std::pair<std::string, std::string> _slot(const Json& cfg, const Json& key);
// The path of the canon file `name` of the game whose Godot project is `g` (core.project_files.canon_file).
std::filesystem::path _canon_path(const std::filesystem::path& g, const Json& name);
// The game project's folder: the parent of the Godot project folder `g`.
std::filesystem::path game_folder(const std::filesystem::path& g);
// The game's concept canon (canon.json), read as _existing reads the sound record.
Json _canon(const std::filesystem::path& g);
// The bytes a record is written as (json.dumps(record, indent=1)).
std::string record_text(const Json& record);

// ---- Event scan ----------------------------------------------------------------------------------------------------

// Whether one of `words` occurs in `name` lower-cased.
bool _words(const Json& name, const Json& words);
// The game's events: CodeEvent records {event, file, func, wire}, the rig's land (when no script has one) and step
// rows last.
Json scan(const std::filesystem::path& godot_dir);
// The scripts whose nodes switch the music: ThreatScript records {match, state, file, flag}.
Json threats(const std::filesystem::path& godot_dir);

// ---- Plans and sources ---------------------------------------------------------------------------------------------

// "cozy", "tense" or "upbeat" from the canon's tone, genre and core loop.
std::string _mood(const Json& canon);
// The game's sound plan. Arguments are records (or lists: events, threats_found) or null.
Json plan(const sdk::ModuleContext& ctx, const Json& canon, const Json& cinema = nullptr, const Json& style = nullptr,
          const Json& levels = nullptr, const Json& events = nullptr, const Json& threats_found = nullptr);
// The plan of a top-down action RPG: three tracks, both states, the action-RPG effects.
Json plan_arpg(const sdk::ModuleContext& ctx, const Json& canon, const Json& cinema = nullptr);
// Where a game's sounds can come from, the ElevenLabs entry after the user's key in the key store.
Json sources(const sdk::ModuleContext& ctx);

// ---- Rendering -----------------------------------------------------------------------------------------------------

// Synthesizes the plan's free set into `godot_dir`/audio/, keeping locked and non-free slots; the four file tables
// {music, states, ambience, sfx}.
Json render(const std::filesystem::path& godot_dir, const Json& p, const Json& variants = 2);

// ---- Wiring, the rig and the self-check ----------------------------------------------------------------------------

// Inserts `QovAudio.play("<event>")  # qov-audio` for every code event of `events` (CodeEvent records) at the top
// of its function's body or below the first jump line; the WiredEvent records of the lines inserted.
Json wire(const std::filesystem::path& godot_dir, const Json& events);
// Removes the marked play lines whose function also plays the same call on a line of its own; DedupedCall records.
Json unwire_duplicates(const std::filesystem::path& godot_dir);
// The audio self-check of the game: {issues, checks, summary}.
Json check(const std::filesystem::path& godot_dir);
// Copies the sound rig into addons/qov_audio/ and registers it as the autoload QovAudio; [rig path, project.godot].
Json install(const std::filesystem::path& godot_dir);
// Adds sound to the game project at `root` (its Godot project in root/godot) from the sound plan `p`.
Json apply(const std::filesystem::path& root, const Json& p);
// Installs the action-RPG sound set of the plan `p` into the game project at `root`.
Json apply_arpg(const std::filesystem::path& root, const Json& p);

// ---- The sound card ----------------------------------------------------------------------------------------------

// What the sound card shows: {has_sound, mood, sfx_style, rows, unmapped, sources}, or {"has_sound": false}.
Json sound_map(const sdk::ModuleContext& ctx, const std::filesystem::path& godot_dir);
// Locks or unlocks the sound of slot key `key` (by the truth of `locked`); {key, locked}.
Json set_lock(const std::filesystem::path& godot_dir, const Json& key, const Json& locked);
// Another take of one sound, by the free synthesizer or (an effect with `source` "elevenlabs") by ElevenLabs;
// {key, take, file}.
Json try_another(const sdk::ModuleContext& ctx, const std::filesystem::path& godot_dir, const Json& key,
                 const Json& source = "qov_free");
// Puts the user's own file (its bytes and the name it came with) in place of one sound and locks it;
// {key, file, locked, measure}.
Json replace(const std::filesystem::path& godot_dir, const Json& key, const std::string& data, const Json& filename);
// Makes one effect with ElevenLabs into audio/el/; its res:// path.
std::string _el_sfx(const sdk::ModuleContext& ctx, const std::filesystem::path& g, const Json& cfg, const Json& ev,
                    const Json& take = 0);
// Remakes the game's unlocked effects and (when `music`) its tracks with ElevenLabs; the RemakeReport.
Json apply_elevenlabs(const sdk::ModuleContext& ctx, const std::filesystem::path& godot_dir, const Json& keys = nullptr,
                      const Json& music = true);

// ---- Brief line and chat -------------------------------------------------------------------------------------------

// One line for the agents' prompts from the canon sound record (or null).
std::string brief_line(const Json& cfg);
// Whether a chat sentence asks for sound rather than for code work.
bool asks_for_sound(const Json& prompt);

sdk::Module module();

}  // namespace core::gamedev::sound_canon
