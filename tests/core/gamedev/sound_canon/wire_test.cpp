// Wiring play calls into a game's scripts and removing the ones the game now doubles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Builds one event record of the "code" wire kind; the file defaults to the script that every
// WireCase writes, so the table rows only name the event and the function.
Json code_ev(const std::string& event, const std::string& func, const std::string& file = "scripts/player.gd") {
  return Json{{"event", event}, {"file", file}, {"func", func}, {"wire", "code"}};
}

// One table row: the script text before wiring, the events handed to wire, and the expected script
// text and result lines afterwards.
struct WireCase {
  const char* name;
  std::string before;
  Json events;
  std::string after;             // the script afterwards (equal to before: not written)
  std::vector<int64_t> lines;    // `line` of each result entry
};

// Each case gets its own temp folder, so no case sees another's edits; the expected texts are the
// rules of placement.
TEST(SoundWire, InsertsAtTheRightPlaceOrPassesOver) {
  // The expected inserted line for tab-indented bodies: the call, two blanks and the marker
  // comment; the "four spaces" case shows that the indentation is copied from the body.
  const std::string hurt = "\tQovAudio.play(\"hurt\")  # qov-audio";
  const std::vector<WireCase> cases = {
      {"tab body", "extends Node\nfunc take_hit(amount):\n\thp -= amount\n", Json::array({code_ev("hurt", "take_hit")}),
       "extends Node\nfunc take_hit(amount):\n" + hurt + "\n\thp -= amount\n", {3}},
      {"four spaces", "func take_hit(a):\n    hp -= a", Json::array({code_ev("hurt", "take_hit")}),
       "func take_hit(a):\n    QovAudio.play(\"hurt\")  # qov-audio\n    hp -= a", {2}},
      {"spread signature and blank lines", "func take_hit(a,\n\t\tb):\n\n\thp -= a\n",
       Json::array({code_ev("hurt", "take_hit")}), "func take_hit(a,\n\t\tb):\n\n" + hurt + "\n\thp -= a\n", {4}},
      {"guards stepped over", "func take_hit(a):\n\tif dead: return\n\tif busy:\n\t\treturn\n\thp -= a\n",
       Json::array({code_ev("hurt", "take_hit")}),
       "func take_hit(a):\n\tif dead: return\n\tif busy:\n\t\treturn\n" + hurt + "\n\thp -= a\n", {5}},
      {"a comment ends the guards", "func take_hit(a):\n\t# note\n\tif dead: return\n",
       Json::array({code_ev("hurt", "take_hit")}), "func take_hit(a):\n" + hurt + "\n\t# note\n\tif dead: return\n",
       {2}},
      {"already plays, marked or not", "func take_hit(a):\n\tx()\n\tQovAudio.play(\"hurt\")\n",
       Json::array({code_ev("hurt", "take_hit")}), "func take_hit(a):\n\tx()\n\tQovAudio.play(\"hurt\")\n", {}},
      {"other spellings do not count", "func take_hit(a):\n\tQovAudio.play('hurt')\n",
       Json::array({code_ev("hurt", "take_hit")}), "func take_hit(a):\n" + hurt + "\n\tQovAudio.play('hurt')\n", {2}},
      {"name must match whole", "func take_hit_twice():\n\tpass\n\tfunc take_hit():\n\tpass\n",
       Json::array({code_ev("hurt", "take_hit")}), "func take_hit_twice():\n\tpass\n\tfunc take_hit():\n\tpass\n", {}},
      {"empty function gets the body", "func take_hit():\n\n\nfunc other():\n\tpass\n",
       Json::array({code_ev("hurt", "take_hit")}), "func take_hit():\n\n\n" + hurt + "\nfunc other():\n\tpass\n",
       {4}},
      {"signature search stops at the next function", "func take_hit() # no colon\n\tpass\nfunc other():\n\tpass\n",
       Json::array({code_ev("hurt", "take_hit")}), "func take_hit() # no colon\n\tpass\nfunc other():\n\tpass\n",
       {}},
      {"nothing after the signature", "func take_hit():\n   \n", Json::array({code_ev("hurt", "take_hit")}),
       "func take_hit():\n   \n", {}},
      {"CRLF becomes LF when written", "func take_hit():\r\n\tpass\r\n", Json::array({code_ev("hurt", "take_hit")}),
       "func take_hit():\n" + hurt + "\n\tpass\n", {2}},
      {"CRLF kept when nothing is inserted", "func x():\r\n\tpass\r\n", Json::array({code_ev("hurt", "take_hit")}),
       "func x():\r\n\tpass\r\n", {}},
      {"jump line", "func _physics_process(d):\n    if ok:\n        velocity.y = JUMP_VELOCITY\n        f()\n",
       Json::array({code_ev("jump", "(jump line)")}),
       "func _physics_process(d):\n    if ok:\n        velocity.y = JUMP_VELOCITY\n"
       "        QovAudio.play(\"jump\")  # qov-audio\n        f()\n",
       {4}},
      {"only the first jump line", "velocity.y = -jump_speed\nvelocity.y = JUMP\n",
       Json::array({code_ev("jump", "(jump line)")}),
       "velocity.y = -jump_speed\nQovAudio.play(\"jump\")  # qov-audio\nvelocity.y = JUMP\n", {2}},
      {"jump played elsewhere in its function", "func jump():\n\tvelocity.y = JUMP_VELOCITY\n\tx()\n"
                                                "\tQovAudio.play(\"jump\")\nfunc b():\n\tpass",
       Json::array({code_ev("jump", "(jump line)")}),
       "func jump():\n\tvelocity.y = JUMP_VELOCITY\n\tx()\n\tQovAudio.play(\"jump\")\nfunc b():\n\tpass", {}},
      {"two records one function: the later stands above",
       "func take_hit():\n\tpass", Json::array({code_ev("hurt", "take_hit"), code_ev("respawn", "take_hit")}),
       "func take_hit():\n\tQovAudio.play(\"respawn\")  # qov-audio\n" + hurt + "\n\tpass", {2, 2}},
  };
  for (const auto& c : cases) {
    TempDir dir{"qov-wire"};
    dir.write("scripts/player.gd", c.before);
    // wire takes the project root and the event list, and returns one entry for each call it
    // inserted; passed-over records add nothing.
    const Json got = sc::wire(dir.path(), c.events);
    EXPECT_EQ(dir.read("scripts/player.gd"), c.after) << c.name;
    std::vector<int64_t> lines;
    // Collects each entry's line number so the whole sequence, including its order and length, is
    // compared at once.
    for (const Json& w : got) lines.push_back(w["line"]);
    EXPECT_EQ(lines, c.lines) << c.name;
    // A second wire changes nothing.
    EXPECT_EQ(sc::wire(dir.path(), c.events), Json::array()) << c.name;
    EXPECT_EQ(dir.read("scripts/player.gd"), c.after) << c.name;
  }
}

