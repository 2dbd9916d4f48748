// The sound vocabulary, the sound record and canon files: reading, writing, slot keys, the older canon folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;

// Event ids keep the table's own order, not sorted order. Each row pairs a list of match words
// with a label, and bloom has no words.
TEST(SoundTables, RowsAndOrders) {
  std::vector<std::string> ids;
  for (const auto& [id, row] : sc::EVENTS().items()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"jump", "land", "collect", "hurt", "respawn", "stomp", "grab", "release",
                                           "checkpoint", "goal", "menu_move", "menu_select", "bloom"}));
  EXPECT_EQ(sc::EVENTS()["bloom"], Json::array({Json::array(), "Light something up"}));
  EXPECT_EQ(sc::EVENTS()["collect"][0], Json({"collect", "pickup", "pick_up", "coin", "gem"}));
  // _RECIPE maps the goal effect to the win recipe, which the render test's goal file relies on.
  EXPECT_EQ(sc::_RECIPE(), (Json{{"goal", "win"}}));
  EXPECT_EQ(sc::_THREAT_WORDS().begin().key(), "boss");
  EXPECT_EQ(sc::ARPG_SOUNDS().size(), 22u);
  EXPECT_EQ(sc::ARPG_SOUNDS().front(), "swing");
  EXPECT_EQ(sc::ARPG_SOUNDS().back(), "level_up");
  // These are compared as dumps, so both the key order and the ".0" float spelling are pinned.
  EXPECT_EQ(sc::TARGET_LUFS().dump(), R"({"music":-20.0,"sfx":-16.0,"ambience":-30.0})");
  EXPECT_EQ(sc::BUSES().dump(), R"({"Music":-6.0,"SFX":-3.0,"Ambience":-8.0})");
  EXPECT_EQ(sc::RIG().filename(), "qov_audio.gd");
  EXPECT_EQ(sc::RIG().parent_path().filename(), "audio");
}

// A missing file, truncated JSON, a top-level null, undecodable bytes and an empty file all read
// as an empty object. Only a well-formed top-level value that is neither an object nor null, such
// as an array or a string, raises TypeError.
TEST(SoundRecord, ExistingReadsMissingBrokenAndNullAsEmpty) {
  TempDir dir{"qov-sound"};
  const auto g = dir.path();
  EXPECT_EQ(sc::_existing(g), Json::object());
  for (const std::string text : {"{\"mood\": ", "null", "\xff\xfe{}", ""}) {
    dir.write("audio.json", text);
    EXPECT_EQ(sc::_existing(g), Json::object()) << text;
  }
  dir.write("audio.json", "[1, 2]");
  EXPECT_THROW(sc::_existing(g), py::TypeError);
  dir.write("audio.json", "\"text\"");
  EXPECT_THROW(sc::_existing(g), py::TypeError);
  dir.write("audio.json", R"({"b": 1, "a": [2]})");
  EXPECT_EQ(sc::_existing(g).dump(), R"({"b":1,"a":[2]})");  // keys in the file's order
}

TEST(SoundRecord, SaveWritesPythonsIndentOneFormTwiceTheSame) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 missing";
  TempDir dir{"qov-sound"};
  const Json cfg = Json::parse(R"({"version": 1, "mood": "h\u00fczn\u00fc \ud83c\udfb5", "buses": {"Music": -6.0},
      "crossfade": 1.2, "ceiling_db": -1.0, "step_every": 0.34, "locked": [], "sources": {}, "auto": {"land": true},
      "sfx": {"jump": ["res://audio/sfx/jump_0.wav"]}, "z": null, "a": 1e-7})");
  sc::_save_cfg(dir.path(), cfg);
  const std::string first = dir.read("audio.json");
  sc::_save_cfg(dir.path(), cfg);
  EXPECT_EQ(dir.read("audio.json"), first);
  const auto want = py_test::run_python(
      "import json,sys\nsys.stdout.write(json.dumps(json.load(sys.stdin), indent=1))", cfg.dump());
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(first, *want);
  EXPECT_NE(first.find("\\u00fc"), std::string::npos);
  EXPECT_EQ(sc::_existing(dir.path()), cfg);  // reads back equal

  // A non-object is rejected before the file is opened, so the earlier content survives. A missing
  // folder is not created and gives OSError.
  EXPECT_THROW(sc::_save_cfg(dir.path(), Json::array()), py::TypeError);
  EXPECT_EQ(dir.read("audio.json"), first);  // refused before writing
  EXPECT_THROW(sc::_save_cfg(dir.path() / "missing", cfg), py::OSError);
}

