// The design card's functions as `qov-server call` reaches them: names, parameters, type errors, whole numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "core/gamedev/game_card/game_card.h"
#include "core/gamedev/style_catalog/style_catalog.h"
#include "lib/process.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace gc = core::gamedev::game_card;
using qov::Json;

// ModuleCalls calls the module's functions by name. Arguments can be passed as an object keyed by
// parameter name or as an array in order.
TEST(GameCardModule, DeclaredFunctionsAndTypeErrors) {
  const qov::testing::ModuleCalls call(gc::module());
  EXPECT_EQ(call("_n", Json{{"s", "dokuz"}}), 9);
  // _fold lowercases the text and strips Turkish letters to plain ASCII.
  EXPECT_EQ(call("_fold", Json::array({"Üç"})), "uc");
  // _places returns the list of places passed through and the final place, with the leading "to "
  // dropped.
  EXPECT_EQ(call("_places", Json::array({"to The Citadel"})), Json::parse(R"([[], "The Citadel"])"));
  // _answer trims surrounding blanks, and a bare string becomes an own answer.
  EXPECT_EQ(call("_answer", Json::array({" x "})), Json::array({"own", "x"}));
  EXPECT_EQ(call("asks_for_design_change", Json::array({"add two levels"})), Json::array({true, 2}));
  EXPECT_EQ(call("_NEW", Json::array())["puzzle"][0], "the basic rule");
  // The constant tables are the same whether reached through the module or directly.
  EXPECT_EQ(call("_N", Json::array()), gc::_N());
  EXPECT_EQ(call("_ADD_N", Json::array()), gc::_ADD_N());
  // Whole numbers drop their fraction; a card built twice is equal.
  const Json card = call("propose", Json{{"sentence", "a platformer"}, {"levels", 2.7}});
  EXPECT_EQ(card["levels"], 2);
  EXPECT_EQ(card, gc::propose("a platformer", nullptr, 2));
  EXPECT_EQ(call("_propose_arpg", Json::array({"x", nullptr, nullptr, 4.5}))["stages"], 4);
  EXPECT_EQ(call("edit_propose", Json::array({nullptr, Json::array(), nullptr, 1.9}))["levels"], 1);

  // Each wrong argument type is refused with a message naming the parameter and the types as str,
  // int, dict, list, or NoneType.
  const std::vector<std::tuple<std::string, Json, std::string>> refusals = {
      {"givens", Json::array({3}), "Argument 'sentence' has incorrect type (expected str, got int)"},
      {"is_arpg", Json::array({"x", "canon"}), "Argument 'canon' has incorrect type (expected dict, got str)"},
      {"propose", Json::array({"x", nullptr, "3"}), "Argument 'levels' has incorrect type (expected int, got str)"},
      {"_propose_generic", Json::array({"x", nullptr, "fps", nullptr, Json::array()}),
       "Argument 'stages' has incorrect type (expected int, got list)"},
      {"finalize", Json::array({"x", nullptr, Json::array(), 1, 0}),
       "Argument 'answers' has incorrect type (expected dict, got list)"},
      {"finalize", Json::array({"x", nullptr, Json::object(), nullptr, 0}),
       "Argument 'levels' has incorrect type (expected int, got NoneType)"},
      {"write", Json::array({"/tmp", Json::array()}), "Argument 'design' has incorrect type (expected dict, got list)"},
      {"brief_line", Json::array({"x"}), "Argument 'design' has incorrect type (expected dict, got str)"},
      {"edit_propose", Json::array({Json::array(), Json::array()}),
       "Argument 'design' has incorrect type (expected dict, got list)"},
      {"edit_propose", Json::array({nullptr, Json::object()}),
       "Argument 'levels' has incorrect type (expected list, got dict)"},
      {"finalize_edit", Json::array({nullptr, Json::array(), nullptr, Json::object(), "1"}),
       "Argument 'add' has incorrect type (expected int, got str)"},
      {"work_prompt", Json::array({Json::object(), Json::array(), "level_1", Json::array()}),
       "Argument 'build' has incorrect type (expected list, got str)"},
      {"asks_for_design", Json::array({nullptr}), "Argument 'text' has incorrect type (expected str, got NoneType)"},
  };
  for (const auto& [function, args, message] : refusals) EXPECT_EQ(call.type_error(function, args), message) << function;
  // A call with no arguments gives the same error whether the empty arguments come as an array or
  // an object.
  EXPECT_EQ(call.type_error("propose", Json::array()), call.type_error("propose", Json::object()));
}