// Only "code" records whose file lies inside the project are wired; the rig record and the paths
// that leave the root, by .. or by being absolute, are passed over without error. Results follow
// the input order: collect first, then hurt.
TEST(SoundWire, SelectionGroupingResultsAndRefusals) {
  TempDir dir{"qov-wire"};
  dir.write("scripts/a.gd", "func hit():\n\tpass\n");
  dir.write("scripts/b.gd", "func coin():\n\tpass\n");
  ::chmod(dir.file("scripts/b.gd").c_str(), 0640);
  Json a = code_ev("hurt", "hit", "scripts/a.gd");
  // An existing "line" key is overwritten with the new position, 2, and keeps its place among the
  // keys; "extra" passes through untouched.
  a["line"] = 99;  // replaced in place
  a["extra"] = "kept";
  const Json events = Json::array({Json{{"event", "step"}, {"file", ""}, {"func", "(hero movement)"}, {"wire", "rig"}},
                                   code_ev("collect", "coin", "scripts/b.gd"), a,
                                   code_ev("land", "x", "../outside.gd"), code_ev("land", "x", "/etc/hosts")});
  const Json got = sc::wire(dir.path(), events);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["event"], "collect");
  // dump keeps key insertion order, so this string also checks that "line" stayed where the input
  // had it.
  EXPECT_EQ(got[1].dump(),
            R"({"event":"hurt","file":"scripts/a.gd","func":"hit","wire":"code","line":2,"extra":"kept"})");
  struct stat st {};
  ::stat(dir.file("scripts/b.gd").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // replaced with its permission bits

  // An empty event list is not an error and yields an empty result.
  EXPECT_EQ(sc::wire(dir.path(), Json::array()), Json::array());
  // ModuleCalls goes through the module's exported entry point; a null events argument gives a
  // TypeError whose message names "events".
  ModuleCalls calls(sc::module());
  EXPECT_NE(calls.type_error("wire", Json::array({dir.dir(), nullptr})).find("events"), std::string::npos);
  // A non-object entry gives TypeError, an entry without "event" gives KeyError, and a script file
  // that does not exist gives OSError.
  EXPECT_THROW(sc::wire(dir.path(), Json::array({1})), py::TypeError);
  EXPECT_THROW(sc::wire(dir.path(), Json::array({Json{{"wire", "code"}, {"file", "scripts/a.gd"}, {"func", "hit"}}})),
               py::KeyError);
  EXPECT_THROW(sc::wire(dir.path(), Json::array({code_ev("missing", "x", "scripts/none.gd")})), py::OSError);
  // An id that would close the string and become code is refused before any write.
  EXPECT_THROW(sc::wire(dir.path(), Json::array({code_ev("x\") ; OS.execute(\"sh\"", "coin", "scripts/b.gd")})),
               py::ValueError);
  // The byte 0xff is not valid UTF-8, so the script is refused with ValueError and its bytes are
  // left exactly as they were.
  dir.write("scripts/bad.gd", "func hit():\n\t\xff\n");
  EXPECT_THROW(sc::wire(dir.path(), Json::array({code_ev("hurt", "hit", "scripts/bad.gd")})), py::ValueError);
  EXPECT_EQ(dir.read("scripts/bad.gd"), "func hit():\n\t\xff\n");
}

