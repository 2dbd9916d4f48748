// The looks' pictures and sounds, made in code: flat shapes and square-wave beeps for "blocks", shaded pictures in
// the theme's colours and softer tones for "art".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/gamedev/platformer_room/platformer_room.h"
#include "core/gamedev/platformer_themes/platformer_themes.h"
#include "core/tools/project_files.h"
#include "lib/image.h"
#include "lib/py/errors.h"

namespace core::gamedev::platformer_room {

using qov::Json;
using qov::image::Box;
using qov::image::Rgba;

namespace {

// Colours packed as 0xRRGGBBAA. sky and sky_low are the top and bottom of the painted sky
// gradient; the blocks palette gives both the same value, so its sky is flat.
struct Palette {
  uint32_t sky, sky_low, ground, top, accent, enemy, hero;
};

// Drops the leading character and parses the rest as hex, then shifts in an opaque alpha byte:
// "#9fd8ff" gives 0x9fd8ffff.
uint32_t colour(const Json& hex) {
  return (static_cast<uint32_t>(std::stoul(hex.get<std::string>().substr(1), nullptr, 16)) << 8) | 0xff;
}

// Each channel times `f` (0..1 darker, above 1 lighter), alpha kept.
uint32_t shade(uint32_t rgba, double f) {
  // Alpha is copied first. Each colour channel is capped at 255 and truncated, so 0x8a (138) times
  // 0.7 gives 96.
  uint32_t out = rgba & 0xff;
  for (int shift : {24, 16, 8}) {
    const double c = std::min(255.0, ((rgba >> shift) & 0xff) * f);
    out |= static_cast<uint32_t>(c) << shift;
  }
  return out;
}

uint32_t mix(uint32_t a, uint32_t b, double t) {
  // Alpha is always forced to ff. Channels are rounded, so t=0 gives a and t=1 gives b exactly.
  uint32_t out = 0xff;
  for (int shift : {24, 16, 8}) {
    const double c = ((a >> shift) & 0xff) * (1 - t) + ((b >> shift) & 0xff) * t;
    out |= static_cast<uint32_t>(std::lround(c)) << shift;
  }
  return out;
}

// Tests the centre of every pixel of the image, not just the disc's bounding box, so the cost is
// width times height for any radius.
void disc(Rgba& img, double cx, double cy, double r, uint32_t rgba) {
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (dx * dx + dy * dy <= r * r) qov::image::fill(img, {x, y, x + 1, y + 1}, rgba);
    }
  }
}

// A one-pixel border on all four edges.
void frame(Rgba& img, uint32_t rgba) {
  qov::image::fill(img, {0, 0, img.width, 1}, rgba);
  qov::image::fill(img, {0, img.height - 1, img.width, img.height}, rgba);
  qov::image::fill(img, {0, 0, 1, img.height}, rgba);
  qov::image::fill(img, {img.width - 1, 0, img.width, img.height}, rgba);
}

struct Picture {
  std::string name;
  Rgba image;
};