// A slot key splits at its first colon into a table and a name. "state:" maps to the states table,
// other prefixes name their table directly, and the name must already be in that table.
TEST(SoundRecord, SlotKeysResolveOnlyToWhatTheRecordHas) {
  const Json cfg = {{"music", {{"level_1", "a"}, {"a:b", "c"}}}, {"states", {{"danger", "d"}}},
                    {"ambience", {{"default", "e"}}}, {"sfx", {{"jump", Json::array({"f"})}}}};
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(sc::_slot(cfg, "state:danger"), (P{"states", "danger"}));
  EXPECT_EQ(sc::_slot(cfg, "music:level_1"), (P{"music", "level_1"}));
  EXPECT_EQ(sc::_slot(cfg, "music:a:b"), (P{"music", "a:b"}));  // the name may hold colons
  EXPECT_EQ(sc::_slot(cfg, "ambience:default"), (P{"ambience", "default"}));
  EXPECT_EQ(sc::_slot(cfg, "sfx:jump"), (P{"sfx", "jump"}));
  // Each bad key fails with a KeyError whose message is the key in single quotes. The cases are an
  // empty name, an absent name, the table name "states" used as a prefix, an unknown table, no
  // colon at all, and the empty string.
  for (const char* bad : {"sfx:", "music:level_2", "states:danger", "voice:x", "music", ""}) {
    try {
      sc::_slot(cfg, bad);
      ADD_FAILURE() << bad;
    } catch (const py::KeyError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "'");
    }
  }
  EXPECT_THROW(sc::_slot(Json::object(), "state:danger"), py::KeyError);  // no states table
  // A record that is not an object, or a key that is not a string, gives TypeError rather than
  // KeyError.
  EXPECT_THROW(sc::_slot(Json::array(), "sfx:jump"), py::TypeError);
  EXPECT_THROW(sc::_slot(cfg, 5), py::TypeError);
}

// Canon files live in .qov/canon next to the godot folder. When only the older canon folder has
// the file, that path is used; once the new file exists it wins. With neither present, the new
// path is returned.
TEST(SoundRecord, CanonFollowsTheOlderFolderAndReadsLikeTheRecord) {
  TempDir dir{"qov-sound"};
  const auto g = dir.path() / "godot";
  std::filesystem::create_directories(g);
  EXPECT_EQ(sc::_canon(g), Json::object());
  EXPECT_EQ(sc::_canon_path(g, "audio.json"), dir.path() / ".qov/canon/audio.json");
  dir.write("canon/canon.json", R"({"tone": "old"})");
  EXPECT_EQ(sc::_canon_path(g, "canon.json"), dir.path() / "canon/canon.json");
  EXPECT_EQ(sc::_canon(g), (Json{{"tone", "old"}}));
  dir.write(".qov/canon/canon.json", R"({"tone": "new"})");
  EXPECT_EQ(sc::_canon(g), (Json{{"tone", "new"}}));
  EXPECT_EQ(sc::_canon(dir.path() / "godot/"), (Json{{"tone", "new"}}));  // a trailing slash names the same folder
  dir.write(".qov/canon/canon.json", "[]");
  EXPECT_THROW(sc::_canon(g), py::TypeError);
  // A name that is not a string gives TypeError, and a name that climbs out of the folder gives
  // ValueError.
  EXPECT_THROW(sc::_canon_path(g, 3), py::TypeError);
  EXPECT_THROW(sc::_canon_path(g, "../x"), py::ValueError);
}

// Through the call seam, _slot's pair comes back as a two-item array and _save_cfg returns null.
// Type errors name the cfg and key parameters.
TEST(SoundCalls, TablesAndRecordThroughTheCallSeam) {
  TempDir dir{"qov-sound"};
  ModuleCalls call(sc::module());
  EXPECT_EQ(call("_slot", Json{{"cfg", {{"sfx", {{"jump", 1}}}}}, {"key", "sfx:jump"}}), Json({"sfx", "jump"}));
  EXPECT_EQ(call("_RECIPE", Json::array()), (Json{{"goal", "win"}}));
  EXPECT_EQ(call("_save_cfg", Json{{"g", dir.dir()}, {"cfg", {{"version", 1}}}}), nullptr);
  EXPECT_EQ(call("_existing", Json::array({dir.dir()})), (Json{{"version", 1}}));
  EXPECT_NE(call.type_error("_save_cfg", Json::array({dir.dir(), "x"})).find("cfg"), std::string::npos);
  EXPECT_NE(call.type_error("_slot", Json::array({Json::object(), 1})).find("key"), std::string::npos);
}

}  // namespace