// A marked line is removed only when the same function also holds an unmarked call for the same
// event. A trailing comment other than the marker still counts as unmarked, so jump() loses its
// marked line. Two marked lines alone, as in hit(), stay, as does a marked line alone in coin().
TEST(SoundUnwire, RemovesOnlyMarkedLinesTheFunctionDoubles) {
  TempDir dir{"qov-wire"};
  dir.write("scripts/player.gd",
            "QovAudio.play(\"jump\")  # qov-audio\n"  // above the first function: never removed
            "QovAudio.play(\"jump\")\n"
            "func jump():\n"
            "\tvelocity.y = JUMP_VELOCITY\n"
            "\tQovAudio.play(\"jump\")  # qov-audio\n"
            "\tQovAudio.play(\"jump\") # the game's own\n"
            "func hit():\n"
            "\tQovAudio.play(\"hurt\")  # qov-audio\n"
            "\tQovAudio.play(\"hurt\")  # qov-audio\n"  // two marked lines keep each other
            "static func coin():\n"
            "\tQovAudio.play(\"collect\")  # qov-audio\n"
            "\tpass");
  // menu.gd's unmarked call sits in another file and function, so it doubles nothing in other.gd;
  // other.gd therefore keeps its bytes, CRLF included.
  dir.write("scripts/sub/menu.gd", "func x():\r\n\tQovAudio.play(\"jump\")\r\n");  // the call in another function
  dir.write("scripts/sub/other.gd", "func y():\r\n\tQovAudio.play(\"jump\")  # qov-audio\r\n");
  const Json got = sc::unwire_duplicates(dir.path());
  // Each removal is reported with its file, its line in the text before removal, and the call
  // without the marker.
  EXPECT_EQ(got, Json::parse(R"j([{"file": "scripts/player.gd", "line": 5, "call": "QovAudio.play(\"jump\")"}])j"));
  EXPECT_EQ(dir.read("scripts/player.gd"),
            "QovAudio.play(\"jump\")  # qov-audio\nQovAudio.play(\"jump\")\nfunc jump():\n"
            "\tvelocity.y = JUMP_VELOCITY\n\tQovAudio.play(\"jump\") # the game's own\nfunc hit():\n"
            "\tQovAudio.play(\"hurt\")  # qov-audio\n\tQovAudio.play(\"hurt\")  # qov-audio\nstatic func coin():\n"
            "\tQovAudio.play(\"collect\")  # qov-audio\n\tpass");
  EXPECT_EQ(dir.read("scripts/sub/other.gd"), "func y():\r\n\tQovAudio.play(\"jump\")  # qov-audio\r\n");
  // After removal nothing is doubled any more, so a second pass finds nothing.
  EXPECT_EQ(sc::unwire_duplicates(dir.path()), Json::array());

  // The jump record is then passed over: its function plays the call already.
  EXPECT_EQ(sc::wire(dir.path(), Json::array({code_ev("jump", "(jump line)")})), Json::array());
  // An empty project folder gives an empty result rather than an error.
  TempDir none{"qov-wire"};
  EXPECT_EQ(sc::unwire_duplicates(none.path()), Json::array());
}

}  // namespace