// Picture names become the file names written by paint. start_scene, add_terrain and add_things
// ask for textures by these same names.
std::vector<Picture> pictures(const Palette& p, bool art) {
  std::vector<Picture> out;
  Rgba sky = Rgba::blank(64, 64, p.sky);
  if (art) {
    // Row 0 is exactly sky and row 63 exactly sky_low, since t runs y/63.
    for (int y = 0; y < 64; ++y) qov::image::fill(sky, {0, y, 64, y + 1}, mix(p.sky, p.sky_low, y / 63.0));
  }
  out.push_back({"sky", sky});

  Rgba ground = Rgba::blank(32, 32, p.ground);
  if (art) {
    // Stones: a few darker and lighter flecks in a fixed pattern.
    for (int i = 0; i < 12; ++i) {
      // Modulo 29 keeps each 3x2 fleck inside the 32-pixel tile (x at most 28, so the right edge
      // is at most 31). For example, i=0 lands at (3,5) and i=1 at (14,12).
      const int x = (i * 11 + 3) % 29, y = (i * 7 + 5) % 29;
      qov::image::fill(ground, {x, y, x + 3, y + 2}, shade(p.ground, i % 2 == 0 ? 0.78 : 1.18));
    }
  } else {
    frame(ground, shade(p.ground, 0.7));
  }
  out.push_back({"ground", ground});

  // Starts as a copy of ground, so below its 8-pixel strip the top tile shows the same stones or
  // border.
  Rgba top = ground;
  qov::image::fill(top, {0, 0, 32, 8}, p.top);
  if (art) {
    for (int x = 0; x < 32; x += 4) qov::image::fill(top, {x, 8, x + 2, 11}, shade(p.top, 0.8));
    qov::image::fill(top, {0, 0, 32, 2}, shade(p.top, 1.2));
  }
  out.push_back({"top", top});

  Rgba hero = Rgba::blank(24, 32);
  qov::image::fill(hero, {4, 12, 20, 28}, p.hero);
  qov::image::fill(hero, {5, 28, 10, 32}, shade(p.hero, 0.6));
  qov::image::fill(hero, {14, 28, 19, 32}, shade(p.hero, 0.6));
  if (art) {
    // The head is a disc in art and a square in blocks. The eyes are drawn afterwards, so they sit
    // on top in both looks.
    disc(hero, 12, 8, 7, 0xf2c9a0ff);
    qov::image::fill(hero, {4, 12, 20, 14}, shade(p.hero, 1.25));
  } else {
    qov::image::fill(hero, {6, 1, 18, 12}, 0xf2c9a0ff);
  }
  qov::image::fill(hero, {9, 6, 11, 9}, 0x202020ff);
  qov::image::fill(hero, {14, 6, 16, 9}, 0x202020ff);
  out.push_back({"hero", hero});

  Rgba enemy = Rgba::blank(28, 24);
  if (art) {
    disc(enemy, 14, 14, 11, p.enemy);
    disc(enemy, 11, 10, 4, shade(p.enemy, 1.3));
  } else {
    qov::image::fill(enemy, {2, 4, 26, 24}, p.enemy);
  }
  qov::image::fill(enemy, {8, 10, 12, 14}, 0xffffffff);
  qov::image::fill(enemy, {16, 10, 20, 14}, 0xffffffff);
  qov::image::fill(enemy, {9, 11, 11, 13}, 0x000000ff);
  qov::image::fill(enemy, {17, 11, 19, 13}, 0x000000ff);
  out.push_back({"enemy", enemy});

  Rgba coin = Rgba::blank(16, 16);
  if (art) {
    // A darker rim disc first, then a smaller face disc over it, leaving a 2-pixel ring.
    disc(coin, 8, 8, 7.5, shade(p.accent, 0.75));
    disc(coin, 8, 8, 5.5, p.accent);
    qov::image::fill(coin, {6, 4, 8, 8}, shade(p.accent, 1.3));
  } else {
    qov::image::fill(coin, {2, 2, 14, 14}, p.accent);
  }
  out.push_back({"coin", coin});

  Rgba goal = Rgba::blank(32, 48);
  qov::image::fill(goal, {6, 2, 9, 48}, art ? 0x8a8a8aff : 0x505050ff);
  qov::image::fill(goal, {9, 4, 28, 18}, p.accent);
  if (art) qov::image::fill(goal, {9, 4, 28, 7}, shade(p.accent, 1.25));
  out.push_back({"goal", goal});
  return out;
}

// A sound: notes one after another, each sweeping from one pitch to another.
struct Note {
  double from_hz, to_hz, seconds;
};

// The same rate drives the sample counts and the header's rate and byte-rate fields.
constexpr int kRate = 22050;

