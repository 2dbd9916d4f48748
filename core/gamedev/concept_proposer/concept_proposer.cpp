/*
 * Turns one line about a game's world into concept pitches, and a chosen pitch into a canon
 * record. draft trims the line and sends it with the fixed instruction through the given model
 * call. It hands the reply to _pitches_of, which finds one JSON record in it (the whole answer, a
 * fenced block or a brace span) and keeps up to MAX_PITCHES pitches of bounded, trimmed text
 * fields, each with a title. canon_from builds the canon from a pitch and notes, and _concept_llm
 * is the model call that tries providers in a fixed order.
 */
#include "core/gamedev/concept_proposer/concept_proposer.h"

#include <string_view>

#include "core/architect/providers.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/function.h"

namespace core::gamedev::concept_proposer {

namespace {

// The fields a canon always carries, and those it carries only when the pitch wrote them.
const char* const kCanonFields[] = {"title", "setting", "tone", "core_loop", "tileset_plan", "style"};
// Unlike kCanonFields, which are always set (to "" when absent), these enter the canon only when
// the pitch has non-blank text for them.
const char* const kOptionalFields[] = {"hero", "enemy", "boss", "palette"};

// The pitch's text under `key`, cut to MAX_FIELD characters and trimmed; "" for a missing or non-text value.
std::string field_text(const Json& pitch, const char* key) {
  // The text is cut before it is trimmed, so leading spaces count against MAX_FIELD and the result
  // can be shorter than MAX_FIELD.
  auto it = pitch.find(key);
  if (it == pitch.end() || !it->is_string()) return "";
  return py::strip(py::cut(it->get<std::string>(), MAX_FIELD));
}

// A JSON record of `text`, or null.
Json json_record(std::string_view text) {
  // Only an object counts: a list, number or text parsed from the answer gives null, which makes
  // answer_record try the next form.
  Json j = qov::parse_json(py::strip(text));
  return j.is_object() ? j : Json();
}

// The record a model wrote: the whole answer, else its first fenced block, else what lies between its first "{"
// and its last "}". Each try is one linear pass.
Json answer_record(std::string_view text) {
  if (Json j = json_record(text); !j.is_null()) return j;
  // The block body starts after the newline that follows the opening fence, so a tag such as json
  // on that line is skipped, and it ends at the next fence.
  if (const std::size_t fence = text.find("```"); fence != std::string_view::npos) {
    const std::size_t body = text.find('\n', fence);
    // With no newline after the opening fence, end stays npos and the fenced try is skipped, which
    // also keeps body + 1 from being used.
    const std::size_t end = body == std::string_view::npos ? body : text.find("```", body);
    if (end != std::string_view::npos) {
      if (Json j = json_record(text.substr(body + 1, end - body - 1)); !j.is_null()) return j;
    }
  }
  // Example: 'Sure: {"pitches": []} hope it helps' gives the span from the first "{" to the last
  // "}"; a "}" that comes only before every "{" counts as no record.
  const std::size_t open = text.find('{'), close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return nullptr;
  return json_record(text.substr(open, close - open + 1));
}

}  // namespace

const std::vector<std::string>& PITCH_FIELDS() {
  static const std::vector<std::string> fields = {"title", "setting", "tone",  "core_loop", "tileset_plan",
                                                  "style", "hero",    "enemy", "boss",      "palette"};
  return fields;
}

const std::string& _SYSTEM() {
  static const std::string text =
      "You pitch concepts for small hand-painted top-down action RPGs. Given one line about the game's world, "
      "answer with JSON only, in the form {\"pitches\": [{\"title\": \"...\", \"setting\": \"...\", \"tone\": "
      "\"...\", \"core_loop\": \"...\", \"tileset_plan\": \"...\", \"style\": \"...\", \"hero\": \"...\", "
      "\"enemy\": \"...\", \"boss\": \"...\", \"palette\": \"...\"}]}, with one to three pitches. title: two or "
      "three words. setting: the place in one sentence. tone: three mood words. core_loop: what the player does "
      "again and again. tileset_plan: the ground, walls and props the rooms are painted with. style: the art "
      "style in a few words. hero, enemy: a short look of each. boss: its name, a comma, then its look. palette: "
      "three colour words.";
  return text;
}

Json _pitches_of(const std::string& reply) {
  // Only the start of a long answer is read.
  const Json answer = answer_record(std::string_view(reply).substr(0, MAX_REPLY));
  Json out = Json::array();
  // Anything but an object holding a pitches list gives an empty list, which draft turns into its
  // "no concept pitch" error.
  if (!answer.is_object() || !answer.contains("pitches") || !answer["pitches"].is_array()) return out;
  for (const Json& p : answer["pitches"]) {
    // The limit counts kept pitches, not entries read, so skipped non-records and untitled pitches
    // do not use up the MAX_PITCHES slots.
    if (out.size() >= MAX_PITCHES) break;
    if (!p.is_object()) continue;
    Json pitch = Json::object();
    for (const std::string& key : PITCH_FIELDS()) {
      const std::string text = field_text(p, key.c_str());
      // Empty and non-text fields are dropped, and keys outside PITCH_FIELDS never reach the
      // output.
      if (!text.empty()) pitch[key] = text;
    }
    // A pitch whose title is missing or blank after trimming is discarded whole.
    if (pitch.contains("title")) out.push_back(std::move(pitch));
  }
  return out;
}

Json draft(const std::string& world, const ConceptLlm& llm) {
  // Cut to MAX_WORLD characters, then trimmed, so a line of only spaces counts as empty and fails
  // before any model call.
  const std::string line = py::strip(py::cut(world, MAX_WORLD));
  if (line.empty()) throw py::ValueError("describe the world in one line first");
  Json pitches = _pitches_of(llm(_SYSTEM(), "The world: " + line));
  if (pitches.empty()) throw py::ValueError("the model wrote no concept pitch");
  return pitches;
}

Json canon_from(const Json& pitch, const Json& notes, const std::string& source) {
  // Both argument types are checked before any field is read.
  if (!pitch.is_object()) sdk::raise_argument_type("pitch", "dict", pitch);
  if (!notes.is_array()) sdk::raise_argument_type("notes", "list", notes);
  Json kept = Json::array();
  for (const Json& n : notes) {
    // One non-text note fails the whole call, while blank notes are dropped without error.
    if (!n.is_string()) throw py::TypeError("a note must be a str, not " + sdk::py_type_name(n));
    if (const std::string t = py::strip(n.get<std::string>()); !t.empty()) kept.push_back(t);
  }
  Json canon = Json::object();
  // title and genre are set before the loop, and the contains check keeps the loop from writing
  // title a second time. A pitch from _pitches_of never carries genre, so for those genre is
  // always "".
  canon["title"] = field_text(pitch, "title");
  canon["genre"] = field_text(pitch, "genre");
  for (const char* key : kCanonFields) {
    if (!canon.contains(key)) canon[key] = field_text(pitch, key);
  }
  for (const char* key : kOptionalFields) {
    if (const std::string t = field_text(pitch, key); !t.empty()) canon[key] = t;
  }
  if (!kept.empty()) canon["notes"] = std::move(kept);
  canon["source"] = source;
  return canon;
}

std::string _concept_llm(const std::string& system, const std::string& user) {
  // Providers are tried in this fixed order and only the first with a key is called, with "" as
  // the model name; a failure of that call propagates and does not fall through to the next
  // provider.
  for (const char* provider : {"claude", "openai", "gemini"}) {
    if (core::architect::has_key(provider)) return core::architect::call_provider(provider, "", system, user);
  }
  throw py::ValueError("no AI model is connected: add a Claude, OpenAI or Gemini key first");
}

}  // namespace core::gamedev::concept_proposer
