// core.gamedev.concept_proposer — a game's concept from one line about its world: a model writes a few concept
// pitches (title, setting, tone, core loop, tileset plan, art style, hero, enemy, boss, palette) as JSON, which are
// read back bounded and checked, and a chosen pitch becomes the concept canon that the design card and the art kit
// read (`canon.json` of a game project).
//
// The model is asked through `_concept_llm`: one chat call to the first provider that has a key (Claude, OpenAI,
// Gemini), through the provider clients of core.llm_client. Everything the model answers is hostile input.
#pragma once

#include <functional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::concept_proposer {

using qov::Json;

// A model call: (system prompt, user message) -> the model's text.
using ConceptLlm = std::function<std::string(const std::string& system, const std::string& user)>;

inline constexpr std::size_t MAX_PITCHES = 3;        // pitches kept from one answer
inline constexpr std::size_t MAX_FIELD = 400;        // characters kept of a pitch's text
inline constexpr std::size_t MAX_WORLD = 500;        // characters of the world line sent to the model
inline constexpr std::size_t MAX_REPLY = 64 * 1024;  // bytes of the model's answer read

// The text fields of a pitch, in the canon's order.
const std::vector<std::string>& PITCH_FIELDS();
// The instruction the model gets.
const std::string& _SYSTEM();

// The pitches the model wrote for `world`: a list of 1 to MAX_PITCHES records holding only PITCH_FIELDS texts,
// each with a non-empty `title`. ValueError "describe the world in one line first" for an empty world line;
// ValueError "the model wrote no concept pitch" when the answer holds none; the model call's own failures as they
// are.
Json draft(const std::string& world, const ConceptLlm& llm);

// The pitches of a model's answer (the JSON record {"pitches": [...]}, bare, fenced or between other text).
Json _pitches_of(const std::string& reply);

// A new concept canon from `pitch` (a record): `title`, `genre`, `setting`, `tone`, `core_loop`, `tileset_plan`,
// `style` (each the pitch's text, else ""), then `hero`, `enemy`, `boss` and `palette` when the pitch has them,
// `notes` (the non-empty texts of `notes`, when there are any) and `source`. TypeError for a pitch that is not a
// record, notes that are not a list of texts.
Json canon_from(const Json& pitch, const Json& notes, const std::string& source);

// One chat call to the first provider with a key (claude, openai, gemini; its default model): the reply's text.
// ValueError "no AI model is connected: add a Claude, OpenAI or Gemini key first" when none has a key.
std::string _concept_llm(const std::string& system, const std::string& user);

sdk::Module module();

}  // namespace core::gamedev::concept_proposer