TEST(GameCardModule, QovServerCall) {
  qov::testing::TempDir dir("qov-game-card");
  // Runs the real qov-server binary with its own QOV_HOME in the temp folder. On failure it
  // returns a null Json, so the comparison fails instead of the parse throwing.
  auto run = [&](const std::string& module, const std::string& function, const std::string& args) {
    qov::proc::Options o;
    o.argv = {std::string(QOV_BINARY_DIR) + "/bin/qov-server", "call", module, function, args};
    o.env = {"QOV_HOME=" + dir.file("home")};
    o.timeout = std::chrono::seconds(60);
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? Json::parse(r->out) : Json();
  };
  // The article needs no word boundary before it: the "a" ending "ejderha" leads the boss's name.
  EXPECT_EQ(run("core.gamedev.game_card", "givens", R"(["3 dünya ve 5 aşama, ejderha kral"])"),
            Json::parse(R"({"levels":3,"stages":5,"boss":"Kral","hero_moves":[],"enemies":[]})"));
  // The canon's genre alone makes is_arpg true.
  EXPECT_EQ(run("core.gamedev.game_card", "is_arpg", R"({"sentence": "x", "canon": {"genre": "ARPG"}})"), true);
  EXPECT_EQ(run("core.gamedev.game_card", "generic_kind", R"(["a kart racer"])"), "racing");
  EXPECT_EQ(run("core.gamedev.game_card", "asks_for_design", R"(["Oyunu tasarla"])"), true);
  // The style catalog module is reachable through the same call path.
  EXPECT_EQ(run("core.gamedev.style_catalog", "read_scenario", R"(["a hack and slash"])"),
            Json::parse(R"({"genre": [["action_rpg", 1]]})"));
  // A drawn game's whole path: the card, Qov deciding every part, the record in the canon folder.
  const std::string root = dir.file("game");
  // The card's levels and stages are passed unchanged into finalize.
  const Json card = run("core.gamedev.game_card", "propose",
                        R"(["a grove by the lake", {"genre": "hand-painted action RPG"}, null, 1])");
  EXPECT_EQ(card["stages"], 2);
  // Empty answers leave every part to Qov.
  const Json done = run("core.gamedev.game_card", "finalize",
                        Json::array({"a grove by the lake", {{"genre", "hand-painted action RPG"}}, Json::object(),
                                     card["levels"], card["stages"]})
                            .dump());
  // write returns the path of the design.json it created under the game's .qov/canon folder.
  const Json path = run("core.gamedev.game_card", "write", Json::array({root, done["design"]}).dump());
  EXPECT_EQ(path, root + "/.qov/canon/design.json");
}

// Tables of English and Turkish sentences through the real program, one `qov-server call --batch` for all.
TEST(GameCardModule, QovServerCallBatchOfSentences) {
  qov::testing::TempDir dir("qov-game-card-batch");
  const std::vector<std::tuple<std::string, Json, Json>> table = {
      {"_fold", Json::array({"Üç Bölüm"}), "uc bolum"},
      {"_fold", Json::array({"IŞIK ıLIK"}), "isik ilik"},
      {"_fold", Json::array({""}), ""},
      {"_n", Json::array({"12"}), 12},
      {"_n", Json::array({"dokuz"}), 9},
      {"_n", Json::array({"twelve"}), 0},
      {"givens", Json::array({"two zones of 3 levels"}),
       Json::parse(R"({"levels":2,"stages":3,"boss":null,"hero_moves":[],"enemies":[]})")},
      {"givens", Json::array({"üç bölümlü bir oyun, çift zıpla ve duvar"}),
       Json::parse(R"({"levels":3,"stages":null,"boss":null,"hero_moves":["double_jump","wall_jump"],"enemies":[]})")},
      {"givens", Json::array({"The Ice Queen rules over 4 stages"}),
       Json::parse(R"({"levels":4,"stages":null,"boss":"Ice Queen","hero_moves":[],"enemies":[]})")},
      {"is_arpg", Json::array({"x", {{"genre", "2D platformer"}}}), false},
      {"is_arpg", Json::array({"bir aksiyon rpg, zindan ve ganimet"}), true},
      {"generic_kind", Json::array({"birinci şahıs nişancı"}), "fps"},
      {"generic_kind", Json::array({"açık dünya korku oyunu"}), "horror"},
      {"generic_kind", Json::array({"a 2d platformer"}), ""},
      {"_places", Json::array({"through the Old Mine and the Sunken Keep, to Stormhold"}),
       // A piece that begins with "to" (after its comma) has no blank before the word and stays whole.
       Json::parse(R"([["Old Mine", "Sunken Keep", "to Stormhold"], "Stormhold"])")},
      {"asks_for_design", Json::array({"Oyun tasarımını yapalım"}), true},
      {"asks_for_design", Json::array({"the game designer"}), false},
      {"asks_for_design_change", Json::array({"iki yeni bölüm ekle"}), Json::array({true, 2})},
      {"asks_for_design_change", Json::array({"Bölüm 2'yi değiştir"}), Json::array({true, 0})},
      {"asks_for_design_change", Json::array({"make the boss harder"}), Json::array({false, 0})},
  };
  std::string input;
  for (const auto& [function, args, want] : table) {
    // Each request is one JSON line giving the module, function, and arguments.
    input += Json{{"module", "core.gamedev.game_card"}, {"function", function}, {"args", args}}.dump() + "\n";
  }
  qov::proc::Options o;
  o.argv = {std::string(QOV_BINARY_DIR) + "/bin/qov-server", "call", "--batch"};
  o.env = {"QOV_HOME=" + dir.file("home")};
  o.input = input;
  o.timeout = std::chrono::seconds(60);
  auto r = qov::proc::run(o);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> lines;
  std::stringstream out(r->out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // The batch must answer with exactly one line per request, in request order.
  ASSERT_EQ(lines.size(), table.size()) << r->out;
  // Answers are matched to requests by position, and a failing line reports its function and
  // arguments.
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(Json::parse(lines[i]), std::get<2>(table[i])) << std::get<0>(table[i]) << " " << std::get<1>(table[i]);
  }
}

}  // namespace
