// The audio self-check: files against their thresholds (a stand-in measures them), the event map, the wiring test
// and the report's texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
namespace stdfs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;

// Measures a file by its name from a table, and records how it was asked.
class StubProbe {
 public:
  // The constructor installs a callback that measures by file name alone, so two files with the
  // same name in different folders share one table row. A name missing from the table makes
  // table_.at throw out of the check.
  explicit StubProbe(std::map<std::string, Json> table) : table_(std::move(table)) {
    sc::set_file_probe([this](const stdfs::path& file, std::optional<bool> loop) {
      // The loop flag is stored before the lookup, so a file is counted as asked even if its
      // lookup throws. A second ask of the same name overwrites the first.
      asked_[file.filename().string()] = loop;
      return table_.at(file.filename().string());
    });
  }
  // Clears the hook so no later check calls into this destroyed object through the captured this.
  ~StubProbe() { sc::set_file_probe(nullptr); }
  // at throws for a name never asked; call asked first when that is possible.
  std::optional<bool> loop_of(const std::string& name) const { return asked_.at(name); }
  bool asked(const std::string& name) const { return asked_.count(name) != 0; }

 private:
  std::map<std::string, Json> table_;
  std::map<std::string, std::optional<bool>> asked_;
};

// Keys are set in the order the detail texts below expect (peak_db, lufs, seam_step, silence). An
// empty seam leaves seam_step out entirely rather than storing null.
Json loop_m(double lufs, double peak = -3.0, std::optional<double> seam = 0.0, double silence = 0.1) {
  Json m = {{"peak_db", peak}, {"lufs", lufs}};
  if (seam) m["seam_step"] = *seam;
  m["silence"] = silence;
  return m;
}
// Measurements of a one-shot effect, with its length in seconds instead of seam and silence.
Json fx_m(double lufs, double seconds = 0.5, double peak = -3.0) {
  return Json{{"peak_db", peak}, {"lufs", lufs}, {"seconds", seconds}};
}

struct CheckGame {
  TempDir dir{"qov-check"};
  void record(const Json& cfg) {
    dir.write("audio.json", cfg.dump());
    // These three tables map a name to one path; sfx below maps a name to an array of paths.
    for (const char* table : {"music", "states", "ambience"}) {
      if (!cfg.contains(table) || !cfg[table].is_object()) continue;
      for (const auto& [k, v] : cfg[table].items()) touch(v);
    }
    if (cfg.contains("sfx") && cfg["sfx"].is_object()) {
      for (const auto& [k, v] : cfg["sfx"].items()) {
        for (const Json& p : v) touch(p);
      }
    }
  }
  void touch(const Json& res) {
    const std::string p = res.get<std::string>();
    if (p.find("missing") == std::string::npos) dir.write(p.substr(6), "");
  }
  Json check() const { return sc::check(dir.path()); }
};

// A later entry with the same id replaces an earlier one, so for sfx ids that repeat only the last
// file's entry is kept.
std::map<std::string, Json> entries_by_id(const Json& report) {
  std::map<std::string, Json> out;
  for (const Json& e : report["checks"]) out[e["id"].get<std::string>()] = e;
  return out;
}

