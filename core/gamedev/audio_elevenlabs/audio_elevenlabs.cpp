/*
 * Builds the prompts for ElevenLabs sound effects and music, and sends the generation and
 * subscription requests. Every request goes through call, which resolves the user's key, joins
 * API() with a path and query, sends any JSON body, and turns failures into ElevenLabsError: 401
 * with no key, 504 on a timeout, 503 on any other transport failure, and the answer's own status
 * when it is not 2xx. The prompt builders only join text from the name, the style or track, and
 * the canon's genre, tone and title. The generate functions clamp their lengths before calling,
 * and the environment is read again on each call.
 */
#include "core/gamedev/audio_elevenlabs/audio_elevenlabs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>

#include "core/byok/byok.h"
#include "core/llm_client/llm_client.h"
#include "lib/http.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::audio_elevenlabs {

namespace {

// The variable counts only when all of it parses as a positive number: "2.5" gives 2.5 seconds,
// while "12s", "0", "-5" or an empty value fall back to 300.
double timeout_seconds() {
  if (const char* set = std::getenv("ELEVENLABS_TIMEOUT"); set != nullptr && *set != '\0') {
    char* end = nullptr;
    const double v = std::strtod(set, &end);
    if (end != set && *end == '\0' && v > 0) return v;
  }
  return 300;
}

// A field of a record as words: a text as it is, another value in its printed form, a missing one as "".
std::string words_of(const Json& rec, const char* key) {
  if (!rec.is_object()) return "";
  const auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : py::str(*it);
}

// The result refers into `v` itself, so it stays valid only as long as the caller's Json does.
const std::string& text_arg(const Json& v, const char* name) {
  if (!v.is_string()) sdk::raise_argument_type(name, "str", v);
  return v.get_ref<const std::string&>();
}

// Booleans are refused, although JSON keeps them apart from numbers, so true cannot pass as 1.0;
// integers are taken and widened to double.
double number_arg(const Json& v, const char* name) {
  if (!v.is_number() || v.is_boolean()) sdk::raise_argument_type(name, "float", v);
  return v.get<double>();
}

// One call to the service; the answer's body on a 2xx status.
std::string call(const sdk::ModuleContext& ctx, const std::string& method, const std::string& path,
                 const Json& body, const std::string& query = "") {
  // The key is resolved on every call, and an empty one stops the call with 401 before any network
  // traffic.
  const std::string key = core::byok::resolve_key(ctx, "ELEVENLABS_API_KEY", std::string("elevenlabs_api_key"));
  if (key.empty()) throw ElevenLabsError(401, "Add your ElevenLabs API key in Settings first.");
  qov::http::Request req;
  req.method = method;
  req.url = API() + path + query;
  // The address is checked before the key header is attached, so a key is never placed on a
  // request to a refused address.
  core::llm_client::check_key_transport(req.url, "ElevenLabs");
  req.headers = {{"xi-api-key", key}, {"Accept", "*/*"}};
  // A null body, as account sends with its GET, means no request body and no Content-Type header.
  if (!body.is_null()) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = py::json::dumps(body);
  }
  const double seconds = timeout_seconds();
  // The timeout in seconds becomes whole milliseconds: 2.5 gives 2500 ms.
  req.timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  auto got = qov::http::send(req);
  if (!got.ok()) {
    const auto* failure = got.error().find<qov::http::TransportFailure>();
    // Only a transport failure of the timeout kind maps to 504; every other failure to get an
    // answer, including one with no TransportFailure attached, maps to 503.
    if (failure != nullptr && failure->kind == qov::http::FailureKind::timeout) {
      throw ElevenLabsError(504, "ElevenLabs did not answer within " + py::repr(Json(seconds)) + " seconds");
    }
    throw ElevenLabsError(503, "ElevenLabs could not be reached: " + got.error().message());
  }
  const qov::http::Response& r = got.value();
  if (r.status < 200 || r.status >= 300) {
    // Only the first 300 bytes go into the message, with undecodable bytes replaced, so a
    // multibyte character cut at the limit shows as a replacement character.
    std::string detail = py::decode_utf8(std::string_view(r.body).substr(0, 300), py::Errors::Replace);
    throw ElevenLabsError(r.status, "ElevenLabs said " + std::to_string(r.status) + ": " + detail);
  }
  return r.body;
}

}  // namespace

