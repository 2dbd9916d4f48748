// The agents' sound line and the chat test for sound requests.
#include <gtest/gtest.h>

#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"

namespace {

namespace sc = core::gamedev::sound_canon;
using qov::Json;
using qov::testing::ModuleCalls;

// The whole line when there is no record: both null and an empty object give it.
const std::string kNone =
    "Sound: this game has no sound yet \u2014 music, ambience and sound effects are part of finishing it "
    "(post_gamedev_project_audio_apply adds Qov's free set and wires the events).";
const std::string kHead = "Sound (.qov/canon/audio.json): ";
// A full line is kHead, then "<mood> mood, <sfx_style> effects, ambience <ambience>", then
// kMiddle, then the sounds joined by ", ", then kTail.
const std::string kMiddle =
    ". The QovAudio autoload plays music per scene; call QovAudio.play(\"<event>\") where a new event happens "
    "(events with sounds: ";
const std::string kTail =
    "). Adaptive music: put a boss node in the group \"boss\" and a chaser in the group \"threat\" (or give it an "
    "`active` flag) \u2014 the music switches while it is active and plays a victory stinger when the boss is gone.";

TEST(SoundBriefLine, NoSoundRecordAndFullRecord) {
  EXPECT_EQ(sc::brief_line(nullptr), kNone);
  EXPECT_EQ(sc::brief_line(Json::object()), kNone);
  const Json cfg = {{"mood", "cozy"}, {"sfx_style", "soft"}, {"ambience", "night_forest"},
                    {"sounds", {"collect", "jump"}}};
  EXPECT_EQ(sc::brief_line(cfg), kHead + "cozy mood, soft effects, ambience night_forest" + kMiddle + "collect, jump" + kTail);
  // Missing keys print as None and a numeric ambience prints as 3. With no sounds, kMiddle runs
  // straight into kTail.
  EXPECT_EQ(sc::brief_line({{"sfx_style", "8bit"}, {"ambience", 3}}),
            kHead + "None mood, 8bit effects, ambience 3" + kMiddle + kTail);
  EXPECT_EQ(sc::brief_line({{"mood", "tense"}, {"sounds", Json::array()}}),
            kHead + "tense mood, None effects, ambience None" + kMiddle + kTail);
  // sounds given as a string, and a record that is an array, both raise TypeError.
  EXPECT_THROW(sc::brief_line({{"mood", "x"}, {"sounds", "jump"}}), py::TypeError);
  EXPECT_THROW(sc::brief_line(Json::array()), py::TypeError);
  // The line never breaks, even for a full record.
  EXPECT_EQ(sc::brief_line(cfg).find('\n'), std::string::npos);
}

// True for sound words in English or Turkish, in any case and with or without Turkish letters.
// False when "sound" sits next to code, inside a longer word like soundcloud or seslendirme, in
// Cyrillic, or when the prompt is empty.
TEST(SoundAsks, EnglishAndTurkishWithAndWithoutLetters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"add some music please", true},
      {"fix the sound code", false},
      {"M\u00dcZ\u0130K EKLE", true},
      {"m\u00fcz\u0131k", true},
      {"check the soundcloud link", false},
      {"seslendirme", false},
      {"sesleri a\u00e7", true},
      {"efektler", true},
      {"music implementation notes", true},
      {"rename the script", false},
      {"SOUND EFFECTS for jumps", true},
      {"oyunun m\u00fczi\u011fini de\u011fi\u015ftir", true},
      {"", false},
      {"\u0437\u0432\u0443\u043a", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sc::asks_for_sound(text), want) << text;
  ModuleCalls call(sc::module());
  // A wrong argument type names the parameter, prompt, and a keyword call works.
  EXPECT_NE(call.type_error("asks_for_sound", Json::array({5})).find("prompt"), std::string::npos);
  EXPECT_EQ(call("asks_for_sound", Json{{"prompt", "music"}}), true);
  // brief_line's type error names its parameter, cfg.
  EXPECT_NE(call.type_error("brief_line", Json::array({"x"})).find("cfg"), std::string::npos);
}

}  // namespace