TEST(SoundCheck, NoRecordBadRecordAndEmptyRecord) {
  CheckGame g;
  const Json none = Json::parse(
      R"({"issues": 1, "checks": [], "summary": "Audio check: this game has no sound yet (res://audio.json)."})");
  EXPECT_EQ(g.check(), none);
  // Truncated JSON gives the same no-sound report as having no record at all.
  g.dir.write("audio.json", "{\"music\": ");
  EXPECT_EQ(g.check(), none);
  // A byte that is not valid UTF-8 is treated as no record too.
  g.dir.write("audio.json", "{\"a\": \"\xff\"}");
  EXPECT_EQ(g.check(), none);
  // Readable JSON of the wrong shape raises instead: a top-level array, a null table, a non-string
  // path.
  g.dir.write("audio.json", "[1]");
  EXPECT_THROW(g.check(), py::TypeError);
  g.dir.write("audio.json", R"({"music": null})");
  EXPECT_THROW(g.check(), py::TypeError);
  g.dir.write("audio.json", R"({"music": {"a": 3}})");
  EXPECT_THROW(g.check(), py::TypeError);
  g.dir.write("audio.json", R"({"music": {"a": "res://../../etc/passwd"}})");
  EXPECT_THROW(g.check(), py::ValueError);

  g.dir.write("audio.json", "{}");
  // take_hit and coin hold only pass, so the wired entry lists hurt and collect in the order the
  // script defines them. The detail sorts them, and each failing entry adds one to issues.
  g.dir.write("scripts/player.gd", "func take_hit():\n\tpass\nfunc coin():\n\tpass\n");
  const Json r = g.check();
  EXPECT_EQ(r.dump(),
            R"({"issues":2,"checks":[)"
            R"({"id":"map","ok":false,"value":["collect","hurt","land","step"],)"
            R"("detail":"events without a sound: collect, hurt, land, step"},)"
            R"({"id":"wired","ok":false,"value":["hurt","collect"],"detail":"events not wired in code: collect, hurt"}],)"
            R"("summary":"Audio check found 2 issue(s): [map] events without a sound: collect, hurt, land, step )"
            R"([wired] events not wired in code: collect, hurt"})");
}

TEST(SoundCheck, ThresholdsAtTheirEdges) {
  CheckGame g;
  // Loudness passes within 3 LUFS of the target: -17 is 3 from -20 and passes, while -16.9 is 3.1
  // away and fails. Peak -0.9 passes and -0.8 fails. A seam step of 0.05 and silence of 0.3 fail,
  // while 0.0 and 0.1 pass.
  StubProbe probe({
      {"level_1.ogg", loop_m(-17.0)},       // distance 3 to -20: passes
      {"level_2.ogg", loop_m(-16.9)},       // fails
      {"win.ogg", loop_m(-15.0, -3, 0.0, 0.9)},  // -18 target, no silence test
      {"winter.ogg", loop_m(-17.5, -3, 0.0, 0.9)},  // a jingle by name, target -20
      {"peak_ok.ogg", loop_m(-20, -0.9)},
      {"peak_bad.ogg", Json{{"peak_db", -0.8}}},  // fails first: nothing more is read
      {"seam_edge.ogg", loop_m(-20, -3, 0.05)},
      {"no_seam.ogg", loop_m(-20, -3, std::nullopt)},
      {"quiet.ogg", loop_m(-20, -3, 0.0, 0.3)},
      {"boss.ogg", loop_m(-16.5)},          // -17 target
      {"boss_intro.ogg", loop_m(-16.5)},    // -20 target: 3.5 away
      {"amb.ogg", loop_m(-30.0)},
      {"jump_0.wav", fx_m(-33.9, 3.99)},
      {"jump_1.wav", fx_m(-34.0)},
      {"land_0.wav", fx_m(-20, 4.0)},
      {"hurt_0.wav", Json{{"peak_db", 0.0}}},
  });
  // The genre selects the action RPG event set used by the map entry.
  g.record({{"music", {{"level_1", "res://audio/music/level_1.ogg"}, {"level_2", "res://audio/music/level_2.ogg"},
                       {"win", "res://audio/music/win.ogg"}, {"winter", "res://audio/music/winter.ogg"},
                       {"peak_ok", "res://audio/music/peak_ok.ogg"}, {"peak_bad", "res://audio/music/peak_bad.ogg"},
                       {"seam_edge", "res://audio/music/seam_edge.ogg"}, {"no_seam", "res://audio/music/no_seam.ogg"},
                       {"quiet", "res://audio/music/quiet.ogg"}, {"gone", "res://audio/music/missing.ogg"}}},
            {"states", {{"boss", "res://audio/music/boss.ogg"}, {"boss_intro", "res://audio/music/boss_intro.ogg"}}},
            {"ambience", {{"default", "res://audio/ambience/amb.ogg"}}},
            {"sfx", {{"jump", {"res://audio/sfx/jump_0.wav", "res://audio/sfx/jump_1.wav"}},
                     {"land", {"res://audio/sfx/missing.wav", "res://audio/sfx/land_0.wav"}},
                     {"hurt", {"res://audio/sfx/hurt_0.wav"}}}},
            {"genre", "action_rpg"}});
  const Json r = g.check();
  std::vector<std::pair<std::string, bool>> got;
  for (const Json& e : r["checks"]) got.emplace_back(e["id"], e["ok"]);
  // Entries follow the record's order (music, states, ambience, sfx), then map and wired. Each
  // effect file gets its own entry, so jump's two files yield one pass and one fail.
  const std::vector<std::pair<std::string, bool>> want = {
      {"music:level_1", true}, {"music:level_2", false}, {"music:win", true},       {"music:winter", true},
      {"music:peak_ok", true}, {"music:peak_bad", false}, {"music:seam_edge", false}, {"music:no_seam", true},
      {"music:quiet", false},  {"music:gone", false},     {"music:boss", true},      {"music:boss_intro", false},
      {"ambience:default", true}, {"sfx:jump", true},     {"sfx:jump", false},       {"sfx:land", false},
      {"sfx:land", false},     {"sfx:hurt", false},       {"map", false},            {"wired", true}};
  EXPECT_EQ(got, want);
  // Music gets a loop flag: true for a loop, false for win and winter. Effects get no flag at all.
  EXPECT_EQ(probe.loop_of("level_1.ogg"), std::optional<bool>(true));
  EXPECT_EQ(probe.loop_of("win.ogg"), std::optional<bool>(false));
  EXPECT_EQ(probe.loop_of("winter.ogg"), std::optional<bool>(false));
  EXPECT_EQ(probe.loop_of("jump_0.wav"), std::nullopt);

  const auto& checks = r["checks"];
  EXPECT_EQ(checks[1]["detail"],
            "music 'level_2' off target: {'peak_db': -3.0, 'lufs': -16.9, 'seam_step': 0.0, 'silence': 0.1} "
            "(want ≈-20.0 LUFS, peak ≤ −1 dB, no click at the loop point)");
  // An absent file's entry carries only its id, ok and detail, and no value.
  EXPECT_EQ(checks[9].dump(), R"({"id":"music:gone","ok":false,"detail":"file missing: res://audio/music/missing.ogg"})");
  EXPECT_EQ(checks[11]["detail"],
            "music 'boss_intro' off target: {'peak_db': -3.0, 'lufs': -16.5, 'seam_step': 0.0, 'silence': 0.1} "
            "(want ≈-20.0 LUFS, peak ≤ −1 dB, no click at the loop point)");
  EXPECT_EQ(checks[14]["detail"], "sfx 'jump': {'peak_db': -3.0, 'lufs': -34.0, 'seconds': 0.5}");
  EXPECT_EQ(checks[15]["detail"], "file missing: res://audio/sfx/missing.wav");
  // A failing effect's value is its whole measurement; here land_0 fails at 4.0 seconds, while
  // jump_0 passed at 3.99.
  EXPECT_EQ(checks[16]["value"], fx_m(-20, 4.0));

  // Action RPG: the set's ids that have no effect, no script read.
  std::vector<std::string> want_missing;
  for (const Json& id : sc::ARPG_SOUNDS()) {
    if (id != "jump" && id != "land" && id != "hurt") want_missing.push_back(id);
  }
  std::sort(want_missing.begin(), want_missing.end());
  EXPECT_EQ(checks[18]["value"], Json(want_missing));
  EXPECT_EQ(checks[19].dump(), R"({"id":"wired","ok":true,"value":[],"detail":"every event plays its sound"})");

  // Eleven issues: the first six written, in entry order.
  EXPECT_EQ(r["issues"], 11);
  const std::string summary = r["summary"];
  // Issues in entry order: level_2, peak_bad, seam_edge, quiet, gone and boss_intro make the six
  // written.
  EXPECT_EQ(summary.rfind("Audio check found 11 issue(s): [music:level_2] music 'level_2' off target: ", 0), 0u);
  EXPECT_NE(summary.find(" [music:boss_intro] music 'boss_intro' off target: "), std::string::npos);
  // sfx:jump is the seventh issue, so it is counted but not written.
  EXPECT_EQ(summary.find("[sfx:jump]"), std::string::npos);
}

TEST(SoundCheck, AllFineAndTheWiringTest) {
  CheckGame g;
  std::map<std::string, Json> table;
  Json music = Json::object(), sfx = Json::object();
  for (const char* t : {"title", "level_1", "win"}) {
    music[t] = std::string("res://audio/music/") + t + ".ogg";
    // win is given -18 and the others -20, matching the targets seen above.
    table[std::string(t) + ".ogg"] = loop_m(std::string(t) == "win" ? -18.0 : -20.0);
  }
  for (const char* e : {"jump", "land", "step", "collect", "hurt"}) {
    sfx[e] = Json::array();
    for (int i = 0; i < 2; ++i) {
      const std::string f = std::string(e) + "_" + std::to_string(i) + ".wav";
      sfx[e].push_back("res://audio/sfx/" + f);
      table[f] = fx_m(-16);
    }
  }
  table["state_danger.ogg"] = loop_m(-17);
  table["state_boss.ogg"] = loop_m(-17);
  table["cave.ogg"] = loop_m(-30);
  StubProbe probe(table);
  g.record({{"music", music},
            {"states", {{"danger", "res://audio/music/state_danger.ogg"}, {"boss", "res://audio/music/state_boss.ogg"}}},
            {"ambience", {{"default", "res://audio/ambience/cave.ogg"}}},
            {"sfx", sfx}});
  // The call on take_hit sits behind a comment mark and still counts, as the all-fine summary
  // shows. on_coin_pickup's call wires collect.
  g.dir.write("scripts/player.gd",
              "func take_hit():\n\t# QovAudio.play(\"hurt\")\nfunc on_coin_pickup():\n\tQovAudio.play(\"collect\")\n"
              "func p():\n\tvelocity.y = JUMP\n\tQovAudio.play(\"jump\")\n");
  // 18 = 3 music + 2 states + 1 ambience + 10 effect files + map + wired.
  EXPECT_EQ(g.check()["summary"], "Audio check: 18 checks, all fine.");

  // Single quotes or a blank before the parenthesis do not count; one event unwired in two scripts.
  g.dir.write("scripts/player.gd", "func take_hit():\n\tQovAudio.play('hurt')\nfunc coin():\n\tpass\n");
  g.dir.write("scripts/z.gd", "func hurt():\n\tQovAudio.play (\"hurt\")\n");
  // hurt appears twice in value, once for each script, while the detail names each event once,
  // sorted.
  const auto e = entries_by_id(g.check());
  EXPECT_EQ(e.at("wired").dump(),
            R"({"id":"wired","ok":false,"value":["hurt","collect","hurt"],"detail":"events not wired in code: collect, hurt"})");
  // All five events have sounds, so only wiring fails.
  EXPECT_EQ(e.at("map")["ok"], true);

  ModuleCalls calls(sc::module());
  TempDir empty{"qov-check"};
  // The module's check on a folder with no record gives the single no-sound issue.
  EXPECT_EQ(calls("check", Json{{"godot_dir", empty.dir()}})["issues"], 1);
  EXPECT_EQ(calls("res", Json::array({"/g", "res://audio/x.wav"})), "/g/audio/x.wav");
}

}  // namespace