std::string API() {
  const char* v = std::getenv("ELEVENLABS_BASE_URL");
  std::string s = v != nullptr ? py::strip(v) : std::string();
  if (s.empty()) s = "https://api.elevenlabs.io";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::pair<std::string, double> sfx_prompt(const Json& name, const Json& canon, const Json& style) {
  const std::string& n = text_arg(name, "name");
  const std::string& st = text_arg(style, "style");
  // Names not in this map get 1.0 seconds; "menu_select", for example, gets 0.6.
  static const std::map<std::string, double> seconds = {
      {"step", 0.5}, {"land", 0.5}, {"jump", 0.6}, {"menu_move", 0.5}, {"menu_select", 0.6}, {"goal", 2.0},
      {"win", 2.0},  {"victory", 2.5}, {"level_up", 2.0}, {"boss_intro", 2.5}, {"boss_phase", 1.5}};
  const auto s = seconds.find(n);
  const double duration = s == seconds.end() ? 1.0 : s->second;
  // Every style other than exactly "8bit" gets the soft description.
  const std::string character = st == "8bit" ? "retro 8-bit chiptune, square waves and noise"
                                             : "soft, warm and rounded, hand-made foley";
  // For example, name "level_up", style "8bit" and an empty canon give "A single level up sound
  // effect for a video game, retro 8-bit chiptune, square waves and noise. One clean one-shot, no
  // music, no voice." with a duration of 2.0.
  std::string prompt = "A single " + py::replace(n, "_", " ") + " sound effect for a video game, " + character + ".";
  const std::string genre = words_of(canon, "genre"), tone = words_of(canon, "tone"), title = words_of(canon, "title");
  if (!genre.empty()) prompt += " Genre: " + genre + ".";
  if (!tone.empty()) prompt += " Tone: " + tone + ".";
  if (!title.empty()) prompt += " The game is called " + title + ".";
  prompt += " One clean one-shot, no music, no voice.";
  return {prompt, duration};
}

std::string generate_sfx(const sdk::ModuleContext& ctx, const Json& prompt, const Json& duration) {
  const std::string& text = text_arg(prompt, "prompt");
  // The requested length is clamped to the 0.5 to 22 second range, so 30 is sent as 22 and 0.1 as
  // 0.5.
  const double seconds = std::clamp(number_arg(duration, "duration"), 0.5, 22.0);
  return call(ctx, "POST", "/v1/sound-generation",
              Json{{"text", text}, {"duration_seconds", seconds}, {"prompt_influence", 0.5}},
              "?output_format=mp3_44100_128");
}

std::string music_prompt(const Json& track, const Json& name, const Json& canon) {
  const std::string& n = text_arg(name, "name");
  std::string prompt = "Instrumental background music that loops seamlessly, for the " + py::replace(n, "_", " ") +
                       " part of a video game.";
  // Mood and tempo come from the planned track; a track that is not an object adds neither
  // sentence.
  const std::string mood = words_of(track, "mood"), bpm = words_of(track, "bpm");
  if (!mood.empty()) prompt += " Mood: " + mood + ".";
  if (!bpm.empty()) prompt += " About " + bpm + " beats per minute.";
  const std::string genre = words_of(canon, "genre"), tone = words_of(canon, "tone"), title = words_of(canon, "title");
  if (!genre.empty()) prompt += " Genre: " + genre + ".";
  if (!tone.empty()) prompt += " Tone: " + tone + ".";
  if (!title.empty()) prompt += " The game is called " + title + ".";
  prompt += " No vocals.";
  return prompt;
}

std::string generate_music(const sdk::ModuleContext& ctx, const Json& prompt, const Json& length) {
  const std::string& text = text_arg(prompt, "prompt");
  const double seconds = number_arg(length, "length");
  // Seconds become rounded milliseconds clamped to 10000–300000: 7.2 gives 7200, raised to 10000;
  // 61.25 gives 61250; 400 gives 300000.
  const int64_t ms = std::clamp<int64_t>(static_cast<int64_t>(std::llround(seconds * 1000)), 10000, 300000);
  return call(ctx, "POST", "/v1/music", Json{{"prompt", text}, {"music_length_ms", ms}},
              "?output_format=mp3_44100_128");
}

audio_synth::Samples to_array(const std::string& audio, bool mono) {
  // A false `mono` asks for two channels. A nullopt result becomes ValueError, while errors that
  // decode raises itself, such as FileNotFoundError when ffmpeg cannot start, pass through
  // unchanged.
  auto got = audio_synth::decode(audio, "answer.mp3", mono ? 1 : 2);
  if (!got) throw py::ValueError("the ElevenLabs answer is not audio Qov can read");
  return std::move(*got);
}

Json account(const sdk::ModuleContext& ctx) {
  // The request is a GET with no body and no query.
  const std::string body = call(ctx, "GET", "/v1/user/subscription", nullptr);
  const Json sub = py::json::loads(py::decode_utf8(body, py::Errors::Replace));
  if (!sub.is_object()) throw ElevenLabsError(502, "ElevenLabs answered no subscription record");
  // Fields missing from the record become null instead of raising, so a partial record still gives
  // all four keys.
  const auto field = [&sub](const char* key) { return sub.contains(key) ? sub[key] : Json(nullptr); };
  return Json{{"tier", field("tier")},
              {"used", field("character_count")},
              {"limit", field("character_limit")},
              {"resets", field("next_character_count_reset_unix")}};
}

}  // namespace core::gamedev::audio_elevenlabs