// Writes the lowest byte first: le(out, 16, 4) appends 10 00 00 00.
void le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// 16-bit mono PCM WAV at 22050 samples a second: square waves for the blocks look, sine waves for the painted one.
std::string wav(const std::vector<Note>& notes, bool square) {
  std::vector<int16_t> samples;
  for (const Note& n : notes) {
    // Truncated: 0.16 s gives 3528 samples.
    const int count = static_cast<int>(n.seconds * kRate);
    double phase = 0;
    for (int i = 0; i < count; ++i) {
      // t runs from 0 to just under 1. The pitch slides linearly, and phase accumulates in whole
      // cycles, so a sweep changes frequency without jumps.
      const double t = static_cast<double>(i) / count;
      phase += (n.from_hz + (n.to_hz - n.from_hz) * t) / kRate;
      const double wave = square ? (std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0) : std::sin(2 * M_PI * phase);
      // The level rises over the first 5 ms (about 110 samples), then fades linearly toward zero
      // at the note's end. Phase restarts at 0 for each note.
      const double envelope = std::min(1.0, i / (0.005 * kRate)) * (1.0 - t);
      samples.push_back(static_cast<int16_t>(std::lround(wave * envelope * (square ? 6000 : 12000))));
    }
  }
  std::string out = "RIFF";
  // Two bytes per sample. The RIFF size is 36 plus the data bytes: everything after the first 8
  // bytes.
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  le(out, 36 + data, 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);  // PCM
  le(out, 1, 2);  // mono
  le(out, kRate, 4);
  // Byte rate is rate times 2, then block align 2 and 16 bits per sample, matching mono 16-bit.
  le(out, kRate * 2, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out += "data";
  le(out, data, 4);
  // The unsigned cast keeps the two's-complement bit pattern of negative samples.
  for (int16_t s : samples) le(out, static_cast<uint16_t>(s), 2);
  return out;
}

}  // namespace

Json paint(const std::filesystem::path& dest, const Json& level, const std::string& name) {
  (void)name;  // every room of one look shares its pictures and sounds
  // look_of checks style first, so a bad style raises before any file is written.
  const std::string look = look_of(level);
  const bool art = level["style"] == "art";
  // The fixed blocks palette. In art the theme supplies the colours, but the hero keeps its own
  // fixed colour.
  Palette p{0x9fd8ffff, 0x9fd8ffff, 0x8a6a4aff, 0x6cc04aff, 0xffd400ff, 0xe04040ff, 0x3060e0ff};
  if (art) {
    // Uses the same missing/null/empty test as look_of, so the folder name and the colours come
    // from the same theme.
    const Json th = level.contains("theme") && !level["theme"].is_null() && level["theme"] != ""
                        ? platformer_themes::resolve(level["theme"])
                        : platformer_themes::resolve(nullptr);
    p = {colour(th["sky"]), colour(th["sky_low"]), colour(th["ground"]), colour(th["top"]),
         colour(th["accent"]), colour(th["enemy"]), 0x3a6fd8ff};
  }
  // The folder depends only on the look, so painting a second room of the same look overwrites the
  // same files.
  const std::string folder = KIT + "/looks/" + look + "/";
  Json files = Json::array();
  for (const Picture& pic : pictures(p, art)) {
    core::tools::rewrite_inside(dest, folder + pic.name + ".png", qov::image::encode_png(pic.image));
    files.push_back(pic.name + ".png");
  }
  const std::pair<const char*, std::vector<Note>> sounds[] = {
      {"jump", {{320, 640, 0.16}}},
      {"coin", {{988, 988, 0.07}, {1319, 1319, 0.22}}},
      {"hurt", {{440, 110, 0.3}}},
      {"win", {{523, 523, 0.12}, {659, 659, 0.12}, {784, 784, 0.12}, {1047, 1047, 0.35}}},
  };
  for (const auto& [sound, notes] : sounds) {
    // !art: the blocks look gets square waves, the art look sine waves.
    core::tools::rewrite_inside(dest, folder + sound + ".wav", wav(notes, !art));
    files.push_back(std::string(sound) + ".wav");
  }
  return {{"look", "res://" + KIT + "/looks/" + look}, {"files", files}};
}

}  // namespace core::gamedev::platformer_room
